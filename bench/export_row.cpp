// export of a whole 4 MiB ART sheet to PNG beside ImageMagick's convert
// making a PNG of the same pixels from a raw RGBA file of the sheet.
#include "harness.h"

#include "content/art.h"

#include <cstdint>
#include <cstring>

namespace bench {

namespace {

// Appends v as four bytes, lowest first: 258 gives 02 01 00 00.
void put32(std::string& s, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Builds a 16-byte directory record: the name cut or padded with zero bytes to 12, then the 32-bit
// count.
std::string record(const std::string& name, std::uint32_t n)
{
    std::string r = name;
    r.resize(12, '\0');
    put32(r, n);
    return r;
}

// 256 tiles of 128 x 128: shaded shapes on transparent ground, the kind of
// picture a tile holds, with some noise so it does not compress to nothing.
std::string artFile()
{
    constexpr int kTiles = 256, kSide = 128;
    std::string s;
    // Four 32-bit header words, then 2 × 256 sizes of 128 as two bytes each, low byte first, then
    // 256 zero words, then the pixels.
    put32(s, 1);
    put32(s, kTiles);
    put32(s, 0);
    put32(s, kTiles - 1);
    for (int t = 0; t < 2 * kTiles; ++t) {
        s += static_cast<char>(kSide & 0xFF);
        s += static_cast<char>(kSide >> 8);
    }
    for (int t = 0; t < kTiles; ++t)
        put32(s, 0);
    std::uint32_t seed = 12345;
    for (int t = 0; t < kTiles; ++t)
        for (int x = 0; x < kSide; ++x)
            for (int y = 0; y < kSide; ++y) {
                seed = seed * 1103515245u + 12345u;
                const int dx = x - 64, dy = y - 64;
                const bool inside = dx * dx + dy * dy < 56 * 56 + (t % 7) * 100;
                const int shade = (x + y + t) / 16 % 32;
                // Pixels go x outer, y inner: 256 × 128 × 128 = 4,194,304 bytes. Inside the circle
                // a value stays within 0..250 (at most 217 + 31 + 2), so it never meets the 255 of
                // the ground.
                s += static_cast<char>(inside ? (t % 8) * 31 + shade - static_cast<int>((seed >> 16) % 3) + 2 : 255);
            }
    return s;
}

std::string paletteFile()
{
    std::string s;
    // 768 bytes of (i*37/3) % 64, so 0 to 63; then two fixed bytes and 8,192 + 65,536 zero bytes,
    // 74,498 in all.
    for (int i = 0; i < 768; ++i)
        s += static_cast<char>((i * 37 / 3) % 64);
    s += std::string("\x20\x00", 2);
    s += std::string(32 * 256 + 65536, '\0');
    return s;
}

}  // namespace

void addExportRows(std::vector<Row>& rows, const fs::path& root)
{
    const fs::path tool = besideSelf("morvex-grp");
    // With no program built beside the bench, no row is added.
    if (!fs::exists(tool))
        return;
    const fs::path dir = root / "export";
    fs::create_directories(dir);
    const std::string art = artFile(), pal = paletteFile();
    const fs::path group = dir / "TILES.GRP", raw = dir / "sheet.rgba";
    // The first record's count is 2, the number of entry records after it; the data follows in the
    // order of those records.
    writeFile(group, record("KenSilverman", 2) + record("PALETTE.DAT", static_cast<std::uint32_t>(pal.size())) +
                         record("TILES000.ART", static_cast<std::uint32_t>(art.size())) + pal + art);

    // The sheet export makes, from the same decoders, as raw RGBA for convert.
    using namespace morvex::content;
    const SpanSource artSrc({reinterpret_cast<const unsigned char*>(art.data()), art.size()});
    const SpanSource palSrc({reinterpret_cast<const unsigned char*>(pal.data()), pal.size()});
    // Untimed decoding that only makes the raw RGBA file for convert; any failure leaves the row
    // out.
    const auto header = decodeArtHeader(artSrc);
    const auto palette = decodePalette(palSrc);
    if (!header || !palette)
        return;
    const auto sheet = artSheet(artSrc, *header);
    if (!sheet)
        return;
    const auto rgba = toRgba(sheet->indices, *palette);
    writeFile(raw, std::string(rgba.begin(), rgba.end()));
    const std::string size = std::to_string(sheet->width) + "x" + std::to_string(sheet->height);

    const fs::path ours = dir / "ours.png", theirs = dir / "theirs.png";
    Row r;
    r.task = "export a 4 MiB ART (256 tiles) as one " + size + " PNG";
    r.oursName = "morvex-grp";
    // The lambdas capture by value because they run after this function returns; removing the old
    // PNG makes each round write it anew.
    r.beforeOurs = [=] { fs::remove(ours); };
    r.ours = [=] { return runProcess({tool.string(), "export", group.string(), "TILES000.ART", ours.string()}); };
    r.theirsName = "convert rgba:";
    r.beforeTheirs = [=] { fs::remove(theirs); };
    r.theirs = [=] {
        // Raw RGBA has no header, so -size and -depth 8 tell convert how to read it.
        return runProcess({convertProgram(), "-size", size, "-depth", "8", "rgba:" + raw.string(), theirs.string()});
    };
    r.check = [=] { return fs::exists(ours) && fs::file_size(ours) > 0; };
    rows.push_back(r);
}

}  // namespace bench

// import: one 512 x 512 RGBA picture put into a tile, colours matched to the
// group's palette, beside ImageMagick mapping the same picture onto the same
// 256 colours; and one tile replaced in a 30 MiB group beside what a careful
// script pays for the same durable result, `cp` + `sync` + `mv` of the group.
#include "harness.h"

#include <QImage>
#include <algorithm>
#include <cstdint>
#include <cstring>

namespace bench {

namespace {

void put(std::string& s, std::int64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        s += static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF);
}

std::string record(const std::string& name, std::int64_t n)
{
    std::string r = name;
    r.resize(12, '\0');
    put(r, n, 4);
    return r;
}

std::string group(const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::string s = record("KenSilverman", static_cast<std::int64_t>(entries.size()));
    for (const auto& [name, bytes] : entries)
        s += record(name, static_cast<std::int64_t>(bytes.size()));
    for (const auto& e : entries)
        s += e.second;
    return s;
}

// The shipped game's layout: 256 colours of smooth ramps, 32 shade tables,
// the translucency table and the 8,192 bytes that follow it.
std::string shippedPalette()
{
    std::string s;
    for (int i = 0; i < 256; ++i) {
        const int ramp = i / 16, step = i % 16;
        s += static_cast<char>((ramp * 4 + step * 2) % 64);
        s += static_cast<char>((ramp * 11 + step * 3) % 64);
        s += static_cast<char>((ramp * 7 + step) % 64);
    }
    put(s, 32, 2);
    for (int shade = 0; shade < 32; ++shade)
        for (int i = 0; i < 256; ++i)
            s += static_cast<char>(i / 16 * 16 + std::max(0, i % 16 - shade / 2));
    for (int i = 0; i < 65536; ++i)
        s += static_cast<char>((i >> 8) ^ (i & 0xFF));
    return s + std::string(8192, '\x07');
}

// `tiles` tiles of `side` x `side`, numbered from 0, pixels in columns.
std::string art(int tiles, int side)
{
    std::string s;
    put(s, 1, 4);
    put(s, 0, 4);
    put(s, 0, 4);
    put(s, tiles - 1, 4);
    for (int i = 0; i < 2 * tiles; ++i)
        put(s, side, 2);
    for (int i = 0; i < tiles; ++i)
        put(s, 0, 4);
    for (int t = 0; t < tiles; ++t)
        for (int x = 0; x < side; ++x)
            for (int y = 0; y < side; ++y)
                s += static_cast<char>((x / 4 + y / 4 + t) % 255);
    return s;
}

// A clear corner, and either a photo-like picture (gradients with noise:
// 217,000 different colours, each to be matched) or a painted one (flat
// areas of 64 tones).
QImage rgbaPicture(int side, bool photo)
{
    QImage img(side, side, QImage::Format_RGBA8888);
    std::uint32_t seed = 4711;
    for (int y = 0; y < side; ++y) {
        auto* row = img.scanLine(y);
        for (int x = 0; x < side; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int noise = static_cast<int>((seed >> 16) % 9) - 4;
            const int tone = (x / 32 * 37 + y / 32 * 91) % 256;
            row[4 * x] = static_cast<std::uint8_t>(photo ? std::clamp(x / 2 + noise, 0, 255) : tone);
            row[4 * x + 1] = static_cast<std::uint8_t>(photo ? std::clamp(y / 2 - noise, 0, 255) : tone * 3 % 256);
            row[4 * x + 2] = static_cast<std::uint8_t>(photo ? std::clamp((x + y) / 4 + noise, 0, 255) : 255 - tone);
            row[4 * x + 3] = x < side / 8 && y < side / 8 ? 0 : 255;
        }
    }
    return img;
}

// The palette's colours as a 16 x 16 picture, for ImageMagick's -remap.
QImage paletteSwatch(const std::string& pal)
{
    QImage img(16, 16, QImage::Format_RGB888);
    for (int i = 0; i < 256; ++i) {
        auto c = [&](int k) { return static_cast<int>(static_cast<unsigned char>(pal[3 * i + k])) * 255 / 63; };
        img.setPixel(i % 16, i / 16, qRgb(c(0), c(1), c(2)));
    }
    return img;
}

}  // namespace

void addImportRows(std::vector<Row>& rows, const fs::path& root)
{
    const fs::path tool = besideSelf("morvex-grp");
    if (!fs::exists(tool))
        return;
    const fs::path dir = root / "import";
    fs::create_directories(dir);
    const std::string pal = shippedPalette();

    // One 512 x 512 RGBA picture into tile 3 of a small ART; the group is
    // put back before each round, so every round does the same work.
    const fs::path pristine = dir / "small.orig", grp = dir / "SMALL.GRP", swatch = dir / "palette.png";
    writeFile(pristine, group({{"PALETTE.DAT", pal}, {"TILES000.ART", art(16, 64)}}));
    paletteSwatch(pal).save(QString::fromStdString(swatch.string()), "PNG");
    for (bool photo : {false, true}) {
        const std::string kind = photo ? "photo" : "painted";
        const fs::path png = dir / (kind + ".png"), theirs = dir / "theirs.png";
        rgbaPicture(512, photo).save(QString::fromStdString(png.string()), "PNG");
        Row r;
        r.task = "import a 512 x 512 RGBA PNG (" + kind + ") into a tile";
        r.oursName = "morvex-grp";
        r.beforeOurs = [=] { fs::copy_file(pristine, grp, fs::copy_options::overwrite_existing); };
        r.ours = [=] {
            return runProcess({tool.string(), "import", grp.string(), "TILES000.ART", png.string(), "--tile", "3"});
        };
        r.theirsName = "convert -remap";
        r.beforeTheirs = [=] { fs::remove(theirs); };
        r.theirs = [=] {
            return runProcess(
                {convertProgram(), png.string(), "-dither", "None", "-remap", swatch.string(), theirs.string()});
        };
        r.check = [=] { return fs::file_size(grp) > fs::file_size(pristine) + 512 * 512 - 64 * 64 - 1; };
        rows.push_back(r);
    }

    // One 64 x 64 tile, exported from the group, put back into a 30 MiB
    // group: the whole group is saved, synced and renamed over the older.
    {
        const fs::path grp = dir / "BIG.GRP", png = dir / "tile7.png";
        const std::string tiles = art(64, 64);
        std::string filler((std::size_t{30} << 20) - 4 * 16 - pal.size() - tiles.size(), '\0');
        std::uint32_t seed = 99;
        for (char& c : filler) {
            seed = seed * 1103515245u + 12345u;
            c = static_cast<char>(seed >> 24);
        }
        writeFile(grp, group({{"PALETTE.DAT", pal}, {"TILES000.ART", tiles}, {"MUSIC.BIN", filler}}));
        filler.clear();
        runProcess({tool.string(), "export", grp.string(), "TILES000.ART", png.string(), "--tile", "7"});
        const std::uintmax_t size = fs::file_size(grp);
        const std::string copy = grp.string() + ".new";
        Row r;
        r.task = "import: replace one tile of a " + std::to_string(size >> 20) + " MiB group";
        r.oursName = "morvex-grp";
        r.beforeOurs = [] { syncAll(); };
        r.ours = [=] {
            return runProcess({tool.string(), "import", grp.string(), "TILES000.ART", png.string(), "--tile", "7"});
        };
        r.theirsName = "cp + sync + mv";
        r.beforeTheirs = [] { syncAll(); };
        r.theirs = [=] {
            return chain({[=] {
                              return runProcess({"cp", grp.string(), copy});
                          },
                          [=] {
                              return runProcess({"sync", copy});
                          },
                          [=] {
                              return runProcess({"mv", copy, grp.string()});
                          }});
        };
        r.check = [=] { return fs::exists(png) && fs::file_size(grp) == size; };
        rows.push_back(r);
    }
}

}  // namespace bench

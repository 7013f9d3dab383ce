/*
 * Tests for importing PNG pictures into ART tiles inside a group file, run through the
 * command-line fixture, plus the colour matching and LOOKUP.DAT decoding underneath. Helpers build
 * PNGs in memory with libpng's simple and full writers, an ART file holding tiles 3 to 6, and
 * palettes in two layouts. The Import fixture writes these into g.grp and reads the group back.
 * Most tests take a snapshot of the group's bytes, run export and import commands, and compare
 * bytes. The group must be unchanged after a round trip or a refused command, or equal a group
 * built by hand with the expected tiles.
 */
#include "cli/cli_fixture.h"
#include "content/lookup.h"
#include "content/palette.h"
#include "content/png_image.h"
#include "testkit/content_fixtures.h"

#include <png.h>

#include <cmath>
#include <random>

#include <sys/stat.h>

namespace morvex::testkit {
namespace {

using content::expandComponent;

// A PNG of RGBA rows, through libpng's simple writer.
std::string rgbaPng(int width, int height, const std::vector<std::uint8_t>& rgba)
{
    // The simple API needs the struct zeroed and its version field set before any call.
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(width);
    img.height = static_cast<png_uint_32>(height);
    img.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // This first pass, with a null buffer, only asks libpng for the encoded size. Row stride 0
    // means rows are packed width * 4 bytes apart. Any failure returns an empty string.
    if (!png_image_write_to_memory(&img, nullptr, &size, 0, rgba.data(), 0, nullptr))
        return {};
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&img, out.data(), &size, 0, rgba.data(), 0, nullptr))
        return {};
    // The second pass stores the number of bytes it actually wrote in size, so the string is
    // trimmed to that.
    out.resize(size);
    return out;
}

// The signature and a header chunk of these sizes, nothing after it.
std::string headerOnlyPng(std::uint32_t width, std::uint32_t height)
{
    std::string s("\x89PNG\r\n\x1a\n", 8);
    // Appends v as four bytes, most significant first, which is how PNG stores chunk lengths and
    // picture sizes.
    auto be = [&](std::uint32_t v) {
        for (int shift : {24, 16, 8, 0})
            s += static_cast<char>((v >> shift) & 0xFF);
    };
    // 13 is the IHDR data length: 4 bytes of width, 4 of height, then five one-byte fields.
    be(13);
    s += "IHDR";
    be(width);
    be(height);
    // The explicit length of 5 keeps the embedded zero bytes, where a plain literal would stop at
    // the first one.
    s += std::string("\x08\x06\x00\x00\x00", 5);
    be(0);  // the checksum goes unread: the sizes are refused first
    return s;
}

// Tiles 3 to 6: four tiles of every kind a file holds, with attributes and
// transparent pixels, and two bytes after the last tile.
std::string fixtureArt()
{
    std::string wide;
    // These are the 20 bytes for tile 5's 5 x 4 pixels; i * 13 % 256 gives varied values 0, 13, 26
    // and so on, up to 247 at i = 19.
    for (int i = 0; i < 5 * 4; ++i)
        wide += static_cast<char>(i * 13 % 256);
    // Tile 3 is 2 x 3 and its last pixel is 0xff. Tile 4 is 0 x 0 with no pixel bytes, which is
    // why export writes no file for it below. Tile 6 is a single pixel, 0xfe.
    std::string art = artFile(3, {{2, 3, 0x01020304u, std::string("\x01\x02\x03\x04\x05\xff", 6)},
                                  {0, 0, 0x80u, ""},
                                  {5, 4, 0xF0000000u, wide},
                                  {1, 1, 0, std::string("\xfe", 1)}});
    // The two trailing bytes let tests check that an import keeps whatever follows the tile data.
    return art + "\x12\x34";
}

// knownColours(), or the same with colour 9 repeating colour 8.
std::array<std::uint8_t, 768> colours(bool repeat)
{
    auto c = knownColours();
    // Colour i is bytes 3i to 3i+2, so this copies colour 8 (bytes 24 to 26) over colour 9 (bytes
    // 27 to 29). After that, matching by colour alone cannot tell 9 from 8.
    if (repeat)
        std::copy_n(c.begin() + 3 * 8, 3, c.begin() + 3 * 9);
    return c;
}

class Import : public CliTest {
protected:
    // Replaces g.grp with a group image built from the given entries.
    void group(std::vector<Entry> entries) { put("g.grp", groupImage(entries)); }
    // The tidy layout, or the 82,690 bytes the game shipped, whose last
    // 8,192 follow the translucency table.
    Entry paletteEntry(bool repeat = false, bool shipped = false)
    {
        return {"PALETTE.DAT", shipped ? shippedPaletteFile(colours(repeat)) : paletteFile(colours(repeat), 32, true)};
    }
    std::string groupBytes() const { return readFile(at("g.grp")); }
    void replaceWidenAndSet(bool shipped);
};

// Every tile with pixels is exported and then imported back, and the group must come out
// byte-identical. This runs for both palette layouts, with and without the repeated colour, and in
// both the default mode and --raw.
TEST_F(Import, ExportThenImportGivesTheSameBytesForEveryTile)
{
    // Tile 6's index 254, and index 9 where the palette repeats colour 8,
    // only come back when the PNG carries indices.
    for (bool shipped : {false, true})
        for (bool repeat : {false, true})
            for (const char* mode : {"", "--raw"}) {
                SCOPED_TRACE(std::string(shipped ? "shipped layout, " : "") +
                             (repeat ? "repeating palette " : "palette ") + mode);
                std::string art = fixtureArt();
                // Pixel data starts after the 16-byte header and 8 bytes of tables for each of the
                // 4 tiles, so offset 48 is tile 3's first pixel. Writing index 9 there makes the
                // repeated palette colour matter.
                art[16 + 8 * 4 + 1] = 9;  // tile 3's second pixel
                group({paletteEntry(repeat, shipped), {"TILES000.ART", art}, {"Z.TXT", "z"}});
                const std::string before = groupBytes();
                // Tile 4 is left out because it is 0 x 0.
                for (int tile : {3, 5, 6}) {
                    std::vector<std::string> exp{"export", "@g.grp", "TILES000.ART",
                                                 "@t.png", "--tile", std::to_string(tile)};
                    // The lower-case entry name on import relies on entries being found regardless
                    // of case.
                    std::vector<std::string> imp{"import", "@g.grp", "tiles000.art",
                                                 "@t.png", "--tile", std::to_string(tile)};
                    if (*mode) {
                        exp.push_back(mode);
                        imp.push_back(mode);
                    }
                    ASSERT_EQ(run(exp).code, 0) << tile;
                    Result r = run(imp);
                    ASSERT_EQ(r.code, 0) << tile << ": " << r.err;
                    EXPECT_EQ(groupBytes(), before) << tile;
                }
                // The whole folder at once, as export --each writes it.
                ::mkdir(at("each").c_str(), 0755);
                std::vector<std::string> each{"export", "@g.grp", "TILES000.ART", "--each", "@each"};
                std::vector<std::string> back{"import", "@g.grp", "TILES000.ART", "@each"};
                if (*mode) {
                    each.push_back(mode);
                    back.push_back(mode);
                }
                ASSERT_EQ(run(each).code, 0);
                // Only tiles that have pixels get a file, named with four zero-padded digits; tile
                // 4 gets none.
                EXPECT_EQ(folderNames(at("each")),
                          (std::vector<std::string>{"TILE0003.png", "TILE0005.png", "TILE0006.png"}));
                Result r = run(back);
                ASSERT_EQ(r.code, 0) << r.err;
                EXPECT_EQ(groupBytes(), before);
            }
}

// Builds a palette from knownColours with each part widened, packs one pixel per case into a
// single-row PNG, converts it by colour, and checks each resulting index.
TEST_F(Import, RgbaColoursMapToTheNearestPaletteColourAndLowAlphaToClear)
{
    const auto six = knownColours();
    content::Palette pal;
    for (int i = 0; i < 256; ++i)
        pal.colours[i] = {expandComponent(six[3 * i]), expandComponent(six[3 * i + 1]),
                          expandComponent(six[3 * i + 2])};
    struct Case {
        std::array<std::uint8_t, 4> rgba;
        std::uint8_t index;
    };
    // c(i, dr, alpha) is palette colour i with dr added to its red part; for example, c(40, 2) is
    // two steps redder than colour 40 and is still nearest to it.
    const auto c = [&](int i, int dr = 0, std::uint8_t alpha = 255) {
        return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(pal.colours[i].r + dr), pal.colours[i].g,
                                           pal.colours[i].b, alpha};
    };
    const Case cases[] = {
        {c(40), 40},            // exact
        {c(40, 2), 40},         // near
        {c(200, -1), 200},      // near, another
        {c(255), 254},          // colour 255 itself is never chosen: 254 is (251, 4, 255)
        {c(40, 0, 127), 255},   // alpha below 128 is clear
        {c(40, 0, 128), 40},    // alpha 128 is not
        {{0, 0, 0, 0}, 255},    //
        {{0, 255, 0, 255}, 0},  // colour 0 is (0, 255, 0)
    };
    std::vector<std::uint8_t> rgba;
    for (const Case& k : cases)
        rgba.insert(rgba.end(), k.rgba.begin(), k.rgba.end());
    // The picture is one row of one pixel per case, so pixel i of the tile answers case i.
    const std::string file = rgbaPng(static_cast<int>(std::size(cases)), 1, rgba);
    auto png = content::decodePng(bytesOf(file));
    ASSERT_TRUE(png.ok()) << png.error();
    auto tile = content::pngToTile(*png, &pal, content::IndexMode::Colours);
    ASSERT_TRUE(tile.ok()) << tile.error();
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(tile->pixels[i], cases[i].index) << "case " << i;
}

// An RGB(A) PNG through libpng's full writer: 8-bit RGBA, or 16-bit RGB
// (each value v as v * 257, which reads back as v), interlaced or not.
std::string fullPng(int width, int height, const std::vector<std::uint8_t>& rgba, bool interlaced, bool sixteen)
{
    // A pixel takes 6 bytes for 16-bit RGB (two per channel) and 4 bytes for 8-bit RGBA.
    const int channels = sixteen ? 6 : 4;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * channels);
    for (std::size_t p = 0; p < rgba.size() / 4; ++p)
        for (int k = 0; k < (sixteen ? 3 : 4); ++k) {
            if (sixteen)
                pixels[6 * p + 2 * k] = pixels[6 * p + 2 * k + 1] = rgba[4 * p + k];
            else
                pixels[4 * p + k] = rgba[4 * p + k];
        }
    // png_write_image takes one pointer per row into the packed buffer.
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[y] = pixels.data() + static_cast<std::size_t>(y) * width * channels;
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here; the structs are then freed and an empty string
    // is returned.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    // A lambda that captures nothing converts to the plain function pointer libpng expects. It
    // appends each block to out through the io pointer. No flush callback is given.
    png_set_write_fn(
        png, &out,
        [](png_structp w, png_bytep data, png_size_t n) {
            static_cast<std::string*>(png_get_io_ptr(w))->append(reinterpret_cast<const char*>(data), n);
        },
        nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), sixteen ? 16 : 8,
                 sixteen ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // libpng needs this order: the header and info first, then the image rows, then the end chunk.
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The lowest of indices 0 to 254 at the least squared L*a*b* distance.
std::uint8_t nearestByFullSearch(const std::array<content::LabColour, 255>& palette, content::Rgb c)
{
    const content::LabColour q = content::toLab(c);
    // Index 255 is never a candidate. Because the comparison is a strict <, the first of several
    // equal distances wins, so a palette that repeats a colour gives the lowest of its indices.
    float best = INFINITY;
    int at = 0;
    for (int i = 0; i < 255; ++i) {
        const float dl = palette[i].l - q.l, da = palette[i].a - q.a, db = palette[i].b - q.b;
        const float d = dl * dl + da * da + db * db;
        if (d < best) {
            best = d;
            at = i;
        }
    }
    return static_cast<std::uint8_t>(at);
}

// Checks the importer's nearest-colour choice for every pixel against the brute-force search
// above. It uses four palettes and three PNG encodings: plain, interlaced, and 16-bit interlaced.
TEST(ColourMatching, EveryColourGetsWhatAFullSearchGives)
{
    // Every 5-bit colour (widened to 8 bits as v << 3 | v >> 2), then
    // 20,000 random ones, in a picture 256 pixels wide.
    std::vector<std::uint8_t> rgba;
    for (int c = 0; c < 32768; ++c) {
        for (int shift : {10, 5, 0}) {
            const int v = (c >> shift) & 31;
            // Widens 5 bits to 8 by repeating the top bits: 31 gives 248 | 7 = 255, and 1 gives 8.
            rgba.push_back(static_cast<std::uint8_t>(v << 3 | v >> 2));
        }
        rgba.push_back(255);
    }
    // The fixed seed keeps the random colours the same on every run.
    std::mt19937 random(1234);
    // Random pixels continue past 52,768 until the count is a multiple of 256, which is 52,992.
    // The picture is therefore 256 x 207 with no partial row.
    for (std::size_t n = 32768; n < 32768 + 20000 || n % 256 != 0; ++n)
        for (int k = 0; k < 4; ++k)
            rgba.push_back(k < 3 ? static_cast<std::uint8_t>(random()) : 255);
    const int width = 256, height = static_cast<int>(rgba.size() / 4 / 256);

    auto shipped = content::decodePalette(content::SpanSource(bytesOf(shippedPaletteFile(knownColours()))));
    ASSERT_TRUE(shipped.ok()) << shipped.error();
    content::Palette repeating = *shipped, grey, randomColours;
    for (int i = 0; i < 256; ++i) {
        // i / 3 * 3 maps indices 0, 1 and 2 to colour 0, then 3, 4 and 5 to colour 3, and so on.
        // This makes ties common and exercises the lowest-index rule.
        repeating.colours[i] = shipped->colours[i / 3 * 3];  // each colour three times over
        const auto v = static_cast<std::uint8_t>(i);
        grey.colours[i] = {v, v, v};
        randomColours.colours[i] = {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                                    static_cast<std::uint8_t>(random())};
    }
    const std::pair<const char*, const content::Palette*> palettes[] = {
        {"the shipped layout's", &*shipped}, {"repeating", &repeating}, {"grey", &grey}, {"random", &randomColours}};
    // Row by row, interlaced (read whole) and 16-bit (narrowed) alike.
    const std::string files[] = {fullPng(width, height, rgba, false, false), fullPng(width, height, rgba, true, false),
                                 fullPng(width, height, rgba, true, true)};
    for (const auto& [name, palette] : palettes) {
        SCOPED_TRACE(name);
        // There are only 255 entries, matching the search, which leaves index 255 out.
        std::array<content::LabColour, 255> lab;
        for (int i = 0; i < 255; ++i)
            lab[i] = content::toLab(palette->colours[i]);
        std::vector<std::uint8_t> expected(rgba.size() / 4);
        for (std::size_t p = 0; p < expected.size(); ++p)
            expected[p] = nearestByFullSearch(lab, {rgba[4 * p], rgba[4 * p + 1], rgba[4 * p + 2]});
        for (std::size_t f = 0; f < std::size(files); ++f) {
            auto tile = content::decodePngTile(bytesOf(files[f]), palette, content::IndexMode::Colours);
            ASSERT_TRUE(tile.ok()) << tile.error();
            ASSERT_EQ(tile->pixels.size(), expected.size());
            std::size_t wrong = 0;
            // Only the first three mismatches in each file are described; wrong still counts every
            // one of them.
            for (std::size_t p = 0; p < expected.size(); ++p)
                if (tile->pixels[p] != expected[p] && ++wrong <= 3)
                    ADD_FAILURE() << "file " << f << ", colour (" << int{rgba[4 * p]} << ", " << int{rgba[4 * p + 1]}
                                  << ", " << int{rgba[4 * p + 2]} << ") gives " << int{tile->pixels[p]} << ", not "
                                  << int{expected[p]};
            EXPECT_EQ(wrong, 0u) << "file " << f;
        }
    }
}

TEST_F(Import, ReplacesWidensAndSetsAttributesKeepingEveryOtherTile)
{
    for (bool shipped : {false, true}) {
        SCOPED_TRACE(shipped ? "shipped layout" : "tidy layout");
        replaceWidenAndSet(shipped);
    }
}

// Replaces tile 4 and sets its offset, adds tile 7 after the last tile, and adds tile 2 before the
// first. Every other tile and the trailing bytes must survive unchanged.
void Import::replaceWidenAndSet(bool shipped)
{
    group({paletteEntry(false, shipped), {"TILES000.ART", fixtureArt()}});
    // A 1 x 2 picture of colours 7 and 8.
    const auto px = [](int i) {
        // The 6-bit parts here, once widened, are the ones the expected result reads as indices 7
        // and 8.
        return std::vector<std::uint8_t>{expandComponent(static_cast<std::uint8_t>(i % 64)),
                                         expandComponent(static_cast<std::uint8_t>(63 - i % 64)),
                                         expandComponent(static_cast<std::uint8_t>(i / 4)), 255};
    };
    std::vector<std::uint8_t> rgba = px(7);
    const auto second = px(8);
    rgba.insert(rgba.end(), second.begin(), second.end());
    put("p.png", rgbaPng(1, 2, rgba));

    // The offset -1,2 lands in the attribute's second and third bytes: tile 4's 0x80 becomes
    // 0x0002FF80, with -1 stored as 0xFF.
    ASSERT_EQ(run({"import", "@g.grp", "TILES000.ART", "@p.png", "--tile", "4", "--offset", "-1,2"}).code, 0);
    // Tile 7 is one past the last tile, so the file grows. The expected 0x090000C4 holds speed 9
    // in its top byte, and its low byte 0xC4 carries the type and the 4 frames.
    ASSERT_EQ(run({"import", "@g.grp", "TILES000.ART", "@p.png", "--tile", "7", "--anim", "backward,4,9"}).code, 0);
    // Tile 2 comes before the first tile, so the file's first tile number drops to 2 and the new
    // tile gets attribute 0.
    Result r = run({"import", "@g.grp", "TILES000.ART", "@p.png", "--tile", "2"});
    ASSERT_EQ(r.code, 0) << r.err;

    // Tile 5's 20 pixels start 6 bytes into the pixel data, after tile 3's six pixels and tile 4's
    // none.
    const std::string wide = fixtureArt().substr(16 + 8 * 4 + 6, 20);
    // This lists tiles 2 to 7. Tiles 3, 5 and 6 keep their sizes, attributes and pixels, and tile
    // 4 keeps its pixels of 7 and 8 along with its new offset.
    const std::string want = artFile(2, {{1, 2, 0, "\x07\x08"},
                                         {2, 3, 0x01020304u, std::string("\x01\x02\x03\x04\x05\xff", 6)},
                                         {1, 2, 0x0002FF80u, "\x07\x08"},
                                         {5, 4, 0xF0000000u, wide},
                                         {1, 1, 0, std::string("\xfe", 1)},
                                         {1, 2, 0x090000C4u, "\x07\x08"}}) +
                             "\x12\x34";
    EXPECT_EQ(groupBytes(), groupImage({paletteEntry(false, shipped), {"TILES000.ART", want}}));
}

TEST_F(Import, BadInputWritesNothing)
{
    group({paletteEntry(), {"TILES000.ART", fixtureArt()}, {"BARE.ART", fixtureArt()}});
    const std::string ok = rgbaPng(1, 1, {1, 2, 3, 255});
    put("ok.png", ok);
    put("text.png", "not a picture at all");
    put("cut.png", ok.substr(0, ok.size() - 20));
    put("zero.png", headerOnlyPng(0, 0));
    // 32,768 is one more than the 32,767 pixels allowed on a tile side.
    put("tall.png", headerOnlyPng(1, 32768));
    // 8,193 x 8,193 is 67,125,249 pixels, more than the 67,108,864 (8,192 x 8,192) limit, even
    // though each side is under 32,767.
    put("huge.png", headerOnlyPng(8193, 8193));
    // bare.grp has no PALETTE.DAT, so RGBA colours have nothing to be matched against.
    put("bare.grp", groupImage({{"TILES000.ART", fixtureArt()}}));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"@text.png", "--tile", "3"}, "text.png: This is not a PNG file; nothing written"},
        {{"@cut.png", "--tile", "3"}, "cut.png: This PNG file is damaged: "},
        {{"@zero.png", "--tile", "3"}, "The picture has no pixels (0 x 0); nothing written"},
        {{"@tall.png", "--tile", "3"}, "a tile is at most 32,767 pixels on a side; nothing written"},
        {{"@huge.png", "--tile", "3"}, "67,125,249 pixels, more than the 67,108,864"},
        {{"@ok.png", "--tile", "8"}, "There is no tile 8 (the tiles are 3 to 6)"},
        {{"@ok.png", "--tile", "-1"}, "--tile takes a tile number, not '-1'"},
        {{"@ok.png"}, "which tile? name it with --tile N"},
        {{"@ok.png", "--tile", "3", "--offset", "200,0"}, "A centre offset is -128 to 127, not 200"},
        {{"@ok.png", "--tile", "3", "--anim", "sideways,1,1"}, "--anim takes TYPE,FRAMES,SPEED"},
        {{"@ok.png", "--tile", "3", "--raw"}, "not an 8-bit grey picture"},
        {{"@missing.png", "--tile", "3"}, "missing.png: "},
        {{"--sheet", "@ok.png", "--grid", "2x1"}, "not a whole number of 2 x 1 cells"},
    };
    const std::string before = groupBytes();
    for (const Case& c : cases) {
        std::vector<std::string> args{"import", "@g.grp", "TILES000.ART"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = run(args);
        EXPECT_EQ(r.code, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(groupBytes(), before) << c.message;
    }
    // Colours with nothing to match them to, and an entry that is no ART.
    Result r = run({"import", "@bare.grp", "TILES000.ART", "@ok.png", "--tile", "3"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("no palette to match colours to"), std::string::npos) << r.err;
    // A refused import must leave bare.grp untouched as well.
    EXPECT_EQ(readFile(at("bare.grp")), groupImage({{"TILES000.ART", fixtureArt()}}));
    r = run({"import", "@g.grp", "PALETTE.DAT", "@ok.png", "--tile", "3"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("not an ART file"), std::string::npos) << r.err;
    EXPECT_EQ(groupBytes(), before);
}

// --palette FILE for a group without one: either layout gives the same colours.
TEST_F(Import, APaletteFileOfEitherLayoutMatchesColours)
{
    put("tidy.pal", paletteFile(knownColours(), 32, true));
    put("shipped.pal", shippedPaletteFile(knownColours()));
    // A single pixel built from the 6-bit parts (7, 56, 1), widened; the expected tile holds index
    // 7.
    put("p.png", rgbaPng(1, 1, {expandComponent(7), expandComponent(56), expandComponent(1), 255}));
    // Tile 3 becomes 1 x 1 and keeps its attribute 0x01020304; the other tiles stay as they were.
    const std::string want = artFile(3, {{1, 1, 0x01020304u, "\x07"},
                                         {0, 0, 0x80u, ""},
                                         {5, 4, 0xF0000000u, fixtureArt().substr(16 + 8 * 4 + 6, 20)},
                                         {1, 1, 0, std::string("\xfe", 1)}}) +
                             "\x12\x34";
    for (const char* file : {"@tidy.pal", "@shipped.pal"}) {
        // The group is rebuilt on each pass, so the second palette file starts from the same
        // untouched group.
        put("bare.grp", groupImage({{"TILES000.ART", fixtureArt()}}));
        Result r = run({"import", "@bare.grp", "TILES000.ART", "@p.png", "--tile", "3", "--palette", file});
        ASSERT_EQ(r.code, 0) << file << ": " << r.err;
        EXPECT_EQ(readFile(at("bare.grp")), groupImage({{"TILES000.ART", want}})) << file;
    }
}

TEST_F(Import, SheetCellsGoToConsecutiveTilesAndClearCellsLeaveTheirs)
{
    group({paletteEntry(), {"TILES000.ART", fixtureArt()}});
    // 2 x 1 cells of 1 x 1: colour 7, then clear.
    put("s.png", rgbaPng(2, 1, {expandComponent(7), expandComponent(56), expandComponent(1), 255, 0, 0, 0, 0}));
    // Cells go to consecutive tiles starting at --tile 5. With -v, only cell 1 is reported: cell 2
    // is fully clear, so tile 6 is left as it was.
    Result r = run({"import", "@g.grp", "TILES000.ART", "--sheet", "@s.png", "--grid", "1x1", "--tile", "5", "-v"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "replaced tile 5 from " + at("s.png") + " (cell 1)\n");
    const std::string old = fixtureArt();
    // Tile 5 becomes 1 x 1 of colour 7 but keeps its attribute 0xF0000000.
    const std::string want = artFile(3, {{2, 3, 0x01020304u, std::string("\x01\x02\x03\x04\x05\xff", 6)},
                                         {0, 0, 0x80u, ""},
                                         {1, 1, 0xF0000000u, "\x07"},
                                         {1, 1, 0, std::string("\xfe", 1)}}) +
                             "\x12\x34";
    EXPECT_EQ(groupBytes(), groupImage({paletteEntry(), {"TILES000.ART", want}}));
}

TEST(Lookup, SwapsAndTheBytesAfterThem)
{
    // The first byte is the swap count, here 2. Each swap is a number byte followed by 256 index
    // bytes, so the swaps fill 1 + 2 * 257 = 515 bytes before "rest".
    std::string file(1, '\x02');
    for (int swap : {1, 21}) {
        file += static_cast<char>(swap);
        for (int i = 0; i < 256; ++i)
            file += static_cast<char>((i + swap) & 0xFF);
    }
    file += "rest";
    auto lookup = content::decodeLookup(content::SpanSource(bytesOf(file)));
    ASSERT_TRUE(lookup.ok()) << lookup.error();
    ASSERT_EQ(lookup->swaps.size(), 2u);
    EXPECT_EQ(lookup->swaps[1].number, 21);
    EXPECT_EQ(lookup->swaps[1].indices[0], 21);
    EXPECT_EQ(lookup->swaps[1].indices[255], 20);
    EXPECT_EQ(std::string(lookup->following.begin(), lookup->following.end()), "rest");

    // These are an empty file, a file cut 100 bytes into the second swap's table, and a count of 3
    // with only two swaps present.
    for (const std::string& bad :
         {std::string(), file.substr(0, 1 + 257 + 100), std::string("\x03", 1) + file.substr(1)})
        EXPECT_FALSE(content::decodeLookup(content::SpanSource(bytesOf(bad))).ok()) << bad.size();
    // 300 bytes is short of the 515 that two swaps need.
    auto past = content::decodeLookup(content::SpanSource(bytesOf(file.substr(0, 300))));
    EXPECT_EQ(past.error(), "This LOOKUP.DAT is damaged: its 2 palette swaps need 515 bytes but the file has 300.");
}

}  // namespace
}  // namespace morvex::testkit

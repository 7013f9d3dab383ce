/*
 * Tests for the CLI "export" command. Each test builds a group file of fixture entries, runs
 * export on palette, ART tile, map or VOC entries, and checks the output. PNG output is read back
 * to RGBA with libpng's simplified API, and its pixels are compared with colours derived from the
 * fixture palettes. WAV output is compared byte for byte. Failing cases must exit with 2, name the
 * problem in the error text, and leave any existing output file untouched.
 */
#include "cli/cli_fixture.h"
#include "content/palette.h"
#include "testkit/content_fixtures.h"

#include <png.h>

namespace morvex::testkit {
namespace {

// A decoded PNG as packed RGBA rows, 4 bytes per pixel. The pixel comes back as ints so it
// compares directly with the expected arrays and prints as numbers rather than characters.
struct Image {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    std::array<int, 4> at(int x, int y) const
    {
        // Byte offset (y * width + x) * 4, so pixel (1, 2) of a 4-wide image starts at byte 36.
        // The caller must keep x and y inside width and height.
        const std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
};

// On any decoding failure this returns width and height 0, so a bad PNG surfaces as a failed size
// assertion.
Image readPng(const std::string& bytes)
{
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    Image out;
    if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size()))
        return out;
    // This asks for RGBA whatever the file stores, so every pixel is 4 bytes. It is set after
    // begin_read and before PNG_IMAGE_SIZE, which depends on the format.
    img.format = PNG_FORMAT_RGBA;
    out.rgba.resize(PNG_IMAGE_SIZE(img));
    // A row stride of 0 means packed rows; no background or colour map is needed for RGBA.
    if (!png_image_finish_read(&img, nullptr, out.rgba.data(), 0, nullptr))
        return {};
    out.width = static_cast<int>(img.width);
    out.height = static_cast<int>(img.height);
    return out;
}

std::array<int, 4> opaque(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b, 255}; }
// Palette index 255 is expected to export as fully transparent black.
constexpr std::array<int, 4> kClear{0, 0, 0, 0};

// Colour i of knownColours(), at 8 bits.
std::array<int, 4> known(int i)
{
    using content::expandComponent;
    // Red comes from i mod 64, green from its complement, and blue from i / 4, each widened from 6
    // bits by expandComponent. For example, i = 65 gives levels 1, 62 and 16 before widening.
    return opaque(expandComponent(i % 64), expandComponent(63 - i % 64), expandComponent(i / 4));
}

class Export : public CliTest {
protected:
    // Writing g.grp replaces whatever group an earlier call made.
    void group(std::vector<Entry> entries) { put("g.grp", groupImage(entries)); }
    Entry paletteEntry() { return {"PALETTE.DAT", paletteFile(knownColours(), 32, true)}; }
    void expectTwoTiles();
    void expectGreySheet(const char* palette);
};

TEST_F(Export, TileIsItsPaletteColoursWithIndex255Clear)
{
    // The tidy and the shipped palette layouts must give identical pixels. The trace shows the
    // layout's size, which tells the two apart on failure.
    for (const std::string& layout : {paletteFile(knownColours(), 32, true), shippedPaletteFile(knownColours())}) {
        SCOPED_TRACE(layout.size());
        group({{"PALETTE.DAT", layout}, {"TILES000.ART", twoTileArt()}});
        expectTwoTiles();
    }
}

void Export::expectTwoTiles()
{
    // Tile 10 is the first tile. The lowercase entry name here and the uppercase one below show
    // that lookup ignores case.
    Result r = run({"export", "@g.grp", "tiles000.art", "@t.png", "--tile", "10"});
    ASSERT_EQ(r.code, 0) << r.err;
    Image a = readPng(readFile(at("t.png")));
    ASSERT_EQ(a.width, 2);
    ASSERT_EQ(a.height, 3);
    // Columns (1 2 3) and (4 5 6).
    const int index[3][2] = {{1, 4}, {2, 5}, {3, 6}};
    // index[y][x] is the palette index expected at pixel (x, y).
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(a.at(x, y), known(index[y][x])) << x << "," << y;

    // Tile 11 is 2 by 1. Its second pixel is index 255, which must come out clear.
    ASSERT_EQ(run({"export", "@g.grp", "TILES000.ART", "@u.png", "--tile", "11"}).code, 0);
    Image b = readPng(readFile(at("u.png")));
    ASSERT_EQ(b.width, 2);
    ASSERT_EQ(b.height, 1);
    EXPECT_EQ(b.at(0, 0), known(7));
    EXPECT_EQ(b.at(1, 0), kClear);
}

TEST_F(Export, SheetHoldsEveryTileAndAPaletteFileOverridesTheGroups)
{
    std::array<std::uint8_t, 768> grey{};
    // Each colour c has three equal components of c mod 64. For example, bytes 12 to 14 give
    // colour 4 as grey level 4.
    for (int i = 0; i < 768; ++i)
        grey[i] = static_cast<std::uint8_t>(i / 3 % 64);
    // The group's palette stays knownColours, so any grey pixel proves the --palette file won over
    // it. Both the 768-byte raw layout and the shipped layout are tried.
    put("grey.pal", paletteFile(grey, 0, false).substr(0, 768));
    put("shipped.pal", shippedPaletteFile(grey));
    group({paletteEntry(), {"TILES000.ART", twoTileArt()}});
    for (const char* file : {"@grey.pal", "@shipped.pal"}) {
        SCOPED_TRACE(file);
        expectGreySheet(file);
    }
}

void Export::expectGreySheet(const char* palette)
{
    Result r = run({"export", "@g.grp", "TILES000.ART", "@s.png", "--palette", palette});
    ASSERT_EQ(r.code, 0) << r.err;
    Image s = readPng(readFile(at("s.png")));
    // 8 pixels: rows 4 wide, both tiles in the first.
    ASSERT_EQ(s.width, 4);
    // The height comes from the taller tile, the 2 by 3 tile 10. Tile 11 sits beside it at x 2 and
    // 3.
    ASSERT_EQ(s.height, 3);
    // Indices below 64 map to the grey level of the same number.
    auto g = [](int i) {
        return opaque(content::expandComponent(i), content::expandComponent(i), content::expandComponent(i));
    };
    // Cells that no tile covers, and tile 11's index 255 at (3, 0), are clear.
    const std::array<int, 4> rows[3][4] = {
        {g(1), g(4), g(7), kClear}, {g(2), g(5), kClear, kClear}, {g(3), g(6), kClear, kClear}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(s.at(x, y), rows[y][x]) << x << "," << y;
}

// OUT of another user's, in a folder of the user's, is replaced by the
// user's own new file; its second name keeps the older bytes.
TEST_F(Export, ReplacesAnotherUsersOutWithTheUsersOwn)
{
    // The test needs a file owned by another user, which only root can make, and skips otherwise.
    if (!othersFileWithSecondName("out/p.png"))
        GTEST_SKIP() << "only root can make a file of another user's";
    group({paletteEntry()});
    Result r;
    {
        // The run happens inside this block while user is in scope. The checks come after the
        // block.
        AsOrdinaryUser user;
        if (user.refused())
            GTEST_SKIP() << "cannot switch to an ordinary user here";
        r = run({"export", "@g.grp", "palette.dat", "@out/p.png"});
    }
    ASSERT_EQ(r.code, 0) << r.err;
    // A width of 256 shows the new file is the palette export, not the older bytes.
    EXPECT_EQ(readPng(readFile(at("out/p.png"))).width, 256);
    expectTheUsersNewFile("out/p.png", readFile(at("out/p.png")));
}

TEST_F(Export, PaletteMapAndSound)
{
    group({paletteEntry(),
           {"SHIPPED.DAT", shippedPaletteFile(knownColours())},
           {"E1L1.MAP", squareMap()},
           {"TWO.MAP", mapFile(7, {{0, 0, 1, 1}, {1000, 0, 0, 0}}, {})},
           {"BLOCKS.VOC", everyBlockVoc()},
           {"ODD.VOC", vocFile({{1, std::string("\x9c\x00\x01\x02\x03", 5)}})}});

    // The tidy palette, and one laid out as the game shipped it under another name.
    for (const char* entry : {"palette.dat", "SHIPPED.DAT"}) {
        // A palette exports as 256 by 256 pixels: 16 by 16 swatches, each 16 pixels square.
        ASSERT_EQ(run({"export", "@g.grp", entry, "@p.png"}).code, 0) << entry;
        Image p = readPng(readFile(at("p.png")));
        ASSERT_EQ(p.width, 256);
        ASSERT_EQ(p.height, 256);
        for (int i : {0, 17, 65, 255})
            EXPECT_EQ(p.at(i % 16 * 16 + 8, i / 16 * 16 + 8), known(i)) << entry << " " << i;
    }

    ASSERT_EQ(run({"export", "@g.grp", "E1L1.MAP", "@m.png"}).code, 0);
    Image m = readPng(readFile(at("m.png")));
    // Maps export at a fixed 1024 by 1024, with a 16-pixel margin.
    ASSERT_EQ(m.width, 1024);
    ASSERT_EQ(m.height, 1024);
    const auto wall = opaque(230, 230, 230), sprite = opaque(80, 200, 255), ground = opaque(24, 24, 32);
    EXPECT_EQ(m.at(16, 16), wall);  // a corner
    // 1,024 units in 992 pixels: the far walls lie at 16 + 992.
    EXPECT_EQ(m.at(500, 1008), wall);   // on the south wall
    EXPECT_EQ(m.at(1008, 300), wall);   // on the east wall
    EXPECT_EQ(m.at(513, 513), sprite);  // the sprite, beside the arrow's start
    EXPECT_EQ(m.at(200, 200), ground);
    EXPECT_EQ(m.at(520, 512), opaque(64, 255, 64));  // the arrow, green as in the window, facing east
    ASSERT_EQ(run({"export", "@g.grp", "TWO.MAP", "@two.png"}).code, 0);
    // A wall in TWO.MAP at the top edge draws in red, unlike E1L1's walls.
    EXPECT_EQ(readPng(readFile(at("two.png"))).at(500, 16), opaque(220, 60, 60));

    ASSERT_EQ(run({"export", "@g.grp", "BLOCKS.VOC", "@v.wav"}).code, 0);
    const std::string wav = readFile(at("v.wav"));
    std::string header = "RIFF";
    // The RIFF size is 36 header bytes after the size field plus 12 data bytes.
    put32(header, 36 + 12);
    header += "WAVEfmt ";
    put32(header, 16);
    put16(header, 1);      // PCM
    put16(header, 1);      // mono
    put32(header, 10000);  // rate
    put32(header, 10000);  // bytes a second
    // Block align is 1 and bits per sample is 8, the layout of 8-bit mono.
    put16(header, 1);
    put16(header, 8);
    header += "data";
    put32(header, 12);
    // The three 0x80 bytes are the mid level of unsigned 8-bit PCM, lying between the blocks'
    // sample bytes.
    EXPECT_EQ(wav, header + std::string("\x01\x02\x03\x04\x05\x80\x80\x80\x06\x07\x08\x09", 12));

    // Data of odd length is followed by the pad byte RIFF asks for, and the
    // RIFF size counts it.
    ASSERT_EQ(run({"export", "@g.grp", "ODD.VOC", "@odd.wav"}).code, 0);
    const std::string odd = readFile(at("odd.wav"));
    // The file holds a 44-byte header, 3 samples and 1 pad byte.
    ASSERT_EQ(odd.size(), 44u + 3 + 1);
    std::string sizes;
    put32(sizes, 36 + 3 + 1);
    // The RIFF size at offset 4 is 36 + 3 + 1 = 40.
    EXPECT_EQ(odd.substr(4, 4), sizes);
    sizes.clear();
    put32(sizes, 3);
    EXPECT_EQ(odd.substr(40, 4), sizes) << "the data chunk's own size leaves the pad out";
    // The pad byte is zero.
    EXPECT_EQ(odd.substr(44), std::string("\x01\x02\x03\x00", 4));
}

// OUT "-" gives on standard output the bytes the file would hold; the entry
// alone chooses the format there.
TEST_F(Export, ToStandardOutputIsTheFileItWouldWrite)
{
    group({paletteEntry(),
           {"TILES000.ART", twoTileArt()},
           {"E1L1.MAP", squareMap()},
           {"BLOCKS.VOC", everyBlockVoc()},
           {"README.TXT", "hello"}});
    const std::vector<std::vector<std::string>> cases = {
        {"PALETTE.DAT", "p.png"},  {"TILES000.ART", "t.png", "--tile=10"},
        {"TILES000.ART", "s.png"}, {"E1L1.MAP", "m.png"},
        {"BLOCKS.VOC", "v.wav"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> toFile{"export", "@g.grp", c[0], "@" + c[1]};
        // Options such as --tile follow the output argument.
        toFile.insert(toFile.end(), c.begin() + 2, c.end());
        ASSERT_EQ(run(toFile).code, 0) << c[1];
        // Index 3 is OUT. Swapping in "-" must give the same bytes as the file the previous run
        // wrote.
        toFile[3] = "-";
        Result r = run(toFile);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, readFile(at(c[1]))) << c[1];
    }
    // A text entry has no export format, so nothing may reach standard output.
    Result r = run({"export", "@g.grp", "README.TXT", "-"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
}

TEST_F(Export, BadInputFailsWithExit2AndWritesNothing)
{
    // This tile declares 32767 by 32767 pixels with no data behind it.
    std::string hugeTile = artFile(0, {{32767, 32767, 0, ""}});
    std::string cutMap = squareMap();
    // Dropping 10 bytes cuts into the map's sprite data.
    cutMap.resize(cutMap.size() - 10);
    std::string badVoc = vocFile({{1, std::string("\x9c\x00\x01\x02", 4)}}, false);
    // Removing the last byte makes the sound block claim more bytes than remain.
    badVoc.pop_back();
    std::string rateZero;
    // The block's payload starts with a 32-bit sample rate of 0.
    put32(rateZero, 0);
    rateZero += std::string("\x08\x01\x00\x00\x00\x00\x00\x00x", 9);
    // The group palette is cut to 700 bytes, so any entry that falls back on it must fail.
    group({{"PALETTE.DAT", paletteFile(knownColours(), 0, false).substr(0, 700)},
           {"TILES000.ART", twoTileArt()},
           {"CUT.ART", twoTileArt().substr(0, 30)},
           {"HUGE.ART", hugeTile},
           {"CUT.MAP", cutMap},
           {"LOOSE.MAP", mapFile(7, {{0, 0, 1}, {1, 1, 5}}, {})},
           {"CUT.VOC", badVoc},
           {"ZERO.VOC", vocFile({{9, rateZero}})},
           {"README.TXT", "hello"}});
    // A complete 768-byte raw palette lets the cases that must fail for other reasons get past
    // palette loading.
    put("ok.pal", paletteFile(knownColours(), 0, false).substr(0, 768));
    struct Case {
        std::vector<std::string> args;
        const char* phrase;
    } cases[] = {
        {{"CUT.ART", "@out.png", "--palette", "@ok.pal"},
         "need 32 bytes of header and tile tables but the file has 30"},
        {{"HUGE.ART", "@out.png", "--palette", "@ok.pal"}, "tile 0 (32767 x 32767) reaches past the end"},
        {{"TILES000.ART", "@out.png"}, "700 bytes, fewer than the 768"},
        {{"CUT.MAP", "@out.png"}, "its 1 sprite needs 44 bytes"},
        {{"LOOSE.MAP", "@out.png"}, "wall 1 links to wall 5 (point2)"},
        {{"CUT.VOC", "@out.wav"}, "runs past the end"},
        {{"ZERO.VOC", "@out.wav"}, "sample rate of 0"},
        {{"PALETTE.DAT", "@out.png"}, "700 bytes"},
        {{"README.TXT", "@out.png"}, "the entry is text"},
        {{"CUT.VOC", "@out.png"}, "it exports to a .wav file"},
        {{"LOOSE.MAP", "@out.png", "--tile", "1"}, "--tile is for ART entries"},
        {{"TILES000.ART", "@out.png", "--palette", "@ok.pal", "--tile", "12"}, "no tile 12 (the tiles are 10 to 11)"},
        {{"TILES000.ART", "@out.png", "--palette", "@ok.pal", "--tile", "x"}, "--tile takes a tile number"},
        {{"TILES000.ART", "@out.png", "--palette", "@none.pal"}, "none.pal"},
        {{"NOPE.ART", "@out.png"}, "'NOPE.ART': no such entry"},
    };
    // After every case, out.png must still read "old" and out.wav must not exist.
    put("out.png", "old");
    for (const Case& c : cases) {
        std::vector<std::string> args{"export", "@g.grp"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = run(args);
        EXPECT_EQ(r.code, 2) << c.phrase;
        EXPECT_NE(r.err.find(c.phrase), std::string::npos) << r.err;
        EXPECT_EQ(readFile(at("out.png")), "old") << c.phrase;
        EXPECT_FALSE(fileExists(at("out.wav"))) << c.phrase;
    }

    // This group has no palette entry, and no --palette is given, so the tiles have no colours.
    group({{"TILES000.ART", twoTileArt()}});
    Result r = run({"export", "@g.grp", "TILES000.ART", "@out.png"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("no palette"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace morvex::testkit

/*
 * Tests the content decoders for palettes, ART tile files, maps and VOC/WAV sounds, along with
 * kind detection and the text and hex helpers. Each input is built by the testkit generators and
 * wrapped in an in-memory ByteSource. Damaged inputs go through DamageCase tables: each must be
 * refused with an error holding a given phrase. Subclasses that count reads and bytes check that
 * limits are applied before pixels are read, and that block headers and sample windows are fetched
 * in few reads.
 */
#include "content/art.h"
#include "content/kind.h"
#include "content/map.h"
#include "content/palette.h"
#include "content/sound.h"
#include "content/text.h"
#include "testkit/content_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>

namespace morvex::content {
namespace {

using testkit::bytesOf;
using testkit::put16;
using testkit::put32;

// Literals that hold zero bytes.
std::string operator""_b(const char* s, std::size_t n) { return std::string(s, n); }

// An entry held in memory.
struct Bytes : ByteSource {
    // The entry owns its bytes; each read builds a SpanSource over them and delegates to it.
    explicit Bytes(std::string b) : bytes(std::move(b)) {}
    std::uint64_t size() const override { return bytes.size(); }
    std::optional<Failure> read(std::uint64_t offset, std::span<unsigned char> out) const override
    {
        return SpanSource(bytesOf(bytes)).read(offset, out);
    }
    std::string bytes;
};

// An entry of zeros of any size that allocates nothing: what a header asks
// for is checked before anything is read.
struct Zeros : ByteSource {
    // The entry reports n bytes but stores only head. Every byte past head reads as zero, so an
    // entry of gigabytes costs nothing.
    explicit Zeros(std::uint64_t n, std::string head = {}) : n(n), head(std::move(head)) {}
    std::uint64_t size() const override { return n; }
    std::optional<Failure> read(std::uint64_t offset, std::span<unsigned char> out) const override
    {
        // read is const, so the counters are mutable. They let a test see whether, and how much, a
        // decoder read.
        ++reads;
        bytesRead += out.size();
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = offset + i < head.size() ? static_cast<unsigned char>(head[offset + i]) : 0;
        return std::nullopt;
    }
    std::uint64_t n;
    std::string head;
    mutable int reads = 0;
    mutable std::uint64_t bytesRead = 0;
};

void expectFails(const std::string& what, const std::string& error, const std::string& phrase)
{
    // Non-fatal: all cases of a table are reported.
    EXPECT_NE(error.find(phrase), std::string::npos) << what << ": \"" << error << "\" lacks \"" << phrase << "\"";
}

// Bytes a decoder must refuse, and a phrase its description must hold.
struct DamageCase {
    const char* what;
    std::string bytes;
    const char* phrase;
};

template <class Decode>
void expectEachFails(std::span<const DamageCase> cases, Decode decode)
{
    for (const DamageCase& c : cases) {
        Bytes file(c.bytes);
        auto r = decode(file);
        ASSERT_FALSE(r) << c.what;
        expectFails(c.what, r.error(), c.phrase);
    }
}

// ---- Palette -----------------------------------------------------------------

TEST(Palette, ComponentsScaleTo8BitsAndTablesFollow)
{
    std::array<std::uint8_t, 768> six{};
    const std::uint8_t in[] = {0, 1, 31, 32, 62, 63};
    // Each 6-bit component scales to 8 bits, rounded to nearest: 32 × 255 / 63 = 129.5, giving
    // 130, and 63 gives 255.
    const std::uint8_t out[] = {0, 4, 125, 130, 251, 255};
    for (int i = 0; i < 6; ++i)
        six[3 * i] = six[3 * i + 1] = six[3 * i + 2] = in[i];
    // The tidy layout and the one the game shipped, 8,192 bytes longer.
    for (const std::string& bytes : {testkit::paletteFile(six, 32, true), testkit::shippedPaletteFile(six)}) {
        SCOPED_TRACE(bytes.size());
        Bytes file(bytes);
        auto p = decodePalette(file);
        ASSERT_TRUE(p) << p.error();
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(p->colours[i], (Rgb{out[i], out[i], out[i]})) << int(in[i]);
        ASSERT_EQ(p->shadeCount, 32);
        ASSERT_EQ(p->shades.size(), 32u * 256);
        EXPECT_EQ(p->shades[5 * 256 + 17], 5);
        ASSERT_EQ(p->translucency.size(), 65536u);
        EXPECT_EQ(p->translucency[0x1234], 0x34);
        // 768 colour bytes + 2 count bytes + 32 × 256 shade bytes + 65,536 = 74,498. Whatever lies
        // beyond is kept as trailing: 0 bytes here and 8,192 in the shipped layout.
        EXPECT_EQ(p->trailing.size(), bytes.size() - 74498);
    }

    // Only the 768 colour bytes, with no count: it decodes, with both tables empty.
    Bytes bare(testkit::paletteFile(testkit::knownColours(), 0, false).substr(0, 768));
    auto q = decodePalette(bare);
    ASSERT_TRUE(q) << q.error();
    // Scaled as above: 16 × 255 / 63 = 64.8, giving 65.
    EXPECT_EQ(q->colours[65], (Rgb{4, 251, 65}));  // (1, 62, 16)
    EXPECT_TRUE(q->shades.empty());
    EXPECT_TRUE(q->translucency.empty());
}

TEST(Palette, BytesAfterTheTranslucencyTableAreKeptAndNamed)
{
    const std::string tables = testkit::paletteFile(testkit::knownColours(), 2, true);
    const std::string table(65536, '\x11');
    // The layout named here is the mark, a count byte, then a number byte and a 65,536-byte table
    // for each. 12 + 2 + 65,536 + 1 + 65,536 + 1 stray byte = 131,088.
    const std::string mark = "MoreBlendTab";
    const struct Case {
        const char* what;
        std::string after;
        const char* says;
    } cases[] = {
        {"none", "", ""},
        {"the shipped game's", std::string(8192, '\x7f'),
         "8,192 bytes follow the translucency table, as in the "
         "palette Duke Nukem 3D shipped with"},
        {"two blend tables and a byte", mark + "\x02\x05" + table + "\x09" + table + "\x03",
         "131,088 bytes follow the translucency table: 2 more blend tables (numbered 5, 9), then 1 byte."},
        {"one blend table", mark + "\x01\x00"_b + table, ": 1 more blend table (numbered 0)."},
        {"blend tables cut short", mark + "\x02\x05" + table,
         "65,550 bytes follow the translucency table: 2 more blend tables are announced but cut short."},
        {"unknown", "abc", "3 bytes follow the translucency table, of no known layout"},
    };
    for (const Case& c : cases) {
        Bytes file(tables + c.after);
        auto p = decodePalette(file);
        ASSERT_TRUE(p) << c.what << ": " << p.error();
        EXPECT_EQ(std::string(p->trailing.begin(), p->trailing.end()), c.after) << c.what;
        const std::string said = trailingDescription(*p);
        if (c.after.empty())
            EXPECT_EQ(said, "") << c.what;
        else
            expectFails(c.what, said, c.says);
        // By its bytes alone only where the layout is known.
        EXPECT_EQ(detectKind(file, "X") == Kind::Palette, std::string(c.what) != "unknown") << c.what;
    }
}

TEST(Palette, DamageIsDescribed)
{
    const std::string good = testkit::paletteFile(testkit::knownColours(), 2, true);
    std::string hot = good;
    // Byte 22 is colour 7's green, set to 64, one past the 6-bit maximum of 63.
    hot[3 * 7 + 1] = 64;
    std::string negative = good;
    // Bytes 768 and 769 hold the shade count. 0xFFFF there reads as negative.
    negative[768] = '\xff';
    negative[769] = '\xff';
    const std::string noTable = testkit::paletteFile(testkit::knownColours(), 2, false);
    // "tables past end" holds only 300 bytes where 2 × 256 are needed. "cut count" keeps only one
    // of the count's two bytes.
    const DamageCase cases[] = {
        {"700 bytes", good.substr(0, 700), "700 bytes, fewer than the 768"},
        {"component 64", hot, "colour 7 has a component of 64"},
        {"negative count", negative, "negative"},
        {"tables past end", good.substr(0, 768 + 2 + 300), "2 shade tables need"},
        {"stray bytes", noTable + "x", "come 1 byte, where the translucency table has 65,536"},
        {"cut table", good.substr(0, good.size() - 1), "65,535 bytes, where the translucency table"},
        {"too much after", good + std::string(kMaxTrailingBytes + 1, '\0'), "more than the 16,711,949"},
        {"cut count", good.substr(0, 769), "count of shade tables"},
    };
    ASSERT_NO_FATAL_FAILURE(expectEachFails(cases, [](const ByteSource& f) { return decodePalette(f); }));
}

// ---- ART ---------------------------------------------------------------------

TEST(Art, TwoTilesDecodeRowByRowWithAttributes)
{
    Bytes file(testkit::twoTileArt());
    auto art = decodeArtHeader(file);
    ASSERT_TRUE(art) << art.error();
    EXPECT_EQ(art->version, 1);
    EXPECT_EQ(art->firstTile, 10);
    EXPECT_EQ(art->lastTile, 11);
    ASSERT_EQ(art->tiles.size(), 2u);
    EXPECT_EQ(art->tiles[1].number, 11);
    // 2 × 3 pixels for tile 10 and 2 for tile 11.
    EXPECT_EQ(art->totalPixels, 8u);

    const TileAttributes& a = art->tiles[0].attributes;
    EXPECT_EQ(a.frames, 5);
    EXPECT_STREQ(animationName(a.animation), "forward");
    EXPECT_EQ(a.xOffset, -2);
    EXPECT_EQ(a.yOffset, 3);
    EXPECT_EQ(a.speed, 7);

    auto t = decodeTile(file, *art, 0);
    ASSERT_TRUE(t) << t.error();
    ASSERT_EQ(t->width, 2);
    ASSERT_EQ(t->height, 3);
    // Pixels are stored column by column: the column bytes 1,2,3 and 4,5,6 of a 2 × 3 tile come
    // out in rows as 1,4 / 2,5 / 3,6.
    const std::uint8_t rows[] = {1, 4, 2, 5, 3, 6};
    EXPECT_EQ(t->pixels, std::vector<std::uint8_t>(rows, rows + 6));

    Palette pal = greyPalette();
    pal.colours[7] = {10, 20, 30};
    auto second = decodeTile(file, *art, 1);
    ASSERT_TRUE(second);
    // Colour 7 comes out opaque and the second pixel fully transparent, at four bytes a pixel.
    EXPECT_EQ(toRgba(*second, pal), (std::vector<std::uint8_t>{10, 20, 30, 255, 0, 0, 0, 0}));
    // A tile index past the last one is refused.
    EXPECT_FALSE(decodeTile(file, *art, 2));
}

TEST(Art, SheetPlacesEveryTileAndLeavesGapsTransparent)
{
    Bytes file(
        testkit::artFile(0, {{2, 3, 0, std::string("\x01\x02\x03\x04\x05\x06", 6)}, {0, 0, 0, ""}, {1, 1, 0, "\x09"}}));
    auto art = decodeArtHeader(file);
    ASSERT_TRUE(art);
    EXPECT_EQ(art->tiles[1].pixels(), 0u);  // an empty slot
    auto sheet = artSheet(file, *art);
    ASSERT_TRUE(sheet) << sheet.error();
    // 7 pixels: rows of 4 wide; both tiles fit the first row, 255 around them.
    ASSERT_EQ(sheet->width, 3);
    ASSERT_EQ(sheet->height, 3);
    // Tile 0 fills columns 0–1 and tile 2 sits at column 2 of row 0; every place not covered holds
    // 255.
    EXPECT_EQ(sheet->indices, (std::vector<std::uint8_t>{1, 4, 9, 2, 5, 255, 3, 6, 255}));
}

TEST(Art, HeadersThatDoNotFitAreRefusedBeforeAnyPixelIsRead)
{
    // The header is version, a zero word, first and last tile, all widths as 16-bit values, then
    // all heights, then one 32-bit attribute word a tile. That makes 16 + 8 bytes a tile.
    auto header = [](int version, int first, int last, std::vector<std::pair<int, int>> sizes) {
        std::string s;
        put32(s, version);
        put32(s, 0);
        put32(s, first);
        put32(s, last);
        for (auto& [w, h] : sizes)
            put16(s, w);
        for (auto& [w, h] : sizes)
            put16(s, h);
        for (std::size_t i = 0; i < sizes.size(); ++i)
            put32(s, 0);
        return s;
    };
    // "range past end": tiles 0 to 1000 are 1,001 tiles, and 16 + 1,001 × 8 = 8,024. In "range
    // spanning int32" the range holds 2^32 tiles.
    const DamageCase cases[] = {
        {"short", "\x01\x00"_b, "fewer than the 16"},
        {"version 2", header(2, 0, 0, {{1, 1}}) + "x", "version is 2"},
        {"reversed range", header(1, 5, 4, {}), "below its first"},
        {"range past end", header(1, 0, 1000, {{1, 1}}) + "x", "need 8,024 bytes of header and tile tables"},
        {"range spanning int32", header(1, -2147483647 - 1, 2147483647, {}), "are 4,294,967,296, more than the 65,536"},
        {"pixels past end", header(1, 0, 0, {{4, 4}}) + "abc", "reaches past the end"},
        {"huge tile", header(1, 0, 0, {{32767, 32767}}), "tile 0 (32767 x 32767) reaches past the end"},
        {"negative size", header(1, 0, 0, {{-1, 2}}), "negative size"},
    };
    ASSERT_NO_FATAL_FAILURE(expectEachFails(cases, [](const ByteSource& f) { return decodeArtHeader(f); }));

    // A 32,767 x 32,767 tile that the entry does hold: its header reads,
    // but it is more than one preview decodes, and nothing of it is read.
    Zeros big(16 + 8 + 32767ull * 32767, header(1, 0, 0, {{32767, 32767}}));
    auto art = decodeArtHeader(big);
    ASSERT_TRUE(art) << art.error();
    const std::uint64_t before = big.bytesRead;
    auto tile = decodeTile(big, *art, 0);
    ASSERT_FALSE(tile);
    expectFails("huge tile", tile.error(), "64 Mpixel");
    // bytesRead is unchanged, so the refusal came from the header alone.
    EXPECT_EQ(big.bytesRead, before);
    auto sheet = artSheet(big, *art);
    ASSERT_FALSE(sheet);
    expectFails("huge sheet", sheet.error(), "--tile");
}

// ---- Map ---------------------------------------------------------------------

TEST(Map, SquareSectorGivesItsFourWallsAsLines)
{
    for (int version : {7, 8, 9}) {
        // Each version gives one 1,024 × 1,024 sector of four walls, starting at its centre, with
        // one sprite there.
        Bytes file(testkit::squareMap(version));
        auto m = decodeMap(file);
        ASSERT_TRUE(m) << m.error();
        EXPECT_EQ(m->version, version);
        EXPECT_EQ(m->startX, 512);
        EXPECT_EQ(m->startY, 512);
        EXPECT_EQ(m->startAngle, 0);
        ASSERT_EQ(m->sectors.size(), 1u);
        EXPECT_EQ(m->sectors[0].wallnum, 4);
        ASSERT_EQ(m->walls.size(), 4u);
        ASSERT_EQ(m->sprites.size(), 1u);
        EXPECT_EQ(m->sprites[0].x, 512);
        EXPECT_EQ(m->sprites[0].picnum, 1);

        auto lines = mapLines(*m);
        ASSERT_EQ(lines.size(), 4u);
        // Each line runs from a wall's point to the point of the wall its third value links to, in
        // wall order.
        const int expected[4][4] = {{0, 0, 1024, 0}, {1024, 0, 1024, 1024}, {1024, 1024, 0, 1024}, {0, 1024, 0, 0}};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ((std::array<int, 4>{lines[i].x1, lines[i].y1, lines[i].x2, lines[i].y2}),
                      (std::array<int, 4>{expected[i][0], expected[i][1], expected[i][2], expected[i][3]}));
            EXPECT_FALSE(lines[i].twoSided);
        }
    }
    // Two walls whose fourth values, 1 and 0, name each other; the first line must come out
    // two-sided.
    Bytes shared(testkit::mapFile(7, {{0, 0, 1, 1}, {10, 0, 0, 0}}, {}));
    auto m = decodeMap(shared);
    ASSERT_TRUE(m) << m.error();
    EXPECT_TRUE(mapLines(*m)[0].twoSided);
}

TEST(Map, BadVersionsCountsAndLinksAreDescribed)
{
    const std::string square = testkit::squareMap();
    // 20 header bytes, a 2-byte sector count, the 40-byte sector, then the wall count.
    std::string allWalls = square.substr(0, 22 + 40);
    put16(allWalls, 0xFFFF);  // unsigned: 65,535 walls, not -1
    // Sector 0's record starts at byte 22: wallptr, then wallnum.
    auto sectorWalls = [&](int wallptr, int wallnum) {
        std::string s = square;
        // wallptr and wallnum, each 16-bit little-endian, replace bytes 22–25. 0xFFFF reads as -1,
        // as the cases below expect.
        s.replace(22, 4,
                  std::string{static_cast<char>(wallptr & 0xFF), static_cast<char>((wallptr >> 8) & 0xFF),
                              static_cast<char>(wallnum & 0xFF), static_cast<char>((wallnum >> 8) & 0xFF)});
        return s;
    };
    // The square map ends in a 2-byte sprite count and one 44-byte sprite. Cutting 44 + 2 + 1
    // bytes takes the last byte of the walls, and cutting 45 leaves half a count.
    const DamageCase cases[] = {
        {"version 6", testkit::squareMap(6), "version 6"},
        {"version 10", testkit::squareMap(10), "version 10"},
        {"short header", square.substr(0, 19), "fewer than the 20"},
        {"walls cut", square.substr(0, square.size() - 44 - 2 - 1), "4 walls need"},
        {"65535 walls", allWalls, "65,535 walls need"},
        {"sprite count cut", square.substr(0, square.size() - 45), "before its count of sprites"},
        {"point2 past table", testkit::mapFile(7, {{0, 0, 1}, {1, 1, 2}}, {}), "wall 1 links to wall 2"},
        {"negative point2", testkit::mapFile(7, {{0, 0, -1}}, {}), "links to wall -1"},
        {"sector walls past table", sectorWalls(1, 4), "sector 0 lists 4 walls from wall 1, outside its 4 walls"},
        {"negative wallptr", sectorWalls(0xFFFF, 1), "from wall -1"},
        {"negative wallnum", sectorWalls(0, 0xFFFF), "lists -1 walls"},
    };
    ASSERT_NO_FATAL_FAILURE(expectEachFails(cases, [](const ByteSource& f) { return decodeMap(f); }));
}

// ---- Sound -------------------------------------------------------------------

std::vector<std::uint8_t> allPcm(const ByteSource& src, const Sound& s)
{
    // A failed read is flagged but gives an empty vector, so the comparison after it still runs.
    auto pcm = readPcm(src, s, 0, s.dataBytes);
    EXPECT_TRUE(pcm);
    return pcm ? *pcm : std::vector<std::uint8_t>{};
}

TEST(Sound, EveryVocBlockTypeGivesItsSamples)
{
    Bytes file(testkit::everyBlockVoc());
    auto s = decodeVoc(file);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->rate, 10000u);
    EXPECT_EQ(s->bits, 8);
    EXPECT_EQ(s->channels, 1);
    // The silence block gives three samples of 128, the midpoint of 8-bit unsigned sound.
    EXPECT_EQ(allPcm(file, *s), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 128, 128, 128, 6, 7, 8, 9}));
    // A window into the middle: across the silence.
    auto part = readPcm(file, *s, 4, 5);
    ASSERT_TRUE(part);
    EXPECT_EQ(*part, (std::vector<std::uint8_t>{5, 128, 128, 128, 6}));
    EXPECT_DOUBLE_EQ(s->seconds(), 12 / 10000.0);
}

TEST(Sound, DivisorGivesTheRate)
{
    // The rate is 1,000,000 / (256 − divisor), rounded down: 0 gives 3,906, and 211 gives
    // 1,000,000 / 45 = 22,222.
    const std::pair<int, std::uint32_t> cases[] = {{0, 3906}, {156, 10000}, {211, 22222}, {255, 1000000}};
    for (auto [d, rate] : cases) {
        Bytes file(testkit::vocFile({{1, std::string{static_cast<char>(d), '\0', '\x80'}}}, false));
        auto s = decodeVoc(file);
        ASSERT_TRUE(s) << s.error();
        EXPECT_EQ(s->rate, rate) << d;
    }
}

// The head of a VOC block of type 9: `rate`, 16 bits, two channels, PCM.
std::string pcm16StereoHead(std::uint32_t rate)
{
    std::string head;
    // The fields are the rate, 16 bits, 2 channels, format word 4 and four zero bytes. Format 0 at
    // 16 bits is refused below.
    put32(head, rate);
    head += '\x10';
    head += '\x02';
    put16(head, 4);
    put32(head, 0);
    return head;
}

TEST(Sound, SixteenBitStereoVocAndWav)
{
    std::string nsd = pcm16StereoHead(44100);
    // Two frames of two 16-bit little-endian samples: 1, -1, 2, -2.
    nsd += std::string("\x01\x00\xff\xff\x02\x00\xfe\xff", 8);
    Bytes voc(testkit::vocFile({{9, nsd}}));
    auto s = decodeVoc(voc);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->rate, 44100u);
    EXPECT_EQ(s->bits, 16);
    EXPECT_EQ(s->channels, 2);
    EXPECT_EQ(s->frames(), 2u);

    // Through a WAV header and back: the same format and samples.
    const auto pcm = allPcm(voc, *s);
    const auto header = wavHeader(*s);
    Bytes wav(std::string(header.begin(), header.end()) + std::string(pcm.begin(), pcm.end()));
    // decodeSound recognises the WAV by its header, without being told the kind.
    auto w = decodeSound(wav);
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ(w->rate, 44100u);
    EXPECT_EQ(w->bits, 16);
    EXPECT_EQ(w->channels, 2);
    EXPECT_EQ(allPcm(wav, *w), pcm);
}

TEST(Sound, DamagedAndUnsupportedSoundsAreDescribed)
{
    auto newData = [](std::uint32_t rate, int bits, int channels, int codec, std::string data) {
        std::string b;
        put32(b, rate);
        b += static_cast<char>(bits);
        b += static_cast<char>(channels);
        put16(b, codec);
        put32(b, 0);
        return b + data;
    };
    std::string badCheck = testkit::vocFile({{1, "\x9c\x00\x01"_b}});
    // Byte 24 lies in the header's check word; flipping one bit breaks it.
    badCheck[24] ^= 1;
    // A 4-byte block body with its last byte dropped, so the block claims more than the file
    // holds.
    std::string runsPast = testkit::vocFile({{1, "\x9c\x00\x01\x02"_b}}, false);
    runsPast.resize(runsPast.size() - 1);
    std::string wavFloat = "RIFF\0\0\0\0WAVEfmt "_b;
    put32(wavFloat, 16);
    put16(wavFloat, 3);
    wavFloat += std::string(14, '\x01');
    std::string wavFast = "RIFF\0\0\0\0WAVEfmt "_b;
    put32(wavFast, 16);
    put16(wavFast, 1);
    put16(wavFast, 1);
    // 2,000,000 Hz mono, past the 1,000,000 Hz cap.
    put32(wavFast, 2000000);
    put32(wavFast, 2000000);
    put16(wavFast, 1);
    put16(wavFast, 8);
    wavFast += "data\x01\0\0\0x"_b;
    std::string wavCut = "RIFF\0\0\0\0WAVEdata"_b;
    // The data chunk claims 100 bytes but only 3 follow.
    put32(wavCut, 100);
    wavCut += "abc";

    // In "block 8 at 256 MHz" the value 0xFFFF gives 256,000,000 / (65,536 − 65,535) = 256,000,000
    // Hz.
    const DamageCase cases[] = {
        {"short", "Creative Voice File\x1a", "fewer than the 26"},
        {"check word", badCheck, "check word"},
        {"block past end", runsPast, "block 1 (type 1) at byte 26 runs past the end"},
        {"ADPCM", testkit::vocFile({{1, "\x9c\x01\x01"_b}}), "Creative 4-bit ADPCM, which is not supported"},
        {"A-law in block 9", testkit::vocFile({{9, newData(8000, 8, 1, 6, "x")}}), "A-law"},
        {"rate 0", testkit::vocFile({{9, newData(0, 8, 1, 0, "x")}}), "sample rate of 0"},
        {"no channels", testkit::vocFile({{9, newData(8000, 8, 0, 0, "x")}}), "0 channels"},
        {"bits against codec", testkit::vocFile({{9, newData(8000, 16, 1, 0, "xx")}}), "16 bits"},
        {"format change", testkit::vocFile({{1, "\x9c\x00\x01"_b}, {9, newData(8000, 8, 1, 0, "x")}}),
         "changes its format at block 2, from 10000 Hz"},
        {"continuation first", testkit::vocFile({{2, "\x01"}}), "has not begun"},
        {"short block 9", testkit::vocFile({{9, "\x01\x02"}}), "shorter than its fields"},
        {"no sound", testkit::vocFile({}), "no sound data"},
        {"block 9 at 4,294,967,295 Hz", testkit::vocFile({{9, newData(0xFFFFFFFF, 8, 1, 0, "x")}}),
         "block 1 gives a sample rate of 4,294,967,295 Hz, over the 1,000,000 Hz a sound may have."},
        {"block 9 at 1,000,001 Hz", testkit::vocFile({{9, newData(1000001, 8, 1, 0, "x")}}), "1,000,001 Hz"},
        {"block 8 at 256 MHz", testkit::vocFile({{8, "\xff\xff\x00\x00"_b}, {1, "\x00\x00\x01"_b}}),
         "block 1 gives a sample rate of 256,000,000 Hz"},
        {"WAV at 2 MHz", wavFast, "it gives a sample rate of 2,000,000 Hz"},
        {"float WAV", wavFloat, "IEEE floating point, which is not supported"},
        {"WAV data past end", wavCut, "\"data\" chunk at byte 12 runs past the end"},
    };
    ASSERT_NO_FATAL_FAILURE(expectEachFails(cases, [](const ByteSource& f) { return decodeSound(f); }));
}

TEST(Sound, ManyBlocksAreRefusedNotListed)
{
    // Nothing but 4-byte marker blocks across 8 MiB: refused at the cap, not
    // walked to the end.
    std::string head = testkit::vocFile({}, false);
    struct Markers : Zeros {
        using Zeros::Zeros;
        std::optional<Failure> read(std::uint64_t offset, std::span<unsigned char> out) const override
        {
            // The base read is called only to count reads. The bytes are then replaced: the
            // header, then a block header byte of 4 every fourth byte with zeros after it.
            Zeros::read(offset, out);
            for (std::size_t i = 0; i < out.size(); ++i)
                out[i] = offset + i < 26 ? static_cast<unsigned char>(head[offset + i])
                                         : ((offset + i - 26) % 4 == 0 ? 4 : 0);
            return std::nullopt;
        }
    } markers(26 + (8ull << 20), head);
    auto s = decodeVoc(markers);
    ASSERT_FALSE(s);
    expectFails("markers", s.error(), "more than 262,144 blocks");
    EXPECT_LE(markers.reads, 130) << "block headers are read 64 KiB at a time, not one read each";
}

TEST(Sound, ManySmallBlocksReadInFewReadsAndAnyPartReadsRight)
{
    // Sample i is i % 251; 8 samples a block, every tenth block a silence of 2.
    std::vector<testkit::VocBlock> blocks{{1, "\x9c\x00"_b}};
    std::vector<std::uint8_t> expected;
    for (int b = 0; b < 3000; ++b) {
        if (b % 10 == 9) {
            // A silence of length field 1 and divisor 0x9c gives 2 samples of 128.
            blocks.push_back({3, "\x01\x00\x9c"_b});
            expected.insert(expected.end(), 2, 128);
            continue;
        }
        std::string body;
        for (int k = 0; k < 8; ++k) {
            // Values follow the sample index including silences, so sample i is i % 251
            // throughout.
            const auto v = static_cast<std::uint8_t>(expected.size() % 251);
            body += static_cast<char>(v);
            expected.push_back(v);
        }
        blocks.push_back({2, body});
    }
    struct Counted : Bytes {
        using Bytes::Bytes;
        std::optional<Failure> read(std::uint64_t offset, std::span<unsigned char> out) const override
        {
            ++reads;
            return Bytes::read(offset, out);
        }
        mutable int reads = 0;
    } file(testkit::vocFile(blocks));
    auto s = decodeVoc(file);
    ASSERT_TRUE(s) << s.error();
    // 2,700 blocks of 4 + 8 bytes and 300 of 4 + 3 are 34,500 bytes, read in at most three reads.
    EXPECT_LE(file.reads, 3) << "the headers of 35 KiB of blocks";
    ASSERT_EQ(s->dataBytes, expected.size());

    const std::pair<std::uint64_t, std::uint64_t> parts[] = {
        {0, 1}, {2, 5}, {17900, 300}, {expected.size() - 4, 4}, {expected.size() - 1, 100}, {0, expected.size()}};
    for (auto [first, n] : parts) {
        file.reads = 0;
        auto pcm = readPcm(file, *s, first, n);
        ASSERT_TRUE(pcm) << first;
        // The expected window stops at the last sample; readPcm must clip the same way.
        const std::size_t end = std::min<std::size_t>(expected.size(), first + n);
        EXPECT_EQ(*pcm, std::vector<std::uint8_t>(expected.begin() + first, expected.begin() + end)) << first;
        EXPECT_LE(file.reads, 1) << first << ": blocks close together are read at once";
    }
}

TEST(Sound, RunsOfEvenBlocksAreOnePieceAndUnevenOnesStayApart)
{
    // Each case's blocks after a first block 9 of 16-bit stereo (4 bytes a
    // frame) with no samples; sample bytes count up, so every byte read
    // back says where it came from. A length not a whole number of frames
    // loses its partial frame, as every block does.
    struct Case {
        const char* name;
        // A length of 0 stands for a marker block instead of samples.
        std::vector<int> lengths;  // sample bytes of each block 2; 0: a marker block
        std::size_t pieces;
    };
    // {80, 80, 80, 84, 80, 80} makes 3 pieces: the first three blocks, the longer one, then the
    // last two. 81-byte blocks keep 80 bytes each but an even step, so they stay one piece.
    const Case cases[] = {
        {"2,000 blocks of one length", std::vector<int>(2000, 80), 1},
        {"one length with a partial frame each", std::vector<int>(500, 81), 1},
        {"a longer block in the middle", {80, 80, 80, 84, 80, 80}, 3},
        {"a marker between blocks changes the step", {80, 80, 0, 80, 80}, 2},
        {"lengths that differ every block", {8, 12, 16, 20, 24}, 5},
        {"a block of a partial frame only", {80, 80, 3, 80}, 2},
    };
    const std::string first = pcm16StereoHead(8000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<testkit::VocBlock> blocks{{9, first}};
        std::vector<std::uint8_t> expected;
        // next counts every sample byte written, including the dropped partial frames, so each
        // kept byte shows where it came from.
        int next = 0;
        for (int length : c.lengths) {
            if (length == 0) {
                blocks.push_back({4, "\x01\x00"_b});
                continue;
            }
            std::string body;
            for (int k = 0; k < length; ++k, ++next) {
                body += static_cast<char>(next % 251);
                // Only whole 4-byte frames are expected: a block of 81 keeps 80, and one of 3
                // keeps none.
                if (k < length - length % 4)
                    expected.push_back(static_cast<std::uint8_t>(next % 251));
            }
            blocks.push_back({2, body});
        }
        Bytes file(testkit::vocFile(blocks));
        auto s = decodeVoc(file);
        ASSERT_TRUE(s) << s.error();
        EXPECT_EQ(s->pieces.size(), c.pieces);
        ASSERT_EQ(s->dataBytes, expected.size());
        EXPECT_EQ(allPcm(file, *s), expected);
        // Windows that start and end inside blocks, across block edges.
        for (std::uint64_t at = 0; at < expected.size(); at += 37) {
            auto part = readPcm(file, *s, at, 150);
            ASSERT_TRUE(part) << at;
            const std::size_t end = std::min<std::size_t>(expected.size(), at + 150);
            ASSERT_EQ(*part, std::vector<std::uint8_t>(expected.begin() + at, expected.begin() + end)) << at;
        }
    }
}

// ---- Kinds, text, hex --------------------------------------------------------

TEST(Kind, ContentFirstThenName)
{
    const std::string binary("\x00\x01\x02\xfe", 4);
    std::string damagedArt = testkit::twoTileArt();
    // One byte short: content no longer proves ART, and the ".art" name decides the kind.
    damagedArt.pop_back();
    struct Case {
        std::string bytes;
        const char* name;
        Kind kind;
    } cases[] = {
        {testkit::everyBlockVoc(), "X.TXT", Kind::Voc},
        {"RIFF\x04\0\0\0WAVE"_b, "X", Kind::Wav},
        {"MThd\0\0\0\x06"_b, "X.DAT", Kind::Midi},
        {testkit::twoTileArt(), "X.BIN", Kind::Art},
        {testkit::squareMap(), "X", Kind::Map},
        {testkit::paletteFile(testkit::knownColours(), 32, true), "X", Kind::Palette},
        {testkit::shippedPaletteFile(testkit::knownColours()), "X", Kind::Palette},
        {testkit::paletteFile(testkit::knownColours(), 0, false).substr(0, 768), "X", Kind::Palette},
        {damagedArt, "tiles000.art", Kind::Art},
        {binary, "E1L1.MAP", Kind::Map},
        {binary, "PALETTE.DAT", Kind::Palette},
        {std::string(140000, '\x01'), "X.BIN", Kind::Other},  // 257 shade tables, then bytes of no known layout
        {binary, "GAME.CON", Kind::Text},
        {binary, "X.mid", Kind::Midi},
        {binary, "X.BIN", Kind::Other},
        {"define x 1\r\n", "README", Kind::Text},
        {"", "EMPTY", Kind::Other},
    };
    // Content wins over the name wherever the bytes fit a layout. 140,000 bytes of 0x01 give valid
    // 6-bit colours and a count of 0x0101 = 257 tables, but the rest fits nothing, so the kind is
    // Other.
    for (const Case& c : cases) {
        Bytes file(c.bytes);
        EXPECT_EQ(kindName(detectKind(file, c.name)), kindName(c.kind)) << c.name;
    }
}

TEST(Text, Windows1252AndPrintableAndHex)
{
    const std::string latin("caf\xe9 \x80 \x81", 8);
    // é becomes U+00E9 and 0x80 becomes the euro sign. 0x81, unassigned in Windows-1252, becomes
    // U+0081.
    EXPECT_EQ(windows1252ToUtf8(bytesOf(latin)), "caf\xc3\xa9 \xe2\x82\xac \xc2\x81");

    struct Case {
        std::string bytes;
        bool printable;
    } cases[] = {
        {"hello world\r\n\tok", true},
        {std::string(19, 'a') + '\x01', true},  // 95 in 100
        {std::string(18, 'a') + "\x01\x02", false},
        {std::string("ab\0c", 4), false},
        {"", false},
    };
    // 19 of 20 printable passes, 18 of 20 fails; a NUL byte or an empty input fails.
    for (const Case& c : cases)
        EXPECT_EQ(mostlyPrintable(bytesOf(c.bytes)), c.printable) << c.bytes;

    const std::string row(
        "ABCDEFGHIJKLMNO\x7f"
        "xyz",
        19);
    // 16 bytes a line, with an extra space after the eighth, and non-printable bytes such as 0x7f
    // shown as ".". The short line's "78 79 7A " is 9 characters, and the 41 spaces bring it to
    // the 50 that keep the text column aligned.
    const auto lines = hexLines(0x10, bytesOf(row));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "00000010  41 42 43 44 45 46 47 48  49 4A 4B 4C 4D 4E 4F 7F  ABCDEFGHIJKLMNO.");
    EXPECT_EQ(lines[1], "00000020  78 79 7A " + std::string(41, ' ') + "xyz");
}

}  // namespace
}  // namespace morvex::content

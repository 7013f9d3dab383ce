// Tiny content files made byte by byte: ART tiles, palettes, maps and VOC
// sounds, as the entries of a group hold them. Bytes are kept in strings,
// as groupImage takes them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace morvex::testkit {

inline void put16(std::string& s, int v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& s, std::int64_t v)
{
    put16(s, static_cast<int>(v & 0xFFFF));
    put16(s, static_cast<int>((v >> 16) & 0xFFFF));
}

inline std::span<const unsigned char> bytesOf(const std::string& s)
{
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

struct ArtTile {
    int width = 0, height = 0;
    std::uint32_t attributes = 0;
    std::string columns;  // width * height indices, column by column
};

// A version 1 ART file of `tiles`, numbered from `first`.
inline std::string artFile(int first, const std::vector<ArtTile>& tiles)
{
    std::string s;
    put32(s, 1);
    put32(s, static_cast<std::int64_t>(tiles.size()));
    put32(s, first);
    put32(s, first + static_cast<int>(tiles.size()) - 1);
    for (const ArtTile& t : tiles)
        put16(s, t.width);
    for (const ArtTile& t : tiles)
        put16(s, t.height);
    for (const ArtTile& t : tiles)
        put32(s, t.attributes);
    for (const ArtTile& t : tiles)
        s += t.columns;
    return s;
}

// Tiles 10 and 11: a 2 x 3 tile, columns (1 2 3) and (4 5 6), so row 0 is
// 1 4; and a 2 x 1 tile whose second pixel is transparent (255). Tile 10
// has 5 frames, forward, x offset -2, y offset 3, speed 7.
inline std::string twoTileArt()
{
    const std::uint32_t attr = 5u | (2u << 6) | (0xFEu << 8) | (3u << 16) | (7u << 24);
    return artFile(10, {{2, 3, attr, std::string("\x01\x02\x03\x04\x05\x06", 6)}, {2, 1, 0, "\x07\xff"}});
}

// PALETTE.DAT: `six` 6-bit components, `shades` tables (row r filled with
// r) and, if asked, the translucency table (byte i is i % 256).
inline std::string paletteFile(const std::array<std::uint8_t, 768>& six, int shades, bool translucency)
{
    std::string s(six.begin(), six.end());
    put16(s, shades);
    for (int r = 0; r < shades; ++r)
        s += std::string(256, static_cast<char>(r));
    if (translucency)
        for (int i = 0; i < 65536; ++i)
            s += static_cast<char>(i & 0xFF);
    return s;
}

// PALETTE.DAT as Duke Nukem 3D shipped it, 82,690 bytes: 32 shade tables,
// the translucency table, then 8,192 bytes (the table's last 8,192 again).
inline std::string shippedPaletteFile(const std::array<std::uint8_t, 768>& six)
{
    std::string s = paletteFile(six, 32, true);
    return s + s.substr(s.size() - 8192);
}

// Colour i is (i % 64, 63 - i % 64, i / 4): every component at most 63.
inline std::array<std::uint8_t, 768> knownColours()
{
    std::array<std::uint8_t, 768> c{};
    for (int i = 0; i < 256; ++i) {
        c[3 * i] = static_cast<std::uint8_t>(i % 64);
        c[3 * i + 1] = static_cast<std::uint8_t>(63 - i % 64);
        c[3 * i + 2] = static_cast<std::uint8_t>(i / 4);
    }
    return c;
}

struct MapWall {
    int x = 0, y = 0, point2 = 0, nextwall = -1;
};
struct MapSprite {
    int x = 0, y = 0, z = 0, picnum = 0;
};

// A MAP of one sector holding every wall (walls after the first `sectors`
// share the last sector's record), with `sprites`.
inline std::string mapFile(int version, const std::vector<MapWall>& walls, const std::vector<MapSprite>& sprites,
                           int sectors = 1, int startX = 0, int startY = 0, int startZ = 0, int angle = 0)
{
    std::string s;
    put32(s, version);
    put32(s, startX);
    put32(s, startY);
    put32(s, startZ);
    put16(s, angle);
    put16(s, 0);
    put16(s, sectors);
    for (int i = 0; i < sectors; ++i) {
        std::string sec(40, '\0');
        sec[2] = static_cast<char>(walls.size() & 0xFF);  // wallnum
        sec[3] = static_cast<char>((walls.size() >> 8) & 0xFF);
        s += sec;
    }
    put16(s, static_cast<int>(walls.size()));
    for (const MapWall& w : walls) {
        std::string rec;
        put32(rec, w.x);
        put32(rec, w.y);
        put16(rec, w.point2);
        put16(rec, w.nextwall);
        put16(rec, w.nextwall >= 0 ? 0 : -1);
        rec.resize(32, '\0');
        s += rec;
    }
    put16(s, static_cast<int>(sprites.size()));
    for (const MapSprite& sp : sprites) {
        std::string rec;
        put32(rec, sp.x);
        put32(rec, sp.y);
        put32(rec, sp.z);
        put16(rec, 0);
        put16(rec, sp.picnum);
        rec.resize(44, '\0');
        s += rec;
    }
    return s;
}

// A 1024-unit square sector, corners (0,0) (1024,0) (1024,1024) (0,1024),
// one sprite in its middle, start at (512, 512) facing east.
inline std::string squareMap(int version = 7)
{
    return mapFile(version, {{0, 0, 1}, {1024, 0, 2}, {1024, 1024, 3}, {0, 1024, 0}}, {{512, 512, 0, 1}}, 1, 512, 512,
                   0, 0);
}

// A VOC file: the 26-byte header, then raw blocks (type, 24-bit length,
// body), then the terminator.
struct VocBlock {
    int type = 0;
    std::string body;
};
inline std::string vocFile(const std::vector<VocBlock>& blocks, bool terminator = true)
{
    std::string s = "Creative Voice File\x1a";
    put16(s, 26);
    put16(s, 0x010A);
    put16(s, (~0x010A + 0x1234) & 0xFFFF);
    for (const VocBlock& b : blocks) {
        s += static_cast<char>(b.type);
        s += static_cast<char>(b.body.size() & 0xFF);
        s += static_cast<char>((b.body.size() >> 8) & 0xFF);
        s += static_cast<char>((b.body.size() >> 16) & 0xFF);
        s += b.body;
    }
    if (terminator)
        s += '\0';
    return s;
}

// A VOC at 10,000 Hz, 8-bit mono, with each block type: sound data (1 2 3),
// continuation (4 5), silence of 3 samples, a marker, extended + sound data
// (6 7) and new sound data (8 9).
inline std::string everyBlockVoc()
{
    // 1,000,000 / (256 - 156) = 10,000; 256,000,000 / (65536 - 39936) = 10,000.
    std::string ext;
    put16(ext, 39936);
    ext += std::string("\x00\x00", 2);
    std::string nsd;
    put32(nsd, 10000);
    nsd += static_cast<char>(8);
    nsd += static_cast<char>(1);
    put16(nsd, 0);
    put32(nsd, 0);
    nsd += "\x08\x09";
    return vocFile({{1, std::string("\x9c\x00\x01\x02\x03", 5)},
                    {2, "\x04\x05"},
                    {3, std::string("\x02\x00\x9c", 3)},
                    {4, std::string("\x01\x00", 2)},
                    {8, ext},
                    {1, std::string("\x00\x00\x06\x07", 4)},
                    {9, nsd}});
}

// Standard MIDI files. A track's events are given as their bytes after
// each delta time; midiTrack adds the delta times (as variable-length
// numbers) and the MTrk chunk around them.
struct MidiEvent {
    std::uint32_t delta = 0;
    std::string bytes;
};
inline std::string midiNumber(std::uint32_t v)
{
    std::string s(1, static_cast<char>(v & 0x7F));
    while (v >>= 7)
        s.insert(s.begin(), static_cast<char>(0x80 | (v & 0x7F)));
    return s;
}
inline std::string bigEndian(std::uint32_t v, int bytes)
{
    std::string s;
    for (int i = bytes - 1; i >= 0; --i)
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}
inline std::string midiChunk(const std::string& id, const std::string& body)
{
    return id + bigEndian(static_cast<std::uint32_t>(body.size()), 4) + body;
}
inline std::string midiTrack(const std::vector<MidiEvent>& events)
{
    std::string body;
    for (const MidiEvent& e : events)
        body += midiNumber(e.delta) + e.bytes;
    return midiChunk("MTrk", body);
}
inline std::string midiFile(int format, int division, const std::vector<std::string>& tracks)
{
    std::string s = midiChunk("MThd", bigEndian(format, 2) + bigEndian(static_cast<std::uint32_t>(tracks.size()), 2) +
                                          bigEndian(division, 2));
    for (const std::string& t : tracks)
        s += t;
    return s;
}
inline const std::string kEndOfTrack = std::string("\xFF\x2F\x00", 3);

// Middle C on a piano for one beat, then a beat at double speed: at 96
// ticks a beat and the default 120 beats a minute, 0.5 + 0.25 seconds.
inline std::string oneNoteMidi()
{
    return midiFile(0, 96,
                    {midiTrack({{0, std::string("\xC0\x00", 2)},
                                {0, std::string("\x90\x3C\x64", 3)},
                                {96, std::string("\xFF\x51\x03\x03\xD0\x90", 6)},  // 250,000 us a beat
                                {0, std::string("\x80\x3C\x00", 3)},
                                {96, kEndOfTrack}})});
}

}  // namespace morvex::testkit

#include "content/map.h"

#include "content/bytes.h"

namespace morvex::content {

namespace {

constexpr std::uint64_t kHeaderBytes = 20;  // version, x, y, z, angle, sector

Failure damaged(const std::string& why) { return Failure{"This map is damaged: " + why + "."}; }

// Reads a count and the records after it, moving `at` past both.
Result<std::vector<unsigned char>> readList(const ByteSource& src, std::uint64_t& at, std::size_t recordBytes,
                                            const char* one, const char* what, std::uint16_t& count)
{
    const std::uint64_t size = src.size();
    if (size - at < 2)
        return damaged(std::string("it ends before its count of ") + what);
    auto c = readBytes(src, at, 2);
    if (!c)
        return c.failure();
    count = u16le(c.value().data());
    at += 2;
    const std::uint64_t bytes = static_cast<std::uint64_t>(count) * recordBytes;
    if (bytes > size - at)
        return damaged("its " + grouped(count) + " " + (count == 1 ? one : what) + (count == 1 ? " needs " : " need ") +
                       grouped(bytes) + " bytes from byte " +
                       grouped(at) + " but the file has " + grouped(size));
    auto records = readBytes(src, at, bytes);
    at += bytes;
    return records;
}

}  // namespace

Result<Map> decodeMap(const ByteSource& src)
{
    const std::uint64_t size = src.size();
    if (size < kHeaderBytes)
        return damaged("it has " + grouped(size) + " bytes, fewer than the 20 of its header");
    auto head = readBytes(src, 0, kHeaderBytes);
    if (!head)
        return head.failure();
    const unsigned char* h = head.value().data();
    Map m;
    m.version = s32le(h);
    if (m.version < 7 || m.version > 9)
        return Failure{"This map has version " + std::to_string(m.version) + "; versions 7 to 9 are shown."};
    m.startX = s32le(h + 4);
    m.startY = s32le(h + 8);
    m.startZ = s32le(h + 12);
    m.startAngle = s16le(h + 16);
    m.startSector = s16le(h + 18);

    std::uint64_t at = kHeaderBytes;
    std::uint16_t count = 0;
    auto sectors = readList(src, at, kSectorBytes, "sector", "sectors", count);
    if (!sectors)
        return sectors.failure();
    m.sectors.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* r = sectors.value().data() + i * kSectorBytes;
        Sector& s = m.sectors[i];
        s.wallptr = s16le(r);
        s.wallnum = s16le(r + 2);
        s.ceilingz = s32le(r + 4);
        s.floorz = s32le(r + 8);
        s.ceilingstat = u16le(r + 12);
        s.floorstat = u16le(r + 14);
        s.ceilingpicnum = s16le(r + 16);
        s.floorpicnum = s16le(r + 24);
        s.lotag = s16le(r + 34);
        s.hitag = s16le(r + 36);
        s.extra = s16le(r + 38);
    }

    auto walls = readList(src, at, kWallBytes, "wall", "walls", count);
    if (!walls)
        return walls.failure();
    m.walls.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* r = walls.value().data() + i * kWallBytes;
        Wall& w = m.walls[i];
        w.x = s32le(r);
        w.y = s32le(r + 4);
        w.point2 = s16le(r + 8);
        w.nextwall = s16le(r + 10);
        w.nextsector = s16le(r + 12);
        w.cstat = u16le(r + 14);
        w.picnum = s16le(r + 16);
        w.overpicnum = s16le(r + 18);
        w.lotag = s16le(r + 26);
        w.hitag = s16le(r + 28);
        w.extra = s16le(r + 30);
        if (w.point2 < 0 || static_cast<std::size_t>(w.point2) >= count)
            return damaged("wall " + std::to_string(i) + " links to wall " + std::to_string(w.point2) +
                           " (point2), outside its " + grouped(count) + " walls");
    }

    auto sprites = readList(src, at, kSpriteBytes, "sprite", "sprites", count);
    if (!sprites)
        return sprites.failure();
    m.sprites.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* r = sprites.value().data() + i * kSpriteBytes;
        Sprite& s = m.sprites[i];
        s.x = s32le(r);
        s.y = s32le(r + 4);
        s.z = s32le(r + 8);
        s.cstat = u16le(r + 12);
        s.picnum = s16le(r + 14);
        s.sectnum = s16le(r + 24);
        s.statnum = s16le(r + 26);
        s.angle = s16le(r + 28);
        s.lotag = s16le(r + 38);
        s.hitag = s16le(r + 40);
        s.extra = s16le(r + 42);
    }
    return m;
}

std::vector<MapLine> mapLines(const Map& map)
{
    std::vector<MapLine> lines;
    lines.reserve(map.walls.size());
    for (const Wall& w : map.walls) {
        // decodeMap keeps point2 inside the table; a map built by hand may not.
        if (w.point2 < 0 || static_cast<std::size_t>(w.point2) >= map.walls.size())
            continue;
        const Wall& end = map.walls[static_cast<std::size_t>(w.point2)];
        lines.push_back({w.x, w.y, end.x, end.y, w.nextwall >= 0});
    }
    return lines;
}

}  // namespace morvex::content

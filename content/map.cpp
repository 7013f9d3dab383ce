/*
 * Decodes a Build map from a 20-byte header and three counted lists: sectors, then walls, then
 * sprites. A single offset `at` runs through `readList` in that order, so each list starts where
 * the one before it ended. Before the sprites are read, each wall's point2 and each sector's wall
 * range are checked against the wall table. This lets `mapLines` and other readers index walls
 * without failing. `mapLines` then turns each wall into a segment that ends at its point2's first
 * point.
 */
#include "content/map.h"

#include "content/bytes.h"

namespace morvex::content {

namespace {

// Four int32 and two int16 fields: 4 × 4 + 2 × 2 = 20 bytes.
constexpr std::uint64_t kHeaderBytes = 20;  // version, x, y, z, angle, sector

Failure damaged(const std::string& why) { return Failure{"This map is damaged: " + why + "."}; }

// Reads one 40-byte sector record at `r`. Bytes at offsets not named here are passed over.
Sector sectorAt(const unsigned char* r)
{
    Sector s;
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
    return s;
}

// Reads one 32-byte wall record. Offsets 20 to 25 are skipped.
Wall wallAt(const unsigned char* r)
{
    Wall w;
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
    return w;
}

// Reads one 44-byte sprite record, taking only the fields that `Sprite` holds.
Sprite spriteAt(const unsigned char* r)
{
    Sprite s;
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
    return s;
}

// Reads a count and the records after it, moving `at` past both; `one` and
// `many` name a record in the description of a list that does not fit.
template <class T>
Result<std::vector<T>> readList(const ByteSource& src, std::uint64_t& at, std::size_t recordBytes, const char* one,
                                const char* many, T (*recordAt)(const unsigned char*))
{
    const std::uint64_t size = src.size();
    // `at` never passes `size`: it starts at the header's 20 bytes and only moves past bytes
    // already checked to fit. So this subtraction cannot wrap.
    if (size - at < 2)
        return damaged(std::string("it ends before its count of ") + many);
    auto c = readBytes(src, at, 2);
    if (!c)
        return c.failure();
    const std::uint16_t count = u16le(c.value().data());
    at += 2;
    // A 16-bit count times at most 44 bytes fits easily. For example, 3 walls need 96 bytes.
    const std::uint64_t bytes = static_cast<std::uint64_t>(count) * recordBytes;
    // The whole list is checked against what remains before any record is read.
    if (bytes > size - at)
        return damaged("its " + grouped(count) + " " + (count == 1 ? one : many) + (count == 1 ? " needs " : " need ") +
                       grouped(bytes) + " bytes from byte " + grouped(at) + " but the file has " + grouped(size));
    auto records = readBytes(src, at, bytes);
    if (!records)
        return records.failure();
    at += bytes;
    std::vector<T> list;
    list.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        list.push_back(recordAt(records.value().data() + i * recordBytes));
    return list;
}

}  // namespace

Result<Map> decodeMap(const ByteSource& src)
{
    auto head = readHeader(src, kHeaderBytes, damaged);
    if (!head)
        return head.failure();
    const unsigned char* h = head.value().data();
    Map m;
    m.version = s32le(h);
    // Other versions are refused as unsupported, not reported as damaged.
    if (m.version < 7 || m.version > 9)
        return Failure{"This map has version " + std::to_string(m.version) + "; versions 7 to 9 are shown."};
    m.startX = s32le(h + 4);
    m.startY = s32le(h + 8);
    m.startZ = s32le(h + 12);
    m.startAngle = s16le(h + 16);
    m.startSector = s16le(h + 18);

    // The offset is shared by all three lists, so their order must match the file.
    std::uint64_t at = kHeaderBytes;
    auto sectors = readList(src, at, kSectorBytes, "sector", "sectors", sectorAt);
    if (!sectors)
        return sectors.failure();
    m.sectors = std::move(sectors.value());

    auto walls = readList(src, at, kWallBytes, "wall", "walls", wallAt);
    if (!walls)
        return walls.failure();
    m.walls = std::move(walls.value());
    // Each point2 must name a wall in the table, because `mapLines` indexes the table with it.
    for (std::size_t i = 0; i < m.walls.size(); ++i) {
        const std::int16_t point2 = m.walls[i].point2;
        if (point2 < 0 || static_cast<std::size_t>(point2) >= m.walls.size())
            return damaged("wall " + std::to_string(i) + " links to wall " + std::to_string(point2) +
                           " (point2), outside its " + grouped(m.walls.size()) + " walls");
    }

    // The walls a sector lists are read when a point is looked up in it.
    for (std::size_t i = 0; i < m.sectors.size(); ++i) {
        const Sector& s = m.sectors[i];
        // For example, wallptr 10 and wallnum 4 need at least 14 walls. A negative start or count
        // is refused.
        const std::int64_t end = static_cast<std::int64_t>(s.wallptr) + s.wallnum;
        if (s.wallptr < 0 || s.wallnum < 0 || end > static_cast<std::int64_t>(m.walls.size()))
            return damaged("sector " + std::to_string(i) + " lists " + std::to_string(s.wallnum) + " walls from wall " +
                           std::to_string(s.wallptr) + ", outside its " + grouped(m.walls.size()) + " walls");
    }

    // Sprites come last. Bytes after the sprite list are not read.
    auto sprites = readList(src, at, kSpriteBytes, "sprite", "sprites", spriteAt);
    if (!sprites)
        return sprites.failure();
    m.sprites = std::move(sprites.value());
    return m;
}

// Gives one segment per wall, in wall order. A wall whose point2 falls outside the table is
// skipped, so there may be fewer lines than walls.
std::vector<MapLine> mapLines(const Map& map)
{
    std::vector<MapLine> lines;
    lines.reserve(map.walls.size());
    for (const Wall& w : map.walls) {
        // decodeMap keeps point2 inside the table; a map built by hand may not.
        if (w.point2 < 0 || static_cast<std::size_t>(w.point2) >= map.walls.size())
            continue;
        const Wall& end = map.walls[static_cast<std::size_t>(w.point2)];
        // A wall with a nextwall sits between two sectors. Both of its sides yield a line, one
        // from each sector's wall.
        lines.push_back({w.x, w.y, end.x, end.y, w.nextwall >= 0});
    }
    return lines;
}

}  // namespace morvex::content

// Build MAP files, versions 7 to 9: version (int32), start x, y, z (int32),
// start angle and sector (int16), then sectors (40 bytes each), walls (32)
// and sprites (44), each list after its count as an unsigned 16-bit number.
#pragma once

#include "content/result.h"

#include <cstdint>
#include <vector>

namespace morvex::content {

constexpr std::size_t kSectorBytes = 40;
constexpr std::size_t kWallBytes = 32;
constexpr std::size_t kSpriteBytes = 44;

struct Sector {
    std::int16_t wallptr = 0, wallnum = 0;
    std::int32_t ceilingz = 0, floorz = 0;
    std::uint16_t ceilingstat = 0, floorstat = 0;
    std::int16_t ceilingpicnum = 0, floorpicnum = 0;
    std::int16_t lotag = 0, hitag = 0, extra = 0;
};

struct Wall {
    std::int32_t x = 0, y = 0;
    std::int16_t point2 = 0;     // the wall whose first point ends this one
    std::int16_t nextwall = -1;  // >= 0: the wall on the other side
    std::int16_t nextsector = -1;
    std::uint16_t cstat = 0;
    std::int16_t picnum = 0, overpicnum = 0;
    std::int16_t lotag = 0, hitag = 0, extra = 0;
};

struct Sprite {
    std::int32_t x = 0, y = 0, z = 0;
    std::uint16_t cstat = 0;
    std::int16_t picnum = 0;
    std::int16_t sectnum = 0, statnum = 0, angle = 0;
    std::int16_t lotag = 0, hitag = 0, extra = 0;
};

struct Map {
    std::int32_t version = 0;
    std::int32_t startX = 0, startY = 0, startZ = 0;
    std::int16_t startAngle = 0;  // 0..2047, 0 facing east (+x), 512 south (+y)
    std::int16_t startSector = 0;
    std::vector<Sector> sectors;
    std::vector<Wall> walls;
    std::vector<Sprite> sprites;
};

// Fails on another version, on counts whose lists reach past the end of
// the entry, on a wall whose point2 lies outside the wall table and on a
// sector whose walls (wallptr, wallnum) do.
Result<Map> decodeMap(const ByteSource& src);

// One wall seen from above: from its first point to its point2's first point.
struct MapLine {
    std::int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    bool twoSided = false;  // nextwall >= 0: between two sectors
};
std::vector<MapLine> mapLines(const Map& map);

}  // namespace morvex::content

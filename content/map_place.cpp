#include "content/map_place.h"

#include <cmath>
#include <limits>

namespace morvex::content {

namespace {

// Squared distance from (px, py) to the segment (x1, y1) (x2, y2).
double distanceSquared(double px, double py, double x1, double y1, double x2, double y2)
{
    const double dx = x2 - x1, dy = y2 - y1;
    const double length2 = dx * dx + dy * dy;
    double t = length2 > 0 ? ((px - x1) * dx + (py - y1) * dy) / length2 : 0;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    const double ex = x1 + t * dx - px, ey = y1 + t * dy - py;
    return ex * ex + ey * ey;
}

// A sector lies to the right of each of its walls as the map's y grows
// downwards (its outer loop runs clockwise on screen): there the cross
// product of the wall and the point from its start is positive.
bool onSectorSide(double px, double py, double x1, double y1, double x2, double y2)
{
    return (x2 - x1) * (py - y1) - (y2 - y1) * (px - x1) > 0;
}

}  // namespace

std::string describePlace(const MapPlace& place)
{
    switch (place.what) {
    case MapPlace::What::Sector: return "sector " + std::to_string(place.index);
    case MapPlace::What::Wall:
        return "wall " + std::to_string(place.index) +
               (place.sector >= 0 ? " (sector " + std::to_string(place.sector) + ")" : std::string());
    case MapPlace::What::Sprite:
        return "sprite " + std::to_string(place.index) + " (picnum " + std::to_string(place.picnum) + ")";
    case MapPlace::What::Nothing: break;
    }
    return {};
}

MapFinder::MapFinder(const Map& map)
{
    const int wallCount = static_cast<int>(map.walls.size());
    walls_.reserve(map.walls.size());
    for (const Wall& w : map.walls) {
        // decodeMap keeps point2 inside the table; a wall built otherwise
        // stays a point.
        const bool linked = w.point2 >= 0 && w.point2 < wallCount;
        const Wall& end = linked ? map.walls[static_cast<std::size_t>(w.point2)] : w;
        walls_.push_back({double(w.x), double(w.y), double(end.x), double(end.y), -1});
    }
    sectors_.reserve(map.sectors.size());
    for (std::size_t i = 0; i < map.sectors.size(); ++i) {
        const Sector& s = map.sectors[i];
        // decodeMap refuses a range outside the table; here it is only kept out.
        const bool inside = s.wallptr >= 0 && s.wallnum >= 0 && s.wallptr + s.wallnum <= wallCount;
        const Range r = inside ? Range{s.wallptr, s.wallnum} : Range{0, 0};
        sectors_.push_back(r);
        for (int k = r.first; k < r.first + r.count; ++k)
            if (walls_[static_cast<std::size_t>(k)].sector < 0)
                walls_[static_cast<std::size_t>(k)].sector = static_cast<int>(i);
    }
    sprites_.reserve(map.sprites.size());
    for (const Sprite& s : map.sprites)
        sprites_.push_back({double(s.x), double(s.y), s.picnum});
}

MapPlace MapFinder::at(double x, double y, double reach) const
{
    const double reach2 = reach * reach;
    MapPlace found;
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < sprites_.size(); ++i) {
        const double dx = sprites_[i].x - x, dy = sprites_[i].y - y;
        const double d = dx * dx + dy * dy;
        if (d <= reach2 && d < best) {
            best = d;
            found = {MapPlace::What::Sprite, static_cast<int>(i), -1, sprites_[i].picnum};
        }
    }
    if (found.what != MapPlace::What::Nothing)
        return found;

    bool bestFacing = false;
    for (std::size_t i = 0; i < walls_.size(); ++i) {
        const Edge& e = walls_[i];
        const double d = distanceSquared(x, y, e.x1, e.y1, e.x2, e.y2);
        if (d > reach2 || d > best)
            continue;
        const bool facing = onSectorSide(x, y, e.x1, e.y1, e.x2, e.y2);
        if (d == best && (bestFacing || !facing))
            continue;
        best = d;
        bestFacing = facing;
        found = {MapPlace::What::Wall, static_cast<int>(i), e.sector, 0};
    }
    if (found.what != MapPlace::What::Nothing)
        return found;

    for (std::size_t s = 0; s < sectors_.size(); ++s) {
        // Even-odd over every loop of the sector, so its holes stay out.
        bool inside = false;
        const Range& r = sectors_[s];
        for (int k = r.first; k < r.first + r.count; ++k) {
            const Edge& e = walls_[static_cast<std::size_t>(k)];
            if ((e.y1 > y) != (e.y2 > y) && x < e.x1 + (y - e.y1) * (e.x2 - e.x1) / (e.y2 - e.y1))
                inside = !inside;
        }
        if (inside)
            return {MapPlace::What::Sector, static_cast<int>(s), -1, 0};
    }
    return found;
}

}  // namespace morvex::content

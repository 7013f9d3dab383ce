// What lies at a point of a map seen from above: a sprite near it, else a
// wall near it, else the sector whose walls enclose it.
#pragma once

#include "content/map.h"

#include <string>
#include <vector>

namespace morvex::content {

struct MapPlace {
    enum class What { Nothing, Sector, Wall, Sprite };
    What what = What::Nothing;
    int index = -1;   // of the sector, wall or sprite
    int sector = -1;  // a wall's sector; -1 when no sector lists the wall
    int picnum = 0;   // a sprite's tile
    bool operator==(const MapPlace&) const = default;
};

// "sector 12", "wall 345 (sector 12)", "sprite 7 (picnum 1405)"; empty for
// nothing.
std::string describePlace(const MapPlace& place);

class MapFinder {
public:
    MapFinder() = default;
    // Keeps what it needs of `map`; the map itself may go.
    explicit MapFinder(const Map& map);

    // What lies at (x, y) in map units: the nearest sprite within `reach`,
    // else the nearest wall within `reach`, else the first sector holding
    // the point. Of two walls equally near (the two sides of one wall
    // between sectors) the one whose sector lies on the point's side wins.
    MapPlace at(double x, double y, double reach) const;

private:
    struct Edge {
        double x1, y1, x2, y2;
        int sector;  // the first sector listing the wall, or -1
    };
    struct Range {
        int first, count;  // walls of one sector, inside the table
    };
    struct Dot {
        double x, y;
        int picnum;
    };
    std::vector<Edge> walls_;
    std::vector<Range> sectors_;
    std::vector<Dot> sprites_;
};

}  // namespace morvex::content

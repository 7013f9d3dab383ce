// What the map view names under the pointer, on a map built here: a square
// sector with a square hole that is a second sector, sprites, a wall that
// no sector lists and a sector whose wall range lies outside the table.
#include "content/map_place.h"

#include <gtest/gtest.h>

namespace morvex::content {
namespace {

Map holedSquare()
{
    Map m;
    auto loop = [&](std::vector<std::pair<int, int>> points) {
        const int first = static_cast<int>(m.walls.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            Wall w;
            w.x = points[i].first;
            w.y = points[i].second;
            w.point2 = static_cast<std::int16_t>(first + (i + 1) % points.size());
            m.walls.push_back(w);
        }
    };
    // Sector 0: the outer square (walls 0-3, clockwise on screen), then the
    // hole (walls 4-7, the other way round).
    loop({{0, 0}, {1024, 0}, {1024, 1024}, {0, 1024}});
    loop({{384, 384}, {384, 640}, {640, 640}, {640, 384}});
    // Sector 1 fills the hole (walls 8-11); wall 11 is wall 4's other side.
    loop({{384, 384}, {640, 384}, {640, 640}, {384, 640}});
    // Walls 12 and 13 belong to no sector.
    loop({{2000, 0}, {2000, 100}});
    Sector s0, s1, broken;
    s0.wallptr = 0, s0.wallnum = 8;
    s1.wallptr = 8, s1.wallnum = 4;
    broken.wallptr = 12, broken.wallnum = 50;  // past the table: never read
    m.sectors = {s0, s1, broken};
    auto sprite = [](int x, int y, int picnum) {
        Sprite s;
        s.x = x, s.y = y, s.picnum = static_cast<std::int16_t>(picnum);
        return s;
    };
    m.sprites = {sprite(200, 200, 1405), sprite(512, 512, 7), sprite(1020, 300, 9)};
    return m;
}

TEST(MapPlace, NamesTheSpriteWallOrSectorAtAPoint)
{
    const MapFinder finder(holedSquare());
    using W = MapPlace::What;
    const struct Case {
        const char* what;
        double x, y;
        MapPlace place;
        const char* name;
    } cases[] = {
        {"inside the square, off the hole", 500, 200, {W::Sector, 0, -1, 0}, "sector 0"},
        {"inside the hole", 512, 560, {W::Sector, 1, -1, 0}, "sector 1"},
        {"outside every sector", 1500, 500, {}, ""},
        {"just outside a wall", 1029, 500, {W::Wall, 1, 0, 0}, "wall 1 (sector 0)"},
        {"just past the reach", 1033, 500, {}, ""},
        {"the nearer of two walls at a corner", 1021, 1018, {W::Wall, 1, 0, 0}, "wall 1 (sector 0)"},
        {"the other of them", 1018, 1021, {W::Wall, 2, 0, 0}, "wall 2 (sector 0)"},
        {"a shared wall from the outer sector", 380, 500, {W::Wall, 4, 0, 0}, "wall 4 (sector 0)"},
        {"a shared wall from the hole", 388, 500, {W::Wall, 11, 1, 0}, "wall 11 (sector 1)"},
        {"near a sprite", 203, 204, {W::Sprite, 0, -1, 1405}, "sprite 0 (picnum 1405)"},
        {"a sprite before a nearer wall", 1023, 300, {W::Sprite, 2, -1, 9}, "sprite 2 (picnum 9)"},
        {"a wall no sector lists", 1997, 50, {W::Wall, 12, -1, 0}, "wall 12"},
    };
    for (const Case& c : cases) {
        const MapPlace got = finder.at(c.x, c.y, 8);
        EXPECT_EQ(got, c.place) << c.what << ": " << describePlace(got);
        EXPECT_EQ(describePlace(got), c.name) << c.what;
    }
    EXPECT_EQ(MapFinder().at(0, 0, 8), MapPlace{}) << "an empty finder";
}

}  // namespace
}  // namespace morvex::content

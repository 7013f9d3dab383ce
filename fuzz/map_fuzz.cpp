// The input as a MAP: either a failure, or counts whose lists fit the entry,
// every point2 and sector wall range inside the wall table and one line per
// wall; what lies at a few points names an index inside its table.
#include "content/map.h"
#include "content/map_place.h"
#include "fuzz/content_support.h"

using namespace morvex;
using namespace morvex::content;

const char* const fuzz::kEntryName = "E1L1.MAP";

void fuzz::checkDecoder(const fuzz::CheckedSource& src)
{
    auto m = decodeMap(src);
    if (!m)
        return;
    fuzz::check(m->version >= 7 && m->version <= 9, "another version accepted");
    // The bytes the lists need: a 20-byte header, then each list after its own 2-byte count; 1
    // sector, 3 walls and no sprites need 20 + 2 + kSectorBytes + 2 + 3 * kWallBytes + 2.
    const std::uint64_t needs = 20 + 2 + m->sectors.size() * kSectorBytes + 2 + m->walls.size() * kWallBytes + 2 +
                                m->sprites.size() * kSpriteBytes;
    fuzz::check(needs <= src.size(), "lists reach past the end");
    const auto lines = mapLines(*m);
    fuzz::check(lines.size() == m->walls.size(), "not one line per wall");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Wall& w = m->walls[i];
        // A wall's line runs from its own point to the point of the wall that point2 names, so
        // point2 must index the table before it is used below.
        fuzz::check(w.point2 >= 0 && static_cast<std::size_t>(w.point2) < m->walls.size(), "point2 outside the table");
        const Wall& e = m->walls[static_cast<std::size_t>(w.point2)];
        fuzz::check(lines[i].x1 == w.x && lines[i].y1 == w.y && lines[i].x2 == e.x && lines[i].y2 == e.y,
                    "line differs from its walls");
        // A line is marked two-sided exactly when its wall has a nextwall of 0 or more.
        fuzz::check(lines[i].twoSided == (w.nextwall >= 0), "two-sided mark differs from nextwall");
    }
    // A sector's walls are wallptr up to wallptr + wallnum - 1. Both values are checked as
    // non-negative before the sum, so the casts to size_t cannot wrap.
    for (const Sector& s : m->sectors)
        fuzz::check(s.wallptr >= 0 && s.wallnum >= 0 &&
                        static_cast<std::size_t>(s.wallptr) + static_cast<std::size_t>(s.wallnum) <= m->walls.size(),
                    "sector walls outside the table");
    const MapFinder finder(*m);
    auto within = [](const MapPlace& p, std::size_t count) {
        return p.index >= 0 && static_cast<std::size_t>(p.index) < count;
    };
    // The finder is asked at the start point with no reach, a small reach and a wide one, so that
    // each kind of place can turn up.
    for (double reach : {0.0, 16.0, 4096.0}) {
        const MapPlace p = finder.at(m->startX, m->startY, reach);
        switch (p.what) {
        case MapPlace::What::Sector: fuzz::check(within(p, m->sectors.size()), "sector outside the table"); break;
        case MapPlace::What::Wall:
            fuzz::check(within(p, m->walls.size()), "wall outside the table");
            // For a wall, the sector it is reported with must also be below the sector count.
            fuzz::check(p.sector < static_cast<int>(m->sectors.size()), "wall's sector outside the table");
            break;
        case MapPlace::What::Sprite: fuzz::check(within(p, m->sprites.size()), "sprite outside the table"); break;
        case MapPlace::What::Nothing: break;
        }
    }
}

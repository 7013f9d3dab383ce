/*
 * Draws a palette or a map into an RGBA Picture. paletteGrid sets each pixel straight from its
 * cell's colour. drawMap first takes the box around the start point, walls and sprites, and scales
 * it to fit the side less a margin. It then fills the background and draws through Canvas, which
 * clips each pixel to the picture and traces lines with Bresenham's method. Walls come first, then
 * sprite dots, then the start arrow, each layer over the one before.
 */
#include "content/picture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace morvex::content {

namespace {

constexpr int kMargin = 16;

struct Canvas {
    Picture& p;
    void dot(int x, int y, const std::uint8_t* c)
    {
        // Pixels outside the picture are dropped, so sprite dots and the arrow near an edge are
        // cut off instead of being written out of range.
        if (x < 0 || y < 0 || x >= p.width || y >= p.height)
            return;
        std::copy_n(c, 4, p.rgba.data() + (static_cast<std::size_t>(y) * p.width + x) * 4);
    }
    // Bresenham, every pixel from one end to the other.
    void line(int x0, int y0, int x1, int y1, const std::uint8_t* c)
    {
        const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
        const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
        // dx is positive and dy negative, and err decides whether each step moves in x, in y or in
        // both; (0,0) to (3,1) gives (0,0), (1,0), (2,1), (3,1).
        int err = dx + dy;
        for (;;) {
            dot(x0, y0, c);
            if (x0 == x1 && y0 == y1)
                return;
            const int e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                x0 += sx;
            }
            if (e2 <= dx) {
                err += dx;
                y0 += sy;
            }
        }
    }
};

}  // namespace

Picture paletteGrid(const Palette& palette, int cell)
{
    Picture p;
    p.width = p.height = 16 * cell;
    p.rgba.resize(static_cast<std::size_t>(p.width) * p.height * 4);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            // With cell 16, pixel (40, 20) lies in row 1, column 2, so it takes colour 18.
            const Rgb c = palette.colours[(y / cell) * 16 + x / cell];
            std::uint8_t* o = p.rgba.data() + (static_cast<std::size_t>(y) * p.width + x) * 4;
            o[0] = c.r;
            o[1] = c.g;
            o[2] = c.b;
            o[3] = 255;
        }
    return p;
}

Picture drawMap(const Map& map, int side)
{
    // The box around every point drawn, in 64-bit: coordinates span int32.
    std::int64_t minX = map.startX, maxX = map.startX, minY = map.startY, maxY = map.startY;
    auto take = [&](std::int64_t x, std::int64_t y) {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    };
    for (const Wall& w : map.walls)
        take(w.x, w.y);
    for (const Sprite& s : map.sprites)
        take(s.x, s.y);

    const double spanX = static_cast<double>(maxX - minX), spanY = static_cast<double>(maxY - minY);
    const double inner = side - 2 * kMargin;
    // The longer side fills the inner square; the floor of 1 stops a map whose points all coincide
    // from dividing by zero.
    const double span = std::max({spanX, spanY, 1.0});
    const double scale = inner / span;
    Picture p;
    // For example, side 1024 with spans of 4,096 by 2,048 gives scale 992 / 4,096, so the picture
    // is 1,024 by 528.
    p.width = static_cast<int>(std::lround(spanX * scale)) + 2 * kMargin;
    p.height = static_cast<int>(std::lround(spanY * scale)) + 2 * kMargin;
    p.rgba.resize(static_cast<std::size_t>(p.width) * p.height * 4);
    for (std::size_t i = 0; i < p.rgba.size(); i += 4)
        std::copy_n(kBackground, 4, p.rgba.data() + i);

    auto px = [&](std::int64_t x) { return kMargin + static_cast<int>(std::lround((x - minX) * scale)); };
    auto py = [&](std::int64_t y) { return kMargin + static_cast<int>(std::lround((y - minY) * scale)); };
    Canvas c{p};
    // One-sided walls first, so a wall between sectors shows over its twin.
    for (bool twoSided : {false, true})
        for (const MapLine& l : mapLines(map))
            if (l.twoSided == twoSided)
                c.line(px(l.x1), py(l.y1), px(l.x2), py(l.y2), twoSided ? kTwoSidedColour : kWallColour);
    // Each sprite is a 3 x 3 square centred on its point.
    for (const Sprite& s : map.sprites)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                c.dot(px(s.x) + dx, py(s.y) + dy, kSpriteColour);

    // The arrow: angle 0 faces +x, 512 faces +y; 2048 make a turn.
    const double a = (map.startAngle & 2047) * (2 * M_PI / 2048);
    const int x0 = px(map.startX), y0 = py(map.startY);
    // The shaft runs 12 pixels along the start angle; the two barbs below are 6 pixels long,
    // turned 2.5 radians each way, so they point back along the shaft.
    const int tipX = x0 + static_cast<int>(std::lround(12 * std::cos(a)));
    const int tipY = y0 + static_cast<int>(std::lround(12 * std::sin(a)));
    c.line(x0, y0, tipX, tipY, kStartColour);
    for (double turn : {2.5, -2.5})
        c.line(tipX, tipY, tipX + static_cast<int>(std::lround(6 * std::cos(a + turn))),
               tipY + static_cast<int>(std::lround(6 * std::sin(a + turn))), kStartColour);
    return p;
}

}  // namespace morvex::content

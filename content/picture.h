// Plain RGBA pictures of a palette and a map, for export to PNG where no
// painting library is at hand.
#pragma once

#include "content/map.h"
#include "content/palette.h"

#include <cstdint>
#include <vector>

namespace morvex::content {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // 4 bytes a pixel, row by row
};

// The 256 colours as a 16 x 16 grid of `cell`-pixel squares, colour i at
// column i % 16 and row i / 16. Opaque.
Picture paletteGrid(const Palette& palette, int cell = 16);

// Map drawing colours.
constexpr std::uint8_t kBackground[4] = {24, 24, 32, 255};
constexpr std::uint8_t kWallColour[4] = {230, 230, 230, 255};
constexpr std::uint8_t kTwoSidedColour[4] = {220, 60, 60, 255};
constexpr std::uint8_t kSpriteColour[4] = {80, 200, 255, 255};
constexpr std::uint8_t kStartColour[4] = {64, 255, 64, 255};

// The walls seen from above (x to the right, y down, as the game has them)
// fitted into at most `side` x `side` pixels with a margin, walls between
// sectors in their own colour, sprites as dots and the start position as an
// arrow in its angle.
Picture drawMap(const Map& map, int side = 1024);

}  // namespace morvex::content

// PALETTE.DAT: 256 colours of three 6-bit components, then a count of shade
// tables and 256 bytes per table, then the 256 x 256 translucency table.
// A bare 768-byte palette (colours only) is accepted too.
#pragma once

#include "content/result.h"

#include <array>
#include <cstdint>
#include <vector>

namespace morvex::content {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

constexpr std::size_t kPaletteBytes = 768;
constexpr std::size_t kTranslucencyBytes = 256 * 256;

// A 6-bit component to 8 bits: (c * 255 + 31) / 63.
constexpr std::uint8_t expandComponent(std::uint8_t c) { return static_cast<std::uint8_t>((c * 255 + 31) / 63); }

struct Palette {
    std::array<Rgb, 256> colours{};          // already 8-bit
    int shadeCount = 0;                      // tables in `shades`
    std::vector<std::uint8_t> shades;        // shadeCount rows of 256 colour indices
    std::vector<std::uint8_t> translucency;  // 65,536 bytes, or empty when the file has none
};

// Fails on a file shorter than 768 bytes, a component over 63, a negative
// shade count, tables past the end, or bytes that fit neither layout.
Result<Palette> decodePalette(const ByteSource& src);

// A palette for groups that have none: index i is grey i (255 stays the
// transparent index for tiles).
Palette greyPalette();

}  // namespace morvex::content

// PALETTE.DAT: 256 colours of three 6-bit components, then a count of shade
// tables and 256 bytes per table, then the 256 x 256 translucency table.
// A bare 768-byte palette (colours only) is accepted too, and so is what
// follows the translucency table: the shipped Duke Nukem 3D palette carries
// 8,192 more bytes there, and later ports add blend tables after it.
#pragma once

#include "content/result.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace morvex::content {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

constexpr std::size_t kPaletteBytes = 768;
constexpr std::size_t kTranslucencyBytes = 256 * 256;
// The most a port's extra blend tables take after the translucency table:
// the 12-byte mark, a count, up to 255 numbered tables and one byte more.
constexpr std::size_t kMaxTrailingBytes = 12 + 1 + 255 * (1 + kTranslucencyBytes) + 1;
// What the shipped Duke Nukem 3D palette has after its translucency table:
// pieces of that table again, which the game never reads.
constexpr std::size_t kShippedTrailingBytes = 8192;
// The mark of the blend tables a later port adds after the translucency
// table: a count, then per table its number and 65,536 bytes.
constexpr std::string_view kBlendMark = "MoreBlendTab";
// The largest palette file: 32,767 shade tables and the longest trailer.
constexpr std::uint64_t kMaxPaletteFileBytes =
    kPaletteBytes + 2 + 32767ull * 256 + kTranslucencyBytes + kMaxTrailingBytes;

// A 6-bit component to 8 bits: (c * 255 + 31) / 63.
constexpr std::uint8_t expandComponent(std::uint8_t c) { return static_cast<std::uint8_t>((c * 255 + 31) / 63); }

struct Palette {
    std::array<Rgb, 256> colours{};          // already 8-bit
    int shadeCount = 0;                      // tables in `shades`
    std::vector<std::uint8_t> shades;        // shadeCount rows of 256 colour indices
    std::vector<std::uint8_t> translucency;  // 65,536 bytes, or empty when the file has none
    std::vector<std::uint8_t> trailing;      // the bytes after the translucency table, as they are
};

// Fails on a file shorter than 768 bytes, a component over 63, a negative
// shade count, tables past the end, bytes after the shade tables too few for
// the translucency table, or more bytes after that table than
// kMaxTrailingBytes.
Result<Palette> decodePalette(const ByteSource& src);

// What the bytes after the translucency table hold, as a sentence ("8,192
// bytes follow the translucency table, ..."); empty when there are none.
std::string trailingDescription(const Palette& p);

// A palette for groups that have none: index i is grey i (255 stays the
// transparent index for tiles).
Palette greyPalette();

}  // namespace morvex::content

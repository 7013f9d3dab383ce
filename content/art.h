// ART tile files (version 1): a 16-byte header (version, the unused tile
// count, first and last tile number), then per tile its width (int16), its
// height (int16) and its attribute word (uint32), then every tile's pixels
// one after another, each stored column by column. Index 255 is transparent;
// a tile of width or height 0 is an empty slot.
#pragma once

#include "content/palette.h"
#include "content/result.h"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace morvex::content {

constexpr std::uint8_t kTransparentIndex = 255;
// Games number tiles in 16 bits; a file that claims more tiles than this is
// damaged, and its tables are never read.
constexpr std::uint64_t kMaxTiles = 65536;
// The largest side a tile can have: its sizes are 16-bit signed numbers.
constexpr int kMaxTileSide = 32767;

// The attribute word, decoded.
struct TileAttributes {
    int frames = 0;     // bits 0-5: animation frame count
    int animation = 0;  // bits 6-7: 0 none, 1 oscillating, 2 forward, 3 backward
    int xOffset = 0;    // bits 8-15, signed: x centre offset
    int yOffset = 0;    // bits 16-23, signed: y centre offset
    int speed = 0;      // bits 24-27: animation speed
    std::uint32_t raw = 0;
};
TileAttributes decodeAttributes(std::uint32_t word);
// "none", "oscillating", "forward", "backward".
const char* animationName(int animation);

struct TileInfo {
    int number = 0;  // first tile number + index
    int width = 0;
    int height = 0;
    TileAttributes attributes;
    std::uint64_t offset = 0;  // of its pixels within the entry
    std::uint64_t pixels() const { return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height); }
};

struct ArtFile {
    std::int32_t version = 0;
    std::int32_t unusedCount = 0;
    std::int32_t firstTile = 0;
    std::int32_t lastTile = 0;
    std::vector<TileInfo> tiles;  // lastTile - firstTile + 1 of them
    std::uint64_t totalPixels = 0;
};

// Reads the header and the tile tables only. Fails when the version is not
// 1, the tile range is reversed or holds more than kMaxTiles, the tables or
// any tile's pixels reach past the end of the entry, or a size is negative.
Result<ArtFile> decodeArtHeader(const ByteSource& src);

// One tile's colour indices, row by row (already turned from the file's
// column order): index(x, y) = pixels[y * width + x].
struct TileImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
    std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Decodes one tile without touching the others. Fails when the tile has
// more than kMaxPixels.
Result<TileImage> decodeTile(const ByteSource& src, const ArtFile& art, std::size_t index);

// RGBA bytes (4 per pixel, in the order given): index 255 is (0, 0, 0, 0),
// any other its palette colour with alpha 255.
std::vector<std::uint8_t> toRgba(const std::vector<std::uint8_t>& indices, const Palette& palette);
inline std::vector<std::uint8_t> toRgba(const TileImage& tile, const Palette& palette)
{
    return toRgba(tile.pixels, palette);
}

// Every tile on one sheet of colour indices, left to right in rows as wide
// as the square root of all pixels suggests (at least the widest tile),
// each tile at its own size in a cell as tall as the tallest tile of its
// row; index 255 (transparent) between them. Fails when the sheet would
// pass `maxPixels`.
struct Sheet {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> indices;  // row by row
};
Result<Sheet> artSheet(const ByteSource& src, const ArtFile& art, std::uint64_t maxPixels = kMaxPixels);

// The attribute word with the given fields set; bits 28-31 stay as in `word`.
// Fails naming the field that does not fit (offsets -128 to 127, frames 0 to
// 63, type 0 to 3, speed 0 to 15).
Result<std::uint32_t> withOffsets(std::uint32_t word, int x, int y);
Result<std::uint32_t> withAnimation(std::uint32_t word, int type, int frames, int speed);

// One tile to put into an ART file: its pixels and, when given, its new
// attribute word (otherwise the slot keeps the one it has).
struct TilePatch {
    int number = 0;
    TileImage image;
    std::optional<std::uint32_t> attributes;
    // Applied to the slot's word when `attributes` is not given.
    std::optional<std::pair<int, int>> offsets;
    std::optional<std::array<int, 3>> animation;  // type, frames, speed
};

// The ART file with the patched tiles' pixels and sizes replaced and every
// other tile's bytes and attributes as they were, bytes after the last tile
// included. A tile number may lie outside the file's range only where the
// patches together extend it without a gap; the unused count in the header
// follows the range only when it matched the old one. Fails on a number out
// of range, a side over 32,767, or more tiles than kMaxTiles.
Result<std::vector<std::uint8_t>> patchArt(const ByteSource& src, const ArtFile& art,
                                           const std::vector<TilePatch>& patches);

}  // namespace morvex::content

// PNG pictures read back into colour indices, for putting a tile into an ART
// file: an indexed picture in the palette's own colours keeps its indices;
// any other picture takes, for each colour, the palette colour nearest to it
// in CIE L*a*b* (CIE76, D65 white), never index 255. A pixel whose alpha is
// below 128 is index 255, the clear one.
#pragma once

#include "content/art.h"
#include "content/palette.h"
#include "content/result.h"

#include <cstdint>
#include <span>
#include <vector>

namespace morvex::content {

struct PngImage {
    int width = 0;
    int height = 0;
    // Indexed (palette type, any depth): one index a pixel, with the
    // picture's own colours and their alpha (255 where tRNS gives none).
    // Greyscale of 8 bits without alpha or tRNS: one grey value a pixel,
    // `grey` set. Anything else: four bytes a pixel, RGBA, 8 bits each.
    bool indexed = false;
    bool grey = false;
    std::vector<Rgb> colours;
    std::vector<std::uint8_t> alpha;
    std::vector<std::uint8_t> pixels;  // row by row
};

// Reads a whole PNG file from memory. Fails on anything that is not a PNG,
// a damaged one, one of 0 pixels, a side over 32,767 or over kMaxPixels.
Result<PngImage> decodePng(std::span<const unsigned char> bytes);

// Finds the palette colour nearest to a colour, remembering each colour
// asked for. Index 255 is never an answer.
class ColourMatcher {
public:
    explicit ColourMatcher(const Palette& palette);
    std::uint8_t nearest(Rgb c);

private:
    std::uint8_t search(Rgb c) const;
    struct Lab {
        float l, a, b;
        std::uint8_t index;
    };
    std::vector<Lab> byLightness_;     // indices 0 to 254, by L*
    std::vector<std::uint32_t> keys_;  // 0: unused; else 0x1000000 | rgb
    std::vector<std::uint8_t> values_;
    std::size_t used_ = 0;
};

// How the picture's pixels become indices.
enum class IndexMode {
    Colours,  // by colour, as above
    Raw,      // an 8-bit grey picture's values are the indices
};

// The picture as a tile's indices. `palette` may be null only in Raw mode.
// Fails when a picture's index lies past its own colours, when colours
// have to be matched and there is no palette, or in Raw mode on a picture
// that is not 8-bit grey.
Result<TileImage> pngToTile(const PngImage& png, const Palette* palette, IndexMode mode);

// The picture cut into cells of `cellWidth` x `cellHeight`, row by row;
// fails when its sides are not whole multiples of the cell's.
Result<std::vector<TileImage>> cutSheet(const TileImage& sheet, int cellWidth, int cellHeight);

}  // namespace morvex::content

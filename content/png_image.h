// PNG pictures read back into colour indices, for putting a tile into an ART
// file: an indexed picture in the palette's own colours keeps its indices;
// any other picture takes, for each colour, the palette colour nearest to it
// in CIE L*a*b* (CIE76, D65 white), never index 255. A pixel whose alpha is
// below 128 is index 255, the clear one.
#pragma once

#include "content/art.h"
#include "content/palette.h"
#include "content/result.h"

#include <array>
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

// A colour in CIE L*a*b* under D65, as the matching below measures it.
struct LabColour {
    float l, a, b;
};
LabColour toLab(Rgb c);

// Finds the palette colour nearest to a colour: the lowest of the indices
// 0 to 254 whose squared distance in L*a*b* (as floats) is least. Index 255
// is never an answer. The RGB cube is cut into cells, each of which keeps,
// once a colour falls into it, the few palette colours that can be nearest
// to any colour inside it; many cells keep only one.
class ColourMatcher {
public:
    explicit ColourMatcher(const Palette& palette);
    std::uint8_t nearest(Rgb c);

private:
    struct Candidate {
        float l, a, b;
        std::uint8_t index;
    };
    // A cell of the RGB cube: the colours that can be nearest to anything
    // in it, in index order, and where its smaller cells begin.
    struct Cell {
        std::uint32_t first = 0;     // in candidates_
        std::uint16_t count = 0;     // 0: not yet worked out
        std::uint32_t children = 0;  // in cells_; 0: none yet
    };
    Cell& cell(std::size_t at) { return cells_[at]; }
    // Works out the cell at `at`, of `level` and holding `c`, from the
    // candidates [first, first + count).
    void fill(std::size_t at, Rgb c, int level, std::uint32_t first, std::uint32_t count);

    std::vector<Cell> cells_;            // the largest cells, then the smaller ones as they are made
    std::vector<Candidate> candidates_;  // the palette first (0 to 254), then each cell's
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

// decodePng and pngToTile in one, each row turned into indices as it is
// read, so an RGBA picture is never held whole (an interlaced one is: its
// rows arrive in passes). Fails as those two do, though a missing palette
// is named before damage in the rows.
Result<TileImage> decodePngTile(std::span<const unsigned char> bytes, const Palette* palette, IndexMode mode);

// The picture cut into cells of `cellWidth` x `cellHeight`, row by row;
// fails when its sides are not whole multiples of the cell's.
Result<std::vector<TileImage>> cutSheet(const TileImage& sheet, int cellWidth, int cellHeight);

}  // namespace morvex::content

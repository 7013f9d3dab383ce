// The input as an ART file: the header either fails or lists tiles that lie
// inside the entry, each decoded to exactly its stored column-order pixels.
#include "content/art.h"
#include "fuzz/content_support.h"

using namespace morvex;
using namespace morvex::content;

const char* const fuzz::kEntryName = "TILES000.ART";

void fuzz::checkDecoder(const fuzz::CheckedSource& src)
{
    auto art = decodeArtHeader(src);
    if (!art)
        return;
    fuzz::check(art->version == 1 && art->firstTile <= art->lastTile, "a bad header was accepted");
    fuzz::check(
        art->tiles.size() == static_cast<std::uint64_t>(static_cast<std::int64_t>(art->lastTile) - art->firstTile) + 1,
        "tile count differs from the range");
    // Tile pixels must follow a 16-byte header and 8 bytes of table per tile, each tile packed
    // right after the one before, so `next` starts where the first tile's pixels should be; with 3
    // tiles, the first tile starts at 16 + 24 = 40.
    std::uint64_t next = 16 + 8 * art->tiles.size(), total = 0;
    Palette pal = greyPalette();
    pal.colours[0] = {1, 2, 3};
    for (std::size_t i = 0; i < art->tiles.size(); ++i) {
        const TileInfo& t = art->tiles[i];
        fuzz::check(t.width >= 0 && t.height >= 0, "negative tile size");
        fuzz::check(t.offset == next && t.offset + t.pixels() <= src.size(), "tile outside the entry");
        next += t.pixels();
        total += t.pixels();
        // Past the first 64 tiles only the place and size are checked, which bounds the time one
        // input can take; the later tiles still count towards `next` and `total`.
        if (i >= 64)
            continue;
        auto img = decodeTile(src, *art, i);
        fuzz::check(img.ok(), "a tile inside the entry failed");
        for (int x = 0; x < t.width; ++x)
            for (int y = 0; y < t.height; ++y)
                fuzz::check(img->at(x, y) == src.data()[t.offset + static_cast<std::uint64_t>(x) * t.height + y],
                            "pixel differs from its column");
        const auto rgba = toRgba(*img, pal);
        // The alpha must be zero exactly where the index is kTransparentIndex, whatever colour the
        // palette gives that index.
        for (std::size_t p = 0; p < img->pixels.size(); ++p)
            fuzz::check((rgba[4 * p + 3] == 0) == (img->pixels[p] == kTransparentIndex),
                        "alpha differs from index 255");
    }
    fuzz::check(total == art->totalPixels, "total pixels differ");
    // The sheet may fail under its limit of 1 << 20 and is then skipped. It may hold padding
    // beyond the tiles, so only its count of non-transparent indices must equal the count among
    // the stored pixel bytes, from the end of the table up to `next`.
    auto sheet = artSheet(src, *art, 1u << 20);
    if (sheet) {
        fuzz::check(sheet->indices.size() == static_cast<std::size_t>(sheet->width) * sheet->height &&
                        sheet->indices.size() >= total,
                    "sheet smaller than its tiles");
        std::uint64_t opaque = 0, stored = 0;
        for (std::uint8_t i : sheet->indices)
            opaque += i != kTransparentIndex;
        for (std::uint64_t p = 16 + 8 * art->tiles.size(); p < next; ++p)
            stored += src.data()[p] != kTransparentIndex;
        fuzz::check(opaque == stored, "the sheet lost or gained pixels");
    }
}

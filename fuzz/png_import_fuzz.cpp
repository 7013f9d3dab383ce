// The input as a PNG to import: either a failure, or a picture whose every
// pixel became an index, opaque ones never 255, which then goes into an ART
// file and comes back out the same.
#include "content/art.h"
#include "content/png_image.h"
#include "fuzz/content_support.h"

using namespace morvex;
using namespace morvex::content;

const char* const fuzz::kEntryName = "TILE0000.PNG";

void fuzz::checkDecoder(const fuzz::CheckedSource& src)
{
    const std::span<const unsigned char> bytes(src.data(), static_cast<std::size_t>(src.size()));
    auto png = decodePng(bytes);
    if (!png)
        return;
    fuzz::check(png->width > 0 && png->height > 0 && png->width <= kMaxTileSide && png->height <= kMaxTileSide,
                "a picture of a refused size was read");
    const std::size_t count = static_cast<std::size_t>(png->width) * png->height;
    const std::size_t channels = png->indexed || png->grey ? 1 : 4;
    fuzz::check(png->pixels.size() == count * channels, "pixels differ from the picture's size");
    // Sixteen colours, each repeated: ties must still choose one.
    Palette pal;
    for (int i = 0; i < 256; ++i)
        pal.colours[i] = {static_cast<std::uint8_t>(i % 16 * 17), static_cast<std::uint8_t>(255 - i % 16 * 17),
                          static_cast<std::uint8_t>(i / 16 * 17)};
    for (IndexMode mode : {IndexMode::Colours, IndexMode::Raw}) {
        auto tile = pngToTile(*png, &pal, mode);
        // Read a row at a time, the same tile or the same refusal.
        auto direct = decodePngTile(bytes, &pal, mode);
        fuzz::check(
            direct.ok() == tile.ok() && (!tile || (direct->width == tile->width && direct->height == tile->height &&
                                                   direct->pixels == tile->pixels)),
            "rows read one at a time give another tile");
        if (!tile)
            continue;
        fuzz::check(tile->pixels.size() == count, "a tile of another size");
        if (mode == IndexMode::Colours && !png->indexed && !png->grey)
            for (std::size_t p = 0; p < count; ++p)
                fuzz::check((tile->pixels[p] == kTransparentIndex) == (png->pixels[4 * p + 3] < 128),
                            "index 255 differs from clear");
        if (count > 4096)
            continue;
        // Into tile 1 of a one-tile file, then read back.
        std::vector<unsigned char> empty(16 + 8, 0);
        empty[0] = 1;
        const SpanSource before(empty);
        auto art = decodeArtHeader(before);
        fuzz::check(art.ok(), "the empty file does not decode");
        TilePatch patch;
        patch.number = 1;
        patch.image = *tile;
        auto after = patchArt(before, *art, {patch});
        fuzz::check(after.ok(), "a tile did not go in");
        const SpanSource changed(*after);
        auto back = decodeArtHeader(changed);
        fuzz::check(back.ok() && back->tiles.size() == 2, "the widened file does not decode");
        auto again = decodeTile(changed, *back, 1);
        fuzz::check(again.ok() && again->pixels == tile->pixels, "the tile came back changed");
    }
}

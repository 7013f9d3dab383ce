// The input as PALETTE.DAT: either a failure, or colours scaled from
// components of at most 63 and tables that account for every byte.
#include "content/palette.h"
#include "fuzz/content_support.h"

using namespace morvex;
using namespace morvex::content;

const char* const fuzz::kEntryName = "PALETTE.DAT";

// The decoder either refuses the input, in which case nothing is checked, or returns a palette
// that every check below must hold for.
void fuzz::checkDecoder(const fuzz::CheckedSource& src)
{
    auto p = decodePalette(src);
    if (!p)
        return;
    // Colour i is read from bytes 3*i to 3*i+2, so any accepted palette had at least 768 bytes.
    // Each component scales to 0..255 with rounding: 63 gives (63*255+31)/63 = 255, and 1 gives
    // 286/63 = 4.
    for (std::size_t i = 0; i < 256; ++i) {
        const std::uint8_t* c = src.data() + 3 * i;
        fuzz::check(c[0] <= 63 && c[1] <= 63 && c[2] <= 63, "a component over 63 was accepted");
        fuzz::check(p->colours[i] == Rgb{static_cast<std::uint8_t>((c[0] * 255 + 31) / 63),
                                         static_cast<std::uint8_t>((c[1] * 255 + 31) / 63),
                                         static_cast<std::uint8_t>((c[2] * 255 + 31) / 63)},
                    "colour differs from its components");
    }
    // Each shade table holds 256 bytes, one per colour index.
    fuzz::check(p->shades.size() == static_cast<std::size_t>(p->shadeCount) * 256,
                "shade tables differ from the count");
    fuzz::check(p->translucency.empty() || p->translucency.size() == kTranslucencyBytes, "translucency table size");
    // Trailing bytes may be kept only when a full translucency table is present.
    fuzz::check(p->trailing.empty() || p->translucency.size() == kTranslucencyBytes,
                "bytes kept after a translucency table that is not there");
    fuzz::check(p->trailing.size() <= kMaxTrailingBytes, "more bytes kept after the tables than any layout holds");
    // A file of exactly kPaletteBytes holds colours alone. A longer file has two bytes after the
    // colours, then shades, translucency and trailing bytes. For example, two shade tables and
    // nothing else give kPaletteBytes + 2 + 512.
    const std::size_t used = src.size() == kPaletteBytes
                                 ? kPaletteBytes
                                 : kPaletteBytes + 2 + p->shades.size() + p->translucency.size() + p->trailing.size();
    fuzz::check(used == src.size(), "bytes left unaccounted for");
    // Since the used count equals the file size, the trailing bytes must be the file's last bytes.
    if (!p->trailing.empty())
        fuzz::check(std::memcmp(p->trailing.data(), src.data() + used - p->trailing.size(), p->trailing.size()) == 0,
                    "trailing bytes differ");
    (void)trailingDescription(*p);
    // The shade tables start right after the two bytes that follow the colours.
    if (!p->shades.empty())
        fuzz::check(std::memcmp(p->shades.data(), src.data() + kPaletteBytes + 2, p->shades.size()) == 0,
                    "shades differ");
}

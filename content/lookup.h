// LOOKUP.DAT: a count of palette swaps (one byte), then per swap its number
// (one byte) and 256 colour indices. The shipped games follow the swaps with
// whole base palettes (768 bytes each, 6-bit components: water, night
// vision, title screens and the like); those are kept as they stand.
#pragma once

#include "content/result.h"

#include <array>
#include <cstdint>
#include <vector>

namespace morvex::content {

struct PaletteSwap {
    int number = 0;
    std::array<std::uint8_t, 256> indices{};
};

struct Lookup {
    std::vector<PaletteSwap> swaps;       // in file order
    std::vector<std::uint8_t> following;  // the bytes after the last swap
};

// Fails on an empty file or when the swaps the count names run past its end.
Result<Lookup> decodeLookup(const ByteSource& src);

}  // namespace morvex::content

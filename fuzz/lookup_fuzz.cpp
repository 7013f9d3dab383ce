// The input as LOOKUP.DAT: either a failure, or swaps that account for the
// bytes their count names, the rest kept as it stands.
#include "content/lookup.h"
#include "fuzz/content_support.h"

using namespace morvex;
using namespace morvex::content;

const char* const fuzz::kEntryName = "LOOKUP.DAT";

void fuzz::checkDecoder(const fuzz::CheckedSource& src)
{
    auto lookup = decodeLookup(src);
    if (!lookup) {
        fuzz::check(src.size() == 0 || 1 + src.data()[0] * 257ull > src.size(), "a whole file was refused");
        return;
    }
    fuzz::check(lookup->swaps.size() == src.data()[0], "swaps differ from the count");
    std::size_t at = 1;
    for (const PaletteSwap& s : lookup->swaps) {
        fuzz::check(s.number == src.data()[at], "a swap's number differs");
        fuzz::check(std::memcmp(s.indices.data(), src.data() + at + 1, 256) == 0, "a swap's indices differ");
        at += 257;
    }
    fuzz::check(lookup->following.size() == src.size() - at &&
                    std::equal(lookup->following.begin(), lookup->following.end(), src.data() + at),
                "the bytes after the swaps differ");
}

/*
 * Decodes LOOKUP.DAT from its one-byte swap count, the fixed-size swap records after it, and
 * whatever bytes follow them, which are kept unread.
 */
#include "content/lookup.h"

#include "content/bytes.h"

#include <algorithm>

namespace morvex::content {

namespace {

// One number byte and 256 indices for each swap, so 257 bytes.
constexpr std::uint64_t kSwapBytes = 1 + 256;

Failure damaged(const std::string& why) { return Failure{"This LOOKUP.DAT is damaged: " + why + "."}; }

}  // namespace

Result<Lookup> decodeLookup(const ByteSource& src)
{
    auto head = readHeader(src, 1, damaged);
    if (!head)
        return head.failure();
    const std::uint64_t count = head.value()[0];
    const std::uint64_t size = src.size();
    // For a count of 2 this is 1 + 2 × 257 = 515 bytes. The count is one byte, so this cannot
    // overflow.
    const std::uint64_t needed = 1 + count * kSwapBytes;
    if (needed > size)
        return damaged("its " + std::to_string(count) + (count == 1 ? " palette swap needs " : " palette swaps need ") +
                       grouped(needed) + " bytes but the file has " + grouped(size));
    auto swaps = readBytes(src, 1, count * kSwapBytes);
    if (!swaps)
        return swaps.failure();
    Lookup out;
    out.swaps.resize(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* p = swaps.value().data() + i * kSwapBytes;
        out.swaps[i].number = p[0];
        std::copy_n(p + 1, 256, out.swaps[i].indices.begin());
    }
    // This is empty when the file ends right after the last swap.
    auto rest = readBytes(src, needed, size - needed);
    if (!rest)
        return rest.failure();
    out.following = std::move(rest.value());
    return out;
}

}  // namespace morvex::content

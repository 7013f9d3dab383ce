/*
 * Converts between a group file's 16-byte records and Record values: decode copies the 12-byte
 * text field and reads the little-endian number after it, and encode writes both back the same
 * way, so a decoded record encodes to the same 16 bytes. The checked add and multiply call fail
 * with the overflow error instead of wrapping.
 */
#include "engine/format.h"

#include "platform/errors.h"

#include <algorithm>
#include <cstring>

namespace morvex::grp {

std::string Record::name() const
{
    auto end = std::find(text.begin(), text.end(), '\0');
    return std::string(text.begin(), end);
}

void putInt32(unsigned char* at, std::int32_t v)
{
    // Shifting the unsigned copy keeps negative values defined: -1 becomes 0xFFFFFFFF and is
    // written as FF FF FF FF, lowest byte first.
    auto u = static_cast<std::uint32_t>(v);
    for (std::size_t i = 0; i < kNumberWidth; ++i)
        at[i] = static_cast<unsigned char>(u >> (8 * i));
}

std::int32_t getInt32(const unsigned char* at)
{
    std::uint32_t u = 0;
    for (std::size_t i = 0; i < kNumberWidth; ++i)
        u |= static_cast<std::uint32_t>(at[i]) << (8 * i);
    return static_cast<std::int32_t>(u);
}

Record decode(const unsigned char* bytes)
{
    Record r;
    std::memcpy(r.text.data(), bytes + kTextOffset, kTextWidth);
    r.number = getInt32(bytes + kNumberOffset);
    return r;
}

void encode(const Record& r, unsigned char* bytes)
{
    std::memcpy(bytes + kTextOffset, r.text.data(), kTextWidth);
    putInt32(bytes + kNumberOffset, r.number);
}

bool signatureMatches(const Record& header) { return header.field() == kSignature; }

std::int32_t checkedAdd(std::int32_t a, std::int32_t b)
{
    std::int32_t out;
    if (__builtin_add_overflow(a, b, &out))
        fail(err::Overflow, describe(err::Overflow));
    return out;
}

std::int32_t checkedMul(std::int32_t a, std::int32_t b)
{
    std::int32_t out;
    if (__builtin_mul_overflow(a, b, &out))
        fail(err::Overflow, describe(err::Overflow));
    return out;
}

}  // namespace morvex::grp

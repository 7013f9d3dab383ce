/*
 * Implements the byte reads that check their range before touching memory, and the digit grouping
 * used in failure sentences, such as "1,234,567 bytes" or "1 channel".
 */
#include "content/result.h"

#include "content/bytes.h"

#include <cstring>

namespace morvex::content {

std::optional<Failure> SpanSource::read(std::uint64_t offset, std::span<unsigned char> out) const
{
    // The offset is checked before `size - offset` is taken, so the subtraction cannot wrap and
    // any offset past the end fails.
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset)
        return Failure{"a read reaches past the end of the entry"};
    // An empty request copies nothing, so the pointers of an empty span are never passed to
    // memcpy.
    if (!out.empty())
        std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return std::nullopt;
}

Result<std::vector<unsigned char>> readBytes(const ByteSource& src, std::uint64_t offset, std::uint64_t length)
{
    const std::uint64_t size = src.size();
    if (offset > size || length > size - offset)
        return Failure{"needs " + grouped(length) + " bytes from byte " + grouped(offset) + " but the entry has only " +
                       grouped(size) + " bytes"};
    std::vector<unsigned char> bytes(static_cast<std::size_t>(length));
    // A zero-length read succeeds with an empty vector and never calls the source.
    if (length == 0)
        return bytes;
    if (auto f = src.read(offset, bytes))
        return *f;
    return bytes;
}

Result<std::vector<unsigned char>> readHeader(const ByteSource& src, std::uint64_t headerBytes,
                                              Failure (*damaged)(const std::string& why))
{
    const std::uint64_t size = src.size();
    if (size < headerBytes)
        return damaged("it has " + grouped(size) + " bytes, fewer than the " + grouped(headerBytes) + " of its header");
    return readBytes(src, 0, headerBytes);
}

std::string grouped(std::uint64_t n)
{
    std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit that leaves a multiple of three digits after it: 1234567
        // has 7 digits, so commas come before the 2nd and 5th, giving "1,234,567".
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

std::string counted(std::uint64_t n, const char* one, const char* many)
{
    return grouped(n) + " " + (n == 1 ? one : many);
}

}  // namespace morvex::content

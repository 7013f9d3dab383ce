// The group file layout: a header record, one directory record per entry,
// then the entries' bytes back to back. Every record is 16 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvex::grp {

// Record layout: offsets and widths within one record.
constexpr std::size_t kRecordSize = 16;
constexpr std::size_t kTextOffset = 0;
constexpr std::size_t kTextWidth = 12;
constexpr std::size_t kNumberOffset = 12;
constexpr std::size_t kNumberWidth = 4;
static_assert(kTextOffset + kTextWidth == kNumberOffset);
static_assert(kNumberOffset + kNumberWidth == kRecordSize);

constexpr std::string_view kSignature = "KenSilverman";
static_assert(kSignature.size() == kTextWidth);

// Where record r lies: the header is record 0, entry k's row record k + 1.
constexpr std::int64_t recordOffset(std::int64_t r) { return static_cast<std::int64_t>(kRecordSize) * r; }

// A 12-byte text field and a signed 32-bit little-endian number.
struct Record {
    std::array<char, kTextWidth> text{};
    std::int32_t number = 0;

    // The field's text up to its first zero byte: the entry's name.
    std::string name() const;
    // All 12 bytes, zero bytes and what follows them included.
    std::string_view field() const { return {text.data(), text.size()}; }
};

Record decode(const unsigned char* bytes);
void encode(const Record& r, unsigned char* bytes);

void putInt32(unsigned char* at, std::int32_t v);
std::int32_t getInt32(const unsigned char* at);

// Byte for byte, case-sensitive.
bool signatureMatches(const Record& header);

// The byte offset where entry data begins for n entries: 16 * (n + 1).
constexpr std::int64_t dataOffset(std::int64_t n) { return static_cast<std::int64_t>(kRecordSize) * (n + 1); }

// Signed 32-bit arithmetic that fails with the overflow error.
std::int32_t checkedAdd(std::int32_t a, std::int32_t b);
std::int32_t checkedMul(std::int32_t a, std::int32_t b);

}  // namespace morvex::grp

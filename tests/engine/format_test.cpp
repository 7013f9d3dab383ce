/*
 * Checks the GRP record primitives: the signature test, the 16-byte record with its 12-byte text
 * and little-endian number, name extraction, directory offsets, and overflow-checked arithmetic.
 */
#include "engine/format.h"
#include "platform/errors.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace morvex;
using namespace morvex::grp;

namespace {
// Copies at most kTextWidth bytes of text into the record's field, so longer text is cut.
Record withText(const std::string& text, std::int32_t number = 0)
{
    Record r;
    std::memcpy(r.text.data(), text.data(), std::min(text.size(), kTextWidth));
    r.number = number;
    return r;
}
}  // namespace

TEST(Signature, OnlyTheExactTwelveBytesPass)
{
    struct Case {
        const char* label;
        std::string text;
        bool passes;
    } cases[] = {
        {"exact", "KenSilverman", true},
        {"lower case", "kensilverman", false},
        {"upper case", "KENSILVERMAN", false},
        {"first byte changed", "XenSilverman", false},
        {"last byte changed", "KenSilvermaN", false},
        {"shorter, zero padded", "KenSilverma", false},
    };
    // Only a byte-exact, case-sensitive match on all twelve bytes passes, so a zero in place of
    // the last letter fails.
    for (const auto& c : cases)
        EXPECT_EQ(signatureMatches(withText(c.text)), c.passes) << c.label;
}

TEST(Record, RoundTripsThroughItsSixteenBytes)
{
    unsigned char bytes[kRecordSize];
    // 0, ±1, INT32_MIN and INT32_MAX cover the sign and both ends of the 4-byte number.
    for (std::int32_t number : {0, 1, -1, 0x12345678, INT32_MIN, INT32_MAX}) {
        encode(withText("TILES000.ART", number), bytes);
        Record back = decode(bytes);
        EXPECT_EQ(back.number, number);
        EXPECT_EQ(back.name(), "TILES000.ART");
    }
    encode(withText("A", 0x01020304), bytes);
    // The number sits in bytes 12 to 15, after the 12-byte text, lowest byte first.
    EXPECT_EQ(bytes[12], 0x04) << "little-endian";
    EXPECT_EQ(bytes[15], 0x01);
}

TEST(Record, NameEndsAtTheFirstZeroByte)
{
    EXPECT_EQ(withText("ABCDEFGHIJKL").name(), "ABCDEFGHIJKL") << "12 bytes, no terminator";
    EXPECT_EQ(withText(std::string("\0BC", 3)).name(), "") << "zero first byte";
    EXPECT_EQ(withText(std::string("AB\0DE", 5)).name(), "AB");
    // name() stops at the first zero byte, but field() keeps every byte, so "DE" is still at
    // positions 3 and 4.
    EXPECT_EQ(withText(std::string("AB\0DE", 5)).field().substr(3, 2), "DE") << "the field keeps every byte";
}

TEST(Offsets, DataFollowsTheDirectory)
{
    // dataOffset(n) is 16 + 16n, so three records give 64. recordOffset(k) is 16k from the first
    // record, so k = 2 gives 32.
    EXPECT_EQ(dataOffset(0), 16);
    EXPECT_EQ(dataOffset(3), 64);
    EXPECT_EQ(recordOffset(0), 0);
    EXPECT_EQ(recordOffset(2), 32);
}

TEST(CheckedArithmetic, OverflowFailsWithSix)
{
    EXPECT_EQ(checkedAdd(INT32_MAX - 1, 1), INT32_MAX);
    // 134217727 × 16 = 2147483632 is the largest multiple of 16 within int32. 134217728 × 16 is
    // 2^31, which overflows.
    EXPECT_EQ(checkedMul(134217727, 16), 2147483632);
    try {
        checkedAdd(INT32_MAX, 1);
        FAIL() << "no overflow";
    } catch (const RtError& e) {
        EXPECT_EQ(e.number(), err::Overflow);
    }
    EXPECT_THROW(checkedMul(134217728, 16), RtError);
}

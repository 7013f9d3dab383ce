/*
 * Checks the byte-to-text layer: every byte 1 to 255 converts to UTF-8 and back, wildcard patterns
 * match names regardless of case, file names show as UTF-8 when valid and otherwise byte by byte
 * as Windows-1252, and the case-blind comparison agrees with comparing upper-cased bytes. The
 * cases are tables run in loops, with each label or input attached to its failure message.
 */
#include "platform/charset.h"

#include <gtest/gtest.h>

using namespace morvex;

TEST(Charset, EveryByteRoundTripsThroughUtf8)
{
    std::string all;
    // Byte 0 is left out, so the string holds the 255 values from 1 to 255.
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    auto back = utf8ToBytes(bytesToUtf8(all));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, all);
    EXPECT_EQ(bytesToUtf8("\x80"), "\xE2\x82\xAC") << "0x80 is the euro sign";
    EXPECT_EQ(bytesToUtf8("\x81"), "\xC2\x81") << "a hole stands for its own C1 control";
    // Conversion back to bytes fails with an empty optional rather than substituting a byte.
    EXPECT_FALSE(utf8ToBytes("\xE2\x9C\x93").has_value()) << "a character with no byte";
    EXPECT_FALSE(utf8ToBytes("\xC3").has_value()) << "cut-off UTF-8";
}

TEST(Charset, WildcardsMatchWithoutRegardToCase)
{
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.grp", "DUKE3D.GRP", true},
        {"*.grp", "duke3d.grp.bak", false},
        {"*.art", "TILES000.ART", true},
        {"*.", "README", true},
        {"*.", "readme.txt", false},
        {"?.map", "e.MAP", true},
        {"*.voc", "\xC3\xA9t\xC3\xA9.VOC", true},
        {"\xC3\xA9*", "\xC3\x89T\xC3\x89", true},
        {"*", "", true},
        {"a*b?c", "AXBYBZC", true},
        {"*.*", "README", false},
        {"[x]*", "[X]Y", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(Charset, FileNamesShowAsUtf8WhenValidElseAsWindows1252)
{
    struct Case {
        const char* label;
        std::string bytes;
        std::string text;  // nameText
        std::string fold;  // foldCase
    } cases[] = {
        {"UTF-8 name", "caf\xC3\xA9.grp", "caf\xC3\xA9.grp", "CAF\xC3\x89.GRP"},
        {"Latin-1 name", "caf\xE9.grp", "caf\xC3\xA9.grp", "CAF\xC3\x89.GRP"},
        {"euro sign of Windows-1252", "\x80.voc", "\xE2\x82\xAC.voc", "\xE2\x82\xAC.VOC"},
        {"overlong form is not UTF-8", "\xC0\xAE", "\xC3\x80\xC2\xAE", "\xC3\x80\xC2\xAE"},
        {"surrogate is not UTF-8", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC", "\xC3\x8D\xC2\xA0\xE2\x82\xAC"},
        {"plain ASCII", "Duke3D.grp", "Duke3D.grp", "DUKE3D.GRP"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nameText(c.bytes), c.text) << c.label;
        EXPECT_EQ(foldCase(c.bytes), c.fold) << c.label;
    }
    EXPECT_TRUE(wildcardMatch("*.grp", "caf\xE9.GRP")) << "a Latin-1 group is listed";
}

TEST(Charset, CaseBlindOrderIsTheOrderOfTheUpperCasedBytes)
{
    const std::string names[] = {"",     "a",    "A",    "ab", "AB\xE9", "ab\xC9", "\x9A",
                                 "\x8A", "\xFF", "\x9F", "b",  "\x80",   "z\x01"};
    // Only the sign of each comparison is compared, so compareUpper may return any magnitude.
    // Every ordered pair, including a name with itself and the empty name, is checked.
    const auto sign = [](int c) { return (c > 0) - (c < 0); };
    for (const auto& a : names)
        for (const auto& b : names)
            EXPECT_EQ(sign(compareUpper(a, b)), sign(upperBytes(a).compare(upperBytes(b)))) << a << " / " << b;
}

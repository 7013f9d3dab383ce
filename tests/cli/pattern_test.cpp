#include "cli/pattern.h"

#include <gtest/gtest.h>

namespace {

struct PatternCase {
    const char* pattern;
    const char* name;  // Windows-1252 bytes
    bool match;
};

TEST(Pattern, MatchesAsTheShellDoesWithoutRegardToCase)
{
    const PatternCase cases[] = {
        {"*", "", true},
        {"*.art", "TILES000.ART", true},
        {"*.art", "TILES000.ARTX", false},
        {"tiles???.art", "tiles000.art", true},
        {"tiles???.art", "tiles00.art", false},
        {"*a*b*c", "xaybzc", true},
        {"*a*b*c", "xaybzcd", false},
        {"[abc]*", "Bee", true},
        {"[!abc]*", "Bee", false},
        {"[^abc]*", "dee", true},
        {"[a-c]1", "B1", true},
        {"[A-C]1", "d1", false},
        {"[]]", "]", true},
        {"[a-]", "-", true},
        {"[", "[", true},  // a class that never closes is a plain '['
        {"a[b", "a[b", true},
        {"\\*", "*", true},
        {"\\*", "a", false},
        {"a\\?", "a?", true},
        {"a\\?", "ab", false},
        {"[\\]]", "]", true},
        {"caf\xC3\xA9*", "CAF\xC9.GRP", true},  // é and É fold together
        {"?", "\xE9", true},                    // one byte, one character
        {"\xE9", "\xC9", true},                 // a pattern that is not UTF-8 reads as Windows-1252
        {"a*", "", false},
    };
    for (const PatternCase& c : cases)
        EXPECT_EQ(morvex::cli::patternMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

}  // namespace

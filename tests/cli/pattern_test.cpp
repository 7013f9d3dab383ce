/*
 * Checks patternMatch, the shell-style matcher, and Patterns, which takes a list of patterns,
 * matches names against them, and reports through unused() the patterns that took nothing. Names
 * are Windows-1252 bytes, and every comparison ignores letter case, class names included.
 */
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
    // In the cases below, a ']' first in a class is a member, a '-' last is literal, an unclosed
    // '[' is a plain character, and a backslash escapes the next character. '?' takes one byte. A
    // pattern valid as UTF-8 is read as UTF-8, so é and É fold, and any other pattern is read as
    // Windows-1252. An unknown class matches nothing.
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
        // POSIX classes, over the characters of Windows-1252.
        {"[[:alpha:]]*", "TILES000.ART", true},
        {"[[:alpha:]]*", "1.DAT", false},
        {"[[:digit:]]*", "1.DAT", true},
        {"tiles[[:digit:]][[:digit:]][[:digit:]].art", "TILES000.ART", true},
        {"[[:alnum:]_]", "_", true},
        {"[![:alnum:]]*", "_X", true},
        {"[![:alnum:]]*", "X_", false},
        {"[[:upper:]]", "a", true},  // letter case is ignored, classes too
        {"[[:lower:]]", "A", true},
        {"[[:alpha:]]", "\xE9", true},   // é
        {"[[:alpha:]]", "\x8A", true},   // Š
        {"[[:alpha:]]", "\xD7", false},  // ×
        {"[[:punct:]]", "\x80", true},   // €
        {"[[:punct:]]", "-", true},
        {"[[:space:]]", " ", true},
        {"[[:blank:]]", "\n", false},
        {"[[:cntrl:]]", "\x01", true},
        {"[[:print:]]", "\x01", false},
        {"[[:graph:]]", " ", false},
        {"[[:xdigit:]]", "f", true},
        {"[[:xdigit:]]", "g", false},
        {"[[:nosuch:]]", "a", false},
        {"[[=a=]]", "A", true},
        {"[[.-.]]", "-", true},
    };
    // A failure prints the pattern and the name.
    for (const PatternCase& c : cases)
        EXPECT_EQ(morvex::cli::patternMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(Pattern, ANameTakesTheEntryOfThatNameAndLiteralTakesOnlyThat)
{
    // Without literal, a pattern takes a name equal to it as well as the names it matches as a
    // glob. With literal, it takes only the equal name, still regardless of case.
    const struct {
        const char* pattern;
        bool literal;
        const char* name;
        bool match;
    } cases[] = {
        {"[1].DAT", false, "[1].DAT", true},  // as a glob it would not match itself
        {"[1].DAT", false, "1.DAT", true},       {"[1].dat", true, "[1].DAT", true}, {"[1].DAT", true, "1.DAT", false},
        {"WHAT?.TXT", false, "what?.txt", true}, {"A*", true, "A*", true},           {"A*", true, "AB", false},
        {"caf\xC3\xA9", true, "CAF\xC9", true},
    };
    for (const auto& c : cases) {
        morvex::cli::Patterns p({c.pattern}, c.literal);
        EXPECT_EQ(p.matches(c.name), c.match) << c.pattern << " " << c.literal << " " << c.name;
        // unused() must be empty exactly when the single pattern took the name.
        EXPECT_EQ(p.unused().empty(), c.match) << c.pattern;
    }
}

}  // namespace

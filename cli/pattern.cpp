/*
 * Matches shell-style patterns against entry names with letter case ignored, by bringing both
 * sides into one folded form. The name is upper-cased byte by byte and turned into characters,
 * while pattern characters pass through fold as they are compared. matchFrom walks the pattern
 * left to right and tries every split point of the name for each '*'. It hands each '[' to
 * classMatch, which reads the class in place on every attempt. Patterns keeps one command line's
 * patterns with upper-cased byte forms for literal equality, and marks in used_ each pattern that
 * matched so that unused() can give the rest.
 */
#include "cli/pattern.h"

#include "platform/charset.h"

namespace morvex::cli {

namespace {

// Letters of Windows-1252 folded to upper case; other characters unchanged.
char32_t fold(char32_t c)
{
    // A character with a Windows-1252 byte goes out to that byte, is upper-cased there and comes
    // back, so pattern and name letters meet in the same form.
    if (auto b = charToByte(c))
        return byteToChar(upperByte(*b));
    return c;
}

// The pattern's characters; bytes that are not UTF-8 are read as names on
// old disks are, one Windows-1252 character each.
std::u32string decode(std::string_view utf8)
{
    const std::string text = nameText(utf8);
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length and the mask keeps its payload bits; for C3 A9, len is 2,
        // the lead gives 0xC3 & 0x1F = 0x03, and the continuation makes (0x03 << 6) | 0x29 = 0xE9.
        const int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = len == 1 ? b : b & (0x3F >> (len - 1));
        // A sequence cut short by the end keeps the bits read so far; i then steps past the end
        // and the outer loop stops.
        for (int j = 1; j < len && i + j < text.size(); ++j)
            c = (c << 6) | (static_cast<unsigned char>(text[i + j]) & 0x3F);
        out += c;
        i += static_cast<std::size_t>(len);
    }
    return out;
}

bool isLetter(char32_t c)
{
    if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'))
        return true;
    // Latin-1 letters: ª µ º and 0xC0–0xFF except × (0xD7) and ÷ (0xF7).
    if (c == 0xAA || c == 0xB5 || c == 0xBA || (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7))
        return true;
    // The letters Windows-1252 adds above Latin-1: Œ œ Š š Ÿ Ž ž ƒ.
    for (char32_t l : {0x152, 0x153, 0x160, 0x161, 0x178, 0x17D, 0x17E, 0x192})
        if (c == l)
            return true;
    return false;
}

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Whether c is in the named POSIX class. Letter case is ignored, so
// "upper" and "lower" both stand for every letter, as with the shell's
// case-insensitive matching. An unknown class holds nothing.
bool inClass(std::u32string_view name, char32_t c)
{
    const bool digit = c >= U'0' && c <= U'9';
    const bool print = !isControl(c);
    if (name == U"alpha" || name == U"upper" || name == U"lower")
        return isLetter(c);
    if (name == U"digit")
        return digit;
    if (name == U"alnum")
        return isLetter(c) || digit;
    if (name == U"xdigit")
        return digit || (c >= U'A' && c <= U'F') || (c >= U'a' && c <= U'f');
    // Besides ' ', "space" takes tab, newline, vertical tab, form feed and carriage return
    // (0x09–0x0D).
    if (name == U"space")
        return c == U' ' || (c >= U'\t' && c <= U'\r');
    if (name == U"blank")
        return c == U' ' || c == U'\t';
    if (name == U"cntrl")
        return isControl(c);
    if (name == U"print")
        return print;
    if (name == U"graph")
        return print && c != U' ';
    // Anything printable that is no space, letter or digit, so symbols above ASCII count as well.
    if (name == U"punct")
        return print && c != U' ' && !isLetter(c) && !digit;
    return false;
}

// A bracketed item inside a class, "[:alpha:]", "[=a=]" or "[.a.]", that
// opens at p[i]; sets `end` just past it.
bool bracketItem(const std::u32string& p, std::size_t i, std::size_t& end)
{
    // Only '[' followed by ':', '=' or '.' opens an item; it closes at the first of that same
    // character followed by ']'.
    if (i + 1 >= p.size() || p[i] != U'[' || (p[i + 1] != U':' && p[i + 1] != U'=' && p[i + 1] != U'.'))
        return false;
    const char32_t kind = p[i + 1];
    for (std::size_t j = i + 2; j + 1 < p.size(); ++j)
        if (p[j] == kind && p[j + 1] == U']') {
            end = j + 2;
            // An empty item such as "[::]" is refused, and classMatch then reads its '[' as an
            // ordinary member.
            return j > i + 2;
        }
    return false;
}

// Matches the class that opens at p[at] == '[' against c. Sets `next` just
// past its closing ']'; false when the class does not close (then '[' is an
// ordinary character).
bool classMatch(const std::u32string& p, std::size_t at, char32_t c, std::size_t& next, bool& hit)
{
    std::size_t i = at + 1;
    bool negate = false;
    if (i < p.size() && (p[i] == U'!' || p[i] == U'^')) {
        negate = true;
        ++i;
    }
    bool any = false;
    for (bool first = true; i < p.size(); first = false) {
        // A ']' right after '[' or its negation is a member, not the end: "[]a]" holds ']' and
        // 'a'.
        if (p[i] == U']' && !first) {
            next = i + 1;
            // Membership XOR negation: "[!a-c]" against 'D' has any false and negate true, so it
            // hits.
            hit = any != negate;
            return true;
        }
        if (std::size_t end = 0; bracketItem(p, i, end)) {
            // The name lies between two opening and two closing characters: for "[:alpha:]", end
            // is i + 9, and the name is 9 − 4 = 5 long.
            const std::u32string_view inner(p.data() + i + 2, end - i - 4);
            // "[=x=]" and "[.x.]" match only their one character after folding; a longer name
            // inside them matches nothing.
            if (p[i + 1] == U':' ? inClass(inner, c) : inner.size() == 1 && fold(inner[0]) == c)
                any = true;
            i = end;
            continue;
        }
        char32_t lo = p[i];
        if (lo == U'\\' && i + 1 < p.size())
            lo = p[++i];
        ++i;
        char32_t hi = lo;
        // A '-' just before ']' is a member, not a range: "[a-]" holds 'a' and '-'.
        if (i + 1 < p.size() && p[i] == U'-' && p[i + 1] != U']') {
            hi = p[i + 1];
            if (hi == U'\\' && i + 2 < p.size())
                hi = p[++i + 1];
            i += 2;
        }
        // Both ends are folded and c arrives folded, so "[a-z]" tests 'Q' against 'A'..'Z' for a
        // name's 'q'.
        lo = fold(lo);
        hi = fold(hi);
        if (lo <= c && c <= hi)
            any = true;
    }
    return false;
}

bool matchFrom(const std::u32string& p, std::size_t pi, const std::u32string& n, std::size_t ni)
{
    while (pi < p.size()) {
        const char32_t pc = p[pi];
        if (pc == U'*') {
            // A run of '*' acts as one, and a trailing run takes whatever the name has left.
            while (pi < p.size() && p[pi] == U'*')
                ++pi;
            if (pi == p.size())
                return true;
            // Tries each split, from taking nothing to taking the whole rest, by recursing on the
            // remaining pattern.
            for (std::size_t k = ni; k <= n.size(); ++k)
                if (matchFrom(p, pi, n, k))
                    return true;
            return false;
        }
        // Every other pattern character needs one name character.
        if (ni == n.size())
            return false;
        if (pc == U'?') {
            ++pi;
        } else if (pc == U'[') {
            std::size_t next = 0;
            bool hit = false;
            if (classMatch(p, pi, n[ni], next, hit)) {
                if (!hit)
                    return false;
                pi = next;
            } else if (n[ni] == U'[') {
                ++pi;
            } else {
                return false;
            }
        } else {
            char32_t want = pc;
            // A trailing '\' has nothing to escape and matches itself.
            if (pc == U'\\' && pi + 1 < p.size())
                want = p[++pi];
            // n is already folded, so only the pattern side goes through fold.
            if (fold(want) != n[ni])
                return false;
            ++pi;
        }
        ++ni;
    }
    return ni == n.size();
}

}  // namespace

bool patternMatch(std::string_view pattern, std::string_view nameBytes)
{
    std::u32string n;
    n.reserve(nameBytes.size());
    // Each byte is upper-cased before it becomes a character, as fold does for pattern characters.
    for (char b : nameBytes)
        n += byteToChar(upperByte(static_cast<unsigned char>(b)));
    return matchFrom(decode(pattern), 0, n, 0);
}

Patterns::Patterns(std::vector<std::string> patterns, bool literal)
    : patterns_(std::move(patterns)), used_(patterns_.size(), 0), literal_(literal)
{
    // folded_ runs parallel to patterns_; a pattern with no Windows-1252 byte form gets nullopt
    // and can never equal a name literally.
    folded_.reserve(patterns_.size());
    for (const std::string& p : patterns_) {
        const auto bytes = utf8ToBytes(nameText(p));
        folded_.push_back(bytes ? std::optional(upperBytes(*bytes)) : std::nullopt);
    }
}

bool Patterns::matches(std::string_view nameBytes)
{
    if (patterns_.empty())
        return true;
    const std::string name = upperBytes(nameBytes);
    bool any = false;
    // There is no early exit: every matching pattern is marked, so unused() gives only those that
    // matched nothing.
    for (std::size_t i = 0; i < patterns_.size(); ++i)
        if ((folded_[i] && *folded_[i] == name) || (!literal_ && patternMatch(patterns_[i], nameBytes))) {
            used_[i] = 1;
            any = true;
        }
    return any;
}

bool Patterns::matchesText(const std::string& utf8)
{
    // A name that converts to Windows-1252 bytes takes the byte path, so both kinds of name agree.
    if (const std::optional<std::string> bytes = utf8ToBytes(utf8))
        return matches(*bytes);
    if (patterns_.empty())
        return true;
    // Beyond Windows-1252 (a ZIP's names): the characters themselves, the
    // letters Windows-1252 has folded.
    std::u32string n;
    for (const char32_t c : decode(utf8))
        n += fold(c);
    // Literal equality here compares the case-folded UTF-8 texts, not bytes.
    const std::string name = foldCase(utf8);
    bool any = false;
    for (std::size_t i = 0; i < patterns_.size(); ++i)
        if (foldCase(nameText(patterns_[i])) == name || (!literal_ && matchFrom(decode(patterns_[i]), 0, n, 0))) {
            used_[i] = 1;
            any = true;
        }
    return any;
}

std::vector<std::string> Patterns::unused() const
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < patterns_.size(); ++i)
        if (!used_[i])
            out.push_back(patterns_[i]);
    return out;
}

}  // namespace morvex::cli

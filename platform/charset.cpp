/*
 * Converts between single-byte names and UTF-8 text through Windows-1252, where the 0x80–0x9F
 * table is the only part of the mapping that differs from the code points, and folds letter case
 * for comparing. decodeUtf8 is the one validator: isUtf8, utf8ToBytes, foldCase and wildcardMatch
 * all decode through it. Folding maps a character to its byte, upper-cases the byte with upperByte
 * and maps it back, so only characters that have a byte change. wildcardMatch folds pattern and
 * name the same way and runs one backtracking matcher over either bytes or code points.
 */
#include "platform/charset.h"

#include <algorithm>
#include <vector>

namespace morvex {

namespace {
// 0x80..0x9F of Windows-1252; holes keep their own value.
constexpr char32_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Decodes UTF-8; false on a malformed sequence, an overlong form, a
// surrogate or a code point past U+10FFFF.
bool decodeUtf8(std::string_view s, std::vector<char32_t>* out)
{
    // Smallest code point each sequence length may encode; a smaller value means an overlong form,
    // such as C0 80 for U+0000.
    constexpr char32_t kLeast[4] = {0, 0x80, 0x800, 0x10000};
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        // The lead byte's top bits give the count of continuation bytes: 110xxxxx one, 1110xxxx
        // two, 11110xxx three; a stray continuation byte, or F8 and above, gives -1.
        int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        // Also fails when the sequence would run past the end of s.
        if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size())
            return false;
        // 0x3F >> extra keeps the lead byte's payload bits: for C3 A9, extra is 1, c starts as 3
        // and becomes (3 << 6) | 0x29 = 0xE9.
        char32_t c = extra == 0 ? b : b & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            auto cb = static_cast<unsigned char>(s[i + k]);
            if ((cb & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (cb & 0x3F);
        }
        if (c < kLeast[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        // out may be null when only validity is wanted, as isUtf8 asks.
        if (out)
            out->push_back(c);
        i += extra + 1;
    }
    return true;
}

char32_t foldChar(char32_t c)
{
    // é (U+00E9) is byte 0xE9, upper 0xC9, back to É; ÿ goes through 0x9F to U+0178; a character
    // with no byte stays as it is.
    if (auto b = charToByte(c))
        return byteToChar(upperByte(*b));
    return c;
}
}  // namespace

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Only 0x80–0x9F differ from their code points; every other byte is its own Latin-1 code point.
char32_t byteToChar(unsigned char b) { return (b >= 0x80 && b < 0xA0) ? kHigh[b - 0x80] : b; }

std::optional<unsigned char> charToByte(char32_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<unsigned char>(c);
    // The remaining code points are searched among the 32 table entries; a hole holds its own
    // value, so it maps back to its own byte.
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == c)
            return static_cast<unsigned char>(0x80 + i);
    return std::nullopt;
}

std::string bytesToUtf8(std::string_view bytes)
{
    std::string out;
    // One byte per input byte is reserved; bytes from 0x80 up take two or three bytes in UTF-8.
    out.reserve(bytes.size());
    for (char b : bytes)
        appendUtf8(out, byteToChar(static_cast<unsigned char>(b)));
    return out;
}

std::optional<std::string> utf8ToBytes(std::string_view utf8)
{
    std::vector<char32_t> cs;
    if (!decodeUtf8(utf8, &cs))
        return std::nullopt;
    std::string out;
    out.reserve(cs.size());
    // One character without a single byte fails the whole conversion rather than being dropped.
    for (char32_t c : cs) {
        auto b = charToByte(c);
        if (!b)
            return std::nullopt;
        out += static_cast<char>(*b);
    }
    return out;
}

// Counts every byte that is not a continuation byte (10xxxxxx); the text is not validated, so
// malformed input still gives a count.
std::size_t utf8Length(std::string_view utf8)
{
    std::size_t n = 0;
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    return n;
}

unsigned char upperByte(unsigned char b)
{
    if (b >= 'a' && b <= 'z')
        return b - 32;
    // 0xE0–0xFE are the Latin-1 lower-case letters, each 32 above its capital; 0xF7 is the
    // division sign and stays.
    if (b >= 0xE0 && b <= 0xFE && b != 0xF7)
        return b - 32;
    // Letters whose capitals are not 32 below them.
    switch (b) {
    case 0x9A: return 0x8A;  // š
    case 0x9C: return 0x8C;  // œ
    case 0x9E: return 0x8E;  // ž
    case 0xFF: return 0x9F;  // ÿ
    default: return b;
    }
}

std::string upperBytes(std::string_view bytes)
{
    std::string out(bytes);
    for (char& c : out)
        c = static_cast<char>(upperByte(static_cast<unsigned char>(c)));
    return out;
}

int compareUpper(std::string_view a, std::string_view b)
{
    // Upper-cased bytes compare as unsigned values; when one text is a prefix of the other the
    // shorter sorts first, so "ab" equals "AB" and "a" comes before "AB".
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t k = 0; k < n; ++k) {
        const int x = upperByte(static_cast<unsigned char>(a[k]));
        const int y = upperByte(static_cast<unsigned char>(b[k]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool isUtf8(std::string_view bytes) { return decodeUtf8(bytes, nullptr); }

std::string nameText(std::string_view bytes) { return isUtf8(bytes) ? std::string(bytes) : bytesToUtf8(bytes); }

std::string foldCase(std::string_view utf8)
{
    std::vector<char32_t> cs;
    // Text that is not UTF-8 is read as single bytes first; bytesToUtf8 always yields valid UTF-8,
    // so the recursion goes one level only.
    if (!decodeUtf8(utf8, &cs))
        return foldCase(bytesToUtf8(utf8));
    std::string out;
    out.reserve(utf8.size());
    for (char32_t c : cs)
        appendUtf8(out, foldChar(c));
    return out;
}

namespace {

bool plainAscii(std::string_view s)
{
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

// The match over folded characters: chars for plain ASCII, code points else.
template <class Text>
bool matchFolded(Text p, const Text& n)
{
    // "*." after the last star: a name without an extension.
    if (p.size() >= 2 && p.back() == '.' && p[p.size() - 2] == '*') {
        // A dot anywhere in the name fails the match at once; otherwise the trailing dot is
        // dropped and the rest matches as usual, so "*." matches README but not A.TXT.
        for (auto c : n)
            if (c == '.')
                return false;
        p.pop_back();
    }
    // star remembers the latest '*' of p and mark where in n its run ends so far; only that latest
    // star is ever backtracked to.
    std::size_t pi = 0, ni = 0, star = std::string::npos, mark = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == '?' || p[pi] == n[ni])) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = ni;
        } else if (star != std::string::npos) {
            pi = star + 1;
            ni = ++mark;
        } else {
            return false;
        }
    }
    // Stars left over in p match the empty rest of n.
    while (pi < p.size() && p[pi] == '*')
        ++pi;
    return pi == p.size();
}

}  // namespace

bool wildcardMatch(std::string_view pattern, std::string_view name)
{
    // A folder's list matches every name against its pattern: plain ASCII,
    // the usual case, folds byte by byte, as foldCase folds it, without
    // decoding into code points.
    if (plainAscii(pattern) && plainAscii(name))
        return matchFolded(upperBytes(pattern), upperBytes(name));
    // Otherwise both are folded and decoded, so '?' stands for one whole character and not one
    // byte of it.
    std::vector<char32_t> p, n;
    if (!decodeUtf8(foldCase(pattern), &p) || !decodeUtf8(foldCase(name), &n))
        return false;
    return matchFolded(std::move(p), n);
}

}  // namespace morvex

#include "cli/pattern.h"

#include "platform/charset.h"

namespace morvex::cli {

namespace {

// Letters of Windows-1252 folded to upper case; other characters unchanged.
char32_t fold(char32_t c)
{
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
        const int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = len == 1 ? b : b & (0x3F >> (len - 1));
        for (int j = 1; j < len && i + j < text.size(); ++j)
            c = (c << 6) | (static_cast<unsigned char>(text[i + j]) & 0x3F);
        out += c;
        i += static_cast<std::size_t>(len);
    }
    return out;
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
        if (p[i] == U']' && !first) {
            next = i + 1;
            hit = any != negate;
            return true;
        }
        char32_t lo = p[i];
        if (lo == U'\\' && i + 1 < p.size())
            lo = p[++i];
        ++i;
        char32_t hi = lo;
        if (i + 1 < p.size() && p[i] == U'-' && p[i + 1] != U']') {
            hi = p[i + 1];
            if (hi == U'\\' && i + 2 < p.size())
                hi = p[++i + 1];
            i += 2;
        }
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
            while (pi < p.size() && p[pi] == U'*')
                ++pi;
            if (pi == p.size())
                return true;
            for (std::size_t k = ni; k <= n.size(); ++k)
                if (matchFrom(p, pi, n, k))
                    return true;
            return false;
        }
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
            if (pc == U'\\' && pi + 1 < p.size())
                want = p[++pi];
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
    for (char b : nameBytes)
        n += byteToChar(upperByte(static_cast<unsigned char>(b)));
    return matchFrom(decode(pattern), 0, n, 0);
}

Patterns::Patterns(std::vector<std::string> patterns) : patterns_(std::move(patterns)), used_(patterns_.size(), 0) {}

bool Patterns::matches(std::string_view nameBytes)
{
    if (patterns_.empty())
        return true;
    bool any = false;
    for (std::size_t i = 0; i < patterns_.size(); ++i)
        if (patternMatch(patterns_[i], nameBytes)) {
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

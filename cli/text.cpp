#include "cli/text.h"

#include "platform/charset.h"

#include <charconv>

namespace morvex::cli {

namespace {

// C0, DEL, and the C1 controls that Windows-1252's holes stand for.
bool control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

}  // namespace

void appendShown(std::string& out, std::string_view nameBytes)
{
    for (char ch : nameBytes) {
        const char32_t c = byteToChar(static_cast<unsigned char>(ch));
        if (c == U'\\') {
            out += "\\\\";
        } else if (c == U'\n') {
            out += "\\n";
        } else if (c == U'\t') {
            out += "\\t";
        } else if (control(c)) {
            // Three octal digits of the byte: 0x1B (27) gives "\033".
            const auto b = static_cast<unsigned char>(ch);
            out += '\\';
            out += static_cast<char>('0' + (b >> 6));
            out += static_cast<char>('0' + ((b >> 3) & 7));
            out += static_cast<char>('0' + (b & 7));
        } else {
            appendUtf8(out, c);
        }
    }
}

std::string shown(std::string_view nameBytes)
{
    std::string s;
    appendShown(s, nameBytes);
    return s;
}

void appendJson(std::string& out, std::string_view nameBytes)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (char ch : nameBytes) {
        const char32_t c = byteToChar(static_cast<unsigned char>(ch));
        if (c == U'"' || c == U'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (control(c)) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            appendUtf8(out, c);
        }
    }
    out += '"';
}

void appendJsonText(std::string& out, std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    // Bytes from 0x80 up pass as they stand, so multibyte sequences stay whole; only C0 and DEL
    // are escaped.
    for (char ch : nameText(text)) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    out += '"';
}

namespace {

// The length of the UTF-8 sequence at the start of `s`, or 0 when it is not
// one (a stray byte, an overlong form, a surrogate, past U+10FFFF).
std::size_t utf8Sequence(std::string_view s)
{
    const auto b = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // s must not be empty, since its first byte is read before any size check.
    const unsigned char lead = b(0);
    if (lead < 0x80)
        return 1;
    // Leads 0xC0 and 0xC1 get 0, as they could only start overlong two-byte forms.
    std::size_t n = lead >= 0xC2 && lead <= 0xDF   ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    // A sequence cut off by the end of s also gives 0.
    if (n == 0 || s.size() < n)
        return 0;
    for (std::size_t i = 1; i < n; ++i)
        if ((b(i) & 0xC0) != 0x80)
            return 0;
    // The second byte's range rules out overlong forms, surrogates and
    // code points past U+10FFFF.
    if ((lead == 0xE0 && b(1) < 0xA0) || (lead == 0xED && b(1) > 0x9F) || (lead == 0xF0 && b(1) < 0x90) ||
        (lead == 0xF4 && b(1) > 0x8F))
        return 0;
    return n;
}

}  // namespace

void appendJsonPath(std::string& out, std::string_view path)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t at = 0; at < path.size();) {
        const std::size_t n = utf8Sequence(path.substr(at));
        const auto c = static_cast<unsigned char>(path[at]);
        if (n == 0) {
            out += "\\udc";
            out += hex[c >> 4];
            out += hex[c & 15];
            ++at;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out.append(path, at, n);
        }
        at += n;
    }
    out += '"';
}

void appendNumber(std::string& out, std::int64_t v, int width)
{
    // 24 bytes hold any int64; the longest, "-9223372036854775808", is 20 characters.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    const auto len = static_cast<int>(r.ptr - buf);
    // Right-aligned with spaces: 42 at width 5 gives "   42"; a number at least as wide as width
    // gets none.
    if (width > len)
        out.append(static_cast<std::size_t>(width - len), ' ');
    out.append(buf, r.ptr);
}

std::string shownText(const std::string& utf8)
{
    if (const std::optional<std::string> bytes = utf8ToBytes(utf8))
        return shown(*bytes);
    std::string out;
    // Not Windows-1252: ASCII controls and backslash go through shown to escape as names do, and
    // every other byte, multibyte UTF-8 included, is kept.
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\' || c == '\n' || c == '\t' || c < 0x20 || c == 0x7F)
            out += shown(std::string(1, ch));
        else
            out += ch;
    }
    return out;
}

}  // namespace morvex::cli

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

void appendNumber(std::string& out, std::int64_t v, int width)
{
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    const auto len = static_cast<int>(r.ptr - buf);
    if (width > len)
        out.append(static_cast<std::size_t>(width - len), ' ');
    out.append(buf, r.ptr);
}

}  // namespace morvex::cli

/*
 * Turns Windows-1252 bytes into UTF-8, judges whether a run of bytes reads as text, and builds the
 * hex view. hexLines cuts the bytes into 16-byte slices and hands each one, with its own offset,
 * to hexLine.
 */
#include "content/text.h"

#include "platform/charset.h"

namespace morvex::content {

std::string windows1252ToUtf8(std::span<const unsigned char> bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char b : bytes)
        appendUtf8(out, byteToChar(b));
    return out;
}

bool mostlyPrintable(std::span<const unsigned char> bytes)
{
    if (bytes.empty())
        return false;
    std::size_t printable = 0;
    for (unsigned char b : bytes) {
        if (b == 0)
            return false;
        // The five excluded bytes are the holes in Windows-1252. DEL is excluded, and 0x1A
        // (Ctrl-Z) counts as printable.
        const bool ok = (b >= 0x20 && b != 0x7F && b != 0x81 && b != 0x8D && b != 0x8F && b != 0x90 && b != 0x9D) ||
                        b == '\t' || b == '\n' || b == '\r' || b == '\f' || b == 0x1A;
        printable += ok;
    }
    // This is printable/size >= 0.95 in integers, with no floating point. For example, 19
    // printable of 20 gives 1900 >= 1900, which is accepted; 18 of 20 is refused.
    return printable * 100 >= bytes.size() * 95;
}

std::string hexLine(std::uint64_t offset, std::span<const unsigned char> bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string line;
    line.reserve(8 + 2 + 16 * 3 + 2 + 16);
    // Only the offset's low 32 bits are shown, as 8 digits, so 0x100000010 shows as 00000010.
    for (int shift = 28; shift >= 0; shift -= 4)
        line += digits[(offset >> shift) & 15];
    line += "  ";
    for (std::size_t i = 0; i < 16; ++i) {
        if (i < bytes.size()) {
            line += digits[bytes[i] >> 4];
            line += digits[bytes[i] & 15];
            line += ' ';
        } else {
            line += "   ";
        }
        if (i == 7)
            line += ' ';
    }
    line += ' ';
    // At most 16 bytes are shown, even if a longer span is passed.
    for (unsigned char b : bytes.first(std::min<std::size_t>(bytes.size(), 16)))
        line += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
    return line;
}

std::vector<std::string> hexLines(std::uint64_t offset, std::span<const unsigned char> bytes)
{
    std::vector<std::string> lines;
    // Rounds up, so 17 bytes make two lines.
    lines.reserve((bytes.size() + 15) / 16);
    for (std::size_t i = 0; i < bytes.size(); i += 16)
        lines.push_back(hexLine(offset + i, bytes.subspan(i, std::min<std::size_t>(16, bytes.size() - i))));
    return lines;
}

}  // namespace morvex::content

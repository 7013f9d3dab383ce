// Text entries (CON, DEF, TXT, CFG, INI, BAT...) and the hex view of
// everything else.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace morvex::content {

// Windows-1252 bytes as UTF-8 (its five holes as the C1 controls).
std::string windows1252ToUtf8(std::span<const unsigned char> bytes);

// No zero byte, and at least 95 in 100 bytes printable in Windows-1252
// (tab, line breaks and form feed count as printable). Empty is not.
bool mostlyPrintable(std::span<const unsigned char> bytes);

// One hex view line: 8 hex digits of offset, the bytes as hex (16 a line,
// an extra space after the eighth), then the bytes as characters with "."
// for any not printable in ASCII. `bytes` is at most 16 long.
std::string hexLine(std::uint64_t offset, std::span<const unsigned char> bytes);
// Every line of `bytes`, the first at `offset`.
std::vector<std::string> hexLines(std::uint64_t offset, std::span<const unsigned char> bytes);

}  // namespace morvex::content

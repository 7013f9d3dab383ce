// Entry names are single bytes; file names on disk are UTF-8. Bytes and
// characters map one to one through Windows-1252 (its five holes stand for
// the C1 controls of the same value), so every byte has a character.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvex {

// One byte to its Unicode code point.
char32_t byteToChar(unsigned char b);
// A code point to its byte; empty when the character has no single byte.
std::optional<unsigned char> charToByte(char32_t c);

// Single-byte text to UTF-8 and back. toBytes gives nothing when a character
// has no byte, or when `utf8` is not valid UTF-8.
std::string bytesToUtf8(std::string_view bytes);
// Appends one character, encoded as UTF-8.
void appendUtf8(std::string& out, char32_t c);
std::optional<std::string> utf8ToBytes(std::string_view utf8);

bool isUtf8(std::string_view bytes);
// A file name's bytes as text (UTF-8): the bytes themselves when they are
// valid UTF-8, else their Windows-1252 characters, as names copied from old
// disks hold them.
std::string nameText(std::string_view bytes);

// Number of characters (code points) of a UTF-8 text.
std::size_t utf8Length(std::string_view utf8);

// Upper case of a single-byte text, letter by letter in Windows-1252.
unsigned char upperByte(unsigned char b);
std::string upperBytes(std::string_view bytes);
// upperBytes(a).compare(upperBytes(b)), without building either text.
int compareUpper(std::string_view a, std::string_view b);

// Case fold of a UTF-8 name for matching without regard to letter case: the
// letters of Windows-1252 are folded, other characters stay as they are. A
// name that is not UTF-8 is read as nameText reads it.
std::string foldCase(std::string_view utf8);

// Wildcard match as file listings read it: '*' any run, '?' one character,
// without regard to case. A pattern that ends in "." after its last '*'
// ("*.") matches names that have no extension.
bool wildcardMatch(std::string_view pattern, std::string_view name);

}  // namespace morvex

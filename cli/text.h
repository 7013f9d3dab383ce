// How names leave the program: entry names are Windows-1252 bytes, and every
// text printed is UTF-8.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace morvex::cli {

// A name for a line of text: UTF-8, with backslash and control characters
// escaped as C does (\\, \n, \t, \ooo), so that one name stays one line.
void appendShown(std::string& out, std::string_view nameBytes);
std::string shown(std::string_view nameBytes);
// A name given as UTF-8 text (an archive's), one line whatever it holds:
// a name Windows-1252 holds is shown as its bytes are; another keeps its
// characters, with the ASCII controls and backslash escaped.
std::string shownText(const std::string& utf8);

// A name as a JSON string, quotes included: UTF-8, control characters
// (C0, DEL and C1) as \u escapes.
void appendJson(std::string& out, std::string_view nameBytes);

// A text that is already UTF-8 (a path, a message) as a JSON string; bytes
// that are not UTF-8 are read as Windows-1252.
void appendJsonText(std::string& out, std::string_view text);

// A file path as a JSON string that names the same file: UTF-8 as it is,
// control characters as \u escapes, and each byte that is not part of UTF-8
// as \udcXX (XX the byte), the escape that Python's surrogateescape and
// os.fsencode turn back into the byte.
void appendJsonPath(std::string& out, std::string_view path);

void appendNumber(std::string& out, std::int64_t v, int width = 0);

// Text gathered and written in large pieces.
class Output {
public:
    explicit Output(std::ostream& os) : os_(os) { buf_.reserve(kChunk + 256); }
    ~Output() { flush(); }
    std::string& text() { return buf_; }
    // Call after each line: writes once a chunk is full.
    void line()
    {
        if (buf_.size() >= kChunk)
            flush();
    }
    // Bytes of data, after the text gathered so far.
    void bytes(const char* data, std::size_t n)
    {
        flush();
        os_.write(data, static_cast<std::streamsize>(n));
    }
    bool good() const { return static_cast<bool>(os_); }
    void flush()
    {
        os_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
        buf_.clear();
    }

private:
    static constexpr std::size_t kChunk = 1 << 16;
    std::ostream& os_;
    std::string buf_;
};

}  // namespace morvex::cli

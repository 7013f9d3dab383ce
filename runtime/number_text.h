// The text held by a text handle: output waiting to be written, or a whole
// input being read number by number. A number line is a blank, the digits,
// a blank, CR LF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvex {

class NumberText {
public:
    // Text output, with nothing waiting.
    NumberText() = default;
    // Text input over `whole`, read from its start.
    explicit NumberText(std::string whole) : text_(std::move(whole)) {}

    // The line that writes `n`: " 7 \r\n", " -3 \r\n".
    static std::string numberLine(long long n);

    // Output: adds `text` behind what is waiting. Writes nothing.
    void append(std::string_view text) { text_.append(text); }
    // Whether so much is waiting that it should be written now.
    bool full() const { return text_.size() >= (std::size_t{1} << 16); }
    // How many bytes are waiting.
    std::size_t waiting() const { return text_.size(); }
    // Hands over what is waiting and leaves nothing waiting.
    std::string takeWaiting();

    // Input: the next number, with the blanks before it and the blank and
    // line end behind it. Throws RtError naming `path`: 62 when only blanks
    // are left, 6 for a number beyond the range of long long, 5 when no digit
    // stands where the number should; the read position then stays inside
    // the text.
    long long readNumber(const std::string& path);
    // Whether the input is read to its end.
    bool atEnd() const { return at_ >= text_.size(); }

private:
    std::string text_;
    std::size_t at_ = 0;  // input only
};

}  // namespace morvex

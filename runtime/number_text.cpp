#include "runtime/number_text.h"

#include "platform/errors.h"

#include <utility>

namespace morvex {

std::string NumberText::numberLine(long long n) { return " " + std::to_string(n) + " \r\n"; }

std::string NumberText::takeWaiting()
{
    std::string out;
    out.swap(text_);
    return out;
}

long long NumberText::readNumber(const std::string& path)
{
    const std::string& t = text_;
    std::size_t& i = at_;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (i < t.size() && blank(t[i]))
        ++i;
    if (i >= t.size())
        fail(err::InputPastEnd, describe(err::InputPastEnd) + ": " + path);
    bool negative = false;
    if (t[i] == '-' || t[i] == '+')
        negative = t[i++] == '-';
    // The magnitude is gathered unsigned, so that the lowest long long, one
    // further from zero than the highest, is read too.
    const unsigned long long most = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
    unsigned long long value = 0;
    bool any = false;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        const unsigned digit = static_cast<unsigned>(t[i++] - '0');
        if (value > (most - digit) / 10)
            fail(err::Overflow, describe(err::Overflow) + ": " + path);
        value = value * 10 + digit;
        any = true;
    }
    // Reported as 5 rather than the run time's 13 for a type mismatch: the
    // main window's number fields give 5 for a text that is no number, and
    // the extraction's box shows the number.
    if (!any)
        fail(err::InvalidArgument, "Type mismatch: no number in " + path);
    // The blank and the line end behind a number belong to it.
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t'))
        ++i;
    if (i < t.size() && t[i] == '\r')
        ++i;
    if (i < t.size() && t[i] == '\n')
        ++i;
    return negative ? static_cast<long long>(0 - value) : static_cast<long long>(value);
}

}  // namespace morvex

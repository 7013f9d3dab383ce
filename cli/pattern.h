// Entry-name patterns as the shell and tar know them: '*' any run, '?' one
// character, '[...]' a class ('!' or '^' first negates, a-z ranges), '\' takes
// the next character as it stands; letter case is ignored, as in the windows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvex::cli {

// Whether the entry name (its Windows-1252 bytes) matches the pattern
// (UTF-8, as typed).
bool patternMatch(std::string_view pattern, std::string_view nameBytes);

// The patterns of one command line, and which of them matched anything.
class Patterns {
public:
    explicit Patterns(std::vector<std::string> patterns);
    bool empty() const { return patterns_.empty(); }
    // With no patterns every name matches.
    bool matches(std::string_view nameBytes);
    // The patterns that matched no name so far, in the order given.
    std::vector<std::string> unused() const;

private:
    std::vector<std::string> patterns_;
    std::vector<char> used_;
};

}  // namespace morvex::cli

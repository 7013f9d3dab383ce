// Entry-name patterns as the shell and tar know them: '*' any run, '?' one
// character, '[...]' a class ('!' or '^' first negates, a-z ranges, POSIX
// classes such as [:alpha:]), '\' takes the next character as it stands;
// letter case is ignored, as in the windows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvex::cli {

// Whether the entry name (its Windows-1252 bytes) matches the pattern
// (UTF-8, as typed).
bool patternMatch(std::string_view pattern, std::string_view nameBytes);

// The patterns of one command line, and which of them matched anything. A
// pattern that equals a name (letter case ignored) takes that name even when
// it holds '*', '?' or '[', as tar takes member names; with `literal` a
// pattern takes only the names it equals.
class Patterns {
public:
    explicit Patterns(std::vector<std::string> patterns, bool literal = false);
    bool empty() const { return patterns_.empty(); }
    // With no patterns every name matches.
    bool matches(std::string_view nameBytes);
    // The same for a name given as UTF-8 text (an archive's entry).
    bool matchesText(const std::string& utf8);
    // The patterns that matched no name so far, in the order given.
    std::vector<std::string> unused() const;

private:
    std::vector<std::string> patterns_;
    std::vector<std::optional<std::string>> folded_;  // each pattern as upper-cased name bytes, if it can be a name
    std::vector<char> used_;
    bool literal_ = false;
};

}  // namespace morvex::cli

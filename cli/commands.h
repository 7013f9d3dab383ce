// The four commands, each given its parsed command line.
#pragma once

#include "cli/text.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace morvex::cli {

struct Args {
    std::vector<std::string> operands;
    bool longForm = false;
    bool json = false;
    bool overwrite = false;
    bool allowDuplicates = false;
    std::optional<std::string> folder;  // -C
    std::optional<std::string> tile;     // export --tile
    std::optional<std::string> palette;  // export --palette
};

// Where a command writes: results to standard output, errors to standard
// error as "morvex-grp: SUBJECT: text".
struct Streams {
    Output out;
    std::ostream& err;
    void error(const std::string& subject, const std::string& text) const;
};

// A command may take the strings out of its arguments.
int listCommand(Args& a, Streams& s);
int extractCommand(Args& a, Streams& s);
int createCommand(Args& a, Streams& s);
int checkCommand(Args& a, Streams& s);

}  // namespace morvex::cli

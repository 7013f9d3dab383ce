// The parsed command line every command is given, and the streams it reads
// and writes (their functions are in tool.cpp).
#pragma once

#include "cli/text.h"

#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace morvex::cli {

struct Args {
    std::string command;
    std::vector<std::string> operands;
    bool longForm = false;
    bool json = false;
    bool overwrite = false;
    bool allowDuplicates = false;
    bool verbose = false;
    bool dryRun = false;
    bool toStdout = false;  // -O
    bool force = false;
    bool noLimit = false;
    bool noWait = false;       // a group another process is changing fails at once
    bool literal = false;      // names, not patterns
    bool ignoreCase = false;   // diff
    bool ignoreOrder = false;  // diff
    bool null = false;         // -0: lists end each name with a NUL
    bool ifChanged = false;    // write only what differs
    bool help = false;
    bool version = false;
    std::optional<std::string> jobs;     // -j: workers that copy at once
    std::optional<std::string> folder;   // -C
    std::optional<std::string> as;       // --as
    std::optional<std::string> tile;     // export --tile
    std::optional<std::string> palette;  // export --palette
    std::vector<std::string> filesFrom;  // -T: lists of more operands
    bool raw = false;                    // export, import: tiles' indices as grey values
    std::optional<std::string> each;     // export --each DIR
    std::optional<std::string> offset;   // import --offset X,Y
    std::optional<std::string> anim;     // import --anim TYPE,FRAMES,SPEED
    std::optional<std::string> sheet;    // import --sheet PNG
    std::optional<std::string> grid;     // import --grid WxH
    std::optional<std::string> format;   // convert --format: OUT's format
    bool rename = false;                 // convert: short names for those OUT cannot hold
};

// Where a command reads and writes: a group from standard input, results to
// standard output, errors to standard error as "morvex-grp: SUBJECT: text".
struct Streams {
    Output out;
    std::ostream& err;
    std::istream* in = nullptr;
    void error(const std::string& subject, const std::string& text) const;
    // A usage error of `command`, with the pointer to its help; gives 2.
    int usage(const std::string& command, const std::string& text) const;
    // A line about the work (-v, -n): on standard output, or on standard
    // error when standard output carries the data.
    void say(bool dataOnOut, const std::string& line);
};

}  // namespace morvex::cli

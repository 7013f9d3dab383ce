// What `morvex` makes of its command line: nothing, help, its version, one
// group to open at start, or a refusal shown in one box before the program
// goes on as with no argument. Plain C++: --help works without a display.
#pragma once

#include <string>
#include <vector>

namespace morvex {

struct StartRequest {
    enum class Kind { None, Help, Version, Group, Refused };
    Kind kind = Kind::None;
    std::string folder;  // Group: the group's folder, absolute, links resolved
    std::string name;    // Group: its file name, bytes as given
    std::string text;    // Help, Version: what to print; Refused: the box's text
};

// `args` without the program's name (and without the window system's own
// options, which the toolkit takes first). A single argument that names a
// plain file (a link to one counts) is a group; "--" ends the options.
StartRequest parseStartArguments(const std::vector<std::string>& args);

}  // namespace morvex

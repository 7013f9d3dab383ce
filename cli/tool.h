// morvex-grp: the group engine on the command line.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace morvex::cli {

// Exit codes as tar gives them.
namespace exitcode {
constexpr int Ok = 0;
constexpr int Problems = 1;  // check found something wrong; diff found differences
constexpr int Fatal = 2;     // a usage error, or something not done
}  // namespace exitcode

// Runs one command line (without the program's name); returns the exit code.
// The arguments are taken: a create of 32,767 files keeps one copy of its paths.
// Standard input is read only for a GROUP named "-".
int run(std::vector<std::string> args, std::istream& in, std::ostream& out, std::ostream& err);
int run(std::vector<std::string> args, std::ostream& out, std::ostream& err);

}  // namespace morvex::cli

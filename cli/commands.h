// The commands that read a group whole or make one: list, extract, create
// and check, each given its parsed command line.
#pragma once

#include "cli/args.h"

namespace morvex::cli {

// A command may take the strings out of its arguments.
int listCommand(Args& a, Streams& s);
int extractCommand(Args& a, Streams& s);
int createCommand(Args& a, Streams& s);
int checkCommand(Args& a, Streams& s);

}  // namespace morvex::cli

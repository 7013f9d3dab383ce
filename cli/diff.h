// diff: two groups compared entry by entry.
#pragma once

#include "cli/args.h"

namespace morvex::cli {

int diffCommand(Args& a, Streams& s);

}  // namespace morvex::cli

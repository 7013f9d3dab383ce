// convert: every entry of an archive, in order, into a new archive of
// another format (or the same).
#pragma once

#include "cli/args.h"

namespace morvex::cli {

int convertCommand(Args& a, Streams& s);

}  // namespace morvex::cli

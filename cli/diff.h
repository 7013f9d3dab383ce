// diff: two groups compared entry by entry.
#pragma once

#include "cli/args.h"

#include <cstddef>
#include <vector>

namespace morvex::cli {

int diffCommand(Args& a, Streams& s);

// Of the paired entries of the first archive, in its order (`to2`: each
// one's place in the second, or -1 for none), those that keep their order
// in the second (a longest run of rising places there); the others are the
// ones moved.
std::vector<char> keptOrder(const std::vector<std::size_t>& to2);

}  // namespace morvex::cli

// Copying a range of one file into another where the file system can share
// the blocks instead (reflinks on btrfs and XFS): rewriting a large file
// beside itself then costs little more than its changed blocks.
#pragma once

#include <cstdint>
#include <string>

namespace morvex {

// Copies `n` bytes as copyBytes does. Where the source and target offsets
// lie at the same place within a block, the whole blocks between are shared
// with FICLONERANGE first; where the file system cannot share, everything
// goes through copyBytes (copy_file_range, then the slower paths).
void copySharing(int in, std::int64_t inOff, int out, std::int64_t outOff, std::int64_t n, const std::string& inPath,
                 const std::string& outPath);

}  // namespace morvex

// Editing a group in place: adding, replacing, removing and renaming
// entries. The new group is written whole into a part file beside the old
// one and takes its name only once complete and on the disk, so a failure at
// any point leaves the older group byte for byte as it was.
#pragma once

#include "engine/directory.h"

#include <cstdint>
#include <string>
#include <vector>

namespace morvex {
class FileHandles;
}

namespace morvex::grp {

// One entry of the new group: the bytes of an old entry, or of a file.
struct NewEntry {
    std::string name;        // Windows-1252 bytes, 1 to 12
    std::int64_t from = -1;  // the old entry (0-based) whose bytes it keeps
    std::string path;        // when `from` is -1: the file whose bytes it takes
};

// Writes `groupPath` anew holding `entries`, in order: the old group is open
// on handle 1 with directory `old`, whose entries named by `from` must lie
// inside the file. The files are looked at (a plain file, at most 2 GiB)
// before anything is written; each must keep its length until it is copied.
// Old bytes are copied inside the kernel in runs, sharing the file system's
// blocks where it can. Throws RtError; the older group is then untouched.
void rewriteGroup(FileHandles& files, const std::string& groupPath, const Directory& old,
                  const std::vector<NewEntry>& entries);

}  // namespace morvex::grp

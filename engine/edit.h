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
class ReadFile;
}

namespace morvex::grp {

// One entry of the new group: the bytes of an old entry, of a file, or
// made in memory.
struct NewEntry {
    std::string name;        // Windows-1252 bytes, 1 to 12 (a kept name may be empty)
    std::int64_t from = -1;  // the old entry (0-based) whose bytes it keeps
    std::string path;        // when `from` is -1: the file whose bytes it takes
    // When `from` is -1 and this is set: the bytes it takes (the caller
    // keeps them alive until the save returns), and `path` is unused.
    const std::vector<unsigned char>* bytes = nullptr;
};

// Writes the group anew holding `entries`, in order: the old group is
// `group`, open with directory `old`, whose entries named by `from` must lie
// inside the file. The files are looked at (a plain file, at most 2 GiB)
// before anything is written; each must keep its length until it is copied.
// An entry that keeps an old entry's bytes under that entry's own name keeps
// its 12-byte name field as stored; every other name is written as given.
// Old bytes are copied inside the kernel in runs, sharing the file system's
// blocks where it can. Throws RtError; the older group is then untouched.
void rewriteGroup(const ReadFile& group, const Directory& old, const std::vector<NewEntry>& entries);

// Renames entry `k` (counted from 0) of the group open read-write on `fd` (named
// `groupPath` in failures) to `name` (Windows-1252 bytes, 1 to 12, no NUL):
// its 12-byte name field is written where it lies, the rest of the field
// zero, and the data synced before this returns. Row k lies at byte
// 16 * (k + 1), a multiple of 16, so the field never crosses a 512-byte
// sector: a crash leaves the old name or the new one, never a mix. The
// caller holds the group's lock and has checked the name against the others.
// Throws RtError; a failure to sync leaves it unknown which name is on disk.
void renameInPlace(int fd, const std::string& groupPath, std::size_t k, const std::string& name);

}  // namespace morvex::grp

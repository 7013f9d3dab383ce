// A change the preview makes to the group it shows: one entry's bytes
// replaced by a file's, saved as every edit of a group is saved (the lock
// held from the read to the save, the new group written whole beside the
// old and renamed over it).
#pragma once

#include "platform/group_lock.h"

#include <cstdint>
#include <string>

namespace morvex {

struct EntryChange {
    std::string group;          // the group file
    std::string name;           // the entry's name field, as its bytes
    std::int64_t position = 0;  // 1-based, where the table that was shown had it
    std::int64_t size = 0;
};

struct ChangeOutcome {
    std::string problem;        // empty when all went well
    bool saved = false;         // whether the change was saved (with a problem too)
    std::int64_t position = 0;  // where the entry now lies
    std::int64_t size = 0;
};

// Replaces the entry's bytes with those of the file at `path`. Refused,
// with the group untouched, when the group no longer holds the entry where
// the shown table had it (another program changed it since), when any entry
// lies outside the file, or when the file cannot be packed.
ChangeOutcome replaceEntry(const EntryChange& change, const std::string& path, const LockWait& wait);

// Replaces tile `tileNumber` of the ART entry by the PNG picture at
// `pngPath`, as morvex-grp import does: colours matched to the group's
// PALETTE.DAT (an indexed picture in its colours keeps its indices), the
// tile's offsets and animation kept, every other tile as it was. Refused as
// above, and when the picture cannot be read or does not fit the tile range.
ChangeOutcome replaceTile(const EntryChange& change, int tileNumber, const std::string& pngPath, const LockWait& wait);

}  // namespace morvex

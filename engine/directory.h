// A group's header and directory as plain integers, read in one go, for
// tools that list, check or extract without the browser's text tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace morvex {
class FileHandles;
}

namespace morvex::grp {

// The most entries a group holds: the builder's list has no more rows.
constexpr std::int32_t kMaxEntries = 32767;

struct DirectoryEntry {
    std::string name;           // the field's bytes up to its first zero byte
    std::int32_t size = 0;
    std::int64_t position = 0;  // 1-based, summed in 64 bits: nothing overflows
};

struct Directory {
    std::int64_t fileLength = 0;
    bool signatureOk = false;
    std::int32_t count = 0;               // as the header says
    std::vector<DirectoryEntry> entries;  // the records the file holds, at most kMaxEntries
    std::int64_t endPosition = 0;         // just past the last entry read
};

// Reads the group open on `h` with one read of at most the header and
// kMaxEntries records. Nothing in the bytes makes it fail; only a file that
// cannot be read does (RtError).
Directory readDirectory(FileHandles& files, int h);

// Why the directory cannot be listed or extracted from (a wrong signature,
// a count out of range, a directory past the end of the file); empty when it can.
std::string directoryFault(const Directory& dir);

// Whether the entry's bytes lie inside the file.
bool entryInside(const DirectoryEntry& e, std::int64_t fileLength);

// One thing found wrong with a group, or worth knowing about it.
struct Finding {
    bool fault = true;       // false: information only
    std::int64_t entry = 0;  // 1-based; 0 for the group as a whole
    std::string text;
};

// Everything wrong with the group: signature, count, directory and entries
// past the end, negative sizes, empty or unsafe names, names that repeat
// without regard to case; and bytes after the end position, as information.
std::vector<Finding> inspect(const Directory& dir);

}  // namespace morvex::grp

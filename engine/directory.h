// A group's header and directory as plain integers, for tools that list,
// check, extract or edit without the browser's text tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace morvex {
class FileHandles;
}

namespace morvex::grp {

// The most entries the windows' lists show, and where several games' readers
// stop. Groups may hold more; only new groups are held to it by default.
constexpr std::int32_t kMaxEntries = 32767;

struct DirectoryEntry {
    std::string name;  // the field's bytes up to its first zero byte
    std::int32_t size = 0;
    std::int64_t position = 0;  // 1-based, summed in 64 bits: nothing overflows
};

struct Directory {
    std::int64_t fileLength = 0;  // of a stream: the bytes read so far until lengthKnown
    bool lengthKnown = true;
    bool signatureOk = false;
    std::int32_t count = 0;               // as the header says
    std::vector<DirectoryEntry> entries;  // the records the file holds
    std::int64_t endPosition = 0;         // just past the last entry read
    // The first entry (1-based) of negative size, 0 when none: the positions
    // of every later entry are summed over it and cannot be trusted.
    std::int64_t firstNegative = 0;

    bool positionTrusted(std::size_t index) const
    {
        return firstNegative == 0 || static_cast<std::int64_t>(index) + 1 <= firstNegative;
    }
};

// Reads the group open on `h`: the header and every record the file holds,
// in pieces of bounded size. Nothing in the bytes makes it fail; only a file
// that cannot be read does (RtError).
Directory readDirectory(FileHandles& files, int h);

// The same from a stream read once from its start: `next` fills up to n
// bytes and gives fewer only at the end. Reads the header and the directory
// and nothing past them; fileLength is then what was read.
using ReadNext = std::function<std::size_t(unsigned char* buf, std::size_t n)>;
Directory readDirectory(const ReadNext& next);

// Why the directory cannot be listed or extracted from (a wrong signature,
// a negative count, a directory past the end of the file); empty when it can.
std::string directoryFault(const Directory& dir);

// Whether the entry's bytes lie inside the file.
bool entryInside(const DirectoryEntry& e, std::int64_t fileLength);

// One thing found wrong with a group, or worth knowing about it.
struct Finding {
    bool fault = true;       // false: information only
    std::int64_t entry = 0;  // 1-based; 0 for the group as a whole
    std::string kind;        // a short fixed word for scripts: "negative-size"...
    std::string text;
};

// Everything wrong with the group: signature, count, directory and entries
// past the end, negative sizes and the entries whose positions they make
// unreliable, empty or unsafe names, names that repeat without regard to
// case; and, as information, a count over kMaxEntries and bytes after the
// end position.
std::vector<Finding> inspect(const Directory& dir);

}  // namespace morvex::grp

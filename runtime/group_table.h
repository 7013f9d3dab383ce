// Reading a group's directory into the entry table: names, data positions
// and sizes, in directory order.
#pragma once

#include "engine/format.h"
#include "runtime/handle_table.h"

#include <cstdint>
#include <string>
#include <vector>

namespace morvex {
class FileHandles;
}

namespace morvex::grp {

// The windows count positions from 1, as their lists show them.
constexpr std::int64_t kHeaderPosition = 1;
constexpr std::int64_t recordPosition(std::int64_t r) { return recordOffset(r) + 1; }
constexpr std::int64_t dataStart(std::int64_t n) { return dataOffset(n) + 1; }

struct EntryTable {
    std::vector<std::string> names;       // single-byte names, up to the first zero byte
                                          // (UTF-8 for an archive's table: utf8Names)
    std::vector<std::int64_t> positions;  // n + 1 rows: data positions, then the end position
    std::vector<std::int64_t> sizes;
    bool utf8Names = false;
};

// The two figures the browser keeps while it reads: the directory length
// (n + 1) * 16 and the last entry's index n - 1. Fails with 6 on overflow.
struct HeaderFigures {
    std::int32_t directoryLength;
    std::int32_t lastIndex;
};
HeaderFigures headerFigures(std::int32_t count);

// The header record of the group open on `h`.
Record readHeader(FileHandles& files, int h);

// The version of a group a table was read from: the file as it was then,
// and the bytes of its header and directory as the walk read them.
struct TableOrigin {
    FileIdentity file;
    std::vector<unsigned char> directory;
};

// Walks the header and the n directory records of the group open on `h`,
// appending to `table`. The walk starts from two seed rows and the header's
// own row and removes them at the end, so a negative count fails with 5 and
// a running total past the signed 32-bit range with 6; a failure leaves the
// rows appended so far. A count above `maxEntries` fails with 5 before any
// record is read, since no list could show it.
// With `read`, the bytes of the header and directory the walk read are kept
// there (before any row is appended, so a failed walk keeps them too).
void walkDirectory(FileHandles& files, int h, std::int32_t count, std::int32_t lastIndex, EntryTable& table,
                   std::int32_t maxEntries, std::vector<unsigned char>* read = nullptr);

// A table holds positions and sizes of one version of a group. Fails with 5
// when the group open on `h` is not that version (`table`, taken when the
// table was read): replaced, rewritten or cut since. A group whose time
// alone changed (same file, same length) is still that version when its
// header and directory read back byte for byte as they were. The
// description tells the user to open the group again.
void requireSameGroup(FileHandles& files, int h, const TableOrigin& table);

}  // namespace morvex::grp

// The file pass of the entry name search: which directory records hold a
// text in their 12-byte name field, without regard to case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace morvex {
class FileHandles;
}

namespace morvex::grp {

struct TableOrigin;
class ScratchIndex;

// Writes row k - 1 of every directory record k (1 to the header's count)
// whose whole name field, bytes after a zero included, holds `text`; the
// header is never searched. Opens the index for writing, then the group on
// handle 1, and leaves the group open for the caller, which closes it after
// its own pass. Records past the end of the file are never read. A text
// with a character that no name byte can hold matches nothing. With `table`,
// the version of the group whose rows the hits select, a group that is no
// longer that one fails before any record is read. Returns the number of hits.
std::int32_t findNames(FileHandles& files, const std::string& groupPath, const std::optional<std::string>& text,
                       ScratchIndex& index, const TableOrigin* table = nullptr);

}  // namespace morvex::grp

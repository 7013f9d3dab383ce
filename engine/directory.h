// A group's header and directory as plain integers, for tools that list,
// check, extract or edit without the browser's text tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace morvex::grp {

// The most entries the windows' lists show, and where several games' readers
// stop. Groups may hold more; only new groups are held to it by default.
constexpr std::int32_t kMaxEntries = 32767;

// An entry's 12-byte name field as stored; the name is its bytes up to the
// first zero byte. Kept as the field rather than a string so that a row costs
// 24 bytes, whatever the group holds.
class NameField {
public:
    NameField() = default;
    explicit NameField(const unsigned char* field);
    NameField(std::string_view name);  // at most 12 bytes; the rest of the field zero

    std::string_view view() const;
    std::string_view field() const { return {bytes_, sizeof bytes_}; }
    std::size_t size() const { return view().size(); }
    bool empty() const { return bytes_[0] == 0; }
    operator std::string_view() const { return view(); }
    operator std::string() const { return std::string(view()); }
    friend bool operator==(const NameField& a, const NameField& b) { return a.view() == b.view(); }
    friend bool operator==(const NameField& a, std::string_view b) { return a.view() == b; }

private:
    char bytes_[12] = {};
};

struct DirectoryEntry {
    std::int64_t offset = 0;  // of its first byte in the file, summed in 64 bits: nothing overflows
    std::int32_t size = 0;
    NameField name;
};

struct Directory {
    std::int64_t fileLength = 0;  // of a stream: the bytes read so far until lengthKnown
    bool lengthKnown = true;
    bool stream = false;  // read once from its start, its length unknown at first
    bool signatureOk = false;
    std::int32_t count = 0;  // as the header says
    // The records the file has room for after its header; of a stream, the
    // records it gave. A count above it is damage and no record is kept.
    std::int64_t room = 0;
    // The records the file holds, in blocks: no reallocation doubles a
    // directory of millions of rows while it grows.
    std::deque<DirectoryEntry> entries;
    std::int64_t end = 0;  // the offset just past the last entry read
    // The first entry (counted from 1) of negative size, 0 when none: the positions
    // of every later entry are summed over it and cannot be trusted.
    std::int64_t firstNegative = 0;

    bool positionTrusted(std::size_t index) const
    {
        return firstNegative == 0 || static_cast<std::int64_t>(index) + 1 <= firstNegative;
    }
    // The count names more records than the file has room for, or than the
    // stream gave before it ended.
    bool cut = false;
    bool cutShort() const { return cut; }
};

// Reads the group open on `fd` (named `path` in failures), a file of
// `length` bytes: the header and every record the file holds,
// in pieces of bounded size. A count larger than the file has room for is
// found from the file's length before anything is read or kept. Nothing in
// the bytes makes it fail; only a file that cannot be read does (RtError).
Directory readDirectory(int fd, std::int64_t length, const std::string& path);

// The same from a stream read once from its start: `next` fills up to n
// bytes and gives fewer only at the end. Reads the header and the directory
// and nothing past them; fileLength is then what was read.
using ReadNext = std::function<std::size_t(unsigned char* buf, std::size_t n)>;
Directory readDirectory(const ReadNext& next);

// A directory read a row at a time, holding one piece of 64 KiB whatever the
// count says: for a listing that prints each row as it arrives.
class RowReader {
public:
    // Reads the header from `next`: a file of `fileLength` bytes, whose
    // length caps the records read, or a stream when it is negative.
    RowReader(ReadNext next, std::int64_t fileLength);
    // The figures known so far: header, room, positions; entries stay empty.
    const Directory& dir() const { return dir_; }
    // The next record of the directory; false once the count is reached or
    // the input ends (then dir().room says how many came).
    bool next(DirectoryEntry& e);
    // Bytes taken from `next` so far.
    std::int64_t consumed() const { return consumed_; }

private:
    ReadNext next_;
    Directory dir_;
    std::int64_t want_ = 0;  // records to read
    std::int64_t done_ = 0;
    std::int64_t consumed_ = 0;
    std::vector<unsigned char> piece_;
    std::size_t at_ = 0, held_ = 0;
};

// How many records the file of this length has room for after its header.
std::int64_t recordRoom(std::int64_t fileLength);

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
// end position. Each finding goes to `found` in entry order, the group's own
// first, as it is found: nothing is gathered.
using FindingSink = std::function<void(const Finding&)>;
void inspect(const Directory& dir, const FindingSink& found);
// The same, gathered.
std::vector<Finding> inspect(const Directory& dir);

// For each row that `take` accepts, the first such row whose name is the
// same without regard to case (the bytes upper-cased): 4 bytes a row, for
// finding repeated names in a directory of any size.
class NameIndex {
public:
    NameIndex(const Directory& dir, const std::function<bool(std::size_t)>& take);
    // The first taken row (0-based) whose name equals row k's without regard
    // to case: k itself when no taken row before it has that name. Row k must
    // be one that `take` accepted.
    std::size_t firstOf(std::size_t k) const;

private:
    std::vector<std::uint32_t> first_;  // of every row
};

}  // namespace morvex::grp

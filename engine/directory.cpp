/*
 * Reads a group's header and directory into a Directory of plain integers, and judges one for
 * faults without reading further. RowReader does the reading: its constructor takes the header and
 * weighs the count against the room the file's length allows, then each next() hands out one
 * record, refilling a bounded piece when the last is used up. readDirectory drives it to the end
 * over a descriptor or a stream. inspect and directoryFault work on the finished Directory alone,
 * and NameIndex finds repeated names with one sort.
 */
#include "engine/directory.h"

#include "engine/extract.h"
#include "engine/format.h"
#include "platform/charset.h"
#include "platform/save.h"

#include <algorithm>
#include <cstring>

namespace morvex::grp {

NameField::NameField(const unsigned char* field) { std::memcpy(bytes_, field, sizeof bytes_); }

NameField::NameField(std::string_view name) { std::memcpy(bytes_, name.data(), std::min(name.size(), sizeof bytes_)); }

std::string_view NameField::view() const
{
    // The name ends at the first zero byte, or fills the field: "ABC" then zeros gives 3, twelve
    // nonzero bytes give 12.
    const void* zero = std::memchr(bytes_, 0, sizeof bytes_);
    return {bytes_, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - bytes_) : sizeof bytes_};
}

namespace {

// Records are read this many at a time: 64 KiB, whatever the count says.
constexpr std::int64_t kChunkRecords = 4096;

}  // namespace

std::int64_t recordRoom(std::int64_t fileLength)
{
    // The header takes one record's room: a 100-byte file holds 100/16 = 6 records' worth, less
    // the header gives 5; a 10-byte file gives -1, held at 0.
    return std::max<std::int64_t>(fileLength / static_cast<std::int64_t>(kRecordSize) - 1, 0);
}

RowReader::RowReader(ReadNext next, std::int64_t fileLength) : next_(std::move(next))
{
    unsigned char head[kRecordSize];
    // At most one record is asked for here, so nothing past the header is taken before the count
    // has been weighed.
    const std::size_t got = next_(head, kRecordSize);
    consumed_ = static_cast<std::int64_t>(got);
    dir_.lengthKnown = fileLength >= 0;
    dir_.stream = !dir_.lengthKnown;
    dir_.fileLength = dir_.lengthKnown ? fileLength : consumed_;
    if (got < kRecordSize)
        return;  // too short for a header: no signature, count 0
    // Only a known length caps the count; a stream's room is -1 until records arrive.
    const std::int64_t room = dir_.lengthKnown ? recordRoom(fileLength) : -1;
    const Record header = decode(head);
    dir_.signatureOk = signatureMatches(header);
    dir_.count = header.number;
    want_ = std::max<std::int32_t>(dir_.count, 0);
    // Positions run on from the end of the declared directory, so the first entry's data starts
    // right after its last record.
    dir_.end = dataOffset(static_cast<std::int32_t>(want_));
    dir_.room = room;
    // A file too short for its count is damage, told before anything is read.
    if (room >= 0 && want_ > room) {
        // A count of 9 in a 48-byte file meets a room of 2, so no record is read and the finding
        // can give both numbers.
        dir_.cut = true;
        want_ = 0;
    } else if (room < 0)
        dir_.room = 0;  // counted as records arrive
}

bool RowReader::next(DirectoryEntry& e)
{
    if (done_ >= want_)
        return false;
    // The piece is used up (or was never filled): refill it with at most 4096 records, never more
    // than are still wanted.
    if (at_ + kRecordSize > held_) {
        if (piece_.empty())
            piece_.resize(static_cast<std::size_t>(std::min(want_, kChunkRecords)) * kRecordSize);
        const std::size_t ask = static_cast<std::size_t>(std::min(want_ - done_, kChunkRecords)) * kRecordSize;
        held_ = next_(piece_.data(), ask);
        consumed_ += static_cast<std::int64_t>(held_);
        if (!dir_.lengthKnown)
            dir_.fileLength = consumed_;
        at_ = 0;
        if (held_ < kRecordSize) {
            dir_.cut = true;  // the input ended inside the directory
            // Lowering want_ to the records already read makes any later call return false at
            // once.
            want_ = done_;
            return false;
        }
    }
    const unsigned char* rec = piece_.data() + at_;
    at_ += kRecordSize;
    e.name = NameField(rec);
    e.size = getInt32(rec + kNumberOffset);
    e.offset = dir_.end;
    ++done_;
    if (dir_.room < done_)
        dir_.room = done_;
    if (e.size < 0 && dir_.firstNegative == 0)
        dir_.firstNegative = done_;
    // A negative size moves the running end backwards, which is why firstNegative marks every
    // later position untrusted.
    dir_.end += e.size;
    return true;
}

namespace {

Directory readAll(RowReader& rows)
{
    std::deque<DirectoryEntry> entries;
    for (DirectoryEntry e; rows.next(e);)
        entries.push_back(e);
    Directory dir = rows.dir();
    dir.entries = std::move(entries);
    return dir;
}

}  // namespace

Directory readDirectory(int fd, std::int64_t length, const std::string& path)
{
    std::int64_t off = 0;
    ReadNext next = [&](unsigned char* buf, std::size_t n) {
        const std::size_t got = readAllAt(fd, reinterpret_cast<char*>(buf), n, off, path);
        off += static_cast<std::int64_t>(got);
        return got;
    };
    RowReader rows(next, length);
    return readAll(rows);
}

Directory readDirectory(const ReadNext& next)
{
    RowReader rows(next, -1);
    return readAll(rows);
}

namespace {

// Checks of the header alone; a count fault makes every position meaningless.
bool headerFindings(const Directory& dir, const FindingSink& out)
{
    // False stops positional checks in inspect; a bad signature alone does not, since the count
    // and positions can still be read.
    if (dir.fileLength < static_cast<std::int64_t>(kRecordSize)) {
        out({true, 0, "short-file",
             "the file is " + std::to_string(dir.fileLength) + " bytes long, shorter than the 16-byte header"});
        return false;
    }
    if (!dir.signatureOk)
        out({true, 0, "signature", "the signature is not \"KenSilverman\""});
    if (dir.count < 0) {
        out({true, 0, "negative-count", "the entry count " + std::to_string(dir.count) + " is negative"});
        return false;
    }
    if (dir.count > kMaxEntries)
        out({false, 0, "over-limit",
             "the entry count " + std::to_string(dir.count) + " is over " + std::to_string(kMaxEntries) +
                 ", where several games' readers stop"});
    if (dir.cutShort()) {
        out({true, 0, "directory-past-end",
             "declares " + std::to_string(dir.count) + " entries; " +
                 (dir.stream ? "the stream ends after " : "the file holds room for ") + std::to_string(dir.room)});
        return false;
    }
    return true;
}

void entryFindings(const Directory& dir, std::size_t k, bool sound, const NameIndex& names, const FindingSink& out)
{
    const DirectoryEntry& e = dir.entries[k];
    const auto entry = static_cast<std::int64_t>(k) + 1;
    if (e.size < 0) {
        std::string text = "negative size " + std::to_string(e.size);
        // Only the first negative entry carries the warning about later positions, and only when a
        // later entry exists.
        if (entry == dir.firstNegative && k + 1 < dir.entries.size())
            text += "; the positions of entry " + std::to_string(entry + 1) + " and every later entry are unreliable";
        out({true, entry, "negative-size", std::move(text)});
    } else if (sound && dir.lengthKnown && dir.positionTrusted(k) && !entryInside(e, dir.fileLength)) {
        out({true, entry, "past-end",
             "its " + std::to_string(e.size) + " bytes at position " + std::to_string(e.offset + 1) +
                 " reach past the end of the file"});
    }
    // An empty name skips the safety and repeat checks, matching NameIndex, which takes only named
    // rows.
    if (e.name.empty()) {
        out({true, entry, "empty-name", "empty name"});
        return;
    }
    if (!safeEntryName(bytesToUtf8(e.name)))
        out({true, entry, "unsafe-name", "unsafe name: not a plain file name"});
    if (const std::size_t first = names.firstOf(k); first != k)
        out({true, entry, "repeated-name",
             "the name repeats entry " + std::to_string(first + 1) + " without regard to case"});
}

}  // namespace

std::string directoryFault(const Directory& dir)
{
    std::string fault;
    // Only the header's faults count, and only the first; information such as a count over
    // kMaxEntries is ignored.
    headerFindings(dir, [&fault](const Finding& f) {
        if (f.fault && fault.empty())
            fault = f.text;
    });
    return fault;
}

bool entryInside(const DirectoryEntry& e, std::int64_t fileLength)
{
    // Offsets are 64-bit and sizes 32-bit, so offset + size cannot overflow here.
    return e.size >= 0 && e.offset >= 0 && e.offset + e.size <= fileLength;
}

void inspect(const Directory& dir, const FindingSink& found)
{
    const bool sound = headerFindings(dir, found);
    const NameIndex names(dir, [&dir](std::size_t k) { return !dir.entries[k].name.empty(); });
    for (std::size_t k = 0; k < dir.entries.size(); ++k)
        entryFindings(dir, k, sound, names, found);
    // Trailing bytes are judged from dir.end, which is meaningful only when no negative size has
    // moved it.
    if (sound && dir.lengthKnown && dir.firstNegative == 0 && dir.end < dir.fileLength)
        found({false, 0, "trailing-bytes",
               std::to_string(dir.fileLength - dir.end) + " bytes after the end position " +
                   std::to_string(dir.end + 1)});
}

std::vector<Finding> inspect(const Directory& dir)
{
    std::vector<Finding> out;
    inspect(dir, [&out](const Finding& f) { out.push_back(f); });
    return out;
}

namespace {

// Upper-casing the bytes folds exactly as foldCase folds their characters.
bool nameBefore(const Directory& dir, std::uint32_t a, std::uint32_t b)
{
    const int c = compareUpper(dir.entries[a].name, dir.entries[b].name);
    // Ties on the name fall back to the row, so in each run of equal names the lowest row sorts
    // first.
    return c < 0 || (c == 0 && a < b);
}

}  // namespace

NameIndex::NameIndex(const Directory& dir, const std::function<bool(std::size_t)>& take)
{
    std::vector<std::uint32_t> rows;
    for (std::size_t k = 0; k < dir.entries.size(); ++k)
        if (take(k))
            rows.push_back(static_cast<std::uint32_t>(k));
    std::sort(rows.begin(), rows.end(), [&dir](std::uint32_t a, std::uint32_t b) { return nameBefore(dir, a, b); });
    // Equal names sit together, the lowest row first: one pass answers every
    // row, where a search per row compared names again for each.
    first_.resize(dir.entries.size());
    for (std::size_t k = 0; k < first_.size(); ++k)
        first_[k] = static_cast<std::uint32_t>(k);
    // Each row inherits the first row of its run: rows "A", "b", "a" sort as 0, 2, 1 and row 2
    // gets 0. Rows not taken keep their own index.
    for (std::size_t i = 1; i < rows.size(); ++i)
        if (compareUpper(dir.entries[rows[i - 1]].name, dir.entries[rows[i]].name) == 0)
            first_[rows[i]] = first_[rows[i - 1]];
}

std::size_t NameIndex::firstOf(std::size_t k) const { return first_[k]; }

}  // namespace morvex::grp

/*
 * Lists and reads ZIP archives and writes new ones. readDirectory finds the end record in the
 * file's tail, reads every central row through a forward buffer, refuses bad or repeated names,
 * shared or overlapping data and likely zip bombs, and orders the entries by where their bytes
 * lie. Stored entries are read straight from the file with their CRC-32 checked. Deflated ones go
 * through libarchive, which is fed the whole file followed by a made-up directory of just the
 * wanted rows. write hands entries to libarchive's deflating ZIP writer, whose output is gathered
 * into large writes of a save.
 */
#include "engine/zip.h"

#include "platform/charset.h"
#include "platform/errors.h"
#include "platform/save.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <limits>
#include <locale.h>
#include <new>
#include <optional>
#include <utility>

namespace morvex::archive::zip {

// Filled by readDirectory and used by read and readEach: records share their indices with the
// listing's entries once Rows::sort has run, and byName lists entry indices sorted by name, then
// by index, for a binary search.
class Directory {
public:
    // Per entry: its central row, for libarchive, and the CRC-32 the row
    // declares for the entry's bytes.
    struct Record {
        // Offset of the entry's central row in the file; tailOf copies `length` bytes from here.
        std::uint64_t central = 0;
        std::uint32_t length = 0;
        std::uint32_t crc = 0;
    };
    std::vector<Record> records;
    // The entries' numbers in the order of their names, to find an entry
    // copied out of the listing.
    std::vector<std::uint32_t> byName;
};

namespace {

// Least size of a Window refill, and the size of each block Feed hands libarchive.
constexpr std::size_t kWindow = 64 * 1024;
// Largest piece readStored hands a sink at once, and the size at which Out stops gathering and
// writes.
constexpr std::size_t kPiece = 1 << 20;
// libarchive looks for the end record in this much of the file's tail; the
// directory is looked for the same way, so both readers see one archive.
constexpr std::size_t kEndSearch = 16 * 1024;
// Sizes of the fixed parts of the end record, a central row and a local header; names, extras and
// comments follow the last two.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kRowSize = 46;
constexpr std::size_t kLocalSize = 30;
// General-purpose flag bits of a row: bit 0, 6 or 13 makes storageOf call the entry Other, and bit
// 11 marks a UTF-8 name.
constexpr std::uint16_t kFlagEncrypted = 1 << 0;
constexpr std::uint16_t kFlagStrongEncryption = 1 << 6;
constexpr std::uint16_t kFlagUtf8 = 1 << 11;
constexpr std::uint16_t kFlagMaskedDirectory = 1 << 13;

// Little-endian readers over bytes the caller has already bounded; le64 joins two 32-bit halves.
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t le64(const unsigned char* p) { return le32(p) | static_cast<std::uint64_t>(le32(p + 4)) << 32; }

// ZIP signatures are 'PK' and two bytes: 1,2 a central row, 3,4 a local header, 5,6 the end
// record, and 6,6 and 6,7 the ZIP64 end record and its locator, as the callers use them.
bool signatureAt(const unsigned char* p, unsigned char a, unsigned char b)
{
    return p[0] == 'P' && p[1] == 'K' && p[2] == a && p[3] == b;
}

// Little-endian writers that append to a string; tailOf builds its end records with them.
void put16(std::string& out, std::uint16_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}
void put32(std::string& out, std::uint32_t v)
{
    put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}
void put64(std::string& out, std::uint64_t v)
{
    put32(out, static_cast<std::uint32_t>(v & 0xFFFFFFFF));
    put32(out, static_cast<std::uint32_t>(v >> 32));
}

// The characters of code page 437 from 0x80 on; below it is ASCII.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Bytes below 0x80 pass as they are; every other byte goes through the table and is appended as
// UTF-8, so the result is never shorter than the input.
std::string cp437ToUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80)
            out += c;
        else
            appendUtf8(out, kCp437High[b - 0x80]);
    }
    return out;
}

// Rows are numbered from 1 for the user: row 0 named a.txt reads "entry 1 (a.txt)".
std::string label(std::size_t row, const std::string& name)
{
    // A zero byte would end the message where a caller reads it as C text.
    std::string shown;
    for (const char c : name)
        shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    return "entry " + std::to_string(row + 1) + " (" + shown + ")";
}

// libarchive's message as a clause of ours: printable ASCII, no full stop.
std::string libraryClause(struct archive* a)
{
    // archive_error_string may give null, in which case a fixed clause is used. Every byte outside
    // printable ASCII becomes '?', and trailing dots and spaces are dropped so the clause can sit
    // inside a sentence.
    const char* text = archive_error_string(a);
    std::string out;
    for (const char* p = text ? text : "libarchive gave no reason"; *p; ++p)
        out += *p >= 0x20 && *p < 0x7F ? *p : '?';
    while (!out.empty() && (out.back() == '.' || out.back() == ' '))
        out.pop_back();
    return out;
}

// A DOS date and time (the high and low halves), as the local time they
// were written in.
std::int64_t dosTime(std::uint32_t stamp)
{
    // DOS packing: year from 1980 in bits 25-31, month in 21-24, day in 16-20, hour in 11-15,
    // minute in 5-10 and halved seconds in 0-4. For example, a low field of 3 gives 6 seconds.
    std::tm t{};
    t.tm_year = static_cast<int>((stamp >> 25) & 0x7F) + 80;
    t.tm_mon = static_cast<int>((stamp >> 21) & 0x0F) - 1;
    t.tm_mday = static_cast<int>((stamp >> 16) & 0x1F);
    t.tm_hour = static_cast<int>((stamp >> 11) & 0x1F);
    t.tm_min = static_cast<int>((stamp >> 5) & 0x3F);
    t.tm_sec = static_cast<int>((stamp & 0x1F) * 2);
    // mktime decides daylight saving itself, and returns seconds since the epoch in this machine's
    // zone, or -1 when it cannot represent the time.
    t.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&t));
}

// Reads the file forward through a buffer, so that a directory of many
// small rows, and the local headers after one another, cost few reads.
class Window {
public:
    explicit Window(const ByteSource& source) : source_(source), length_(source.length()) {}

    // `n` bytes at `offset`; nothing when the file ends before them.
    const unsigned char* at(std::uint64_t offset, std::size_t n)
    {
        // Refused without overflow: an offset past the end, or an n larger than what remains after
        // the offset. An n equal to the remaining bytes is allowed.
        if (offset > length_ || n > length_ - offset)
            return nullptr;
        // The buffer is used only when [offset, offset+n) lies inside what it holds; otherwise it
        // is refilled from the offset, so a caller moving forward reads each region once.
        if (offset < start_ || offset - start_ > held_ || n > held_ - (offset - start_)) {
            // A refill holds at least n and at least kWindow bytes, cut at the end of the file:
            // offset 100 and n 46 in a file of 1000 bytes hold 900 bytes. The buffer only grows.
            held_ = static_cast<std::size_t>(std::min<std::uint64_t>(std::max(n, kWindow), length_ - offset));
            if (buf_.size() < held_)
                buf_.resize(held_);
            source_.readAt(offset, {buf_.data(), held_});
            start_ = offset;
        }
        // The pointer stays good until the next call, which may refill the buffer under it.
        return buf_.data() + (offset - start_);
    }

private:
    const ByteSource& source_;
    std::uint64_t length_;
    std::vector<unsigned char> buf_;
    std::uint64_t start_ = 0;
    std::size_t held_ = 0;
};

// Where the central directory lies, from the end records.
struct Span {
    // The directory's offset, its size and its row count, each widened to 64 bits whether it was
    // read from the plain end record or the ZIP64 one.
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t count = 0;
};

[[noreturn]] void severalDisks() { throw Error("the archive spans several disks, which this program does not read"); }

Span readZip64End(Window& w, const unsigned char* locator)
{
    // Locator: the disk holding the ZIP64 end record must be 0, and the total number of disks must
    // be 1.
    if (le32(locator + 4) != 0 || le32(locator + 16) != 1)
        severalDisks();
    const std::uint64_t at = le64(locator + 8);
    // The ZIP64 end record's 56 fixed bytes are read at the offset the locator gives at its byte
    // 8.
    const unsigned char* p = w.at(at, 56);
    if (!p || !signatureAt(p, 6, 6))
        throw Error("the archive's ZIP64 end record is not where its locator says");
    // This disk and the directory's disk must both be 0, and the rows on this disk must equal all
    // rows.
    if (le32(p + 16) != 0 || le32(p + 20) != 0 || le64(p + 24) != le64(p + 32))
        severalDisks();
    // Directory offset at byte 48, size at 40, total rows at 32.
    const Span s{le64(p + 48), le64(p + 40), le64(p + 32)};
    // The directory must end exactly where the ZIP64 end record starts; the first test keeps at -
    // s.offset from wrapping.
    if (s.offset > at || s.size != at - s.offset)
        throw Error("the archive's directory does not end where its ZIP64 end record begins");
    return s;
}

Span findDirectory(Window& w, std::uint64_t length)
{
    if (length < kEndSize)
        throw Error("the archive is cut short: a ZIP end record needs 22 bytes");
    // The search covers the whole file when the file is shorter than kEndSearch.
    const std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(length, kEndSearch));
    const std::uint64_t from = length - tail;
    const unsigned char* h = w.at(from, tail);
    // i starts one past the last place a 22-byte record fits and is decremented first, so the
    // position nearest the end is tried first and wins. A 100-byte file tries i from 78 down to 0.
    std::size_t i = tail - kEndSize + 1;
    do {
        --i;
        if (signatureAt(h + i, 5, 6))
            break;
        if (i == 0)
            throw Error("the archive has no ZIP end record in its last 16 KiB; it may be cut short");
    } while (true);
    const unsigned char* end = h + i;
    // The disk numbers at bytes 4 and 6 must be 0, and the rows on this disk (byte 8) must equal
    // all rows (byte 10).
    if (le16(end + 4) != 0 || le16(end + 6) != 0 || le16(end + 8) != le16(end + 10))
        severalDisks();
    // A ZIP64 locator is 20 bytes and sits right before the end record; when one is there, its
    // record gives the values instead of the plain one.
    if (i >= 20 && signatureAt(end - 20, 6, 7))
        return readZip64End(w, end - 20);
    // Plain record: directory offset at byte 16, size at 12, row count at 10.
    const Span s{le32(end + 16), le32(end + 12), le16(end + 10)};
    // endAt is the end record's offset in the file; the directory must fill exactly the bytes from
    // its offset up to it.
    const std::uint64_t endAt = from + i;
    if (s.offset > endAt || s.size != endAt - s.offset)
        throw Error("the archive's directory does not end where its end record begins");
    return s;
}

// A row of the central directory as read.
struct Row {
    std::uint64_t central = 0;
    // The whole row: the fixed part plus its name, extra and comment.
    std::uint32_t length = 0;
    std::uint8_t system = 0;  // the "made by" system
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t stamp = 0;
    std::uint32_t crc = 0;
    // Both sizes are 64-bit so readExtra can put ZIP64 values in; a value of 0xFFFFFFFF read from
    // the row means the real value is in the ZIP64 field.
    std::uint64_t storedSize = 0;
    std::uint64_t size = 0;
    std::uint64_t local = 0;
    // Set only by an extended timestamp field that carries a modification time.
    std::optional<std::uint32_t> unixTime;
    std::string rawName;
};

// The extra fields that matter here: ZIP64 sizes and offset, and the Unix
// time ("UT"), whose central form holds the modification time only.
void readExtra(Row& r, const unsigned char* p, std::size_t n, std::size_t index)
{
    // The loop stops when fewer than 4 bytes are left for a field's id and size, and leftover
    // bytes under 4 pass without error. at never passes n, because each field's size is checked
    // against what remains.
    for (std::size_t at = 0; n - at >= 4;) {
        const std::uint16_t id = le16(p + at);
        const std::size_t size = le16(p + at + 2);
        at += 4;
        if (size > n - at)
            throw Error(label(index, cp437ToUtf8(r.rawName)) + " has an extra field cut short");
        const unsigned char* f = p + at;
        // The ZIP64 field holds, in this order and 8 bytes each, only those of size, stored size
        // and local offset whose row value is 0xFFFFFFFF; k walks them. With only the local offset
        // marked, its value is the field's first 8 bytes.
        if (id == 0x0001) {
            std::size_t k = 0;
            auto wide = [&](std::uint64_t& v) {
                if (v != 0xFFFFFFFF)
                    return;
                if (size - k < 8)
                    throw Error(label(index, cp437ToUtf8(r.rawName)) + " has a ZIP64 field cut short");
                v = le64(f + k);
                k += 8;
            };
            wide(r.size);
            wide(r.storedSize);
            wide(r.local);
        } else if (id == 0x5455 && size >= 5 && (f[0] & 1)) {
            r.unixTime = le32(f + 1);
        }
        at += size;
    }
}

Row readRow(Window& w, std::uint64_t at, std::uint64_t end, std::size_t index)
{
    // The fixed part is read only when the directory has 46 bytes left from at, so a row never
    // reaches past the directory into the end record.
    const unsigned char* p = end - at >= kRowSize ? w.at(at, kRowSize) : nullptr;
    if (!p)
        throw Error("the archive's directory is cut short at row " + std::to_string(index + 1));
    if (!signatureAt(p, 1, 2))
        throw Error("the archive's directory has no row signature at row " + std::to_string(index + 1));
    Row r;
    r.central = at;
    // Byte 5 is the high byte of "version made by": the system the archive was made on.
    r.system = p[5];
    r.flags = le16(p + 8);
    r.method = le16(p + 10);
    r.stamp = le32(p + 12);
    r.crc = le32(p + 16);
    r.storedSize = le32(p + 20);
    r.size = le32(p + 24);
    // Name, extra and comment lengths sit at bytes 28, 30 and 32, and the local header's offset at
    // 42.
    const std::size_t nameLength = le16(p + 28);
    const std::size_t extraLength = le16(p + 30);
    const std::size_t commentLength = le16(p + 32);
    r.local = le32(p + 42);
    // Summed in 64 bits; the largest possible row, 46 + 3 × 65535 bytes, still fits the 32-bit
    // length kept in Record.
    const std::uint64_t length = kRowSize + nameLength + extraLength + commentLength;
    if (length > end - at)
        throw Error("the archive's directory is cut short at row " + std::to_string(index + 1));
    r.length = static_cast<std::uint32_t>(length);
    // The name and the extra are fetched in one window read; the comment is only counted in
    // length.
    const unsigned char* q = w.at(at + kRowSize, nameLength + extraLength);
    r.rawName.assign(reinterpret_cast<const char*>(q), nameLength);
    readExtra(r, q + nameLength, extraLength, index);
    return r;
}

// A name not flagged UTF-8 is in code page 437, as DOS and Windows tools
// wrote it; but zip on Unix and macOS writes the system's own names, UTF-8
// today, without the flag, and unzip reads them so.
std::string rowName(const Row& r, std::size_t index)
{
    // "Made by" system numbers for Unix and macOS.
    constexpr std::uint8_t kUnix = 3;
    constexpr std::uint8_t kMacOs = 19;
    if (!(r.flags & kFlagUtf8))
        return (r.system == kUnix || r.system == kMacOs) && isUtf8(r.rawName) ? r.rawName : cp437ToUtf8(r.rawName);
    // A name flagged UTF-8 must really be valid UTF-8, or the entry is refused.
    if (!isUtf8(r.rawName))
        throw Error(label(index, nameText(r.rawName)) + " has a name flagged UTF-8 that is not");
    return r.rawName;
}

Storage storageOf(const Row& r)
{
    // Any encryption or masked-directory bit makes the entry Other, whatever its method;
    // refuseUnread refuses such an entry only when it is read.
    if (r.flags & (kFlagEncrypted | kFlagStrongEncryption | kFlagMaskedDirectory))
        return Storage::Other;
    // Method 0 is stored and 8 is deflate; every other method is Other.
    if (r.method == 0)
        return Storage::Plain;
    if (r.method == 8)
        return Storage::Deflated;
    return Storage::Other;
}

void checkSizes(const Entry& e, std::size_t index)
{
    // A stored entry's two sizes must agree, and then none of the inflation limits apply.
    if (e.storage == Storage::Plain && e.size != e.storedSize)
        throw Error(label(index, e.name) + " is stored as it is, yet declares " + std::to_string(e.size) +
                    " bytes in " + std::to_string(e.storedSize));
    if (e.storage == Storage::Plain)
        return;
    if (e.size > kMaxInflated)
        throw Error(label(index, e.name) + " would inflate to " + std::to_string(e.size) +
                    " bytes, past 1 GiB: a zip bomb");
    // The ratio test applies only past kRatioFrom; its first clause keeps kMaxRatio * storedSize
    // from overflowing before the second clause is checked.
    if (e.size > kRatioFrom && e.storedSize <= e.size / kMaxRatio && e.size > kMaxRatio * e.storedSize)
        throw Error(label(index, e.name) + " would inflate " + std::to_string(e.storedSize) + " bytes to " +
                    std::to_string(e.size) + ", over 1000 times: a zip bomb");
}

// A row of the directory while it is read, in the order of the local
// headers once sorted: where it lies, and its entry unless a folder.
struct Placed {
    // Marks a row that has no entry; readDirectory refuses counts that reach it, so no real entry
    // index equals it.
    static constexpr std::uint32_t kFolder = std::numeric_limits<std::uint32_t>::max();
    std::uint64_t local = 0;
    std::uint64_t central = 0;
    std::uint32_t row = 0;  // in the directory, from 0
    std::uint32_t entry = kFolder;
};

// The rows of the directory judged, with what the listing keeps of them.
class Rows {
public:
    Rows(Window& w, const Span& span, std::vector<Entry>& entries, Directory& dir)
        : w_(w), span_(span), entries_(entries), dir_(dir)
    {
    }

    void read();
    // Entries (and records) in the order of the local headers; rows sharing
    // a local header refused.
    void sort();
    void refuseRepeatedNames();
    // Where each entry's bytes lie, from its local header; rows that lie
    // over one another or run into the directory are refused.
    void place();

private:
    // "entry N (NAME)" of a row; a folder's name is read again, as only a
    // message needs it.
    std::string labelOf(const Placed& p)
    {
        if (p.entry != Placed::kFolder)
            return label(p.row, entries_[p.entry].name);
        return label(p.row, rowName(readRow(w_, p.central, span_.offset + span_.size, p.row), p.row));
    }
    std::string labelOfEntry(std::uint32_t entry)
    {
        // A linear search of placed_ for the row holding this entry; it is used only to word an
        // error.
        const auto it =
            std::find_if(placed_.begin(), placed_.end(), [entry](const Placed& p) { return p.entry == entry; });
        return labelOf(*it);
    }

    Window& w_;
    const Span& span_;
    std::vector<Entry>& entries_;
    Directory& dir_;
    std::vector<Placed> placed_;
};

void Rows::read()
{
    // readDirectory has capped span_.count to what the directory's size can hold, so these
    // reservations stay bounded by the file.
    const auto count = static_cast<std::size_t>(span_.count);
    placed_.reserve(count);
    entries_.reserve(count);
    dir_.records.reserve(count);
    std::uint64_t at = span_.offset;
    const std::uint64_t end = span_.offset + span_.size;
    for (std::size_t k = 0; k < count; ++k) {
        Row r = readRow(w_, at, end, k);
        // Rows lie back to back: the next one begins right after this one's name, extra and
        // comment.
        at += r.length;
        std::string name = rowName(r, k);
        // A name ending in '/' is a folder. Its slash is left out of the check, because nameFault
        // refuses an empty last part: "a/" passes as the folder a, while "a//" is refused.
        const bool folder = !name.empty() && name.back() == '/';
        const std::string_view path(name.data(), folder ? name.size() - 1 : name.size());
        if (const std::string why = nameFault(std::string(path)); !why.empty())
            throw Error(label(k, name) + ": " + why);
        // Folders keep a place, so place() still checks their local headers and overlaps, but they
        // get no entry or record.
        Placed p{r.local, r.central, static_cast<std::uint32_t>(k), Placed::kFolder};
        if (!folder) {
            Entry e;
            e.size = r.size;
            e.storedSize = r.storedSize;
            e.storage = storageOf(r);
            // A UT time is used before the DOS stamp, which is local time with no zone.
            e.time = r.unixTime ? static_cast<std::int64_t>(*r.unixTime) : dosTime(r.stamp);
            e.name = std::move(name);
            e.rawName = std::move(r.rawName);
            checkSizes(e, k);
            p.entry = static_cast<std::uint32_t>(entries_.size());
            entries_.push_back(std::move(e));
            // A record is pushed with each entry, so records and entries share their indices from
            // here on.
            dir_.records.push_back({r.central, r.length, r.crc});
        }
        placed_.push_back(p);
    }
    // The rows must use up the directory exactly; bytes left over mean the count declares fewer
    // rows than the directory holds.
    if (at != end)
        throw Error("the archive's directory holds more than its " + std::to_string(span_.count) + " rows");
}

void Rows::sort()
{
    // Sorted by local header offset, with ties broken by row number, so equal offsets end up side
    // by side in a fixed order.
    std::sort(placed_.begin(), placed_.end(), [](const Placed& a, const Placed& b) {
        return a.local < b.local || (a.local == b.local && a.row < b.row);
    });
    // After the sort, rows sharing a local header are neighbours; the later row in the directory
    // is named first.
    for (std::size_t k = 1; k < placed_.size(); ++k)
        if (placed_[k - 1].local == placed_[k].local)
            throw Error(labelOf(placed_[k]) + " shares its bytes with " + labelOf(placed_[k - 1]));
    // The entries are moved to their places in turn; a directory written in
    // the order of its local headers, as most are, moves none.
    std::vector<std::uint32_t> to(entries_.size());
    // to[old] = new: entries are numbered in local-header order, skipping folders, and each Placed
    // takes its new number.
    std::uint32_t next = 0;
    for (Placed& p : placed_)
        if (p.entry != Placed::kFolder) {
            to[p.entry] = next;
            p.entry = next++;
        }
    // Each swap puts one entry in its final place, so the pass is linear. Rows A at local 500 and
    // B at local 100 give to = {1, 0}; at k 0, A and B swap and to becomes {0, 1}. Records move
    // with their entries.
    for (std::uint32_t k = 0; k < to.size(); ++k)
        while (to[k] != k) {
            const std::uint32_t j = to[k];
            std::swap(entries_[k], entries_[j]);
            std::swap(dir_.records[k], dir_.records[j]);
            std::swap(to[k], to[j]);
        }
}

void Rows::refuseRepeatedNames()
{
    // Runs after sort, so the indices stored in byName are final.
    std::vector<std::uint32_t>& order = dir_.byName;
    order.resize(entries_.size());
    for (std::uint32_t k = 0; k < order.size(); ++k)
        order[k] = k;
    // Ties are broken by index, so within a run of equal names the lowest index, the first in
    // local-header order, comes first.
    std::sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) {
        const int c = entries_[a].name.compare(entries_[b].name);
        return c < 0 || (c == 0 && a < b);
    });
    // Of every name held more than once, the first holds it; the repeat
    // said is the first in the archive's order.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> repeat;  // the repeat, the first
    // first is the start of the current run of equal names. Names a, b, a, b, a at indices 0 to 4
    // give the runs {0, 2, 4} and {1, 3}; repeats 2, 4 and 3 are seen, and 2 is kept and named
    // against 0.
    for (std::size_t k = 1, first = 0; k < order.size(); ++k) {
        if (entries_[order[k]].name != entries_[order[first]].name) {
            first = k;
            continue;
        }
        if (!repeat || order[k] < repeat->first)
            repeat.emplace(order[k], order[first]);
    }
    if (repeat)
        throw Error(labelOfEntry(repeat->first) + " repeats the name of " + labelOfEntry(repeat->second));
}

void Rows::place()
{
    // placed_ is in local-header order here, so each row needs checking only against the next
    // row's local header.
    for (std::size_t k = 0; k < placed_.size(); ++k) {
        const Placed& r = placed_[k];
        const unsigned char* p = w_.at(r.local, kLocalSize);
        if (!p || !signatureAt(p, 3, 4))
            throw Error(labelOf(r) + " has no local header where the directory says");
        // Data begins after the local header's 30 bytes and its own name and extra lengths (bytes
        // 26 and 28), which may differ from the central row's.
        const std::uint64_t data = r.local + kLocalSize + le16(p + 26) + le16(p + 28);
        const std::uint64_t stored = r.entry == Placed::kFolder ? 0 : entries_[r.entry].storedSize;
        // Data plus stored size must end at or before the directory's start; the test is written
        // as subtractions so that no sum can wrap.
        if (data > span_.offset || stored > span_.offset - data)
            throw Error(labelOf(r) + " runs into the directory");
        // The next row's local header must not begin before this data ends, though it may begin
        // exactly there. Folders count as 0 bytes.
        if (k + 1 < placed_.size() && data + stored > placed_[k + 1].local)
            throw Error(labelOf(r) + " lies over " + labelOf(placed_[k + 1]));
        if (r.entry != Placed::kFolder)
            entries_[r.entry].offset = data;
    }
}

// Switches this thread to a UTF-8 locale while libarchive works, so that
// it takes names as the UTF-8 they are, whatever the program's locale.
class Utf8Locale {
public:
    Utf8Locale()
    {
        // The locale is made once per process and kept; uselocale changes only the calling thread.
        // If C.UTF-8 cannot be made, the thread keeps its locale.
        static const locale_t utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (utf8)
            was_ = uselocale(utf8);
    }
    ~Utf8Locale()
    {
        // Restores the thread's previous locale, as uselocale returned it.
        if (was_)
            uselocale(was_);
    }
    Utf8Locale(const Utf8Locale&) = delete;
    Utf8Locale& operator=(const Utf8Locale&) = delete;

private:
    locale_t was_ = static_cast<locale_t>(nullptr);
};

// The bytes libarchive reads: the source, and after it `tail` as if the
// file went on. A failure inside a callback is kept, libarchive is told it
// failed, and the failure is thrown again once libarchive returns.
class Feed {
public:
    // length_ covers the source and the tail: the whole stream libarchive sees.
    Feed(const ByteSource& source, std::string tail)
        : source_(source), tail_(std::move(tail)), sourceLength_(source.length()), length_(sourceLength_ + tail_.size())
    {
    }

    static la_ssize_t read(struct archive*, void* self, const void** buffer)
    {
        Feed& f = *static_cast<Feed*>(self);
        try {
            *buffer = f.block_.data();
            // Each call hands libarchive the next block of up to kWindow bytes in block_, which
            // stays valid until the next call; 0 means the end of the stream.
            return static_cast<la_ssize_t>(f.fill());
        } catch (...) {
            // An exception must not cross libarchive's C frames, so it is kept here for
            // Reader::failed to throw.
            f.failure_ = std::current_exception();
            return ARCHIVE_FATAL;
        }
    }
    // Never past the end: what is skipped is what is there to skip.
    static la_int64_t skip(struct archive*, void* self, la_int64_t request)
    {
        Feed& f = *static_cast<Feed*>(self);
        // Clamped so at_ never passes length_; a return below the request tells libarchive how far
        // it got.
        if (request <= 0 || f.at_ >= f.length_)
            return 0;
        const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(request), f.length_ - f.at_);
        f.at_ += n;
        return static_cast<la_int64_t>(n);
    }
    // As lseek: past the end is allowed (reads there give nothing), before
    // the start is not.
    static la_int64_t seek(struct archive*, void* self, la_int64_t offset, int whence)
    {
        Feed& f = *static_cast<Feed*>(self);
        const std::int64_t base = whence == SEEK_SET   ? 0
                                  : whence == SEEK_CUR ? static_cast<std::int64_t>(f.at_)
                                                       : static_cast<std::int64_t>(f.length_);
        // Refused: an unknown whence, a target before 0, or a sum past INT64_MAX. -(offset + 1) >=
        // base means base + offset < 0, written so that INT64_MIN is never negated: with base 10,
        // offset -11 is refused and offset -10 lands at 0.
        if ((whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) || (offset < 0 && -(offset + 1) >= base) ||
            (offset > 0 && offset > INT64_MAX - base))
            return ARCHIVE_FATAL;
        f.at_ = static_cast<std::uint64_t>(base + offset);
        return static_cast<la_int64_t>(f.at_);
    }

    void rethrow()
    {
        if (failure_) {
            // Cleared before the throw, so each failure is thrown only once.
            const std::exception_ptr e = failure_;
            failure_ = nullptr;
            std::rethrow_exception(e);
        }
    }

private:
    std::size_t fill()
    {
        if (at_ >= length_)
            return 0;
        // Each block is kWindow bytes, or whatever is left of the stream.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, length_ - at_));
        std::size_t done = 0;
        // A block may straddle the join. With a source of 100 bytes, at_ at 90 and a tail of 50, n
        // is 60: 10 bytes come from the source, then 50 from the tail starting at its byte 0.
        if (at_ < sourceLength_) {
            done = static_cast<std::size_t>(std::min<std::uint64_t>(n, sourceLength_ - at_));
            source_.readAt(at_, {block_.data(), done});
        }
        if (done < n) {
            const std::uint64_t inTail = at_ + done - sourceLength_;
            std::memcpy(block_.data() + done, tail_.data() + inTail, n - done);
        }
        at_ += n;
        return n;
    }

    const ByteSource& source_;
    std::string tail_;
    std::uint64_t sourceLength_;
    std::uint64_t length_;
    std::uint64_t at_ = 0;
    std::vector<unsigned char> block_ = std::vector<unsigned char>(kWindow);
    std::exception_ptr failure_;
};

// libarchive's seekable ZIP reader over a feed.
class Reader {
public:
    Reader(const ByteSource& source, std::string tail) : feed_(source, std::move(tail))
    {
        a_ = archive_read_new();
        if (!a_)
            throw std::bad_alloc();
        // The seekable reader starts from the stream's end record, which is the tail's, so only
        // the rows placed in the tail are listed.
        archive_read_support_format_zip_seekable(a_);
        archive_read_set_read_callback(a_, &Feed::read);
        archive_read_set_skip_callback(a_, &Feed::skip);
        archive_read_set_seek_callback(a_, &Feed::seek);
        // The callbacks hold feed_'s address, which is why copying a Reader is deleted.
        archive_read_set_callback_data(a_, &feed_);
        // open1 reads the directory, so problems with the made-up tail show up here.
        if (archive_read_open1(a_) != ARCHIVE_OK)
            failed("the archive's ZIP directory cannot be read: ");
    }
    ~Reader() { archive_read_free(a_); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Moves to the next row; false after the last. The row's name as
    // libarchive gives it is not used, so a warning about it is no fault.
    bool next(std::size_t index, const std::string& name)
    {
        struct archive_entry* header = nullptr;
        const int r = archive_read_next_header(a_, &header);
        // Anything below ARCHIVE_WARN is a failure; a warning is let through.
        if (r == ARCHIVE_EOF)
            return false;
        if (r < ARCHIVE_WARN)
            failed(label(index, name) + " cannot be read: ");
        return true;
    }

    // The row's bytes to `sink`, no more than the entry declares.
    void pump(const Entry& e, std::size_t index, const Sink& sink)
    {
        std::uint64_t got = 0;
        for (;;) {
            const void* data = nullptr;
            std::size_t n = 0;
            la_int64_t at = 0;
            const int r = archive_read_data_block(a_, &data, &n, &at);
            if (r == ARCHIVE_EOF)
                break;
            if (r != ARCHIVE_OK)
                failed(label(index, e.name) + " is damaged: ");
            // libarchive gives each block's offset within the entry; each block must start where
            // the last one ended, so gaps and repeats are refused.
            if (at < 0 || static_cast<std::uint64_t>(at) != got)
                throw Error(label(index, e.name) + " is damaged: its bytes come out of order");
            // got never exceeds e.size, so e.size - got cannot wrap, and a block that would pass
            // the declared size is refused before any of it reaches the sink.
            if (n > e.size - got)
                throw Error(label(index, e.name) + " inflates past its declared size, " + std::to_string(e.size) +
                            " bytes");
            if (n > 0)
                sink(static_cast<const char*>(data), n);
            got += n;
        }
        // Fewer bytes than declared are refused too, after the sink has already received what
        // came.
        if (got != e.size)
            throw Error(label(index, e.name) + " inflates to " + std::to_string(got) + " bytes, not its declared " +
                        std::to_string(e.size));
    }

private:
    [[noreturn]] void failed(const std::string& prefix)
    {
        // A failure caught in a Feed callback is thrown first; libarchive's own message is used
        // only when there is none.
        feed_.rethrow();
        throw Error(prefix + libraryClause(a_));
    }

    Feed feed_;
    struct archive* a_ = nullptr;
};

void refuseUnread(const Entry& e)
{
    if (e.storage == Storage::Other)
        throw Error("the entry " + e.name + " is stored in a way this program does not read");
}

// A directory of the given entries' rows alone, with its end record, to
// follow the whole file: libarchive then reads those entries and no other,
// and builds no more of a directory than they need.
std::string tailOf(const ByteSource& source, const Directory& dir, const std::vector<std::uint32_t>& entries)
{
    // size is the length of the made-up directory: the sum of the chosen rows' lengths.
    std::uint64_t size = 0;
    for (const std::uint32_t k : entries)
        size += dir.records[k].length;
    std::string tail(static_cast<std::size_t>(size), '\0');
    // Rows that lie one after the other in the file are read at once.
    std::size_t filled = 0;
    // Chosen rows that sit next to each other in the file share one read: rows at 1000 (60 bytes)
    // and 1060 (50 bytes) are read as 110 bytes from 1000. Rows are copied in the order of
    // entries.
    for (std::size_t k = 0; k < entries.size();) {
        const std::uint64_t from = dir.records[entries[k]].central;
        std::uint64_t to = from;
        for (; k < entries.size() && dir.records[entries[k]].central == to; ++k)
            to += dir.records[entries[k]].length;
        const auto n = static_cast<std::size_t>(to - from);
        source.readAt(from, {reinterpret_cast<unsigned char*>(tail.data() + filled), n});
        filled += n;
    }
    // The tail follows the whole file in the feed, so its directory starts at the source's length.
    const std::uint64_t at = source.length();
    const std::uint64_t count = entries.size();
    // ZIP64 records are needed once the offset, size or count reaches its plain field's marker
    // value, since that marker itself means the value is in ZIP64.
    const bool wide = at >= 0xFFFFFFFF || size >= 0xFFFFFFFF || count >= 0xFFFF;
    if (wide) {
        tail += "PK\x06\x06";
        // 44 is the ZIP64 end record's size after this field (56 - 12). Then come 45 as the
        // versions, disk numbers 0, the two counts, the size and the offset.
        put64(tail, 44);
        put16(tail, 45);
        put16(tail, 45);
        put32(tail, 0);
        put32(tail, 0);
        put64(tail, count);
        put64(tail, count);
        put64(tail, size);
        put64(tail, at);
        // Locator: disk 0, the ZIP64 end record's offset (at + size, right after the rows), and 1
        // disk in all.
        tail += "PK\x06\x07";
        put32(tail, 0);
        put64(tail, at + size);
        put32(tail, 1);
    }
    // The plain end record, with marker values when wide; disk numbers are 0 and there is no
    // comment.
    tail += "PK\x05\x06";
    put16(tail, 0);
    put16(tail, 0);
    put16(tail, wide ? 0xFFFF : static_cast<std::uint16_t>(count));
    put16(tail, wide ? 0xFFFF : static_cast<std::uint16_t>(count));
    put32(tail, wide ? 0xFFFFFFFF : static_cast<std::uint32_t>(size));
    put32(tail, wide ? 0xFFFFFFFF : static_cast<std::uint32_t>(at));
    put16(tail, 0);
    return tail;
}

// A stored entry's bytes, read where they lie, and their CRC-32 checked
// against the directory's. Through the window, small entries that lie one
// after another cost one read for many.
void readStored(Window& w, const Entry& e, std::size_t index, std::uint32_t crc, const Sink& sink)
{
    // crc32(0, nullptr, 0) is zlib's starting value; the sum takes in each piece before that piece
    // goes to the sink.
    uLong sum = crc32(0, nullptr, 0);
    // The entry goes in pieces of at most kPiece bytes through the window, so memory stays
    // bounded: a 3 MiB entry makes three pieces.
    for (std::uint64_t at = 0; at < e.size;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, e.size - at));
        const unsigned char* p = w.at(e.offset + at, n);
        if (!p)
            throw Error(label(index, e.name) + " runs past the end of the file");
        sum = crc32(sum, p, static_cast<uInt>(n));
        sink(reinterpret_cast<const char*>(p), n);
        at += n;
    }
    // The CRC is checked only after every byte has gone to the sink, so a caller gets the data
    // before learning it is damaged.
    if (sum != crc) {
        char text[64];
        std::snprintf(text, sizeof text, "bad CRC-32 %08lx, where its directory says %08lx",
                      static_cast<unsigned long>(sum), static_cast<unsigned long>(crc));
        throw Error(label(index, e.name) + " is damaged: " + text);
    }
}

}  // namespace

Listing readDirectory(const ByteSource& source)
{
    Window w(source);
    const Span span = findDirectory(w, source.length());
    // Every row is at least 46 bytes, so a count above size / 46 cannot be true; this check also
    // bounds the reservations in Rows::read.
    if (span.count > span.size / kRowSize)
        throw Error("the archive declares " + std::to_string(span.count) + " entries; its directory holds room for " +
                    std::to_string(span.size / kRowSize));
    if (span.count >= Placed::kFolder)
        throw Error("the archive declares " + std::to_string(span.count) + " entries; this program reads at most " +
                    std::to_string(Placed::kFolder - 1));
    // The Directory is shared with the listing, so read and readEach can use it after this
    // returns.
    auto dir = std::make_shared<Directory>();
    Listing out;
    Rows rows(w, span, out.entries, *dir);
    // The order matters: sort renumbers entries, refuseRepeatedNames stores those final numbers in
    // byName, and place writes offsets by them.
    rows.read();
    rows.sort();
    rows.refuseRepeatedNames();
    rows.place();
    out.directory = std::move(dir);
    return out;
}

void read(const ByteSource& source, const Directory& dir, const std::vector<Entry>& entries, const Entry& e,
          const Sink& sink)
{
    std::size_t index = 0;
    // When e is an element of entries, its index is its position, found by address; a copy of an
    // entry is found by name through byName instead.
    if (!entries.empty() && &e >= entries.data() && &e < entries.data() + entries.size()) {
        index = static_cast<std::size_t>(&e - entries.data());
    } else {
        const auto it =
            std::lower_bound(dir.byName.begin(), dir.byName.end(), e.name,
                             [&entries](std::uint32_t k, const std::string& name) { return entries[k].name < name; });
        if (it == dir.byName.end() || entries[*it].name != e.name)
            throw Error("the entry " + e.name + " is not in the archive");
        index = *it;
    }
    const Entry& entry = entries[index];
    refuseUnread(entry);
    // A stored entry needs no libarchive: it is read in place and its CRC-32 is checked.
    if (entry.storage == Storage::Plain) {
        Window w(source);
        return readStored(w, entry, index, dir.records[index].crc, sink);
    }
    // Declared before the Reader, so the locale is restored only after libarchive has been freed.
    const Utf8Locale utf8;
    // libarchive gets the whole file plus a directory holding only this row.
    Reader r(source, tailOf(source, dir, {static_cast<std::uint32_t>(index)}));
    if (!r.next(index, entry.name))
        throw Error(label(index, entry.name) + " cannot be read: libarchive found no row for it");
    r.pump(entry, index, sink);
}

void readEach(const ByteSource& source, const Directory& dir, const std::vector<Entry>& entries,
              const std::function<Sink(std::size_t index)>& sinkFor)
{
    // One window serves every stored entry, so small neighbouring entries share reads.
    Window w(source);
    // libarchive reads the deflated entries, over a directory of theirs
    // alone, made when the first of them is wanted.
    std::vector<std::uint32_t> deflated;
    std::optional<Utf8Locale> utf8;
    std::optional<Reader> reader;
    std::size_t given = 0;    // the deflated rows the reader has passed
    std::size_t ordinal = 0;  // of the next deflated entry among them
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const Entry& e = entries[k];
        const bool inflated = e.storage == Storage::Deflated;
        // Every deflated entry gets an ordinal whether it is wanted or not: the reader's tail
        // holds all deflated rows, and skipped ones must be stepped past.
        const std::size_t nth = inflated ? ordinal++ : 0;
        // A null sink skips the entry, and its storage is then not checked.
        const Sink sink = sinkFor(k);
        if (!sink)
            continue;
        refuseUnread(e);
        if (!inflated) {
            readStored(w, e, k, dir.records[k].crc, sink);
            continue;
        }
        // The reader is built at the first wanted deflated entry, with a tail holding every
        // deflated row in entry order, so one reader serves all the rest.
        if (!reader) {
            for (std::size_t j = 0; j < entries.size(); ++j)
                if (entries[j].storage == Storage::Deflated)
                    deflated.push_back(static_cast<std::uint32_t>(j));
            // The locale is switched before the reader exists and, being declared first, is
            // restored after the reader is freed.
            utf8.emplace();
            reader.emplace(source, tailOf(source, dir, deflated));
        }
        // Steps the reader up to row nth. With deflated entries 1, 3 and 4 and only 4 wanted, nth
        // is 2, and next is called for given 0, 1 and 2 before the bytes are pumped.
        for (; given <= nth; ++given)
            if (!reader->next(deflated[given], entries[deflated[given]].name))
                throw Error("libarchive finds fewer rows in the archive's directory than its " +
                            std::to_string(deflated.size()));
        reader->pump(e, k, sink);
    }
}

std::string nameFault(const std::string& name)
{
    if (name.empty())
        return "an entry name cannot be empty";
    // 0xFFFF is the longest name a row's 16-bit length field can hold.
    if (name.size() > 0xFFFF)
        return "the name is over 65,535 bytes";
    if (name.find('\0') != std::string::npos)
        return "the name holds a zero byte";
    if (name.find('\\') != std::string::npos)
        return "the name holds a backslash, a folder separator to Windows";
    if (name.front() == '/')
        return "the name is an absolute path";
    // Splits the name at '/'. Letting at reach size lets a trailing slash make an empty last part,
    // so "a/" is refused, while "a/b" is checked as a and b.
    for (std::size_t at = 0; at <= name.size();) {
        std::size_t end = name.find('/', at);
        if (end == std::string::npos)
            end = name.size();
        const std::string_view part(name.data() + at, end - at);
        if (part.empty())
            return "the name has an empty part";
        if (part == "..")
            return "the name climbs out of its folder ('..')";
        if (part == ".")
            return "the name has a part '.'";
        at = end + 1;
    }
    return {};
}

namespace {

// libarchive's output gathered into large writes at the save's next offset.
class Out {
public:
    // Writes go to the save's descriptor at explicit offsets, counting from 0.
    explicit Out(SaveFile& save) : fd_(save.fd()), path_(save.target()) {}

    // libarchive's write callback: it reports all n bytes written, or keeps an exception and
    // returns ARCHIVE_FATAL for Writer::check to throw again.
    static la_ssize_t write(struct archive*, void* self, const void* data, std::size_t n)
    {
        Out& o = *static_cast<Out*>(self);
        try {
            o.put(static_cast<const char*>(data), n);
            return static_cast<la_ssize_t>(n);
        } catch (...) {
            o.failure_ = std::current_exception();
            return ARCHIVE_FATAL;
        }
    }
    void put(const char* p, std::size_t n)
    {
        // A chunk that would fill the buffer to kPiece or beyond flushes what is held and is then
        // written directly, which keeps the bytes in order; smaller chunks are appended. held_
        // therefore stays under kPiece, so the subtraction cannot wrap.
        if (n >= kPiece - held_.size()) {
            flush();
            writeAllAt(fd_, p, n, static_cast<std::int64_t>(written_), path_);
            written_ += n;
            return;
        }
        held_.insert(held_.end(), p, p + n);
    }
    void flush()
    {
        writeAllAt(fd_, held_.data(), held_.size(), static_cast<std::int64_t>(written_), path_);
        written_ += held_.size();
        held_.clear();
    }
    // The archive's length so far, including bytes not yet written.
    std::uint64_t at() const { return written_ + held_.size(); }
    void rethrow()
    {
        if (failure_)
            std::rethrow_exception(std::exchange(failure_, nullptr));
    }

private:
    int fd_;
    std::string path_;
    std::vector<char> held_;
    std::uint64_t written_ = 0;
    std::exception_ptr failure_;
};

class Writer {
public:
    explicit Writer(SaveFile& save) : out_(save)
    {
        a_ = archive_write_new();
        if (!a_)
            throw std::bad_alloc();
        // Deflate: what the ports expect inside a PK3, and what keeps a
        // mod's textures and sounds small to hand around.
        check(archive_write_set_format_zip(a_));
        check(archive_write_zip_set_compression_deflate(a_));
        // No blocks and no padding: the file ends where the archive does.
        check(archive_write_set_bytes_per_block(a_, 0));
        check(archive_write_set_bytes_in_last_block(a_, 1));
        // Out::write is the only callback, and it gets out_'s address.
        check(archive_write_open2(a_, &out_, nullptr, &Out::write, nullptr, nullptr));
    }
    ~Writer() { archive_write_free(a_); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void add(const NewEntry& e)
    {
        // archive_entry_free frees the header on every path, throws included.
        std::unique_ptr<struct archive_entry, void (*)(struct archive_entry*)> header(archive_entry_new(),
                                                                                      &archive_entry_free);
        if (!header)
            throw std::bad_alloc();
        archive_entry_copy_pathname(header.get(), e.name.c_str());
        archive_entry_set_filetype(header.get(), AE_IFREG);
        archive_entry_set_perm(header.get(), 0644);
        // The declared size is set before any data; add then checks that exactly this many bytes
        // arrive.
        archive_entry_set_size(header.get(), static_cast<la_int64_t>(e.size));
        if (e.time)
            archive_entry_set_mtime(header.get(), static_cast<time_t>(*e.time), 0);
        check(archive_write_header(a_, header.get()));
        std::uint64_t got = 0;
        // Bytes past the declared size are refused before any reach libarchive. archive_write_data
        // may take fewer bytes than given, so it is called until all are written.
        const Sink sink = [&](const char* data, std::size_t n) {
            if (n > e.size - got)
                sizeChanged(e);
            for (std::size_t at = 0; at < n;) {
                const la_ssize_t w = archive_write_data(a_, data + at, n - at);
                if (w <= 0)
                    check(ARCHIVE_FATAL);
                at += static_cast<std::size_t>(w);
            }
            got += n;
        };
        // A range is read from a descriptor; otherwise the bytes callback, when there is one,
        // feeds the sink. With neither, only a size of 0 passes the check below.
        if (e.range)
            copyRange(e, sink);
        else if (e.bytes)
            e.bytes(sink);
        if (got != e.size)
            sizeChanged(e);
        check(archive_write_finish_entry(a_));
    }

    std::uint64_t finish()
    {
        // Closing writes the rest of the archive into Out, which is then flushed, so at() is the
        // archive's full length.
        check(archive_write_close(a_));
        out_.flush();
        return out_.at();
    }

private:
    [[noreturn]] static void sizeChanged(const NewEntry& e)
    {
        fail(err::InputPastEnd, describe(err::InputPastEnd) + ": the bytes of the entry " + e.name +
                                    " did not come to its size, " + std::to_string(e.size));
    }
    static void copyRange(const NewEntry& e, const Sink& sink)
    {
        // The range must be exactly the declared size.
        if (e.range->size != e.size)
            sizeChanged(e);
        // The buffer is kPiece bytes, or smaller for a small entry.
        std::vector<char> piece(static_cast<std::size_t>(std::min<std::uint64_t>(e.size, kPiece)));
        for (std::uint64_t at = 0; at < e.size;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), e.size - at));
            // A short read means the file no longer holds the whole range.
            if (readAllAt(e.range->fd, piece.data(), n, static_cast<std::int64_t>(e.range->offset + at),
                          e.range->path) != n)
                sizeChanged(e);
            sink(piece.data(), n);
            at += n;
        }
    }
    void check(int r)
    {
        if (r == ARCHIVE_OK)
            return;
        // A failure from Out's callback is thrown in place of libarchive's message.
        out_.rethrow();
        throw Error("the ZIP archive cannot be written: " + libraryClause(a_));
    }

    Out out_;
    struct archive* a_ = nullptr;
};

}  // namespace

std::uint64_t write(const std::vector<NewEntry>& entries, SaveFile& out)
{
    // Names reach libarchive as UTF-8 under this locale for the whole write.
    const Utf8Locale utf8;
    Writer w(out);
    for (const NewEntry& e : entries)
        w.add(e);
    // The number of archive bytes written to the save.
    return w.finish();
}

}  // namespace morvex::archive::zip

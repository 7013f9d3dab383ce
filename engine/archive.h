// Every container the program reads and writes, behind one interface that
// speaks of archives, entries and byte ranges: the group file (GRP), Blood's
// resource file (RFF) and ZIP (PK3).
//
// Failures come in two kinds. What is wrong with an archive's bytes is an
// archive::Error, whose text says the cause in the program's words ("the
// archive declares 9 entries; the file holds room for 2"); the caller adds
// the archive's name. A file that cannot be opened, read or written is an
// RtError from the platform, as everywhere else.
#pragma once

#include "engine/rff.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace morvex {
class SaveFile;
}

namespace morvex::archive {

namespace zip {
class Directory;
}

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Format { Grp, Rff, Zip };

// "GRP", "RFF", "ZIP", as messages name them.
std::string_view formatName(Format f);

// The bytes detectFormat needs from the start of a file.
constexpr std::size_t kDetectBytes = 12;
// The format by content: GRP's signature, RFF's, a ZIP's local header or its
// end record (an empty ZIP). Never by a name.
std::optional<Format> detectFormat(std::span<const unsigned char> head);
// The format of the plain file at `path` by its first bytes; nothing for a
// pipe, a device, a file that cannot be read or bytes of no known format.
// Opening it does not block, so a FIFO standing at a name is passed by.
std::optional<Format> detectFileFormat(const std::string& path);
// The format an output's name asks for by its extension, letter case
// ignored: .grp, .rff, .zip and .pk3.
std::optional<Format> formatFromName(std::string_view path);
// The format of a word a user types: grp, rff, zip (pk3 too), case ignored.
std::optional<Format> formatFromWord(std::string_view word);

// Bytes an archive is read from, at any offset.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t length() const = 0;
    // Fills `out` from `offset`. Throws RtError when the bytes cannot be
    // read, 62 when the source ends before them.
    virtual void readAt(std::uint64_t offset, std::span<unsigned char> out) const = 0;
    // An open descriptor for copies inside the kernel; -1 for bytes in memory.
    virtual int fd() const { return -1; }
    // The file's path, for the platform's messages; empty for bytes in memory.
    virtual const std::string& path() const = 0;
};

// A plain file opened for reading (a link followed). Throws RtError when it
// cannot be opened, or 75 when the name holds no plain file.
std::shared_ptr<const ByteSource> fileSource(const std::string& path);
// The open file `fd`, which the source owns from then on (it closes it,
// also when this throws); `name` names it in messages.
std::shared_ptr<const ByteSource> fdSource(int fd, std::string name);
std::shared_ptr<const ByteSource> memorySource(std::string bytes);

enum class Storage {
    Plain,        // the bytes as they are
    RffCiphered,  // the first 256 bytes enciphered (RFF flag 0x10)
    Deflated,
    Other,  // a method this program does not read
};

struct Entry {
    std::string name;     // as text, UTF-8; a ZIP's folders joined by '/'
    std::string rawName;  // as stored: GRP and RFF names are Windows-1252 bytes, RFF's as NAME.EXT
    std::uint64_t size = 0;
    std::uint64_t offset = 0;  // of the stored bytes, 0-based from the archive's start
    std::uint64_t storedSize = 0;
    Storage storage = Storage::Plain;
    // Seconds since 1970, where the format keeps a time (RFF, ZIP).
    std::optional<std::int64_t> time;
    std::uint32_t rffId = 0;
    std::uint8_t rffFlags = 0;
};

// Where a sink gets an entry's bytes, a piece at a time.
using Sink = std::function<void(const char* data, std::size_t n)>;

// Bytes lying as they are in an open file, for copies inside the kernel.
struct ByteRange {
    int fd = -1;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::string path;
};

class Archive {
public:
    // Opens the file at `path` and reads its directory. Throws Error for
    // damage in the bytes (a directory cut short, an entry past the end,
    // names that repeat without regard to case, in a ZIP names that repeat
    // exactly, unsafe paths and zip bombs...), RtError when the file cannot
    // be opened or read.
    static Archive open(const std::string& path);
    // The same over any bytes: a buffer, for tests and fuzzing.
    explicit Archive(std::shared_ptr<const ByteSource> source);

    Format format() const { return format_; }
    // In archive order.
    const std::vector<Entry>& entries() const { return entries_; }
    std::uint64_t length() const { return source_->length(); }
    // The version an RFF archive was read as.
    rff::Version rffVersion() const { return rffVersion_; }

    // Gives the entry's bytes to `sink` in pieces of bounded size, deciphered
    // or inflated as the entry is stored. Throws Error for a method this
    // program does not read, and for a ZIP entry whose CRC or size is not
    // what its directory says; RtError when the file cannot be read.
    void read(const Entry& e, const Sink& sink) const;
    // Every entry in archive order, in one pass: `sinkFor(index)` gives the
    // sink of entry `index`, or an empty one to pass it by.
    void readEach(const std::function<Sink(std::size_t index)>& sinkFor) const;
    // Where the entry's bytes lie as they are in an open file; nothing when
    // they are stored otherwise or held in memory.
    std::optional<ByteRange> plainRange(const Entry& e) const;

private:
    void readGrp();
    void readRff();
    void readZip();
    void refuseRepeatedNames() const;

    std::shared_ptr<const ByteSource> source_;
    Format format_ = Format::Grp;
    rff::Version rffVersion_ = rff::Version::V3_1;
    std::vector<Entry> entries_;
    std::shared_ptr<const zip::Directory> zip_;
};

// Why the format cannot hold `name` (UTF-8) as an entry's name; empty when it
// can. GRP: 1 to 12 Windows-1252 characters, a plain file name. RFF: NAME.EXT
// of at most 8 and 3 Windows-1252 characters, a plain file name. ZIP: a
// relative path of plain parts joined by '/' (no "", "." or ".." part, no
// backslash, no zero byte).
std::string nameFault(Format f, const std::string& name);

// A name the format can hold for `name`, which it cannot: for GRP and RFF
// the first characters of its stem, "~N" and up to three of its extension
// (LONGFILENAME.TXT gives LONGFI~1.TXT); for ZIP the path's last plain part,
// "~N" added before the extension. N counts up from 1 until `taken` refuses
// the name; callers make `taken` ignore letter case.
std::string fittingName(Format f, const std::string& name, const std::function<bool(const std::string&)>& taken);

// An entry of an archive to write.
struct NewEntry {
    std::string name;  // UTF-8
    std::uint64_t size = 0;
    // Gives exactly `size` bytes to the sink.
    std::function<void(const Sink&)> bytes;
    // Or: the bytes lie as they are here, and are copied inside the kernel.
    std::optional<ByteRange> range;
    std::optional<std::int64_t> time;  // seconds since 1970; kept where the format keeps one
    std::uint32_t rffId = 0;
    std::uint8_t rffFlags = 0;  // flag 0x10 enciphers the entry's head
};

struct WriteOptions {
    rff::Version rffVersion = rff::Version::V3_1;  // 2.0 or 3.1
};

// Writes the archive from byte 0 of `out`, which the caller then commits
// with the length returned. Every name, size and count is checked before
// anything is written: a name the format cannot hold, names that repeat
// without regard to case (in a ZIP, which tells case apart: exactly), an
// entry or archive too large for the format, and
// an RFF version this program does not write are an Error. An entry whose
// bytes do not come to its size fails with 62.
std::uint64_t write(Format f, const std::vector<NewEntry>& entries, SaveFile& out, const WriteOptions& options = {});

}  // namespace morvex::archive

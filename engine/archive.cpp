/*
 * Opens GRP, RFF and ZIP archives from a file, a descriptor or memory, lists their entries and
 * reads them back, and writes new archives. An Archive reads the head bytes to pick the format,
 * then fills entries_ through readGrp, readRff or readZip; for GRP and RFF it then refuses names
 * that repeat without regard to case. ZIP reading and writing go to zip::. Plain and ciphered
 * entries are read in 1 MiB pieces through ByteSource::readAt. Writing first checks every name,
 * then streams each entry through Out, which gathers bytes into large writes or copies a whole
 * range inside the kernel.
 */
#include "engine/archive.h"

#include "engine/directory.h"
#include "engine/extract.h"
#include "engine/format.h"
#include "engine/writer.h"
#include "engine/zip.h"
#include "platform/charset.h"
#include "platform/errors.h"
#include "platform/save.h"
#include "platform/share.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace morvex::archive {

namespace {

// Entries are read and written a piece of this size at a time.
constexpr std::size_t kPiece = 1 << 20;

// These are the ZIP local file header and end-of-central-directory signatures. An empty ZIP holds
// only the second.
constexpr unsigned char kZipLocal[] = {'P', 'K', 3, 4};
constexpr unsigned char kZipEnd[] = {'P', 'K', 5, 6};

// A head shorter than the magic never matches, so a tiny file is simply not recognised.
bool startsWith(std::span<const unsigned char> head, std::span<const unsigned char> magic)
{
    return head.size() >= magic.size() && std::equal(magic.begin(), magic.end(), head.begin());
}

// Only ASCII A–Z are changed; other bytes, UTF-8 included, pass through as they are.
std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A sentence of the RFF layout ("Is cut short." / "An RFF entry's...") as a
// clause of a message that the caller prefixes.
std::string clause(std::string sentence)
{
    // For example, "Is cut short." becomes "is cut short", which readRff prefixes into "the
    // archive is cut short".
    if (!sentence.empty() && sentence.back() == '.')
        sentence.pop_back();
    if (!sentence.empty() && sentence[0] >= 'A' && sentence[0] <= 'Z')
        sentence[0] = static_cast<char>(sentence[0] - 'A' + 'a');
    return sentence;
}

std::string countOf(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " entry" : " entries"); }

// `index` is zero-based and shown one-based, so index 0 with name E1L1.MAP reads "entry 1
// (E1L1.MAP)".
std::string entryLabel(std::size_t index, const std::string& name)
{
    // A zero byte would end the message where a caller reads it as C text.
    std::string shown;
    for (const char c : name)
        shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    return "entry " + std::to_string(index + 1) + " (" + shown + ")";
}

// Owns its descriptor and closes it in the destructor; copying is deleted so that the descriptor
// is closed only once. The length is taken once by fstat when the object is built, and is not read
// again.
class FileSource final : public ByteSource {
public:
    explicit FileSource(const std::string& path) : path_(path)
    {
        // Not blocking: a FIFO at the name must not stall the open.
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd_ < 0)
            throw errnoError(errno, path);
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            const int e = errno;
            ::close(fd_);
            throw errnoError(e, path);
        }
        // A constructor that throws runs no destructor, so each failure path closes the descriptor
        // itself before throwing. A directory is reported as EISDIR, and any other kind of
        // non-regular file as PathFileAccess.
        if (!S_ISREG(st.st_mode)) {
            ::close(fd_);
            if (S_ISDIR(st.st_mode))
                throw errnoError(EISDIR, path);
            fail(err::PathFileAccess, describe(err::PathFileAccess) + ": not a plain file: " + path);
        }
        length_ = static_cast<std::uint64_t>(st.st_size);
    }
    // Takes ownership of `fd`: it is closed even when fstat fails. Unlike the path constructor, it
    // does not check the file's type.
    FileSource(int fd, std::string name) : path_(std::move(name)), fd_(fd)
    {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            const int e = errno;
            ::close(fd_);
            throw errnoError(e, path_);
        }
        length_ = static_cast<std::uint64_t>(st.st_size);
    }
    ~FileSource() override { ::close(fd_); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::uint64_t length() const override { return length_; }
    int fd() const override { return fd_; }
    const std::string& path() const override { return path_; }

    void readAt(std::uint64_t offset, std::span<unsigned char> out) const override
    {
        const std::size_t got =
            readAllAt(fd_, reinterpret_cast<char*>(out.data()), out.size(), static_cast<std::int64_t>(offset), path_);
        // A read that comes back short is turned into InputPastEnd, so no caller goes on with a
        // partly filled buffer.
        if (got < out.size())
            fail(err::InputPastEnd, describe(err::InputPastEnd) + ": " + path_);
    }

private:
    std::string path_;
    int fd_ = -1;
    std::uint64_t length_ = 0;
};

// Holds the whole archive in a string. path() gives an empty name.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t length() const override { return bytes_.size(); }
    const std::string& path() const override { return none_; }
    void readAt(std::uint64_t offset, std::span<unsigned char> out) const override
    {
        // The offset is tested first, so the subtraction cannot wrap, and offset + size is never
        // formed, so it cannot overflow.
        if (offset > bytes_.size() || out.size() > bytes_.size() - offset)
            fail(err::InputPastEnd, describe(err::InputPastEnd));
        std::memcpy(out.data(), bytes_.data() + offset, out.size());
    }

private:
    std::string bytes_;
    std::string none_;
};

}  // namespace

std::string_view formatName(Format f)
{
    switch (f) {
    case Format::Grp: return "GRP";
    case Format::Rff: return "RFF";
    case Format::Zip: return "ZIP";
    }
    // Reached only for a value outside the enum; it gives an empty name.
    return {};
}

// GRP is tried first, then RFF, then ZIP; the first signature that matches wins.
std::optional<Format> detectFormat(std::span<const unsigned char> head)
{
    const auto* grp = reinterpret_cast<const unsigned char*>(grp::kSignature.data());
    if (startsWith(head, {grp, grp::kSignature.size()}))
        return Format::Grp;
    if (rff::signatureMatches(head))
        return Format::Rff;
    if (startsWith(head, kZipLocal) || startsWith(head, kZipEnd))
        return Format::Zip;
    return std::nullopt;
}

std::optional<Format> detectFileFormat(const std::string& path)
{
    // A pipe or device is not looked into: reading it would take its bytes.
    struct stat st {};
    // The file is checked with stat before it is opened, so a pipe or device is never opened at
    // all.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    unsigned char head[kDetectBytes];
    ssize_t n;
    // Retries on a signal; any other failure, or an empty file, ends with no format.
    do
        n = ::pread(fd, head, sizeof head, 0);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0)
        return std::nullopt;
    // A file shorter than kDetectBytes is judged on the bytes it has.
    return detectFormat({head, static_cast<std::size_t>(n)});
}

// Judges by the extension of the last path part. "maps/E1L1.GRP" gives GRP. ".zip" has its dot
// first, so it counts as a name with no extension, and "a.b/c" has no dot in its last part.
std::optional<Format> formatFromName(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = base.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    return formatFromWord(base.substr(dot + 1));
}

std::optional<Format> formatFromWord(std::string_view word)
{
    const std::string w = lower(word);
    if (w == "grp")
        return Format::Grp;
    if (w == "rff")
        return Format::Rff;
    // PK3 files are ZIP archives and are handled as such.
    if (w == "zip" || w == "pk3")
        return Format::Zip;
    return std::nullopt;
}

std::shared_ptr<const ByteSource> fileSource(const std::string& path) { return std::make_shared<FileSource>(path); }

std::shared_ptr<const ByteSource> fdSource(int fd, std::string name)
{
    return std::make_shared<FileSource>(fd, std::move(name));
}

std::shared_ptr<const ByteSource> memorySource(std::string bytes)
{
    return std::make_shared<MemorySource>(std::move(bytes));
}

Archive Archive::open(const std::string& path) { return Archive(fileSource(path)); }

Archive::Archive(std::shared_ptr<const ByteSource> source) : source_(std::move(source))
{
    // At most kDetectBytes are read, and fewer from a shorter source; only the bytes actually read
    // are passed on, never the zero fill.
    std::array<unsigned char, kDetectBytes> head{};
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(head.size(), source_->length()));
    source_->readAt(0, std::span(head).first(n));
    const std::optional<Format> f = detectFormat(std::span(head).first(n));
    if (!f)
        throw Error("the file is not a GRP, RFF or ZIP archive");
    format_ = *f;
    switch (format_) {
    case Format::Grp: readGrp(); break;
    case Format::Rff: readRff(); break;
    case Format::Zip: readZip(); return;  // its names repeat nowhere, judged exactly
    }
    refuseRepeatedNames();
}

void Archive::readGrp()
{
    const std::uint64_t length = source_->length();
    std::uint64_t at = 0;
    // Reads forward from `at`, clipped to the file's end. It returns how many bytes it gave, which
    // is fewer than asked, down to 0, once the end is reached.
    grp::ReadNext next = [&](unsigned char* buf, std::size_t n) {
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, length - at));
        source_->readAt(at, {buf, k});
        at += k;
        return k;
    };
    grp::RowReader rows(next, static_cast<std::int64_t>(length));
    const grp::Directory& figures = rows.dir();
    if (length < grp::kRecordSize)
        throw Error("the archive is cut short: a GRP header needs 16 bytes");
    if (figures.count < 0)
        throw Error("the archive's entry count " + std::to_string(figures.count) + " is negative");
    if (figures.cutShort())
        throw Error("the archive declares " + countOf(static_cast<std::uint64_t>(figures.count)) +
                    "; the file holds room for " + std::to_string(figures.room));
    // The reserve comes only after the count has passed the checks against the file's room, so a
    // forged count cannot cause a huge allocation.
    entries_.reserve(static_cast<std::size_t>(figures.count));
    for (grp::DirectoryEntry row; rows.next(row);) {
        Entry e;
        e.rawName = std::string(row.name.view());
        e.name = bytesToUtf8(e.rawName);
        if (row.size < 0)
            throw Error(entryLabel(entries_.size(), e.name) + " has a negative size, " + std::to_string(row.size));
        // Each row is checked against the file's length before its size and offset are kept.
        if (!grp::entryInside(row, static_cast<std::int64_t>(length)))
            throw Error(entryLabel(entries_.size(), e.name) + " runs past the end of the file");
        e.size = e.storedSize = static_cast<std::uint64_t>(row.size);
        e.offset = static_cast<std::uint64_t>(row.offset);
        entries_.push_back(std::move(e));
    }
}

void Archive::readRff()
{
    // Returns true on every call: a failed read throws from readAt instead of reporting back.
    const rff::ReadAt read = [this](std::uint64_t offset, std::span<unsigned char> out) {
        source_->readAt(offset, out);
        return true;
    };
    rff::Header header;
    std::vector<rff::Row> rows;
    if (const rff::Problem p = rff::readArchive(read, source_->length(), header, rows))
        throw Error("the archive " + clause(*p));
    rffVersion_ = header.version;
    entries_.reserve(rows.size());
    for (const rff::Row& r : rows) {
        Entry e;
        e.rawName = r.displayName();
        e.name = bytesToUtf8(e.rawName);
        e.size = e.storedSize = r.size;
        e.offset = r.offset;
        // Only the stored flags decide whether read() deciphers this entry.
        e.storage = r.ciphered() ? Storage::RffCiphered : Storage::Plain;
        e.time = r.time;
        e.rffId = r.id;
        e.rffFlags = r.flags;
        entries_.push_back(std::move(e));
    }
}

void Archive::readZip()
{
    zip::Listing listing = zip::readDirectory(*source_);
    entries_ = std::move(listing.entries);
    zip_ = std::move(listing.directory);
}

// Sorts entry indices by folded name and breaks ties by index, so equal names end up side by side
// with the earlier entry first. The later one is reported. For example, "A.ART" at index 3 and
// "a.art" at index 7 give "entry 8 (a.art) repeats the name of entry 4 without regard to case".
// Empty names are left out of the sort, so several of them never clash.
void Archive::refuseRepeatedNames() const
{
    // Every game looks its files up without regard to letter case.
    std::vector<std::string> folded;
    folded.reserve(entries_.size());
    std::vector<std::uint32_t> order;
    order.reserve(entries_.size());
    for (std::size_t k = 0; k < entries_.size(); ++k) {
        folded.push_back(foldCase(entries_[k].name));
        if (!entries_[k].name.empty())
            order.push_back(static_cast<std::uint32_t>(k));
    }
    std::sort(order.begin(), order.end(), [&folded](std::uint32_t a, std::uint32_t b) {
        const int c = folded[a].compare(folded[b]);
        return c < 0 || (c == 0 && a < b);
    });
    for (std::size_t k = 1; k < order.size(); ++k)
        if (folded[order[k - 1]] == folded[order[k]])
            throw Error(entryLabel(order[k], entries_[order[k]].name) + " repeats the name of entry " +
                        std::to_string(order[k - 1] + 1) + " without regard to case");
}

void Archive::read(const Entry& e, const Sink& sink) const
{
    if (format_ == Format::Zip)
        return zip::read(*source_, *zip_, entries_, e, sink);
    if (e.storage != Storage::Plain && e.storage != Storage::RffCiphered)
        throw Error("the entry " + e.name + " is stored in a way this program does not read");
    rff::Row row;
    // The row carries only the ciphered flag, which is all that cipherEntry is given to decide by.
    // `at` tells it where each piece lies in the entry.
    row.flags = e.storage == Storage::RffCiphered ? rff::kFlagCiphered : 0;
    // The buffer is at most 1 MiB: a 2.5 MiB entry goes out as 1 MiB, 1 MiB and 0.5 MiB. A
    // zero-byte entry allocates nothing and never calls the sink.
    std::vector<unsigned char> piece(static_cast<std::size_t>(std::min<std::uint64_t>(e.size, kPiece)));
    for (std::uint64_t at = 0; at < e.size;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), e.size - at));
        const std::span<unsigned char> s(piece.data(), n);
        source_->readAt(e.offset + at, s);
        rff::cipherEntry(row, at, s);
        sink(reinterpret_cast<const char*>(s.data()), n);
        at += n;
    }
}

// `sinkFor` may return an empty Sink to skip an entry. Entries are read in directory order.
void Archive::readEach(const std::function<Sink(std::size_t index)>& sinkFor) const
{
    if (format_ == Format::Zip)
        return zip::readEach(*source_, *zip_, entries_, sinkFor);
    for (std::size_t k = 0; k < entries_.size(); ++k)
        if (const Sink sink = sinkFor(k))
            read(entries_[k], sink);
}

std::optional<ByteRange> Archive::plainRange(const Entry& e) const
{
    // Only entries stored Plain, in a source with a descriptor, get a range. That range is what
    // putEntry can copy inside the kernel instead of passing the bytes through a sink.
    if (e.storage != Storage::Plain || source_->fd() < 0)
        return std::nullopt;
    return ByteRange{source_->fd(), e.offset, e.size, source_->path()};
}

namespace {

// Returns an empty string when the name is acceptable. `bytes` is set only once the empty check
// has passed, and it holds a value only when the conversion succeeded.
std::string windowsNameFault(const std::string& name, std::optional<std::string>& bytes)
{
    if (name.empty())
        return "an entry name cannot be empty";
    bytes = utf8ToBytes(name);
    if (!bytes)
        return "the name has a character that Windows-1252 cannot hold";
    if (!grp::safeEntryName(name))
        return "not a plain file name";
    return {};
}

// The parts of a path, split at either slash as a ZIP's readers split it.
std::vector<std::string_view> pathParts(std::string_view path)
{
    std::vector<std::string_view> parts;
    // Splits with `at <= size`, so a trailing slash gives an empty last part and an empty path
    // gives one empty part. "a//b/" gives "a", "", "b", "".
    for (std::size_t at = 0; at <= path.size();) {
        std::size_t end = path.find_first_of("/\\", at);
        if (end == std::string_view::npos)
            end = path.size();
        parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

}  // namespace

std::string nameFault(Format f, const std::string& name)
{
    switch (f) {
    case Format::Grp: return grp::entryNameFault(name);
    case Format::Rff: {
        std::optional<std::string> bytes;
        if (std::string why = windowsNameFault(name, bytes); !why.empty())
            return why;
        rff::Row row;
        // splitName works on the Windows-1252 bytes, and its problem is returned as a clause.
        if (const rff::Problem p = rff::splitName(*bytes, row))
            return clause(*p);
        // "C." would be kept as "C": the row has no room for a dot alone.
        if (name.back() == '.')
            return "an RFF entry's name cannot end in '.'";
        return {};
    }
    case Format::Zip: return zip::nameFault(name);
    }
    return {};
}

namespace {

// The last part of a path that names something: neither empty, "." nor "..".
std::string lastPlainPart(const std::string& name)
{
    const std::vector<std::string_view> parts = pathParts(name);
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
        if (!it->empty() && *it != "." && *it != "..")
            return std::string(*it);
    return {};
}

// A name's characters in Windows-1252 bytes, each one it cannot hold (and
// each zero byte) as '_'.
std::string windowsBytes(const std::string& utf8)
{
    std::string out;
    std::string one;
    for (std::size_t at = 0; at < utf8.size();) {
        std::size_t next = at + 1;
        while (next < utf8.size() && (static_cast<unsigned char>(utf8[next]) & 0xC0) == 0x80)
            ++next;
        const std::optional<std::string> b = utf8ToBytes(utf8.substr(at, next - at));
        out += b && b->size() == 1 && (*b)[0] != '\0' ? *b : std::string("_");
        at = next;
    }
    return out;
}

}  // namespace

// Tries "~1", "~2" and so on until `taken` refuses none; the loop has no other way out. For GRP
// and RFF, dots in the stem become '_', the extension is cut to 3 characters and the stem is cut
// so that stem plus suffix fits in 8. "maps/Level.One.map" gives "Level_~1.map", or
// "Level.One~1.map" for ZIP.
std::string fittingName(Format f, const std::string& name, const std::function<bool(const std::string&)>& taken)
{
    std::string base = lastPlainPart(name);
    if (f != Format::Zip)
        base = windowsBytes(base);
    const std::size_t dot = base.rfind('.');
    std::string stem = dot == std::string::npos ? base : base.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : base.substr(dot + 1);
    if (f != Format::Zip) {
        std::replace(stem.begin(), stem.end(), '.', '_');
        ext.resize(std::min<std::size_t>(ext.size(), 3));
    }
    for (std::uint64_t n = 1;; ++n) {
        const std::string suffix = "~" + std::to_string(n);
        std::string candidate = f == Format::Zip ? stem : stem.substr(0, 8 - std::min<std::size_t>(suffix.size(), 8));
        candidate += suffix;
        if (!ext.empty())
            candidate += "." + ext;
        // The bytes go back to UTF-8, so `taken` and the caller see the same form as the entry
        // names.
        if (f != Format::Zip)
            candidate = bytesToUtf8(candidate);
        if (!taken(candidate))
            return candidate;
    }
}

namespace {

// The archive's bytes as they are written: gathered into large writes, and
// entries that lie in another file copied inside the kernel.
class Out {
public:
    // `length`: the archive's, so that a small one takes a small buffer.
    Out(SaveFile& save, std::uint64_t length)
        : fd_(save.fd()), path_(save.target()), buf_(std::max<std::size_t>(1, std::min<std::uint64_t>(length, kPiece)))
    {
    }

    // Fills the buffer and flushes it each time it is full, so the file gets writes of the whole
    // buffer's size.
    void put(const void* data, std::size_t n)
    {
        const auto* p = static_cast<const char*>(data);
        while (n > 0) {
            const std::size_t k = std::min(n, buf_.size() - held_);
            std::memcpy(buf_.data() + held_, p, k);
            held_ += k;
            p += k;
            n -= k;
            if (held_ == buf_.size())
                flush();
        }
    }
    void copy(const ByteRange& r)
    {
        // Flushing first puts the copied range after everything already buffered, at `written_`.
        flush();
        copySharing(r.fd, static_cast<std::int64_t>(r.offset), fd_, static_cast<std::int64_t>(written_),
                    static_cast<std::int64_t>(r.size), r.path, path_);
        written_ += r.size;
    }
    void flush()
    {
        writeAllAt(fd_, buf_.data(), held_, static_cast<std::int64_t>(written_), path_);
        written_ += held_;
        held_ = 0;
    }
    // The archive's length so far, counting bytes not yet flushed.
    std::uint64_t at() const { return written_ + held_; }

private:
    int fd_;
    std::string path_;
    std::vector<char> buf_;
    std::size_t held_ = 0;
    std::uint64_t written_ = 0;
};

[[noreturn]] void sizeChanged(const NewEntry& e)
{
    // Too many bytes and too few are both reported as InputPastEnd.
    fail(err::InputPastEnd, describe(err::InputPastEnd) + ": the bytes of the entry " + e.name +
                                " did not come to its size, " + std::to_string(e.size));
}

// The entry's bytes; with `cipherHead` its first 256 enciphered as RFF's flag 0x10 asks.
void putEntry(Out& out, const NewEntry& e, bool cipherHead)
{
    // The kernel copy is used only when nothing needs enciphering, and only when the range's size
    // equals the declared size.
    if (e.range && !cipherHead) {
        if (e.range->size != e.size)
            sizeChanged(e);
        out.copy(*e.range);
        return;
    }
    std::uint64_t got = 0;
    if (e.bytes)
        e.bytes([&](const char* data, std::size_t n) {
            // Each piece is checked against what remains before it is written, so a source that
            // gives too much fails before its excess piece goes out.
            if (n > e.size - got)
                sizeChanged(e);
            // Only the part of a piece within the first kCipheredHead bytes is copied out and
            // enciphered at its position `got`; the rest goes out as it came. With a 256-byte
            // head, a first piece of 300 bytes is written as 256 enciphered bytes and 44 plain
            // ones.
            if (cipherHead && got < rff::kCipheredHead) {
                unsigned char head[rff::kCipheredHead];
                const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, rff::kCipheredHead - got));
                std::memcpy(head, data, k);
                rff::cipher({head, k}, 0, got);
                out.put(head, k);
                out.put(data + k, n - k);
            } else {
                out.put(data, n);
            }
            got += n;
        });
    // An entry with no byte source passes only when its size is 0.
    if (got != e.size)
        sizeChanged(e);
}

// Every name must pass nameFault before anything is written. The (name, index) pairs are sorted so
// that equal names sit together with the lower index first, and the later one is reported.
void checkNames(Format f, const std::vector<NewEntry>& list)
{
    // A ZIP tells letter case apart, as the ports that read it do.
    const bool exact = f == Format::Zip;
    std::vector<std::pair<std::string, std::size_t>> folded;
    folded.reserve(list.size());
    for (std::size_t k = 0; k < list.size(); ++k) {
        if (const std::string why = nameFault(f, list[k].name); !why.empty())
            throw Error(entryLabel(k, list[k].name) + ": " + why);
        folded.emplace_back(exact ? list[k].name : foldCase(list[k].name), k);
    }
    std::sort(folded.begin(), folded.end());
    for (std::size_t k = 1; k < folded.size(); ++k)
        if (folded[k - 1].first == folded[k].first)
            throw Error(entryLabel(folded[k].second, list[folded[k].second].name) + " repeats the name of entry " +
                        std::to_string(folded[k - 1].second + 1) + (exact ? "" : " without regard to case"));
}

std::uint64_t writeGrp(const std::vector<NewEntry>& list, SaveFile& save)
{
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    // The header's count and each row's size are 32-bit signed numbers, so both are limited to
    // their maximum.
    if (list.size() > kMax)
        throw Error("a GRP archive holds at most " + std::to_string(kMax) + " entries");
    for (std::size_t k = 0; k < list.size(); ++k)
        if (list[k].size > kMax)
            throw Error(entryLabel(k, list[k].name) + " is too large for a GRP archive (2 GiB at most)");
    // The exact length of the file, used only to size Out's buffer. Two entries of 100 and 50
    // bytes give 16 × 3 + 150 = 198.
    std::uint64_t length = grp::kRecordSize * (list.size() + 1);
    for (const NewEntry& e : list)
        length += e.size;
    Out out(save, length);
    unsigned char record[grp::kRecordSize];
    grp::Record header;
    std::copy(grp::kSignature.begin(), grp::kSignature.end(), header.text.begin());
    header.number = static_cast<std::int32_t>(list.size());
    grp::encode(header, record);
    out.put(record, sizeof record);
    // A row holds only a name and a size, so the data must follow in row order after the whole
    // directory, as the next loop writes it.
    for (const NewEntry& e : list) {
        grp::Record row;
        const std::string bytes = *utf8ToBytes(e.name);
        std::copy(bytes.begin(), bytes.end(), row.text.begin());
        row.number = static_cast<std::int32_t>(e.size);
        grp::encode(row, record);
        out.put(record, sizeof record);
    }
    for (const NewEntry& e : list)
        putEntry(out, e, false);
    out.flush();
    return out.at();
}

std::uint32_t rffTime(const std::optional<std::int64_t>& t)
{
    // A missing time gives 0, and others are clamped into 32 bits: -5 gives 0.
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(t.value_or(0), 0, 0xFFFFFFFFll));
}

std::uint64_t writeRff(const std::vector<NewEntry>& list, SaveFile& save, rff::Version version)
{
    if (version == rff::Version::V3_0)
        throw Error("RFF version 3.0 is read but not written; 2.0 and 3.1 are");
    rff::Header header;
    header.version = version;
    std::vector<rff::Row> rows(list.size());
    for (std::size_t k = 0; k < list.size(); ++k) {
        const NewEntry& e = list[k];
        if (e.size > rff::kMaxLength)
            throw Error(entryLabel(k, e.name) + " is too large for an RFF archive (4 GiB at most)");
        // The problem splitName could return has already been tested by nameFault in checkNames,
        // before this writer runs.
        rff::splitName(*utf8ToBytes(e.name), rows[k]);
        rows[k].size = static_cast<std::uint32_t>(e.size);
        rows[k].time = rffTime(e.time);
        rows[k].flags = e.rffFlags;
        rows[k].id = e.rffId;
    }
    // layOut settles the header's directory offset, which also sizes Out's buffer here.
    if (const rff::Problem p = rff::layOut(header, rows))
        throw Error(clause(*p));
    Out out(save, header.directoryOffset + rows.size() * rff::kRowSize);
    unsigned char head[rff::kHeaderSize];
    rff::encodeHeader(header, head);
    out.put(head, sizeof head);
    // The data follows the header in list order, and the directory is written after all of it;
    // each row's ciphered flag comes from the entry's own RFF flags.
    for (std::size_t k = 0; k < list.size(); ++k)
        putEntry(out, list[k], rows[k].ciphered());
    const std::vector<unsigned char> directory = rff::encodeDirectory(header, rows);
    out.put(directory.data(), directory.size());
    out.flush();
    return out.at();
}

}  // namespace

// Returns the number of bytes written. Names are checked before any writer touches the file.
std::uint64_t write(Format f, const std::vector<NewEntry>& list, SaveFile& out, const WriteOptions& options)
{
    checkNames(f, list);
    switch (f) {
    case Format::Grp: return writeGrp(list, out);
    case Format::Rff: return writeRff(list, out, options.rffVersion);
    case Format::Zip: return zip::write(list, out);
    }
    return 0;
}

}  // namespace morvex::archive

/*
 * Reads a group from a file, through ReadFile at explicit offsets, or from a stream that only goes
 * forward, with offset_ counting each byte handed out. For a stream, spoolArchive may first read
 * head_ to tell the format, and next gives those bytes again before reading on, so later readers
 * see the stream from its first byte. open reads the whole directory at once, while readRows and
 * nextRow give it row by row. copy moves entry bytes to a sink through one kPiece buffer made
 * lazily. SameBytes compares an existing file with bytes fed to it, and skipOwnOutput drops inputs
 * that are the output.
 */
#include "cli/source.h"

#include "cli/args.h"
#include "cli/tool.h"
#include "platform/errors.h"
#include "platform/save.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvex::cli {

using namespace morvex::grp;

namespace {
// One piece is 1 << 20 bytes, the size of the buffers and read chunks here.
constexpr std::size_t kPiece = 1 << 20;
}

std::string plain(std::string d, const std::string& path)
{
    const std::string tail = ": " + path;
    // Strips a trailing ": path" only when something precedes it: "No such file: a.grp" with path
    // "a.grp" becomes "No such file".
    if (d.size() > tail.size() && d.compare(d.size() - tail.size(), tail.size(), tail) == 0)
        d.resize(d.size() - tail.size());
    return d;
}

std::string groupLabel(const std::string& name) { return name == "-" ? "standard input" : name; }

GroupSource::GroupSource(std::string name, std::istream* in) : name_(std::move(name)), in_(in) {}

GroupSource::~GroupSource() = default;

// A path that names no plain file is read as a stream; opening a FIFO for
// reading waits for its writer, as cat does.
void GroupSource::openInput()
{
    if (stream_ || group_)
        return;
    if (name_ == "-") {
        if (!in_)
            fail(err::FileNotFound, "standard input is not open");
        stream_ = in_;
        return;
    }
    struct stat st {};
    // Only an existing path that is neither a regular file nor a directory becomes a stream; any
    // other path, including one stat cannot read, goes to ReadFile below.
    if (::stat(name_.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        auto f = std::make_unique<std::ifstream>(name_, std::ios::binary);
        if (!*f)
            throw errnoError(errno, name_);
        owned_ = std::move(f);
        stream_ = owned_.get();
        return;
    }
    group_.emplace(name_, true);
}

grp::ReadNext GroupSource::reader()
{
    // Both readers capture this, so the GroupSource must outlive any reader it gives out.
    if (stream_)
        return [this](unsigned char* b, std::size_t n) { return next(b, n); };
    return [this](unsigned char* b, std::size_t n) {
        const std::size_t got = group_->readAt(fileOffset_, b, n);
        fileOffset_ += static_cast<std::int64_t>(got);
        return got;
    };
}

std::size_t GroupSource::next(unsigned char* buf, std::size_t n)
{
    if (!stream_)
        return 0;
    std::size_t got = 0;
    // The bytes read for format detection come first, so the caller still sees the stream from its
    // first byte.
    if (headGiven_ < head_.size()) {
        got = std::min(n, head_.size() - headGiven_);
        std::memcpy(buf, head_.data() + headGiven_, got);
        headGiven_ += got;
    }
    if (got < n) {
        stream_->read(reinterpret_cast<char*>(buf + got), static_cast<std::streamsize>(n - got));
        got += static_cast<std::size_t>(stream_->gcount());
        // A short read is the stream's end unless badbit is set.
        if (got < n && stream_->bad())
            fail(err::DeviceIO, "Device I/O error: " + groupLabel(name_) + " could not be read");
    }
    // offset_ counts replayed head bytes too, so it stays the stream position of the next byte.
    offset_ += static_cast<std::int64_t>(got);
    return got;
}

namespace {

// A file with no name in $TMPDIR (else /tmp), gone once closed; where the
// file system has no such files, a named one whose name is removed at once.
int unnamedFile(std::string& folder)
{
    const char* tmp = std::getenv("TMPDIR");
    folder = tmp && *tmp ? tmp : "/tmp";
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    // Where O_TMPFILE is refused, a named file is made and its name unlinked at once, leaving only
    // the descriptor; `folder` names the place in error messages.
    std::string name = folder + "/morvex-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        throw errnoError(errno, folder);
    ::unlink(name.c_str());
    return fd;
}

}  // namespace

std::shared_ptr<const archive::ByteSource> GroupSource::spoolArchive()
{
    if (!stream_ && !group_) {
        struct stat st {};
        // Only "-" or an existing non-file path is read as a stream here; any other path gets
        // null.
        if (name_ != "-" && (::stat(name_.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
            return nullptr;
        openInput();
    }
    // Detection happens only at the very start: once a byte has been given or head_ filled, the
    // stream goes on as a group.
    if (!stream_ || offset_ > 0 || !head_.empty())
        return nullptr;
    head_.resize(archive::kDetectBytes);
    stream_->read(head_.data(), static_cast<std::streamsize>(head_.size()));
    head_.resize(static_cast<std::size_t>(stream_->gcount()));
    if (head_.size() < archive::kDetectBytes && stream_->bad())
        fail(err::DeviceIO, "Device I/O error: " + groupLabel(name_) + " could not be read");
    const std::optional<archive::Format> f =
        archive::detectFormat({reinterpret_cast<const unsigned char*>(head_.data()), head_.size()});
    // With null returned, head_ stays, and the group reader gets those bytes again through next.
    if (!f || *f == archive::Format::Grp)
        return nullptr;
    std::string folder;
    const int fd = unnamedFile(folder);
    try {
        auto* b = reinterpret_cast<unsigned char*>(buffer());
        std::int64_t at = 0;
        // Copies until a short piece and writes that last piece too: 2.5 MiB goes as 1, 1 and 0.5
        // MiB, while exactly 2 MiB ends with a write of 0 bytes.
        for (std::size_t got = kPiece; got == kPiece;) {
            got = next(b, kPiece);
            writeAllAt(fd, buffer(), got, at, folder);
            at += static_cast<std::int64_t>(got);
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    return archive::fdSource(fd, name_);
}

bool GroupSource::bytesWaiting() const
{
    if (!stream_ || headGiven_ < head_.size() || stream_->rdbuf()->in_avail() != 0)
        return true;
    if (stream_ != &std::cin)
        return true;  // a stream in memory never waits
    // Standard input is polled on descriptor 0 with a zero timeout, so the check never blocks.
    pollfd p{0, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

std::optional<std::string> GroupSource::open()
{
    try {
        openInput();
        // A stream's directory comes through the replaying reader; a file's comes by descriptor
        // with the length seen at open.
        dir_ = stream_ ? readDirectory(reader()) : readDirectory(group_->fd(), group_->lengthAtOpen(), name_);
    } catch (const RtError& e) {
        return plain(e.description(), name_);
    }
    return std::nullopt;
}

bool GroupSource::read(Streams& s)
{
    if (auto error = open()) {
        s.error(groupLabel(name_), *error);
        return false;
    }
    return true;
}

bool GroupSource::usable(Streams& s) const
{
    const std::string fault = directoryFault(figures());
    if (!fault.empty())
        s.error(groupLabel(name_), fault + " ('morvex-grp check' tells more)");
    return fault.empty();
}

bool GroupSource::readRows(Streams& s)
{
    try {
        openInput();
        rows_ = std::make_unique<RowReader>(reader(), stream_ ? -1 : group_->lengthAtOpen());
    } catch (const RtError& e) {
        s.error(groupLabel(name_), plain(e.description(), name_));
        return false;
    }
    return true;
}

const Directory& GroupSource::figures() const { return rows_ ? rows_->dir() : dir_; }

bool GroupSource::nextRow(DirectoryEntry& e)
{
    // Needs a successful readRows first, since rows_ is not checked.
    if (rows_->next(e))
        return true;
    // At the end the figures move to dir_, which is where dir() finds them.
    dir_ = rows_->dir();
    return false;
}

char* GroupSource::buffer()
{
    if (!buf_)
        buf_.reset(new char[kPiece]);
    return buf_.get();
}

void GroupSource::copy(const DirectoryEntry& e, const Sink& sink)
{
    char* buf = buffer();
    if (!stream_) {
        for (std::int64_t done = 0; done < e.size;) {
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(e.size - done, kPiece));
            group_->readExact(e.offset + done, buf, n);
            sink(buf, n);
            done += static_cast<std::int64_t>(n);
        }
        return;
    }
    const std::int64_t at = e.offset;
    // A stream cannot go back, so an entry starting behind offset_ fails.
    if (at < offset_)
        fail(err::InvalidArgument, "its position lies before bytes " + groupLabel(name_) + " has already given");
    auto* b = reinterpret_cast<unsigned char*>(buf);
    // Bytes between here and the entry are read and dropped; a short read means the stream ended.
    while (offset_ < at) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(at - offset_, kPiece));
        if (next(b, n) < n)
            break;
    }
    // Example: an entry at offset 100 with size 50 in a stream ending at byte 120 gives bytes
    // 100–119 to the sink, falls short, and the check below records 120 as the length before
    // failing.
    while (offset_ >= at && offset_ < at + e.size) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(at + e.size - offset_, kPiece));
        const std::size_t got = next(b, n);
        if (got > 0)
            sink(buf, got);
        if (got < n)
            break;
    }
    if (offset_ < at + e.size) {
        dir_.fileLength = offset_;
        dir_.lengthKnown = true;
        fail(err::InputPastEnd, "reaches past the end of the group");
    }
}

std::vector<std::string> skipOwnOutput(std::vector<std::string> files, const std::string& output, Streams& s,
                                       const std::string& what)
{
    struct stat out {};
    const bool outExists = output != "-" && ::stat(output.c_str(), &out) == 0;
    std::vector<std::string> kept;
    kept.reserve(files.size());
    for (std::string& f : files) {
        struct stat st {};
        if (f == output ||
            (outExists && ::stat(f.c_str(), &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino)) {
            s.error(f, std::string("file is the group; not ") + what);
            continue;
        }
        kept.push_back(std::move(f));
    }
    return kept;
}

SameBytes::SameBytes(const std::string& path, std::int64_t size, bool follow) : size_(size)
{
    // Non-blocking: a FIFO at the name must not stall the open; it differs.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW));
    struct stat st {};
    // same_ starts true only for a regular file of exactly `size` bytes; otherwise feed does
    // nothing.
    same_ = fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == size;
}

SameBytes::~SameBytes()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void SameBytes::feed(const char* data, std::size_t n)
{
    if (!same_)
        return;
    if (!buf_)
        buf_.reset(new char[kPiece]);
    while (n > 0 && same_) {
        const std::size_t want = std::min(n, kPiece);
        // Reads at fed_, the bytes compared so far, so pieces must be fed in order.
        const ssize_t got = ::pread(fd_, buf_.get(), want, fed_);
        if (got < 0 && errno == EINTR)
            continue;
        // A read of 0 or an error ends the match too; a short read compares what came and loops
        // for the rest.
        same_ = got > 0 && std::memcmp(buf_.get(), data, static_cast<std::size_t>(got)) == 0;
        const auto g = static_cast<std::size_t>(std::max<ssize_t>(got, 0));
        fed_ += static_cast<std::int64_t>(g);
        data += g;
        n -= g;
    }
}

void GroupSource::drain()
{
    // copy may already have set the length when a stream ran short.
    if (!stream_ || dir_.lengthKnown)
        return;
    auto* b = reinterpret_cast<unsigned char*>(buffer());
    while (next(b, kPiece) == kPiece) {}
    dir_.fileLength = offset_;
    dir_.lengthKnown = true;
}

}  // namespace morvex::cli

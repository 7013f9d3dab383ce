#include "engine/writer.h"

#include "engine/extract.h"
#include "engine/format.h"
#include "platform/charset.h"
#include "platform/errors.h"
#include "platform/folder_index.h"
#include "platform/paths.h"
#include "platform/read_file.h"
#include "platform/save.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace morvex::grp {

namespace {

std::int32_t entrySize(std::int64_t len, const std::string& name)
{
    if (len > std::numeric_limits<std::int32_t>::max())
        fail(err::Overflow, "The file \"" + name + "\" is too large for a group entry (2 GiB at most)");
    return static_cast<std::int32_t>(len);
}

// Gives the path of file k to pack and its length by name.
using Locate = std::function<std::string(std::size_t k, std::int64_t& length)>;

// The directory pass: header and directory in memory, written with one
// write, and where each file is and how long it is by name.
struct DirectoryPass {
    std::vector<unsigned char> bytes;
    std::vector<std::string> paths;
    std::vector<std::int32_t> sizes;
    // The first name over 12 characters: the pass stops there.
    std::optional<std::string> longName;
};

DirectoryPass buildDirectory(const std::vector<std::string>& names, const Locate& locate, const WriteCallbacks& cb)
{
    DirectoryPass pass;
    pass.bytes.assign((names.size() + 1) * kRecordSize, 0);
    pass.paths.reserve(names.size());
    pass.sizes.reserve(names.size());
    Record header;
    std::memcpy(header.text.data(), kSignature.data(), kTextWidth);
    header.number = static_cast<std::int32_t>(names.size());
    encode(header, pass.bytes.data());
    for (std::size_t k = 0; k < names.size(); ++k) {
        const std::string& name = names[k];
        if (cb.entry)
            cb.entry(static_cast<int>(k));
        if (utf8Length(name) > kTextWidth) {
            pass.longName = name;
            return pass;
        }
        auto bytes = utf8ToBytes(name);
        if (!bytes)
            fail(err::BadFileName, "The name \"" + name + "\" has a character that a group entry name cannot hold");
        Record rec;
        std::memcpy(rec.text.data(), bytes->data(), bytes->size());
        std::int64_t length = 0;
        pass.paths.push_back(locate(k, length));
        rec.number = entrySize(length, name);
        pass.sizes.push_back(rec.number);
        encode(rec, pass.bytes.data() + (k + 1) * kRecordSize);
    }
    return pass;
}

[[noreturn]] void sizeChanged(const std::string& name)
{
    fail(err::DeviceIO, "The file \"" + name + "\" changed its size while the group was built");
}

// Files up to this size are read into memory and written with others, a
// piece at a time; a larger one is copied in the kernel, with no buffer of
// its size.
constexpr std::int32_t kSmallFile = 64 << 10;
constexpr std::size_t kPieceBytes = 256 << 10;

// The bytes of the files packed one at a time, written in pieces: small
// files gathered into one buffer, larger ones copied on their own. The group
// has no name until it is complete, so when its bytes reach it is not seen.
class Gather {
public:
    Gather(SaveFile& out, std::int64_t at) : out_(out), at_(at) {}
    void add(const ReadFile& file, std::int32_t size)
    {
        const auto n = static_cast<std::size_t>(size);
        if (size > kSmallFile || used_ + n > kPieceBytes)
            flush();
        if (size > kSmallFile) {
            copyBytes(file.fd(), 0, out_.fd(), at_, size, file.path(), out_.target());
            at_ += size;
            return;
        }
        if (n == 0)
            return;
        if (!buf_)
            buf_.reset(new char[kPieceBytes]);
        file.readExact(0, buf_.get() + used_, n);
        used_ += n;
    }
    // Everything added is in the file; returns where it ends.
    std::int64_t flush()
    {
        writeAllAt(out_.fd(), buf_.get(), used_, at_, out_.target());
        at_ += static_cast<std::int64_t>(used_);
        used_ = 0;
        return at_;
    }

private:
    SaveFile& out_;
    std::int64_t at_;  // where the buffer's first byte goes
    std::unique_ptr<char[]> buf_;
    std::size_t used_ = 0;
};

// One file's turn in a build that yields: opened, then its bytes copied, with
// the yields and the progress between, as the builder shows them.
void packFile(const std::string& path, const std::string& name, std::int32_t size, int index, const WriteCallbacks& cb,
              Gather& out)
{
    if (cb.entry)
        cb.entry(index);
    const ReadFile packed(path);
    if (cb.yield)
        cb.yield();
    if (cb.progress)
        cb.progress(index, name);
    if (packed.length() != size)
        sizeChanged(name);
    if (cb.yield)
        cb.yield();
    out.add(packed, size);
}

// ---- The data pass of a build that does not yield ------------------------
//
// The files are read a piece at a time: a run of small files into one buffer,
// written with one call, or one larger file, copied in the kernel. Pieces are
// read ahead by worker threads, a bounded number at once, and written in
// order by the calling thread, which also gives each file its turn
// (entry, progress) in order, so what is said and written is what a build
// one file at a time says and writes.

constexpr std::size_t kPieceFiles = 256;
// Pieces read and not yet written: bounds the threads and the memory
// (kPieceBytes each).
constexpr std::size_t kMaxSlots = 16;

struct Piece {
    std::size_t first = 0, end = 0;  // files [first, end)
    std::size_t bytes = 0;           // the small files' bytes, in the buffer
    bool large = false;              // one file, copied in the kernel
};

std::vector<Piece> piecesOf(const std::vector<std::int32_t>& sizes)
{
    std::vector<Piece> pieces;
    Piece run;
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        const auto size = static_cast<std::size_t>(sizes[k]);
        const bool large = sizes[k] > kSmallFile;
        if (run.end > run.first && (large || run.end - run.first == kPieceFiles || run.bytes + size > kPieceBytes)) {
            pieces.push_back(run);
            run = Piece{k, k, 0, false};
        }
        if (large) {
            pieces.push_back(Piece{k, k + 1, 0, true});
            run = Piece{k + 1, k + 1, 0, false};
            continue;
        }
        run.end = k + 1;
        run.bytes += size;
    }
    if (run.end > run.first)
        pieces.push_back(run);
    return pieces;
}

// A piece as read: its buffer, or its larger file open, or where it failed.
struct Slot {
    std::unique_ptr<char[]> buf;
    std::optional<ReadFile> large;
    std::exception_ptr failure;
    std::size_t failedAt = 0;  // the file that failed
    bool opened = false;       // it failed once open: its turn had begun
    std::size_t filled = 0;    // bytes of the files before it
    bool ready = false;
};

void readPiece(const Piece& p, const DirectoryPass& pass, const std::vector<std::string>& names, Slot& slot)
{
    std::size_t k = p.first;
    try {
        if (p.bytes > 0 && !slot.buf)
            slot.buf.reset(new char[kPieceBytes]);
        for (; k < p.end; ++k) {
            ReadFile file(pass.paths[k]);
            slot.opened = true;
            const std::int32_t size = pass.sizes[k];
            if (file.lengthAtOpen() != size)
                sizeChanged(names[k]);
            if (p.large) {
                slot.large.emplace(std::move(file));
                return;
            }
            if (size > 0)
                file.readExact(0, slot.buf.get() + slot.filled, static_cast<std::size_t>(size));
            slot.filled += static_cast<std::size_t>(size);
            slot.opened = false;
        }
    } catch (...) {
        slot.failure = std::current_exception();
        slot.failedAt = k;
    }
}

// The pieces read, by worker threads or, with none, on the spot.
class Readers {
public:
    Readers(const std::vector<Piece>& pieces, const DirectoryPass& pass, const std::vector<std::string>& names,
            unsigned workers)
        : pieces_(pieces), pass_(pass), names_(names)
    {
        // One piece gains nothing from a thread of its own.
        std::size_t threads = std::min<std::size_t>({workers, pieces.size(), kMaxSlots});
        if (threads <= 1)
            threads = 0;
        slots_.resize(threads == 0 ? 1 : std::min(2 * threads, kMaxSlots));
        try {
            for (std::size_t t = 0; t < threads; ++t)
                threads_.emplace_back([this] { run(); });
        } catch (const std::system_error&) {
            // Fewer threads than asked: those there are read it all.
        }
    }
    ~Readers()
    {
        {
            const std::lock_guard<std::mutex> lock(m_);
            stopping_ = true;
        }
        work_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }
    Readers(const Readers&) = delete;
    Readers& operator=(const Readers&) = delete;

    // Piece c, read; pieces are taken in order, each once.
    Slot& take(std::size_t c)
    {
        Slot& slot = slots_[c % slots_.size()];
        if (threads_.empty()) {
            readPiece(pieces_[c], pass_, names_, slot);
            return slot;
        }
        std::unique_lock<std::mutex> lock(m_);
        done_.wait(lock, [&] { return slot.ready; });
        return slot;
    }
    // Piece c is written: its slot takes a later one.
    void release(std::size_t c)
    {
        Slot& slot = slots_[c % slots_.size()];
        slot.large.reset();
        slot.failure = nullptr;
        slot.opened = false;
        slot.filled = 0;
        if (threads_.empty())
            return;
        {
            const std::lock_guard<std::mutex> lock(m_);
            slot.ready = false;
            released_ = c + 1;
        }
        work_.notify_all();
    }

private:
    void run()
    {
        for (;;) {
            std::size_t c = 0;
            {
                std::unique_lock<std::mutex> lock(m_);
                work_.wait(lock,
                           [&] { return stopping_ || next_ >= pieces_.size() || next_ < released_ + slots_.size(); });
                if (stopping_ || next_ >= pieces_.size())
                    return;
                c = next_++;
            }
            // Every piece before c was taken before it and is read to its
            // end, so the first failure in order is always met.
            Slot& slot = slots_[c % slots_.size()];
            readPiece(pieces_[c], pass_, names_, slot);
            {
                const std::lock_guard<std::mutex> lock(m_);
                slot.ready = true;
                if (slot.failure)
                    stopping_ = true;
            }
            done_.notify_all();
        }
    }

    const std::vector<Piece>& pieces_;
    const DirectoryPass& pass_;
    const std::vector<std::string>& names_;
    std::vector<Slot> slots_;
    std::vector<std::thread> threads_;
    std::mutex m_;
    std::condition_variable work_, done_;
    std::size_t next_ = 0;      // the next piece to read
    std::size_t released_ = 0;  // pieces written
    bool stopping_ = false;
};

// Where the data pass puts the bytes: the save at explicit offsets, or a
// sink in order.
class Destination {
public:
    explicit Destination(SaveFile& file) : file_(&file) {}
    explicit Destination(const GroupSink& sink) : sink_(&sink) {}

    void write(const char* data, std::size_t n, std::int64_t at)
    {
        if (n == 0)
            return;
        if (file_)
            writeAllAt(file_->fd(), data, n, at, file_->target());
        else
            (*sink_)(data, n);
    }
    void copy(const ReadFile& from, std::int32_t size, std::int64_t at)
    {
        if (file_) {
            copyBytes(from.fd(), 0, file_->fd(), at, size, from.path(), file_->target());
            return;
        }
        constexpr std::size_t piece = 1 << 20;
        if (!buf_)
            buf_.reset(new char[piece]);
        for (std::int64_t done = 0; done < size;) {
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(size - done, piece));
            from.readExact(done, buf_.get(), n);
            (*sink_)(buf_.get(), n);
            done += static_cast<std::int64_t>(n);
        }
    }

private:
    SaveFile* file_ = nullptr;
    const GroupSink* sink_ = nullptr;
    std::unique_ptr<char[]> buf_;
};

// Writes the data of every file, from `offset` on.
void packAll(const std::vector<std::string>& names, const DirectoryPass& pass, const WriteCallbacks& cb,
             Destination& to, std::int64_t& offset)
{
    const auto turn = [&](std::size_t k) {
        if (cb.entry)
            cb.entry(static_cast<int>(k));
        if (cb.progress)
            cb.progress(static_cast<int>(k), names[k]);
    };
    const std::vector<Piece> pieces = piecesOf(pass.sizes);
    Readers readers(pieces, pass, names, cb.workers);
    for (std::size_t c = 0; c < pieces.size(); ++c) {
        const Piece& p = pieces[c];
        Slot& slot = readers.take(c);
        const std::size_t last = slot.failure ? slot.failedAt : p.end;
        for (std::size_t k = p.first; k < last; ++k)
            turn(k);
        if (slot.failure) {
            // As one file at a time: what came before is given, the failed
            // file is the one that stopped the build, and it had its
            // progress only if it opened.
            if (cb.entry)
                cb.entry(static_cast<int>(last));
            to.write(slot.buf.get(), slot.filled, offset);
            if (slot.opened && cb.progress)
                cb.progress(static_cast<int>(last), names[last]);
            std::rethrow_exception(slot.failure);
        }
        if (p.large) {
            const std::int32_t size = pass.sizes[p.first];
            to.copy(*slot.large, size, offset);
            offset += size;
        } else {
            to.write(slot.buf.get(), p.bytes, offset);
            offset += static_cast<std::int64_t>(p.bytes);
        }
        readers.release(c);
    }
}

WriteOutcome writeGroupAs(const std::vector<std::string>& names, const Locate& locate, const std::string& groupPath,
                          const WriteCallbacks& cb)
{
    // Until it is committed the new group has no name: a failure or a long
    // name drops it with the save.
    const GroupLock lock(groupPath, cb.lockWait, LockMissing::Allow);
    SaveFile out(groupPath, SaveMode::Atomic, Links::Follow);
    if (lock.held() && !out.replaces(lock.dev(), lock.ino()))
        fail(err::PathFileAccess, "Path/File access error: the group changed while it was locked: " + groupPath);
    const DirectoryPass pass = buildDirectory(names, locate, cb);
    if (pass.longName)
        return {pass.longName};
    writeAllAt(out.fd(), reinterpret_cast<const char*>(pass.bytes.data()), pass.bytes.size(), 0, groupPath);

    std::int64_t offset = dataOffset(static_cast<std::int64_t>(names.size()));
    if (cb.yield) {
        Gather gather(out, offset);
        for (std::size_t k = 0; k < names.size(); ++k)
            packFile(pass.paths[k], names[k], pass.sizes[k], static_cast<int>(k), cb, gather);
        offset = gather.flush();
    } else {
        Destination to(out);
        packAll(names, pass, cb, to, offset);
    }
    out.commit(offset, true);
    return {};
}

}  // namespace

std::string entryNameFault(const std::string& name)
{
    if (name.empty())
        return "an entry name cannot be empty";
    if (!utf8ToBytes(name))
        return "the name has a character that Windows-1252 cannot hold";
    if (utf8Length(name) > kTextWidth)
        return "the name is over 12 characters";
    if (!safeEntryName(name))
        return "not a plain file name";
    return {};
}

WriteOutcome WriteGroup(const std::string& folder, const std::vector<std::string>& names, const std::string& groupName,
                        const WriteCallbacks& cb)
{
    FolderIndex index(folder);
    auto locate = [&](std::size_t k, std::int64_t& length) { return index.lengthOf(names[k], length); };
    return writeGroupAs(names, locate, joinFolder(folder, groupName), cb);
}

namespace {

std::vector<std::string> namesOf(const std::vector<PackedFile>& sources)
{
    std::vector<std::string> names;
    names.reserve(sources.size());
    for (const PackedFile& s : sources)
        names.push_back(s.name);
    return names;
}

Locate byPath(const std::vector<PackedFile>& sources)
{
    return [&sources](std::size_t k, std::int64_t& length) {
        const std::string& path = sources[k].path;
        if (sources[k].length >= 0) {
            length = sources[k].length;
            return path;
        }
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            throw errnoError(errno, path);
        if (S_ISDIR(st.st_mode))
            throw errnoError(EISDIR, path);
        length = static_cast<std::int64_t>(st.st_size);
        return path;
    };
}

}  // namespace

WriteOutcome WriteGroup(const std::vector<PackedFile>& sources, const std::string& groupPath, const WriteCallbacks& cb)
{
    return writeGroupAs(namesOf(sources), byPath(sources), groupPath, cb);
}

WriteOutcome WriteGroup(const std::vector<PackedFile>& sources, const GroupSink& sink, const WriteCallbacks& cb)
{
    const std::vector<std::string> names = namesOf(sources);
    const DirectoryPass pass = buildDirectory(names, byPath(sources), cb);
    if (pass.longName)
        return {pass.longName};
    sink(reinterpret_cast<const char*>(pass.bytes.data()), pass.bytes.size());
    Destination to(sink);
    std::int64_t offset = dataOffset(static_cast<std::int64_t>(names.size()));
    packAll(names, pass, cb, to, offset);
    return {};
}

}  // namespace morvex::grp

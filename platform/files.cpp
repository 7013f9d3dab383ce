/*
 * Keeps a table of numbered open files, each a Handle with its descriptor, mode, path, position
 * and, for text, an in-memory buffer; most operations find their number through get, which fails
 * with 52 for a number not open. Binary reads and writes go by 1-based positions through pread and
 * pwrite, text output collects in memory until 64 KiB or close, and saves go through SaveFile,
 * committed or dropped at close. While keepingReads_ is positive, one closed read descriptor is
 * kept and handed back to the next read open of the same unchanged file. Free functions list
 * folders, rename, and find names in another letter case; OwnedHandles tracks which numbers a
 * caller opened.
 */
#include "platform/files.h"

#include "platform/charset.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/share.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvex {

namespace {

// readdir with d_type, falling back to lstat where the file system says nothing.
template <typename F>
void eachEntry(const std::string& folder, F&& f)
{
    // Only a folder that cannot be opened fails; entries are then reported one by one to f.
    DIR* d = ::opendir(folder.c_str());
    if (!d)
        throw errnoError(errno, folder);
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;  // hidden, and "." and ".."
        unsigned char type = e->d_type;
        // Links and unknown types are resolved with stat, which follows links, so a link to a file
        // lists as a file and a link to a folder as a folder; anything else becomes DT_UNKNOWN.
        if (type == DT_UNKNOWN || type == DT_LNK) {
            struct stat st {};
            // An entry whose stat fails, such as one removed meanwhile or a dangling link, is
            // skipped instead of failing the listing.
            if (::stat(joinFolder(folder, e->d_name).c_str(), &st) != 0)
                continue;
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
        }
        f(e->d_name, type);
    }
    ::closedir(d);
}

// Loops because pwrite may write fewer bytes than asked; each pass moves the pointer, the count
// and the file offset by what was written. EINTR retries, any other error becomes an RtError
// naming path, and the descriptor's own offset is neither used nor moved.
void writeAll(int fd, const char* p, std::size_t n, std::int64_t off, const std::string& path)
{
    while (n > 0) {
        ssize_t w = ::pwrite(fd, p, n, off);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            throw errnoError(errno, path);
        }
        p += w;
        n -= static_cast<std::size_t>(w);
        off += w;
    }
}

}  // namespace

// Closing everything flushes pending text, commits text saves, drops uncommitted saves and finally
// closes the kept descriptor.
FileHandles::~FileHandles() { closeAll(); }

FileHandles::FileState FileHandles::FileState::of(const struct stat& st)
{
    return {st.st_dev, st.st_ino, st.st_mode, st.st_uid, st.st_gid, st.st_ctim};
}

bool FileHandles::FileState::operator==(const FileState& o) const
{
    return dev == o.dev && ino == o.ino && mode == o.mode && uid == o.uid && gid == o.gid &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
}

// A number not in open_ fails with 52.
FileHandles::Handle& FileHandles::get(int h)
{
    auto it = open_.find(h);
    if (it == open_.end())
        fail(err::BadFileName, "Bad file name or number: handle " + std::to_string(h) + " is not open");
    return it->second;
}

const FileHandles::Handle& FileHandles::get(int h) const
{
    // Shares the non-const lookup and its failure; the handle is only read here.
    return const_cast<FileHandles*>(this)->get(h);
}

const std::string& FileHandles::pathOf(int h) const { return get(h).path; }

// Unlike get, a number not open gives 0 instead of failing, which OwnedHandles reads as not open.
// Each open takes a fresh id from lastId_, so two opens under the same number tell apart.
std::uint64_t FileHandles::openId(int h) const
{
    auto it = open_.find(h);
    return it == open_.end() ? 0 : it->second.id;
}

// Each open calls this first, so a number already in use fails with 55 before anything on disk is
// touched.
void FileHandles::checkFree(int h) const
{
    if (isOpen(h))
        fail(err::FileAlreadyOpen, describe(err::FileAlreadyOpen) + ": handle " + std::to_string(h));
}

// look asks for a full open: the kept descriptor may be reused, a folder is refused and stat
// values are recorded; without it no fstat runs, st stays zeroed, and openLength and file hold
// zeros.
void FileHandles::openFd(int h, const std::string& path, int flags, Mode mode, bool look)
{
    checkFree(h);
    if (path.empty())
        fail(err::BadFileName, describe(err::BadFileName));
    // Only plain reads that look are offered the kept descriptor; takeKept either installs it
    // under h or drops it and falls through to a fresh open.
    if (kept_.fd >= 0 && mode == Mode::Read && look && takeKept(h, path))
        return;
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    // Opens with O_CREAT skip the case search, so a write creates exactly the name given.
    if (fd < 0 && errno == ENOENT && !(flags & O_CREAT)) {
        // Another letter case is looked for only when the exact name is missing.
        std::string other = resolveCase(path);
        // errno is set again when no other case was found because resolveCase's own calls may have
        // changed it, and the failure reported must be the missing file.
        if (other != path)
            fd = ::open(other.c_str(), flags | O_CLOEXEC, 0666);
        else
            errno = ENOENT;
    }
    if (fd < 0)
        throw errnoError(errno, path);
    struct stat st {};
    // open succeeds on a folder read-only, so it is closed here and reported as EISDIR (75); if
    // fstat itself failed, st is still zeroed, S_ISDIR is false and fstat's errno is reported.
    if (look && (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
        int e = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        throw errnoError(e, path);
    }
    Handle f;
    f.fd = fd;
    f.mode = mode;
    f.path = path;
    f.openLength = static_cast<std::int64_t>(st.st_size);
    f.file = FileState::of(st);
    f.mtime = st.st_mtim;
    f.looked = look;
    // ids only grow, so a number reopened later carries a different id than before.
    f.id = ++lastId_;
    open_.emplace(h, std::move(f));
}

bool FileHandles::takeKept(int h, const std::string& path)
{
    // Anything but the same file, as a fresh open would see it, goes the
    // ordinary way, which also gives the failure an open would give.
    struct stat st {};
    // The kept file must sit at the same path and stat there to the same device, inode, mode,
    // owner, group and change time; ctime moves on any write or attribute change, so a file
    // rewritten in place fails the match.
    if (path != kept_.path || ::stat(path.c_str(), &st) != 0 || !(FileState::of(st) == kept_.file)) {
        dropKept();
        return false;
    }
    Handle f;
    // std::exchange leaves kept_ without a descriptor, so dropKept will not close the one the
    // handle now owns.
    f.fd = std::exchange(kept_.fd, -1);
    f.mode = Mode::Read;
    f.path = path;
    // Length and mtime come from the fresh stat, not from when the file was kept.
    f.openLength = static_cast<std::int64_t>(st.st_size);
    f.file = kept_.file;
    f.mtime = st.st_mtim;
    f.looked = true;
    f.id = ++lastId_;
    open_.emplace(h, std::move(f));
    return true;
}

// Only one descriptor is kept at a time, so a previous one is closed first; the handle's fd is set
// to -1 so it no longer holds it.
void FileHandles::keep(Handle& f)
{
    dropKept();
    kept_.fd = std::exchange(f.fd, -1);
    kept_.path = std::move(f.path);
    kept_.file = f.file;
}

void FileHandles::dropKept() noexcept
{
    if (kept_.fd >= 0)
        ::close(kept_.fd);
    // Resetting clears the path and file state too, so a stale path cannot match in takeKept.
    kept_ = Kept{};
}

void FileHandles::openRead(int h, const std::string& path) { openFd(h, path, O_RDONLY, Mode::Read); }

// Skips the fstat and the kept descriptor; the handle records zeros for length and file state, and
// close never keeps it.
void FileHandles::openReadKnown(int h, const std::string& path) { openFd(h, path, O_RDONLY, Mode::Read, false); }

// Without O_TRUNC, existing content past what is written stays in the file.
void FileHandles::openWrite(int h, const std::string& path) { openFd(h, path, O_WRONLY | O_CREAT, Mode::Write); }

void FileHandles::openReadWrite(int h, const std::string& path) { openFd(h, path, O_RDWR | O_CREAT, Mode::ReadWrite); }

void FileHandles::openSaveAs(int h, const std::string& path, SaveMode mode, Links links, Mode as)
{
    checkFree(h);
    // The SaveFile is built before the handle is added, so a failure to create it leaves h free.
    auto save = std::make_unique<SaveFile>(path, mode, links);
    Handle f;
    f.fd = save->fd();
    f.mode = as;
    f.path = path;
    f.save = std::move(save);
    f.id = ++lastId_;
    open_.emplace(h, std::move(f));
}

void FileHandles::openSave(int h, const std::string& path, SaveMode mode, Links links)
{
    openSaveAs(h, path, mode, links, Mode::Write);
}

void FileHandles::openTextOut(int h, const std::string& path)
{
    openSaveAs(h, path, SaveMode::Replace, Links::Follow, Mode::TextOut);
}

void FileHandles::commit(int h, bool durable)
{
    Handle& f = get(h);
    if (!f.save)
        fail(err::BadFileName, "Bad file mode: handle " + std::to_string(h) + " holds no save");
    // The handle leaves the table before flushing and committing, so h is free afterward even if
    // either throws.
    Handle taken = std::move(f);
    open_.erase(h);
    flushText(taken);
    taken.save->commit(taken.end, durable);
}

void FileHandles::commitAndHold(int h, bool durable)
{
    // The path is copied first because commit destroys the handle.
    std::string path = get(h).path;
    commit(h, durable);
    // The placeholder keeps h taken, with no save and no descriptor of its own, which close treats
    // as held and simply removes.
    Handle held;
    held.mode = Mode::Write;
    held.path = std::move(path);
    held.id = ++lastId_;
    open_.emplace(h, std::move(held));
}

bool FileHandles::savesOver(int save, int other) const
{
    // Compares against the device and inode recorded when other was opened; a handle opened
    // without looking holds zeros there.
    const Handle& s = get(save);
    const Handle& o = get(other);
    return s.save && s.save->replaces(o.file.dev, o.file.ino);
}

void FileHandles::openTextIn(int h, const std::string& path)
{
    // The whole file is read into text at open; readNumber and eof then work on that copy alone.
    openFd(h, path, O_RDONLY, Mode::TextIn);
    Handle& f = get(h);
    char buf[65536];
    for (;;) {
        ssize_t r = ::read(f.fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            int e = errno;
            // errno is saved before close and the handle is closed before throwing, so h is free
            // again.
            close(h);
            throw errnoError(e, path);
        }
        if (r == 0)
            break;
        f.text.append(buf, static_cast<std::size_t>(r));
    }
}

void FileHandles::flushText(Handle& f)
{
    // Only text output buffers; for other modes, or an empty buffer, this does nothing.
    if (f.mode != Mode::TextOut || f.text.empty())
        return;
    std::string pending;
    // The buffer is taken out before writing; pos then advances past what was written and end
    // keeps the furthest byte reached, which commit passes to the save.
    pending.swap(f.text);
    writeAll(f.fd, pending.data(), pending.size(), f.pos, f.path);
    f.pos += static_cast<std::int64_t>(pending.size());
    f.end = std::max(f.end, f.pos);
}

void FileHandles::close(int h)
{
    auto it = open_.find(h);
    if (it == open_.end())
        return;
    // Moved out and erased first, so whatever follows throws, h is no longer open.
    Handle f = std::move(it->second);
    open_.erase(it);
    if (f.save) {
        // Text output is complete when closed; a raw save closed without its
        // commit is dropped, part file and all.
        if (f.mode == Mode::TextOut) {
            flushText(f);
            f.save->commit(f.end, false);
        }
        return;
    }
    if (f.fd < 0)
        return;  // held after its save was committed
    // Only read handles opened with look are kept, because takeKept checks against the file state
    // such an open recorded.
    if (keepingReads_ > 0 && f.mode == Mode::Read && f.looked) {
        keep(f);
        return;
    }
    int failure = 0;
    try {
        // A failed flush still closes the descriptor before the error passes on.
        flushText(f);
    } catch (const RtError&) {
        ::close(f.fd);
        throw;
    }
    // A close interrupted by EINTR is neither retried nor reported; any other close failure is.
    if (::close(f.fd) != 0 && errno != EINTR)
        failure = errno;
    if (failure)
        throw errnoError(failure, f.path);
}

void FileHandles::closeAll() noexcept
{
    // Each close removes its number before it can throw, so the loop always shrinks and ends;
    // errors are swallowed to keep noexcept.
    while (!open_.empty()) {
        try {
            close(open_.begin()->first);
        } catch (...) {
        }
    }
    dropKept();  // after the loop, which may have kept one
}

std::int64_t FileHandles::length(int h) const
{
    const Handle& f = get(h);
    struct stat st {};
    if (::fstat(f.fd, &st) != 0)
        throw errnoError(errno, f.path);
    // Pending text output is counted, so the length is what the file will hold after a flush.
    return static_cast<std::int64_t>(st.st_size) + (f.mode == Mode::TextOut ? static_cast<std::int64_t>(f.text.size()) : 0);
}

FileIdentity FileHandles::identity(int h) const
{
    const Handle& f = get(h);
    // A looked-at plain read reports what was seen at open, so a later change shows as a different
    // identity when compared with a fresh stat; other handles fstat now.
    if (f.looked && !f.save)
        return {f.file.dev, f.file.ino, f.openLength, f.mtime};
    struct stat st {};
    if (::fstat(f.fd, &st) != 0)
        throw errnoError(errno, f.path);
    return {st.st_dev, st.st_ino, static_cast<std::int64_t>(st.st_size), st.st_mtim};
}

// Positions are 1-based. Reads loop until n bytes or end of file and zero-fill the rest of buf;
// pos moves past all n bytes even when fewer exist, so reading 4 bytes at position 1 of a 2-byte
// file returns 2, zeroes buf[2] and buf[3], and sets pos to 4.
std::size_t FileHandles::readAt(int h, std::int64_t pos, void* buf, std::size_t n)
{
    Handle& f = get(h);
    // Read and ReadWrite handles may read here; TextIn holds its content in memory instead.
    if (f.mode == Mode::Write || f.mode == Mode::TextOut || f.mode == Mode::TextIn)
        fail(err::BadFileName, "Bad file mode: handle " + std::to_string(h) + " is not open for reading");
    if (pos < 1)
        fail(err::BadFileName, "Bad record number: position " + std::to_string(pos));
    auto* p = static_cast<char*>(buf);
    std::size_t got = 0;
    std::int64_t off = pos - 1;
    while (got < n) {
        ssize_t r = ::pread(f.fd, p + got, n - got, off + static_cast<std::int64_t>(got));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            throw errnoError(errno, f.path);
        }
        if (r == 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    std::memset(p + got, 0, n - got);
    f.pos = off + static_cast<std::int64_t>(n);
    return got;
}

void FileHandles::readExact(int h, std::int64_t pos, void* buf, std::size_t n)
{
    // A short read becomes 62, Input past end of file.
    if (readAt(h, pos, buf, n) != n)
        fail(err::InputPastEnd, describe(err::InputPastEnd) + ": " + get(h).path);
}

void FileHandles::writeAt(int h, std::int64_t pos, const void* data, std::size_t n)
{
    Handle& f = get(h);
    if (f.mode != Mode::Write && f.mode != Mode::ReadWrite)
        fail(err::BadFileName, "Bad file mode: handle " + std::to_string(h) + " is not open for writing");
    if (pos < 1)
        fail(err::BadFileName, "Bad record number: position " + std::to_string(pos));
    // pos - 1 turns the 1-based position into a file offset: position 1 writes at offset 0.
    writeAll(f.fd, static_cast<const char*>(data), n, pos - 1, f.path);
    f.pos = pos - 1 + static_cast<std::int64_t>(n);
    f.end = std::max(f.end, f.pos);
}

void FileHandles::copy(int from, std::int64_t fromPos, int to, std::int64_t toPos, std::int64_t n)
{
    copyBetween(from, fromPos, to, toPos, n, false);
}

void FileHandles::copyShared(int from, std::int64_t fromPos, int to, std::int64_t toPos, std::int64_t n)
{
    copyBetween(from, fromPos, to, toPos, n, true);
}

// Both handles are checked before any byte moves; copySharing or copyBytes then transfers by
// offsets. Afterward each position sits just past its range: fromPos 1 and n 10 leave in.pos at
// 10, so the next sequential access starts at position 11.
void FileHandles::copyBetween(int from, std::int64_t fromPos, int to, std::int64_t toPos, std::int64_t n, bool share)
{
    Handle& in = get(from);
    Handle& out = get(to);
    if (in.mode != Mode::Read && in.mode != Mode::ReadWrite)
        fail(err::BadFileName, "Bad file mode: handle " + std::to_string(from) + " is not open for reading");
    if (out.mode != Mode::Write && out.mode != Mode::ReadWrite)
        fail(err::BadFileName, "Bad file mode: handle " + std::to_string(to) + " is not open for writing");
    if (fromPos < 1 || toPos < 1 || n < 0)
        fail(err::BadFileName, "Bad record number: position " + std::to_string(std::min(fromPos, toPos)));
    if (share)
        copySharing(in.fd, fromPos - 1, out.fd, toPos - 1, n, in.path, out.path);
    else
        copyBytes(in.fd, fromPos - 1, out.fd, toPos - 1, n, in.path, out.path);
    in.pos = fromPos - 1 + n;
    out.pos = toPos - 1 + n;
    out.end = std::max(out.end, out.pos);
}

void FileHandles::write(int h, const void* data, std::size_t n)
{
    Handle& f = get(h);
    // pos is the 0-based offset after the last transfer, so pos + 1 continues right behind it.
    writeAt(h, f.pos + 1, data, n);
}

void FileHandles::truncate(int h, std::int64_t len)
{
    Handle& f = get(h);
    // No mode check, and pos and end are left as they were.
    if (::ftruncate(f.fd, len) != 0)
        throw errnoError(errno, f.path);
}

void FileHandles::sync(int h)
{
    Handle& f = get(h);
    flushText(f);
    // EINVAL and EROFS are passed over: fsync gives them for descriptors that cannot be synced.
    if (::fsync(f.fd) != 0 && errno != EINVAL && errno != EROFS)
        throw errnoError(errno, f.path);
}

void FileHandles::writeText(int h, std::string_view text)
{
    Handle& f = get(h);
    if (f.mode != Mode::TextOut)
        fail(err::BadFileName, "Bad file mode: handle " + std::to_string(h) + " is not open for text output");
    f.text.append(text);
    // Flushes once 64 KiB are pending, which bounds the memory a long output holds.
    if (f.text.size() >= (1u << 16))
        flushText(f);
}

void FileHandles::writeNumberLine(int h, long long n)
{
    // A leading blank, the digits, a trailing blank and CR LF; readNumber takes the trailing blank
    // and line end back with the number.
    writeText(h, " " + std::to_string(n) + " \r\n");
}

long long FileHandles::readNumber(int h)
{
    Handle& f = get(h);
    if (f.mode != Mode::TextIn)
        fail(err::BadFileName, "Bad file mode: handle " + std::to_string(h) + " is not open for text input");
    const std::string& t = f.text;
    std::size_t& i = f.textPos;
    auto blank = [&](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    // Leading blanks and line ends are skipped; reaching the end with nothing else fails with 62.
    while (i < t.size() && blank(t[i]))
        ++i;
    if (i >= t.size())
        fail(err::InputPastEnd, describe(err::InputPastEnd) + ": " + f.path);
    bool negative = false;
    // One sign is taken; '+' only moves past it.
    if (t[i] == '-' || t[i] == '+')
        negative = t[i++] == '-';
    long long value = 0;
    bool any = false;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        // Checked before multiplying, so value * 10 stays within long long.
        if (value > 922337203685477580LL)
            fail(err::Overflow, describe(err::Overflow) + ": " + f.path);
        value = value * 10 + (t[i++] - '0');
        any = true;
    }
    // A sign or other character without digits fails under number 5; textPos has already moved
    // past the blanks and the sign.
    if (!any)
        fail(err::InvalidArgument, "Type mismatch: no number in " + f.path);
    // The blank and the line end behind a number belong to it.
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t'))
        ++i;
    // At most one CR and one LF are taken, so textPos ends at the start of the next line.
    if (i < t.size() && t[i] == '\r')
        ++i;
    if (i < t.size() && t[i] == '\n')
        ++i;
    return negative ? -value : value;
}

bool FileHandles::eof(int h) const
{
    const Handle& f = get(h);
    // Text input ends when textPos has passed the loaded content; other handles compare pos with
    // length, which runs fstat.
    if (f.mode == Mode::TextIn)
        return f.textPos >= f.text.size();
    return f.pos >= length(h);
}

std::string joinFolder(const std::string& folder, const std::string& name)
{
    // Avoids a doubled slash when folder already ends in one; an empty folder gives "/name".
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

std::int64_t fileLength(const std::string& path)
{
    // The stat uses the case-resolved name, but errors name the path as given.
    std::string real = resolveCase(path);
    struct stat st {};
    if (::stat(real.c_str(), &st) != 0)
        throw errnoError(errno, path);
    if (S_ISDIR(st.st_mode))
        throw errnoError(EISDIR, path);
    return static_cast<std::int64_t>(st.st_size);
}

bool isDirectory(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat, unlike isDirectory's stat, counts a dangling link as existing.
bool exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> listFolder(const std::string& folder, const std::string& pattern)
{
    std::vector<std::string> names;
    eachEntry(folder, [&](const char* name, unsigned char type) {
        // An empty pattern lists every regular file; names starting with a dot never appear, as
        // eachEntry skips them.
        if (type == DT_REG && (pattern.empty() || wildcardMatch(pattern, name)))
            names.emplace_back(name);
    });
    return names;
}

std::vector<std::string> listSubfolders(const std::string& folder)
{
    std::vector<std::string> names;
    eachEntry(folder, [&](const char* name, unsigned char type) {
        if (type == DT_DIR)
            names.emplace_back(name);
    });
    return names;
}

void renameFile(const std::string& from, const std::string& to)
{
    // RENAME_NOREPLACE makes an existing target fail with EEXIST instead of being overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return;
    int e = errno;
    // EINVAL and ENOSYS mean the flag or call is unsupported; link also fails with EEXIST, so the
    // fallback does not replace an existing target either.
    if (e == EINVAL || e == ENOSYS) {
        // File systems without the no-replace rename: link, then unlink.
        if (::link(from.c_str(), to.c_str()) != 0)
            throw errnoError(errno, to);
        ::unlink(from.c_str());
        return;
    }
    // An existing target is reported against to (58), other failures against from.
    throw errnoError(e, e == EEXIST ? to : from);
}

std::string resolveCase(const std::string& path)
{
    // A name that exists as written, even as a dangling link, is used as is without listing the
    // folder.
    if (exists(path))
        return path;
    std::string folder = folderOf(path);
    std::string want = foldCase(baseOf(path));
    std::string found;
    int matches = 0;
    DIR* d = ::opendir(folder.c_str());
    if (!d)
        return path;
    while (dirent* e = ::readdir(d)) {
        // Every entry is folded, dot entries included, and matches counts how many fold alike.
        if (foldCase(e->d_name) == want) {
            found = e->d_name;
            ++matches;
        }
    }
    ::closedir(d);
    // Only a unique match is used; none or several leave path unchanged so the caller's error
    // names it. For "readme.txt" with only README.TXT present, that entry is returned.
    return matches == 1 ? joinFolder(folder, found) : path;
}

std::string FolderIndex::lookUp(const std::string& name)
{
    // The folder is read once, on the first lookup; names added or removed afterward are not seen,
    // and a folder that cannot be opened gives an empty index.
    if (!listed_) {
        listed_ = true;
        if (DIR* d = ::opendir(folder_.c_str())) {
            while (dirent* e = ::readdir(d))
                byFold_[foldCase(e->d_name)].emplace_back(e->d_name);
            ::closedir(d);
        }
    }
    auto it = byFold_.find(foldCase(name));
    // As in resolveCase, only an unambiguous fold is taken; otherwise the exact join comes back
    // for the caller's open to fail on.
    if (it != byFold_.end() && it->second.size() == 1)
        return joinFolder(folder_, it->second.front());
    return joinFolder(folder_, name);
}

std::string FolderIndex::resolve(const std::string& name)
{
    std::string exact = joinFolder(folder_, name);
    // The exact name is tried first, so the listing is built only when some name is missing.
    return exists(exact) ? exact : lookUp(name);
}

// Returns the path actually found and sets length; a stat error other than ENOENT is reported as
// is, and a name not found in any case reports ENOENT under the exact path.
std::string FolderIndex::lengthOf(const std::string& name, std::int64_t& length)
{
    std::string path = joinFolder(folder_, name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        int e = errno;
        if (e != ENOENT)
            throw errnoError(e, path);
        std::string other = lookUp(name);
        if (other == path || ::stat(other.c_str(), &st) != 0)
            throw errnoError(ENOENT, path);
        path = std::move(other);
    }
    if (S_ISDIR(st.st_mode))
        throw errnoError(EISDIR, path);
    length = static_cast<std::int64_t>(st.st_size);
    return path;
}

// ---- OwnedHandles

void OwnedHandles::opened(int h)
{
    // 0 means h is not open, and nothing is recorded.
    const std::uint64_t id = files_.openId(h);
    if (id == 0)
        return;
    // A number already tracked takes the new id instead of gaining a second entry.
    for (auto& [handle, own] : own_)
        if (handle == h) {
            own = id;
            return;
        }
    own_.emplace_back(h, id);
}

bool OwnedHandles::holds(int h) const
{
    // Holds only while the open it recorded is the current one: if h was closed and reopened
    // elsewhere, openId differs and h is not this owner's.
    for (const auto& [handle, own] : own_)
        if (handle == h)
            return files_.openId(h) == own;
    return false;
}

bool OwnedHandles::release(int h)
{
    const bool held = holds(h);
    // The entry is dropped whether or not it still held, so stale entries go away too.
    std::erase_if(own_, [h](const auto& o) { return o.first == h; });
    return held;
}

void OwnedHandles::close(int h) noexcept
{
    // A number now opened by someone else is left alone.
    if (!release(h))
        return;
    try {
        files_.close(h);
    } catch (...) {
    }
}

void OwnedHandles::closeAll() noexcept
{
    // Each close removes the last entry, so the loop ends.
    while (!own_.empty())
        close(own_.back().first);
}

}  // namespace morvex

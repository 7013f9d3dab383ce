#include "platform/save.h"

#include "platform/errors.h"
#include "platform/paths.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace morvex {

namespace {

mode_t processUmask()
{
    // Read once: umask can only be read by setting it.
    static const mode_t mask = [] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return mask;
}

// Part names are short and fixed in form, so a target at the 255-byte name
// limit still gets one; the random stem keeps two programs apart.
std::string partPath(const std::string& folder)
{
    static const unsigned long long stem = [] {
        unsigned long long v = 0;
        if (::getrandom(&v, sizeof v, GRND_NONBLOCK) != sizeof v)
            v = static_cast<unsigned long long>(::getpid()) * 0x9E3779B97F4A7C15ull;
        return v;
    }();
    static std::atomic<unsigned> counter{0};
    char buf[64];
    std::snprintf(buf, sizeof buf, ".morvex-%016llx-%u.part", stem, counter.fetch_add(1));
    return (folder == "/" ? "/" : folder + "/") + buf;
}

bool folderRefuses(int e) { return e == EACCES || e == EPERM || e == EROFS; }

// How a file system says it cannot make a file without a name.
bool noTmpfile(int e) { return e == EOPNOTSUPP || e == EISDIR || e == EINVAL; }

// A file without a name may need its /proc link to get one; without /proc
// it might never be named, so saves then use named part files throughout.
bool tmpfileUsable()
{
    static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
    return usable;
}

void closeQuietly(int& fd) noexcept
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// The part files that exist right now, for a signal handler to remove: a
// fixed table of plain buffers, each claimed and released atomically.
struct PartSlot {
    std::atomic<int> state{0};  // 0 free, 1 being filled, 2 holds a path
    char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free);
PartSlot partSlots[8];

int recordPart(const std::string& path) noexcept
{
    if (path.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < static_cast<int>(std::size(partSlots)); ++i) {
        int expected = 0;
        if (partSlots[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(partSlots[i].path, path.c_str(), path.size() + 1);
            partSlots[i].state.store(2);
            return i;
        }
    }
    return -1;  // more saves at once than places: the part is only not recorded
}

void releaseSlot(int& slot) noexcept
{
    if (slot >= 0)
        partSlots[slot].state.store(0);
    slot = -1;
}

// Gives the file open on `fd`, which has no name, the name `path`; never
// replaces. 0 or an errno. Newer kernels let the opener link the file
// itself; older ones only root, and everyone through its /proc link, which
// costs a look-up in /proc per file: once the first is refused, the second
// is used from then on.
int linkUnnamed(int fd, const std::string& path)
{
    static std::atomic<int> direct{-1};  // -1 not known yet, 0 refused, 1 works
    const int known = direct.load();
    if (known != 0) {
        if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) {
            direct.store(1);
            return 0;
        }
        // Refused to this caller reads as ENOENT, as a missing folder does.
        if (errno != ENOENT || known == 1)
            return errno;
    }
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, proc, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return errno;
    if (known == -1)
        direct.store(0);
    return 0;
}

// Moves `from` to the new name `to` without replacing a file there: 0 or an
// errno (EEXIST when the name is taken).
int renameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    int e = errno;
    if (e != EINVAL && e != ENOSYS)
        return e;
    // No such rename here: a second name, then the first one dropped.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    e = errno;
    if (e != EPERM && e != EOPNOTSUPP)
        return e;
    // Nor links: look, then rename; only another program racing this one in
    // the same instant could lose its file.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0)
        return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Forces the folder's names to the disk, so that a renamed file stays
// renamed after a power cut. File systems that cannot sync a folder say so
// with EINVAL; a read-only one has nothing to sync.
void syncFolder(const std::string& folder, const std::string& target)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw errnoError(errno, target);
    int e = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (e != 0 && e != EINVAL && e != EROFS)
        throw errnoError(e, target);
}

std::string withCause(const std::string& text, int e) { return text + " (" + std::strerror(e) + ")"; }

}  // namespace

void removeUnfinishedParts() noexcept
{
    for (PartSlot& slot : partSlots)
        if (slot.state.load() == 2)
            ::unlink(slot.path);
}

SaveFile::SaveFile(const std::string& target, SaveMode mode, Links links)
    : target_(target), final_(target), mode_(mode), links_(links)
{
    if (target.empty())
        fail(err::BadFileName, describe(err::BadFileName));
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
        int e = errno;
        if (e != ENOENT)
            throw errnoError(e, target);
        fresh_ = true;
        folder_ = folderOf(final_);
        openNew(0666);
        return;
    }
    if (mode == SaveMode::CreateNew)
        throw errnoError(EEXIST, target);
    openExisting(st);
}

void SaveFile::openNew(mode_t mode)
{
    if (int e = tryOpenTemp(mode))
        throw errnoError(e, target_);
}

void SaveFile::openExisting(const struct stat& found)
{
    struct stat st = found;
    if (S_ISLNK(st.st_mode) && links_ == Links::Replace) {
        // The link itself is replaced by a new plain file.
        folder_ = folderOf(final_);
        openNew(0666);
        return;
    }
    if (S_ISLNK(st.st_mode)) {
        errno = 0;
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(target_.c_str(), nullptr), &std::free);
        if (!real || ::stat(real.get(), &st) != 0) {
            int e = errno;
            if (e == ENOENT)
                fail(err::PathFileAccess, "Path/File access error: the link points nowhere: " + target_);
            throw errnoError(e, target_);
        }
        final_ = real.get();
    }
    if (S_ISDIR(st.st_mode))
        throw errnoError(EISDIR, target_);
    if (!S_ISREG(st.st_mode))
        fail(err::PathFileAccess, "Path/File access error: not a plain file: " + target_);
    if (::faccessat(AT_FDCWD, final_.c_str(), W_OK, AT_EACCESS) != 0)
        throw errnoError(errno, target_);
    existed_ = true;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    folder_ = folderOf(final_);
    int e = tryOpenTemp(st.st_mode & 07777);
    if (e == 0) {
        if (keepOwnerAndMode(st.st_uid, st.st_gid, st.st_mode & 07777))
            return;
        e = errno;
        abandon();
        if (mode_ == SaveMode::Atomic)
            fail(err::PathFileAccess,
                 withCause("Path/File access error: the new file could not keep the owner and group of the one it "
                           "replaces, which stays as it was",
                           e) +
                     ": " + target_);
    } else if (mode_ == SaveMode::Atomic || !folderRefuses(e)) {
        throw errnoError(e, target_);
    }
    // The folder takes no new file, or the new one could not belong to the
    // older one's owner; the target is writable: write it in place, which
    // keeps the user's file saved where the folder is theirs only to read.
    fd_ = ::open(final_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0)
        throw errnoError(errno, target_);
    kind_ = Kind::InPlace;
}

int SaveFile::tryOpenTemp(mode_t mode)
{
    if (tmpfileUsable()) {
        fd_ = ::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (fd_ >= 0) {
            kind_ = Kind::Unnamed;
            return 0;
        }
        if (!noTmpfile(errno))
            return errno;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Recorded before it exists, so that no instant has it unrecorded.
        std::string part = partPath(folder_);
        slot_ = recordPart(part);
        fd_ = ::open(part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd_ >= 0) {
            part_ = std::move(part);
            kind_ = Kind::Part;
            return 0;
        }
        int e = errno;
        releaseSlot(slot_);
        if (e != EEXIST)
            return e;
    }
    return EEXIST;
}

bool SaveFile::keepOwnerAndMode(uid_t uid, gid_t gid, mode_t mode)
{
    bool given = false;
    if (uid != ::geteuid() || gid != ::getegid()) {
        // Only root may give a file away; a user may give it a group of theirs.
        if (::fchown(fd_, uid, gid) != 0) {
            // A folder with the set-group-ID bit may have given it the group already.
            const int e = errno;
            struct stat st {};
            if (::fstat(fd_, &st) != 0 || st.st_uid != uid || st.st_gid != gid) {
                errno = e;
                return false;
            }
        }
        given = true;
    }
    // Creation applied the umask, and a new owner drops set-id bits: put
    // back what the old file had.
    if (((mode & ~processUmask()) != mode || (given && (mode & 06000))) && ::fchmod(fd_, mode) != 0) {
        int e = errno;
        abandon();
        throw errnoError(e, target_);
    }
    return true;
}

SaveFile::SaveFile(SaveFile&& o) noexcept
    : target_(std::move(o.target_)), final_(std::move(o.final_)), folder_(std::move(o.folder_)),
      part_(std::move(o.part_)), mode_(o.mode_), links_(o.links_), kind_(o.kind_), fd_(o.fd_), slot_(o.slot_),
      fresh_(o.fresh_), existed_(o.existed_), dev_(o.dev_), ino_(o.ino_)
{
    o.kind_ = Kind::None;
    o.fd_ = -1;
    o.slot_ = -1;
}

SaveFile::~SaveFile() { abandon(); }

void SaveFile::commit(std::int64_t length, bool durable)
{
    if (kind_ == Kind::None)
        fail(err::BadFileName, describe(err::BadFileName) + ": nothing to save");
    try {
        if (kind_ == Kind::InPlace && ::ftruncate(fd_, length) != 0)
            throw errnoError(errno, target_);
        // The bytes reach the disk before the name does, for every save: a
        // name the disk keeps after a power cut then never shows a file
        // shorter than it was written, nor an empty one in place of the
        // older file. Only a durable save also waits for the name itself.
        const int synced = durable ? ::fsync(fd_) : ::fdatasync(fd_);
        if (synced != 0 && errno != EINVAL && errno != EROFS)
            throw errnoError(errno, target_);
        publish();
    } catch (...) {
        abandon();
        throw;
    }
    kind_ = Kind::None;
    // The new file has its name; what fails from here cannot bring the
    // older one back, but success is not reported until it is durable.
    if (durable)
        syncFolder(folder_, target_);
}

void SaveFile::publish()
{
    if (kind_ == Kind::Unnamed) {
        publishUnnamed();
        return;
    }
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR)
        throw errnoError(errno, target_);
    if (kind_ == Kind::Part)
        publishPart();
}

void SaveFile::publishUnnamed()
{
    if (fresh_) {
        int e = linkUnnamed(fd_, final_);
        if (e == 0) {
            int fd = std::exchange(fd_, -1);
            if (::close(fd) != 0 && errno != EINTR) {
                e = errno;
                ::unlink(final_.c_str());  // made by this save a moment ago
                throw errnoError(e, target_);
            }
            return;
        }
        if (e != EEXIST || mode_ == SaveMode::CreateNew)
            throw errnoError(e, target_);
        // The name was taken meanwhile: it is replaced like any other.
    }
    // A replacement gets a hidden name of its own, then is renamed over the
    // target in one step.
    for (int attempt = 0;; ++attempt) {
        std::string part = partPath(folder_);
        slot_ = recordPart(part);
        int e = linkUnnamed(fd_, part);
        if (e == 0) {
            part_ = std::move(part);
            break;
        }
        releaseSlot(slot_);
        if (e != EEXIST || attempt == 99)
            throw errnoError(e, target_);
    }
    kind_ = Kind::Part;  // from here a failure removes the hidden name
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR)
        throw errnoError(errno, target_);
    if (::rename(part_.c_str(), final_.c_str()) != 0)
        throw errnoError(errno, target_);
    forgetPart();
}

void SaveFile::publishPart()
{
    if (fresh_) {
        int e = renameNoReplace(part_, final_);
        if (e == 0) {
            forgetPart();
            return;
        }
        if (e != EEXIST || mode_ == SaveMode::CreateNew)
            throw errnoError(e, target_);
    }
    if (::rename(part_.c_str(), final_.c_str()) != 0)
        throw errnoError(errno, target_);
    forgetPart();
}

void SaveFile::forgetPart() noexcept
{
    part_.clear();
    releaseSlot(slot_);
}

void SaveFile::abandon() noexcept
{
    closeQuietly(fd_);
    if (!part_.empty())
        ::unlink(part_.c_str());
    forgetPart();
    kind_ = Kind::None;
}

namespace {

// Whether a kernel copy path said "not here" rather than failing the copy.
bool unsupported(int e)
{
    return e == EXDEV || e == EINVAL || e == ENOSYS || e == EOPNOTSUPP || e == EBADF || e == EOVERFLOW;
}

[[noreturn]] void shortCopy(const std::string& inPath)
{
    fail(err::InputPastEnd, describe(err::InputPastEnd) + ": " + inPath);
}

// Runs one kernel copy path until `n` bytes are done. False when the kernel
// refuses the path; the offsets and `n` then say how far it came.
template <typename Step>
bool kernelCopy(Step step, std::int64_t& inOff, std::int64_t& outOff, std::int64_t& n, const std::string& inPath,
                const std::string& outPath)
{
    while (n > 0) {
        ssize_t c = step(static_cast<std::size_t>(std::min<std::int64_t>(n, 1 << 30)));
        if (c < 0) {
            if (errno == EINTR)
                continue;
            if (unsupported(errno))
                return false;
            throw errnoError(errno, outPath);
        }
        if (c == 0)
            shortCopy(inPath);
        inOff += c;
        outOff += c;
        n -= c;
    }
    return true;
}

}  // namespace

void writeAllAt(int fd, const char* p, std::size_t n, std::int64_t off, const std::string& path)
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

void copyBytes(int in, std::int64_t inOff, int out, std::int64_t outOff, std::int64_t n, const std::string& inPath,
               const std::string& outPath, CopyPath first)
{
    // Which side failed is not told by the kernel paths: their errors name the output.
    CopyPath path = first;
    if (path == CopyPath::Kernel && !kernelCopy(
                                        [&](std::size_t step) {
                                            loff_t i = inOff, o = outOff;
                                            return ::copy_file_range(in, &i, out, &o, step, 0);
                                        },
                                        inOff, outOff, n, inPath, outPath))
        path = CopyPath::Sendfile;
    if (n > 0 && path == CopyPath::Sendfile) {
        // sendfile writes at the output's own offset.
        if (::lseek(out, outOff, SEEK_SET) < 0)
            throw errnoError(errno, outPath);
        kernelCopy(
            [&](std::size_t step) {
                off_t i = inOff;
                return ::sendfile(out, in, &i, step);
            },
            inOff, outOff, n, inPath, outPath);
    }
    if (n > 0) {
        const std::size_t cap = static_cast<std::size_t>(std::min<std::int64_t>(n, 1 << 20));
        std::unique_ptr<char[]> buf(new char[cap]);
        while (n > 0) {
            ssize_t r = ::pread(in, buf.get(), static_cast<std::size_t>(std::min<std::int64_t>(n, cap)), inOff);
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                throw errnoError(errno, inPath);
            }
            if (r == 0)
                shortCopy(inPath);
            writeAllAt(out, buf.get(), static_cast<std::size_t>(r), outOff, outPath);
            inOff += r;
            outOff += r;
            n -= r;
        }
    }
}

}  // namespace morvex

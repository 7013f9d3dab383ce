#include "platform/save.h"

#include "platform/errors.h"
#include "platform/paths.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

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
std::string partName()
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
    return buf;
}

bool folderRefuses(int e) { return e == EACCES || e == EPERM || e == EROFS; }

void closeQuietly(int& fd) noexcept
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}  // namespace

SaveFile::SaveFile(const std::string& target, SaveMode mode) : target_(target), final_(target)
{
    if (target.empty())
        fail(err::BadFileName, describe(err::BadFileName));
    if (mode == SaveMode::CreateNew) {
        // O_EXCL alone refuses a taken name, a link too, with the error a
        // look first would give: one system call fewer per new file.
        fd_ = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0)
            throw errnoError(errno, target);
        writing_ = target;
        kind_ = Kind::CreatedTarget;
        return;
    }
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
        int e = errno;
        if (e != ENOENT)
            throw errnoError(e, target);
        if (mode == SaveMode::Atomic) {
            openPart(target, 0666);
            return;
        }
        fd_ = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            writing_ = target;
            kind_ = Kind::CreatedTarget;
            return;
        }
        e = errno;
        if (e != EEXIST)
            throw errnoError(e, target);
        // Someone made it meanwhile: replace it like any existing file.
        if (::lstat(target.c_str(), &st) != 0)
            throw errnoError(errno, target);
    }
    openExisting(target, mode, st);
}

void SaveFile::openExisting(const std::string& path, SaveMode mode, struct stat st)
{
    if (S_ISLNK(st.st_mode)) {
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
        if (!real || ::stat(real.get(), &st) != 0)
            fail(err::PathFileAccess, "Path/File access error: the link points nowhere: " + path);
        final_ = real.get();
    }
    if (S_ISDIR(st.st_mode))
        throw errnoError(EISDIR, path);
    if (!S_ISREG(st.st_mode))
        fail(err::PathFileAccess, "Path/File access error: not a plain file: " + path);
    if (::faccessat(AT_FDCWD, final_.c_str(), W_OK, AT_EACCESS) != 0)
        throw errnoError(errno, path);
    existed_ = true;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    int e = tryOpenPart(final_, st.st_mode & 07777);
    if (e == 0) {
        keepOwnerAndMode(st.st_uid, st.st_gid, st.st_mode & 07777);
        return;
    }
    if (mode == SaveMode::Atomic || !folderRefuses(e))
        throw errnoError(e, path);
    // The folder takes no new file, but the target is writable: write it in
    // place, as opening it for writing always did.
    fd_ = ::open(final_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0)
        throw errnoError(errno, path);
    writing_ = final_;
    kind_ = Kind::InPlace;
}

void SaveFile::openPart(const std::string& finalPath, mode_t mode)
{
    if (int e = tryOpenPart(finalPath, mode))
        throw errnoError(e, target_);
}

int SaveFile::tryOpenPart(const std::string& finalPath, mode_t mode)
{
    const std::string folder = folderOf(finalPath);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string part = (folder == "/" ? "/" : folder + "/") + partName();
        int fd = ::open(part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            fd_ = fd;
            writing_ = std::move(part);
            kind_ = Kind::Part;
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

void SaveFile::keepOwnerAndMode(uid_t uid, gid_t gid, mode_t mode)
{
    try {
        // Creation applied the umask; put back what the old file had.
        if ((mode & ~processUmask()) != mode && ::fchmod(fd_, mode) != 0)
            throw errnoError(errno, target_);
        if (uid != ::geteuid() || gid != ::getegid()) {
            // Only root may give a file away; keeping the group may still work.
            if (::fchown(fd_, uid, gid) != 0)
                (void)::fchown(fd_, static_cast<uid_t>(-1), gid);
        }
    } catch (...) {
        abandon();
        throw;
    }
}

SaveFile::SaveFile(SaveFile&& o) noexcept
    : target_(std::move(o.target_)),
      final_(std::move(o.final_)),
      writing_(std::move(o.writing_)),
      kind_(o.kind_),
      fd_(o.fd_),
      existed_(o.existed_),
      dev_(o.dev_),
      ino_(o.ino_)
{
    o.kind_ = Kind::None;
    o.fd_ = -1;
}

SaveFile::~SaveFile() { abandon(); }

void SaveFile::commit(std::int64_t length, bool durable)
{
    if (kind_ == Kind::None)
        fail(err::BadFileName, describe(err::BadFileName) + ": nothing to save");
    try {
        if (kind_ == Kind::InPlace && ::ftruncate(fd_, length) != 0)
            throw errnoError(errno, target_);
        if (durable && ::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS)
            throw errnoError(errno, target_);
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR)
            throw errnoError(errno, target_);
        if (kind_ == Kind::Part && ::rename(writing_.c_str(), final_.c_str()) != 0)
            throw errnoError(errno, target_);
    } catch (...) {
        abandon();
        throw;
    }
    kind_ = Kind::None;
}

void SaveFile::abandon() noexcept
{
    closeQuietly(fd_);
    if (kind_ == Kind::Part || kind_ == Kind::CreatedTarget)
        ::unlink(writing_.c_str());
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

void copyBytes(int in, std::int64_t inOff, int out, std::int64_t outOff, std::int64_t n,
               const std::string& inPath, const std::string& outPath, CopyPath first)
{
    // Which side failed is not told by the kernel paths: their errors name the output.
    CopyPath path = first;
    if (path == CopyPath::Kernel &&
        !kernelCopy(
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
            for (ssize_t done = 0; done < r;) {
                ssize_t w = ::pwrite(out, buf.get() + done, static_cast<std::size_t>(r - done), outOff + done);
                if (w < 0) {
                    if (errno == EINTR)
                        continue;
                    throw errnoError(errno, outPath);
                }
                done += w;
            }
            inOff += r;
            outOff += r;
            n -= r;
        }
    }
}

}  // namespace morvex

#include "platform/group_lock.h"

#include "platform/errors.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace morvex {

namespace {

// A polling wait's step: short enough not to be noticed beside a save.
constexpr std::chrono::milliseconds kPollStep{20};

[[noreturn]] void notPlain(const std::string& path)
{
    fail(err::PathFileAccess, "Path/File access error: not a plain file: " + path);
}

}  // namespace

std::string beingChanged(const std::string& path) { return path + " is being changed by another process"; }

GroupLock::GroupLock(const std::string& path, const LockWait& how, LockMissing missing) : path_(path)
{
    while (!tryOnce(how, missing)) {}
}

GroupLock::~GroupLock() { release(); }

GroupLock::GroupLock(GroupLock&& o) noexcept
    : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)), dev_(o.dev_), ino_(o.ino_)
{
}

void GroupLock::release() noexcept
{
    if (fd_ >= 0)
        ::close(fd_);  // the lock goes with the last descriptor of this open
    fd_ = -1;
}

bool GroupLock::tryOnce(const LockWait& how, LockMissing missing)
{
    // Looked at before it is opened: a FIFO or a device is never opened.
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) {
        const int e = errno;
        if (e == ENOENT && missing == LockMissing::Allow)
            return true;
        throw errnoError(e, path_);
    }
    if (S_ISDIR(st.st_mode))
        throw errnoError(EISDIR, path_);
    if (!S_ISREG(st.st_mode))
        notPlain(path_);
    // Read-write: a change writes the file anyway, and on NFS an exclusive
    // flock needs a descriptor open for writing.
    fd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
        const int e = errno;
        if (e == ENOENT)
            return false;  // gone between the look and the open: look again
        throw errnoError(e, path_);
    }
    try {
        if (::fstat(fd_, &st) != 0)
            throw errnoError(errno, path_);
        if (!S_ISREG(st.st_mode))
            notPlain(path_);
        wait(how);
    } catch (...) {
        release();
        throw;
    }
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    // A save that held the lock before may have put a new file at the name:
    // this lock is then on a file nobody will read again.
    struct stat now {};
    if (::stat(path_.c_str(), &now) == 0 && now.st_dev == dev_ && now.st_ino == ino_)
        return true;
    release();
    return false;
}

void GroupLock::wait(const LockWait& how)
{
    const bool blocking = how.wait && !how.pause;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (::flock(fd_, LOCK_EX | (blocking ? 0 : LOCK_NB)) == 0)
            return;
        const int e = errno;
        if (e == EINTR)
            continue;
        if (e != EWOULDBLOCK)
            throw errnoError(e, path_);
        if (!how.wait)
            busy();
        if (how.limit.count() > 0 && std::chrono::steady_clock::now() - start >= how.limit)
            busy();
        how.pause();
        std::this_thread::sleep_for(kPollStep);
    }
}

void GroupLock::busy() { fail(err::FileInUse, beingChanged(path_)); }

}  // namespace morvex

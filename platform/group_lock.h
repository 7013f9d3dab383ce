// The lock every change of a group file takes, so that changes started at
// once by several processes (`make -j` running `morvex-grp add`) follow one
// another instead of each saving over what the others saved.
//
// The contract, for every code path that changes an existing group (an edit,
// a create or a build over it):
// - take a GroupLock on the group's path before reading anything of it, and
//   keep it until the save has given the new group its name, or failed;
// - save only over the file the lock holds (`holds`): the file read is the
//   file locked, and the file replaced is the file read.
//
// What is locked is the group file itself (the file a symbolic link at the
// name leads to), with flock(LOCK_EX) on a descriptor of its own. A save
// replaces the file by a rename, so the lock stays on the older file, which
// the holder keeps open until it is done; a process that waited on that
// older file finds, once it gets the lock, that the name now leads to
// another file, lets it go and starts again on the new one. A process that
// comes after the rename locks the new file at once, which is complete by
// then. flock is used rather than fcntl record locks because a record lock
// would be dropped when the same process closes any other descriptor of the
// file (the group's read handle does), and because flock locks of two opens
// in one process exclude each other as those of two processes do.
//
// Only a plain file is locked: anything else at the name (a FIFO, a device,
// a folder) is refused before it is opened, so a lock never blocks on
// opening a FIFO and never touches a device.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>

namespace morvex {

// How a lock that another process holds is waited for.
struct LockWait {
    // False: fail at once (70) rather than wait.
    bool wait = true;
    // Set: the wait polls, calling `pause` between tries (a window yields
    // there, so it stays responsive); unset: the wait blocks in the kernel.
    std::function<void()> pause;
    // With `pause`: give up (70) after this long; zero waits without end.
    std::chrono::milliseconds limit{0};
};

// What a missing group means to the caller.
enum class LockMissing {
    Fail,   // the group must exist: thrown as the system's failure (53, 76)
    Allow,  // nothing to lock: the lock is not held and the caller makes the file
};

// The description of the failure (70) for a group another process holds.
std::string beingChanged(const std::string& path);

class GroupLock {
public:
    // Locks the plain file at `path` (a link followed) for this object's
    // life. Throws RtError: 70 when another process holds it and `how` does
    // not wait, or waited its limit; 75 when the name holds something other
    // than a plain file; the system's failure to open the file read-write.
    GroupLock(const std::string& path, const LockWait& how, LockMissing missing = LockMissing::Fail);
    ~GroupLock();
    GroupLock(GroupLock&& other) noexcept;
    GroupLock& operator=(GroupLock&&) = delete;
    GroupLock(const GroupLock&) = delete;
    GroupLock& operator=(const GroupLock&) = delete;

    // Whether a file is locked (false only when LockMissing::Allow found none).
    bool held() const { return fd_ >= 0; }
    // A read-write descriptor of the locked file, -1 when none is held.
    int fd() const { return fd_; }
    // Whether the locked file is this file (device, inode).
    bool holds(dev_t dev, ino_t ino) const { return held() && dev_ == dev && ino_ == ino; }
    dev_t dev() const { return dev_; }
    ino_t ino() const { return ino_; }
    const std::string& path() const { return path_; }

private:
    // Locks the file now at the name; false when the name has moved on to
    // another file meanwhile and the caller has to start again.
    bool tryOnce(const LockWait& how, LockMissing missing);
    void wait(const LockWait& how);
    [[noreturn]] void busy();
    void release() noexcept;

    std::string path_;
    int fd_ = -1;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

}  // namespace morvex

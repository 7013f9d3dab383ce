// The group lock: a lock held by another open is waited for or refused, a
// waiter woken on a replaced file locks the new one, and nothing but a
// plain file is ever opened for it.
#include "platform/errors.h"
#include "platform/group_lock.h"
#include "testkit/fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace morvex;
using namespace morvex::testkit;
using namespace std::chrono_literals;

namespace {

struct stat statOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st;
}

// The error number taking the lock ends with; 0 when it was taken.
int lockError(const std::string& path, const LockWait& how, LockMissing missing = LockMissing::Fail)
{
    try {
        GroupLock lock(path, how, missing);
        return 0;
    } catch (const RtError& e) {
        return e.number();
    }
}

TEST(GroupLock, ALockHeldElsewhereIsRefusedOrWaitedForWithinItsLimit)
{
    TempDir d;
    const std::string g = d.file("G.GRP");
    writeFile(g, "group");
    HeldLock other(g);

    LockWait noWait;
    noWait.wait = false;
    try {
        GroupLock lock(g, noWait);
        ADD_FAILURE() << "locked a group held elsewhere";
    } catch (const RtError& e) {
        EXPECT_EQ(e.number(), err::FileInUse);
        EXPECT_EQ(e.description(), g + " is being changed by another process");
    }

    int pauses = 0;
    LockWait patient;
    patient.pause = [&] { ++pauses; };
    patient.limit = 100ms;
    EXPECT_EQ(lockError(g, patient), err::FileInUse);
    EXPECT_GT(pauses, 0) << "a polling wait pauses between tries";

    // Released during a pause: the wait takes it.
    pauses = 0;
    patient.pause = [&] {
        if (++pauses == 3)
            other.release();
    };
    patient.limit = 10s;
    GroupLock lock(g, patient);
    EXPECT_EQ(pauses, 3);
    const struct stat st = statOf(g);
    EXPECT_TRUE(lock.holds(st.st_dev, st.st_ino));
    EXPECT_EQ(lockError(g, noWait), err::FileInUse) << "and holds it against the next";
}

TEST(GroupLock, AWaiterWokenOnAReplacedFileLocksTheNewOne)
{
    TempDir d;
    const std::string g = d.file("G.GRP");
    writeFile(g, "older");
    std::optional<GroupLock> first(std::in_place, g, LockWait{});

    std::atomic<bool> locked{false};
    dev_t dev = 0;
    ino_t ino = 0;
    std::thread waiter([&] {
        GroupLock second(g, LockWait{});  // blocks in the kernel
        dev = second.dev();
        ino = second.ino();
        locked = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(locked) << "the waiter waits";

    // The holder's save: a new file renamed over the name, then the lock let go.
    writeFile(d.file("new.part"), "newer");
    ASSERT_EQ(::rename(d.file("new.part").c_str(), g.c_str()), 0);
    first.reset();
    waiter.join();
    const struct stat now = statOf(g);
    EXPECT_EQ(dev, now.st_dev);
    EXPECT_EQ(ino, now.st_ino) << "the lock is on the file now at the name";
}

TEST(GroupLock, OnlyAPlainFileIsLockedAndNothingElseBlocks)
{
    TempDir d;
    ASSERT_EQ(::mkfifo(d.file("fifo").c_str(), 0644), 0);
    ::mkdir(d.file("folder").c_str(), 0755);
    writeFile(d.file("plain"), "x");
    ASSERT_EQ(::symlink("plain", d.file("link").c_str()), 0);
    struct Case {
        const char* name;
        LockMissing missing;
        int error;
    } cases[] = {
        {"fifo", LockMissing::Fail, err::PathFileAccess},  // refused without opening it
        {"folder", LockMissing::Fail, err::PathFileAccess},
        {"none", LockMissing::Fail, err::FileNotFound},
        {"none", LockMissing::Allow, 0},
        {"link", LockMissing::Fail, 0},
        {"/dev/null", LockMissing::Fail, err::PathFileAccess},
    };
    for (const Case& c : cases) {
        const std::string path = c.name[0] == '/' ? c.name : d.file(c.name);
        EXPECT_EQ(lockError(path, LockWait{}, c.missing), c.error) << c.name;
    }
    GroupLock missing(d.file("none"), LockWait{}, LockMissing::Allow);
    EXPECT_FALSE(missing.held());
    GroupLock link(d.file("link"), LockWait{});
    const struct stat target = statOf(d.file("plain"));
    EXPECT_TRUE(link.holds(target.st_dev, target.st_ino)) << "the file a link leads to is locked";
}

}  // namespace

// Changes of one group by several processes at once: each takes the group's
// lock for its whole read-change-save, so none is lost; --no-wait refuses a
// group another process holds; a waiter woken on a replaced group edits the
// new one.
#include "cli_fixture.h"

#include "engine/directory.h"
#include "platform/read_file.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Declared so posix_spawn can hand the test's own environment to the child.
extern char** environ;

using namespace morvex;
using namespace morvex::testkit;
using namespace std::chrono_literals;

namespace {

// The real program, started with its standard error in a file.
pid_t start(const std::vector<std::string>& args, const std::string& errFile)
{
    std::vector<std::string> all{MORVEX_GRP};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of all, which must stay alive until posix_spawn returns. The
    // list ends with nullptr.
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's descriptor 2 is opened on errFile and truncated, so the file holds only this
    // run's standard error.
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int finish(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    // Exit status, or 128 plus the signal number as shells report it, so a crash never reads as 0
    // or 2. The result is -1 if waitpid fails.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whether the process is still running after a while (it waits).
bool stillRunning(pid_t pid)
{
    // The pause gives the child time to reach the lock wait. WNOHANG then returns 0 while the
    // child has not exited.
    std::this_thread::sleep_for(200ms);
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

std::vector<std::string> namesIn(const std::string& group)
{
    // Reads the directory through the engine rather than the tool, and sorts the names because the
    // order of concurrent adds varies.
    const ReadFile file(group);
    std::vector<std::string> names;
    for (const grp::DirectoryEntry& e : grp::readDirectory(file.fd(), file.lengthAtOpen(), group).entries)
        names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(CliTest, TwentyParallelAddsKeepEveryEntry)
{
    std::vector<std::string> want;
    for (int i = 1; i <= 20; ++i) {
        want.push_back("F" + std::to_string(i) + ".DAT");
        // Each file gets a distinct size, 1000 × i bytes.
        put(want.back(), std::string(static_cast<std::size_t>(1000 * i), 'x'));
    }
    ASSERT_EQ(run({"create", "@s.grp", "@F1.DAT"}).code, 0);
    std::vector<pid_t> pids;
    // All 19 adds start before any is waited on. The standard error file is named by i, so pids[k]
    // reports in err(k+2).
    for (int i = 2; i <= 20; ++i)
        pids.push_back(
            start({"add", at("s.grp"), at(want[static_cast<std::size_t>(i - 1)])}, at("err" + std::to_string(i))));
    for (std::size_t k = 0; k < pids.size(); ++k)
        EXPECT_EQ(finish(pids[k]), 0) << readFile(at("err" + std::to_string(k + 2)));
    std::sort(want.begin(), want.end());
    // A read-change-save done without the lock would drop the name another process had just added.
    EXPECT_EQ(namesIn(at("s.grp")), want);
    EXPECT_EQ(run({"check", "@s.grp"}).code, 0);
}

TEST_F(CliTest, NoWaitRefusesAGroupAnotherProcessHolds)
{
    put("s.grp", threeEntries());
    put("x", "x");
    const std::vector<std::vector<std::string>> commands{
        {"add", "--no-wait", at("s.grp"), at("x")},
        {"remove", at("s.grp"), "a.dat", "--no-wait"},
        {"rename", "--no-wait", at("s.grp"), "A.DAT", "B.DAT"},
        {"create", "--no-wait", at("s.grp"), at("x")},
        {"import", "--no-wait", at("s.grp"), "tiles000.art", at("x"), "--tile", "0"},
    };
    // The lock is held through the whole loop, so each command must give up at once with status 2
    // instead of waiting.
    HeldLock lock(at("s.grp"));
    for (const auto& args : commands) {
        const pid_t pid = start(args, at("err"));
        EXPECT_EQ(finish(pid), 2) << args[0];
        EXPECT_EQ(readFile(at("err")), "morvex-grp: " + at("s.grp") + " is being changed by another process\n")
            << args[0];
    }
    EXPECT_EQ(readFile(at("s.grp")), threeEntries());
    // The folder holds only the three files the test made, so no partial file was left behind.
    EXPECT_EQ(folderNames(dir.path()), (std::vector<std::string>{"err", "s.grp", "x"})) << "no part file";
}

TEST_F(CliTest, AnEditWaitsAndThenChangesTheGroupThatReplacedTheOneItWaitedOn)
{
    put("s.grp", threeEntries());
    put("N.DAT", "new");
    auto held = std::make_unique<HeldLock>(at("s.grp"));
    const pid_t pid = start({"add", at("s.grp"), at("N.DAT")}, at("err"));
    EXPECT_TRUE(stillRunning(pid)) << "the edit waits for the lock";
    // The holder's save: another group takes the name, then the lock is let go.
    put("other.part", groupImage({{"OTHER.DAT", "o"}}));
    // The replacement takes the name before the lock is released, so the waiting add finds a
    // different file under s.grp.
    ASSERT_EQ(::rename(at("other.part").c_str(), at("s.grp").c_str()), 0);
    held.reset();
    EXPECT_EQ(finish(pid), 0) << readFile(at("err"));
    // The result is built on OTHER.DAT, not on the three entries that were there when the add
    // started.
    EXPECT_EQ(readFile(at("s.grp")), groupImage({{"OTHER.DAT", "o"}, {"N.DAT", "new"}}));
}

TEST_F(CliTest, RenameWritesItsRowInTheGroupItself)
{
    const std::string before = groupImage({{"A.DAT", "0123456789"}, {"B.DAT", ""}, {"C.ART", "abcde"}});
    const std::string after = groupImage({{"A.DAT", "0123456789"}, {"NEW", ""}, {"C.ART", "abcde"}});
    put("g.grp", before);
    put("twin.grp", before);
    // linked.grp and twin.grp now share one inode.
    ASSERT_EQ(::link(at("twin.grp").c_str(), at("linked.grp").c_str()), 0);
    struct stat was {};
    ASSERT_EQ(::stat(at("g.grp").c_str(), &was), 0);

    ASSERT_EQ(run({"rename", "@g.grp", "b.dat", "NEW"}).code, 0);
    struct stat now {};
    ASSERT_EQ(::stat(at("g.grp").c_str(), &now), 0);
    // An unchanged inode shows the row was written into the existing file.
    EXPECT_EQ(now.st_ino, was.st_ino) << "the same file, changed where the row lies";
    EXPECT_EQ(readFile(at("g.grp")), after);

    // A group with another name is saved whole: the other name keeps the old group.
    ASSERT_EQ(run({"rename", "@linked.grp", "b.dat", "NEW"}).code, 0);
    EXPECT_EQ(readFile(at("linked.grp")), after);
    // Writing in place would have changed twin.grp through the shared inode, so the save must give
    // linked.grp a new file.
    EXPECT_EQ(readFile(at("twin.grp")), before);
}

}  // namespace

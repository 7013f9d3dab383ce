// What the real program leaves when it is stopped or its output fails: a
// link at an output's name is replaced, never written through; an ending
// signal leaves no part file and the older group as it was; and every
// message names the cause the system gave.
#include "cli_fixture.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace morvex::testkit;

namespace {

// Standard error of a shell line run with standard output and error kept.
std::string errorsOf(const std::string& command, int& code)
{
    TempDir d;
    int status = std::system((command + " 2>'" + d.file("err") + "'").c_str());
    code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return readFile(d.file("err"));
}

const std::string kBin = "'" + std::string(MORVEX_GRP) + "'";

TEST_F(CliTest, ExtractionReplacesALinkAtAnOutputsName)
{
    put("G.GRP", groupImage({{"README.TXT", "the entry"}, {"A.DAT", "a"}, {"B.DAT", "b"}}));
    ::mkdir(at("out").c_str(), 0755);
    ::mkdir(at("elsewhere").c_str(), 0755);
    put("elsewhere/target.txt", "not yours");
    ::mkdir(at("elsewhere/folder").c_str(), 0755);
    ASSERT_EQ(::symlink(at("elsewhere/target.txt").c_str(), at("out/README.TXT").c_str()), 0);
    ASSERT_EQ(::symlink(at("elsewhere/folder").c_str(), at("out/A.DAT").c_str()), 0);
    ASSERT_EQ(::symlink(at("elsewhere/gone").c_str(), at("out/B.DAT").c_str()), 0);

    Result kept = run({"extract", "@G.GRP", "-C", "@out", "readme.txt"});
    EXPECT_EQ(kept.code, 2);
    EXPECT_NE(kept.err.find("README.TXT exists; kept"), std::string::npos) << kept.err;

    Result r = run({"extract", "@G.GRP", "-C", "@out", "--overwrite"});
    EXPECT_EQ(r.code, 0) << r.err;
    for (const auto& [name, bytes] : {std::pair{"README.TXT", "the entry"}, {"A.DAT", "a"}, {"B.DAT", "b"}}) {
        struct stat st {};
        ASSERT_EQ(::lstat(at(std::string("out/") + name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
        EXPECT_EQ(readFile(at(std::string("out/") + name)), bytes);
    }
    EXPECT_EQ(readFile(at("elsewhere/target.txt")), "not yours");
    EXPECT_EQ(folderNames(at("elsewhere")), (std::vector<std::string>{"folder", "target.txt"}));
    EXPECT_TRUE(folderNames(at("elsewhere/folder")).empty());
}

// A full disk met by one worker stops them all: the entries before it are
// extracted, none after it is named, and no part file is left. The file
// size limit stands in for the full disk. With few open files allowed the
// entries come in batches of eight, so that later batches are copied and
// synced while the failing one is named.
TEST_F(CliTest, AFailingWorkerStopsTheOthers)
{
    std::vector<Entry> entries;
    std::vector<std::string> before;
    std::string lines;
    for (int i = 0; i < 30; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "E%02d.DAT", i);
        entries.push_back({name, i == 12 ? std::string(64 << 10, 'x') : "entry " + std::to_string(i)});
        if (i < 12) {
            before.push_back(name);
            lines += std::string(name) + "\n";
        }
    }
    put("G.GRP", groupImage(entries));
    for (const rlim_t openFiles : {rlim_t{0}, rlim_t{64}}) {
        SCOPED_TRACE(openFiles);
        const std::string out = "out" + std::to_string(openFiles);
        ::mkdir(at(out).c_str(), 0755);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit small{16 << 10, 16 << 10};
            ::setrlimit(RLIMIT_FSIZE, &small);
            const rlimit files{openFiles, openFiles};
            if (openFiles > 0)
                ::setrlimit(RLIMIT_NOFILE, &files);
            std::freopen(at("stdout").c_str(), "w", stdout);
            std::freopen(at("stderr").c_str(), "w", stderr);
            ::execl(MORVEX_GRP, MORVEX_GRP, "extract", at("G.GRP").c_str(), "-C", at(out).c_str(), "-v", "-j", "4",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
        EXPECT_EQ(folderNames(at(out)), before);
        EXPECT_EQ(readFile(at("stdout")), lines);
        const std::string err = readFile(at("stderr"));
        EXPECT_NE(err.find("E12.DAT: File too large for the disk"), std::string::npos) << err;
        EXPECT_NE(err.find("stopped after this failure; the entries after E12.DAT are not extracted"),
                  std::string::npos)
            << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    }
}

TEST_F(CliTest, MessagesNameTheRealCause)
{
    put("g.grp", threeEntries());
    put("somefile", "x");
    struct {
        std::string command;
        std::string error;
    } cases[] = {
        {kBin + " extract '" + at("g.grp") + "' -C '" + at("somefile") + "'",
         "morvex-grp: " + at("somefile") + ": not a folder\n"},
        {kBin + " extract '" + at("g.grp") + "' -C '" + at("none") + "'",
         "morvex-grp: " + at("none") + ": no such folder\n"},
        {"printf 'KenSilverman\\377\\377\\377\\177' | " + kBin + " list /dev/stdin",
         "morvex-grp: /dev/stdin: declares 2147483647 entries; the stream ends after 0 ('morvex-grp check' "
         "tells more)\n"},
        {kBin + " list '" + at("g.grp") + "' >/dev/full", "morvex-grp: standard output: Disk full\n"},
    };
    for (const auto& c : cases) {
        int code = 0;
        EXPECT_EQ(errorsOf(c.command, code), c.error) << c.command;
        EXPECT_EQ(code, 2) << c.command;
    }
}

// A plain file whose every open by another process waits while this
// process holds a write lease on it (up to the kernel's lease-break time).
// The lease's notice, SIGIO, is ignored while it lasts.
class LeasedFile {
public:
    explicit LeasedFile(const std::string& path)
    {
        writeFile(path, "packed");
        old_ = std::signal(SIGIO, SIG_IGN);
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        held_ = fd_ >= 0 && ::fcntl(fd_, F_SETLEASE, F_WRLCK) == 0;
    }
    ~LeasedFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
        std::signal(SIGIO, old_);
    }
    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
    void (*old_)(int) = SIG_DFL;
};

// Waits until the child sleeps opening a file that another holds a lease on.
bool blockedOpening(pid_t pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    for (int i = 0; i < 4000; ++i) {
        std::string wchan, call;
        std::getline(std::ifstream(proc + "/wchan"), wchan);
        std::getline(std::ifstream(proc + "/syscall"), call);
        if (wchan == "__break_lease" ||
            ((wchan.empty() || wchan == "0") && call.rfind(std::to_string(SYS_openat) + " ", 0) == 0))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// `create` stopped while its group is being written, held at the open of a
// file another process holds a lease on: each ending signal ends the process by that
// signal (the shell shows 128 + N), with the part file removed and an older
// group as it was. On a FAT disk the part file has a name; elsewhere the
// group being written has none.
TEST_F(CliTest, AnEndingSignalLeavesNoPartFile)
{
    if (!LeasedFile(at("slow.dat")).held())
        GTEST_SKIP() << "no lease can be taken on a file here";
    FatDisk fat;
    std::vector<std::string> folders{at("out")};
    ::mkdir(folders[0].c_str(), 0755);
    if (fat.mounted())
        folders.push_back(fat.path());
    for (const std::string& folder : folders)
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            for (bool older : {false, true}) {
                SCOPED_TRACE(folder + " signal " + std::to_string(sig) + (older ? " older" : " new"));
                const std::string group = folder + "/MOD.GRP";
                ::unlink(group.c_str());
                if (older)
                    writeFile(group, "older group");
                // A fresh lease each time: a broken one ends after the break time.
                LeasedFile slow(at("slow.dat"));
                ASSERT_TRUE(slow.held());
                pid_t pid = ::fork();
                if (pid == 0) {
                    ::execl(MORVEX_GRP, "morvex-grp", "create", group.c_str(), at("slow.dat").c_str(), nullptr);
                    ::_exit(127);
                }
                const bool blocked = blockedOpening(pid);
                ::kill(pid, blocked ? sig : SIGKILL);
                int status = 0;
                ::waitpid(pid, &status, 0);
                ASSERT_TRUE(blocked) << "the child never reached the leased file";
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
                std::vector<std::string> left;
                for (const std::string& n : folderNames(folder))
                    if (n.rfind(".fuse_hidden", 0) != 0)  // FUSE's name for a removed file still open
                        left.push_back(n);
                EXPECT_EQ(left, older ? std::vector<std::string>{"MOD.GRP"} : std::vector<std::string>{});
                if (older) {
                    EXPECT_EQ(readFile(group), "older group");
                }
            }
}

// SIGKILL leaves no chance to clean up: on a FAT disk the killed save's part
// file stays. check notes it beside the group, as a save in progress while
// its process runs and as cut short after; the next run that saves into the
// folder removes it.
TEST_F(CliTest, APartFileOfAKilledSaveIsNotedAndTheNextRunRemovesIt)
{
    FatDisk fat;
    if (!fat.mounted())
        GTEST_SKIP() << "this machine cannot mount a FAT disk";
    LeasedFile slow(at("slow.dat"));
    if (!slow.held())
        GTEST_SKIP() << "no lease can be taken on a file here";
    const std::string group = fat.file("G.GRP");
    writeFile(group, groupImage({{"A.DAT", "a"}}));
    auto runBinary = [](std::vector<const char*> args) {
        args.insert(args.begin(), "morvex-grp");
        args.push_back(nullptr);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::execv(MORVEX_GRP, const_cast<char* const*>(args.data()));
            ::_exit(127);
        }
        return pid;
    };
    const std::string mod = fat.file("MOD.GRP");
    const std::string slowPath = at("slow.dat");
    const pid_t saving = runBinary({"create", mod.c_str(), slowPath.c_str()});
    const bool blocked = blockedOpening(saving);
    Result live = run({"check", group});
    ::kill(saving, SIGKILL);
    ::waitpid(saving, nullptr, 0);
    ASSERT_TRUE(blocked) << "the child never reached the leased file";
    EXPECT_EQ(live.code, 0);
    EXPECT_NE(live.out.find("note: part file .morvex-"), std::string::npos) << live.out;
    EXPECT_NE(live.out.find("a save in progress"), std::string::npos) << live.out;

    Result dead = run({"check", group, "--json"});
    EXPECT_EQ(dead.code, 0);
    EXPECT_NE(dead.out.find("\"kind\": \"part-file\""), std::string::npos) << dead.out;
    EXPECT_NE(dead.out.find("cut short"), std::string::npos) << dead.out;

    int status = -1;
    ::waitpid(runBinary({"extract", group.c_str(), "-C", fat.path().c_str(), "--overwrite"}), &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(folderNames(fat.path()), (std::vector<std::string>{"A.DAT", "G.GRP"}));
    EXPECT_EQ(run({"check", group}).out.find("part file"), std::string::npos);
}

}  // namespace

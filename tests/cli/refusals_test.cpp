// Folders that refuse new files: every entry is named in its own error, the
// exit status says so, and nothing is left behind. Root ignores permissions,
// so the real program runs as an ordinary user where the machine lets us
// switch, and a read-only file system covers the root run.
#include "cli_fixture.h"

#include <cstdlib>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace morvex::testkit;

namespace {

int shell(const std::string& command)
{
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string kAsNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

TEST_F(CliTest, ProgramRefusesAFolderItMayNotWriteAsAnOrdinaryUser)
{
    if (shell(kAsNobody + "true 2>/dev/null") != 0)
        GTEST_SKIP() << "cannot run as an ordinary user here";
    put("g.grp", threeEntries());
    put("A.DAT", "kept");
    ::chmod(at("g.grp").c_str(), 0644);
    ::chmod(at("A.DAT").c_str(), 0644);
    ::chmod(dir.path().c_str(), 0555);  // readable by all, writable by root alone
    const std::string bin = std::string(MORVEX_GRP);
    int code = shell("cd '" + dir.path() + "' && " + kAsNobody + "'" + bin + "' extract g.grp --overwrite 2>/dev/null");
    EXPECT_EQ(code, 2);
    code = shell("cd '" + dir.path() + "' && " + kAsNobody + "'" + bin + "' create new.grp g.grp 2>/dev/null");
    EXPECT_EQ(code, 2);
    ::chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(folderNames(dir.path()), (std::vector<std::string>{"A.DAT", "g.grp"}));
    EXPECT_EQ(readFile(at("A.DAT")), "kept");
}

TEST_F(CliTest, ReadOnlyFileSystemRefusesEveryEntry)
{
    put("g.grp", threeEntries());
    const std::string disk = at("disk");
    ::mkdir(disk.c_str(), 0755);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
        GTEST_SKIP() << "this machine does not let tests mount a small file system";
    Result extract = run({"extract", "@g.grp", "-C", disk});
    Result create = run({"create", disk + "/new.grp", "@g.grp"});
    ::umount2(disk.c_str(), MNT_DETACH);

    EXPECT_EQ(extract.code, 2);
    for (const char* name : {"A.DAT", "EMPTY.TXT", "tiles000.art"})
        EXPECT_NE(extract.err.find(": " + std::string(name) + ": Read-only file system\n"), std::string::npos)
            << extract.err;
    EXPECT_EQ(create.code, 2);
    EXPECT_EQ(create.err, "morvex-grp: " + disk + "/new.grp: Read-only file system\n");
}

TEST_F(CliTest, ProgramPrintsResultsAndErrorsApart)
{
    put("g.grp", threeEntries());
    const std::string bin = std::string(MORVEX_GRP);
    EXPECT_EQ(shell("'" + bin + "' list '" + at("g.grp") + "' >'" + at("out") + "' 2>'" + at("err") + "'"), 0);
    EXPECT_EQ(readFile(at("out")), "A.DAT\nEMPTY.TXT\ntiles000.art\n");
    EXPECT_EQ(shell("'" + bin + "' check '" + at("none") + "' >'" + at("out") + "' 2>'" + at("err") + "'"), 2);
    EXPECT_EQ(readFile(at("out")), "");
    EXPECT_EQ(readFile(at("err")), "morvex-grp: " + at("none") + ": File not found\n");
}

}  // namespace

// A save onto FAT is made as safely as FAT allows, but a power cut inside
// its rename can lose both files: every command that saves there says so
// once, on standard error, and still does its work; commands that write
// nothing there, and saves elsewhere, say nothing.
TEST_F(CliTest, SavesOnAFatDiskWarnThatTheirRenameIsNotAtomic)
{
    FatDisk fat;
    if (!fat.mounted())
        GTEST_SKIP() << "no FAT disk can be mounted here";
    put("A.DAT", "alpha");
    ASSERT_EQ(::mkdir(at("out").c_str(), 0755), 0);
    const std::string group = fat.file("MOD.GRP");
    struct Case {
        std::vector<std::string> args;
        bool warns;
    };
    const Case cases[] = {
        {{"create", group, "@A.DAT"}, true},
        {{"add", group, "@A.DAT", "--as", "B.DAT"}, true},
        {{"rename", group, "B.DAT", "C.DAT"}, true},
        {{"remove", group, "C.DAT", "-n"}, false},
        {{"extract", group, "-C", fat.path()}, true},
        {{"extract", group, "-C", "@out"}, false},
        {{"list", group}, false},
        {{"check", group}, false},
        {{"create", "@LOCAL.GRP", "@A.DAT"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const Result r = run(c.args);
        EXPECT_EQ(r.code, 0) << r.err;
        const auto warnings = std::count_if(r.err.begin(), r.err.end(), [](char ch) { return ch == '\n'; });
        if (c.warns) {
            EXPECT_EQ(warnings, 1) << r.err;
            EXPECT_NE(r.err.find("warning: this file system"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("fat"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
    }
}

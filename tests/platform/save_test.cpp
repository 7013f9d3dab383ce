// Saving whole files: what a save does to the file it replaces, to links,
// permissions and folders that refuse new files, and what a failure leaves.
#include "platform/errors.h"
#include "platform/save.h"
#include "testkit/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

using namespace morvex;
using namespace morvex::testkit;

namespace {

// The error number a save of `bytes` to `target` ends with (0: saved). With
// `abandon` the save is dropped after the write, as a failed copy drops it.
int save(const std::string& target, SaveMode mode, Links links, const std::string& bytes, bool abandon = false)
{
    try {
        SaveFile s(target, mode, links);
        s.reserve(static_cast<std::int64_t>(bytes.size()));
        writeAllAt(s.fd(), bytes.data(), bytes.size(), 0, target);
        if (abandon)
            return 0;
        s.commit(static_cast<std::int64_t>(bytes.size()), false);
        return 0;
    } catch (const RtError& e) {
        return e.number();
    }
}

mode_t modeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool isLink(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::vector<std::string> partFiles(const std::string& folder)
{
    std::vector<std::string> parts;
    for (const auto& n : folderNames(folder))
        if (n.size() > 5 && n.compare(n.size() - 5, 5, ".part") == 0 && n.rfind(".morvex-", 0) == 0)
            parts.push_back(n);
    return parts;
}

struct SaveCase {
    const char* name;
    bool asUser;  // run the save as an ordinary user
    SaveMode mode;
    Links links;
    const char* target;                         // the path saved, in the test's folder
    std::function<void(const TempDir&)> setUp;  // makes the target and what else
    int error;                                  // what the save ends with
    std::function<void(const TempDir&)> check;  // the files afterwards
};

// A folder "ro" that the ordinary user owns but may not add to, with a
// file "t" in it that the user may write.
void readOnlyFolderWithTarget(const TempDir& d, const std::string& bytes)
{
    ::mkdir(d.file("ro").c_str(), 0755);
    writeFile(d.file("ro/t"), bytes);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(d.file("ro/t").c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown(d.file("ro").c_str(), kNobody, kNobody), 0);
    }
    ::chmod(d.file("ro").c_str(), 0555);
}

uid_t ownerOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// A file "t" of root's that everyone may write; only root can make one.
void ownedByRoot(const TempDir& d, const std::string& bytes)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a file of another user's";
    writeFile(d.file("t"), bytes);
    ::chmod(d.file("t").c_str(), 0666);
}

const SaveCase kCases[] = {
    {"ReadOnlyTargetIsRefusedAndUntouched", true, SaveMode::Replace, Links::Follow, "t",
     [](const TempDir& d) {
         writeFile(d.file("t"), "older");
         ::chmod(d.file("t").c_str(), 0444);
     },
     err::PathFileAccess,
     [](const TempDir& d) {
         EXPECT_EQ(readFile(d.file("t")), "older");
         EXPECT_EQ(modeOf(d.file("t")), 0444u);
     }},
    {"ALinkIsWrittenThroughAndStays", false, SaveMode::Atomic, Links::Follow, "t",
     [](const TempDir& d) {
         ::mkdir(d.file("real").c_str(), 0777);
         writeFile(d.file("real/file"), "older and longer");
         ASSERT_EQ(::symlink("real/file", d.file("t").c_str()), 0);
     },
     0,
     [](const TempDir& d) {
         EXPECT_TRUE(isLink(d.file("t")));
         EXPECT_EQ(readFile(d.file("real/file")), "new");
         EXPECT_TRUE(partFiles(d.file("real")).empty());
     }},
    {"ALinkThatPointsNowhereIsRefused", false, SaveMode::Replace, Links::Follow, "t",
     [](const TempDir& d) { ASSERT_EQ(::symlink("gone/file", d.file("t").c_str()), 0); }, err::PathFileAccess,
     [](const TempDir& d) {
         EXPECT_TRUE(isLink(d.file("t")));
         EXPECT_FALSE(fileExists(d.file("gone")));
     }},
    // Only a missing end is "nowhere"; any other failure names its own cause.
    {"ALinkLoopIsNamedAsSuch", false, SaveMode::Replace, Links::Follow, "t",
     [](const TempDir& d) { ASSERT_EQ(::symlink("t", d.file("t").c_str()), 0); }, err::PathNotFound,
     [](const TempDir& d) { EXPECT_TRUE(isLink(d.file("t"))); }},
    {"AReplacedFileKeepsItsMode", false, SaveMode::Atomic, Links::Follow, "t",
     [](const TempDir& d) {
         writeFile(d.file("t"), "older");
         ::chmod(d.file("t").c_str(), 0640);
     },
     0,
     [](const TempDir& d) {
         EXPECT_EQ(readFile(d.file("t")), "new");
         EXPECT_EQ(modeOf(d.file("t")), 0640u);
     }},
    {"ANewFileGetsTheUsualMode", false, SaveMode::Replace, Links::Follow, "t", [](const TempDir&) {}, 0,
     [](const TempDir& d) {
         mode_t mask = ::umask(0);
         ::umask(mask);
         EXPECT_EQ(modeOf(d.file("t")), 0666u & ~mask);
     }},
    {"AReadOnlyFolderWithAWritableTargetIsWrittenInPlace", true, SaveMode::Replace, Links::Follow, "ro/t",
     [](const TempDir& d) { readOnlyFolderWithTarget(d, "older and longer"); }, 0,
     [](const TempDir& d) {
         EXPECT_EQ(readFile(d.file("ro/t")), "new") << "cut to the new length";
         ::chmod(d.file("ro").c_str(), 0755);
     }},
    {"AGroupInAReadOnlyFolderIsRefused", true, SaveMode::Atomic, Links::Follow, "ro/t",
     [](const TempDir& d) { readOnlyFolderWithTarget(d, "older"); }, err::PathFileAccess,
     [](const TempDir& d) {
         EXPECT_EQ(readFile(d.file("ro/t")), "older");
         ::chmod(d.file("ro").c_str(), 0755);
     }},
    {"AStalePartFileIsNeitherReusedNorRemoved", false, SaveMode::Atomic, Links::Follow, "t",
     [](const TempDir& d) {
         writeFile(d.file("t"), "older");
         writeFile(d.file(".morvex-0000000000000000-0.part"), "stale");
     },
     0,
     [](const TempDir& d) {
         EXPECT_EQ(readFile(d.file("t")), "new");
         EXPECT_EQ(readFile(d.file(".morvex-0000000000000000-0.part")), "stale");
     }},
    {"AFolderIsNoTarget", false, SaveMode::Replace, Links::Follow, "t",
     [](const TempDir& d) { ::mkdir(d.file("t").c_str(), 0755); }, err::PathFileAccess,
     [](const TempDir& d) { EXPECT_TRUE(folderNames(d.file("t")).empty()); }},
    {"CreateNewKeepsAnExistingFile", false, SaveMode::CreateNew, Links::Follow, "t",
     [](const TempDir& d) { writeFile(d.file("t"), "older"); }, err::FileExists,
     [](const TempDir& d) { EXPECT_EQ(readFile(d.file("t")), "older"); }},
    // A name from outside input: a link there is replaced, whatever it points to.
    {"AnExtractionReplacesALinkAndLeavesItsFile", false, SaveMode::Replace, Links::Replace, "t",
     [](const TempDir& d) {
         ::mkdir(d.file("elsewhere").c_str(), 0755);
         writeFile(d.file("elsewhere/target.txt"), "theirs");
         ASSERT_EQ(::symlink(d.file("elsewhere/target.txt").c_str(), d.file("t").c_str()), 0);
     },
     0,
     [](const TempDir& d) {
         EXPECT_FALSE(isLink(d.file("t")));
         EXPECT_EQ(readFile(d.file("t")), "new");
         EXPECT_EQ(readFile(d.file("elsewhere/target.txt")), "theirs");
         EXPECT_TRUE(partFiles(d.file("elsewhere")).empty());
     }},
    {"AnExtractionReplacesADanglingLink", false, SaveMode::Replace, Links::Replace, "t",
     [](const TempDir& d) { ASSERT_EQ(::symlink("gone/file", d.file("t").c_str()), 0); }, 0,
     [](const TempDir& d) {
         EXPECT_EQ(readFile(d.file("t")), "new");
         EXPECT_FALSE(fileExists(d.file("gone")));
     }},
    {"AnExtractionReplacesALinkToAFolder", false, SaveMode::Replace, Links::Replace, "t",
     [](const TempDir& d) {
         ::mkdir(d.file("sub").c_str(), 0755);
         ASSERT_EQ(::symlink("sub", d.file("t").c_str()), 0);
     },
     0,
     [](const TempDir& d) {
         EXPECT_EQ(readFile(d.file("t")), "new");
         EXPECT_TRUE(folderNames(d.file("sub")).empty());
     }},
    {"CreateNewKeepsALink", false, SaveMode::CreateNew, Links::Replace, "t",
     [](const TempDir& d) { ASSERT_EQ(::symlink("gone", d.file("t").c_str()), 0); }, err::FileExists,
     [](const TempDir& d) { EXPECT_TRUE(isLink(d.file("t"))); }},
    // In place would write through the link: a folder that takes no new file keeps it.
    {"ALinkInAFolderThatTakesNoNewFileIsKept", true, SaveMode::Replace, Links::Replace, "ro/t",
     [](const TempDir& d) {
         writeFile(d.file("theirs"), "theirs");
         ::chmod(d.file("theirs").c_str(), 0666);
         ::mkdir(d.file("ro").c_str(), 0755);
         ASSERT_EQ(::symlink(d.file("theirs").c_str(), d.file("ro/t").c_str()), 0);
         ::chmod(d.file("ro").c_str(), 0555);
     },
     err::PathFileAccess,
     [](const TempDir& d) {
         EXPECT_TRUE(isLink(d.file("ro/t")));
         EXPECT_EQ(readFile(d.file("theirs")), "theirs");
         ::chmod(d.file("ro").c_str(), 0755);
     }},
    // Root's file, writable by all, in a folder open to all: the user's
    // new file takes its name, with its permission bits less set-user-ID;
    // a second name of the older file, outside the folder, keeps the older
    // bytes.
    {"AnOwnerThatCannotBeKeptGetsTheUsersNewFile", true, SaveMode::Replace, Links::Replace, "t",
     [](const TempDir& d) {
         ownedByRoot(d, "older and longer");
         ::chmod(d.file("t").c_str(), 04666);
         ::mkdir(d.file("elsewhere").c_str(), 0755);
         ASSERT_EQ(::link(d.file("t").c_str(), d.file("elsewhere/other").c_str()), 0);
     },
     0,
     [](const TempDir& d) {
         EXPECT_EQ(readFile(d.file("t")), "new");
         EXPECT_EQ(ownerOf(d.file("t")), kNobody);
         EXPECT_EQ(modeOf(d.file("t")), 0666u);
         EXPECT_EQ(readFile(d.file("elsewhere/other")), "older and longer");
         EXPECT_EQ(ownerOf(d.file("elsewhere/other")), 0u);
     }},
    // Writing in place would change the file under its other name too.
    {"AFileWithOtherNamesInAFolderThatTakesNoNewFileIsKept", true, SaveMode::Replace, Links::Replace, "ro/t",
     [](const TempDir& d) {
         readOnlyFolderWithTarget(d, "older");
         ::chmod(d.file("ro").c_str(), 0755);
         ASSERT_EQ(::link(d.file("ro/t").c_str(), d.file("other").c_str()), 0);
         ::chmod(d.file("ro").c_str(), 0555);
     },
     err::PathFileAccess,
     [](const TempDir& d) {
         EXPECT_EQ(readFile(d.file("ro/t")), "older");
         EXPECT_EQ(readFile(d.file("other")), "older");
         ::chmod(d.file("ro").c_str(), 0755);
     }},
    {"AGroupWhoseOwnerCannotBeKeptIsRefused", true, SaveMode::Atomic, Links::Follow, "t",
     [](const TempDir& d) { ownedByRoot(d, "older"); }, err::PathFileAccess,
     [](const TempDir& d) {
         EXPECT_EQ(readFile(d.file("t")), "older");
         EXPECT_EQ(ownerOf(d.file("t")), 0u);
     }},
    // The user's own file with root's group, in a set-group-ID folder of
    // root's group: the new file gets that group from the folder.
    {"ASetGroupIdFolderKeepsTheGroupWithoutChown", true, SaveMode::Atomic, Links::Follow, "sg/t",
     [](const TempDir& d) {
         if (::geteuid() != 0)
             GTEST_SKIP() << "only root can make a file of another group's";
         ::mkdir(d.file("sg").c_str(), 0777);
         ::chmod(d.file("sg").c_str(), 02777);
         writeFile(d.file("sg/t"), "older");
         ASSERT_EQ(::chown(d.file("sg/t").c_str(), kNobody, 0), 0);
     },
     0,
     [](const TempDir& d) {
         EXPECT_EQ(readFile(d.file("sg/t")), "new");
         struct stat st {};
         ASSERT_EQ(::stat(d.file("sg/t").c_str(), &st), 0);
         EXPECT_EQ(st.st_uid, kNobody);
         EXPECT_EQ(st.st_gid, 0u);
     }},
    {"AMissingFolderIsPathNotFound", false, SaveMode::Atomic, Links::Follow, "no/t", [](const TempDir&) {},
     err::PathNotFound, [](const TempDir&) {}},
};

class Save : public testing::TestWithParam<SaveCase> {};

TEST_P(Save, EndsAsUsersExpect)
{
    const SaveCase& c = GetParam();
    TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    c.setUp(dir);
    if (HasFatalFailure() || IsSkipped())
        return;
    std::string target = dir.file(c.target);
    auto run = [&] { return save(target, c.mode, c.links, "new"); };
    int got = c.asUser ? asUser(run) : run();
    if (got == -2)
        GTEST_SKIP() << "cannot switch to an ordinary user here";
    EXPECT_EQ(got, c.error);
    c.check(dir);
    for (const auto& part : partFiles(dir.path()))
        EXPECT_EQ(part, ".morvex-0000000000000000-0.part") << "only a stale part file may stay";
}

INSTANTIATE_TEST_SUITE_P(Cases, Save, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SaveCase>& i) { return std::string(i.param.name); });

TEST(Save, AFailedSaveLeavesTheOlderFileAndNoPartFile)
{
    for (bool existing : {true, false}) {
        TempDir dir;
        if (existing)
            writeFile(dir.file("t"), "older");
        EXPECT_EQ(save(dir.file("t"), SaveMode::Replace, Links::Replace, "new bytes", /*abandon=*/true), 0);
        EXPECT_EQ(fileExists(dir.file("t")), existing);
        if (existing) {
            EXPECT_EQ(readFile(dir.file("t")), "older");
        }
        EXPECT_TRUE(partFiles(dir.path()).empty());
    }
}

// Until the commit the folder shows only what it had: a new file has no
// name yet, and an older one keeps its bytes.
TEST(Save, NothingShowsUnderTheNameBeforeTheCommit)
{
    for (SaveMode mode : {SaveMode::Atomic, SaveMode::Replace, SaveMode::CreateNew})
        for (bool existing : {false, true}) {
            if (existing && mode == SaveMode::CreateNew)
                continue;
            SCOPED_TRACE(static_cast<int>(mode) * 2 + existing);
            TempDir dir;
            if (existing)
                writeFile(dir.file("t"), "older");
            SaveFile s(dir.file("t"), mode, Links::Replace);
            ASSERT_EQ(::pwrite(s.fd(), "new", 3, 0), 3);
            EXPECT_EQ(fileExists(dir.file("t")), existing);
            if (existing) {
                EXPECT_EQ(readFile(dir.file("t")), "older");
            }
            s.commit(3, true);
            EXPECT_EQ(readFile(dir.file("t")), "new");
            EXPECT_EQ(folderNames(dir.path()), std::vector<std::string>{"t"});
        }
}

// A name taken between the look and the commit is still kept by CreateNew.
TEST(Save, CreateNewKeepsANameTakenMeanwhile)
{
    TempDir dir;
    SaveFile s(dir.file("t"), SaveMode::CreateNew, Links::Replace);
    ASSERT_EQ(::pwrite(s.fd(), "new", 3, 0), 3);
    writeFile(dir.file("t"), "theirs");
    try {
        s.commit(3, false);
        ADD_FAILURE() << "the commit must fail";
    } catch (const RtError& e) {
        EXPECT_EQ(e.number(), err::FileExists);
    }
    EXPECT_EQ(readFile(dir.file("t")), "theirs");
    EXPECT_EQ(folderNames(dir.path()), std::vector<std::string>{"t"});
}

// A FAT disk makes no file without a name and has no hard links: saves go
// through named part files there, and end the same.
TEST(Save, WithoutUnnamedFilesPartFilesDoTheSame)
{
    FatDisk disk;
    if (!disk.mounted())
        GTEST_SKIP() << "this machine cannot mount a FAT disk";
    struct Case {
        SaveMode mode;
        const char* older;  // nullptr: no file yet
        bool abandon;
        int error;
        const char* after;  // nullptr: no file
    } cases[] = {
        {SaveMode::CreateNew, nullptr, false, 0, "new"},
        {SaveMode::CreateNew, "older", false, err::FileExists, "older"},
        {SaveMode::Replace, nullptr, false, 0, "new"},
        {SaveMode::Replace, "older and longer", false, 0, "new"},
        {SaveMode::Atomic, nullptr, false, 0, "new"},
        {SaveMode::Atomic, "older", false, 0, "new"},
        {SaveMode::Replace, "older", true, 0, "older"},
        {SaveMode::CreateNew, nullptr, true, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.older ? c.older : "-") + " " + std::to_string(static_cast<int>(c.mode)));
        const std::string t = disk.file("T.TXT");
        ::unlink(t.c_str());
        if (c.older)
            writeFile(t, c.older);
        EXPECT_EQ(save(t, c.mode, Links::Replace, "new", c.abandon), c.error);
        EXPECT_EQ(fileExists(t), c.after != nullptr);
        if (c.after) {
            EXPECT_EQ(readFile(t), c.after);
        }
        EXPECT_TRUE(partFiles(disk.path()).empty());
    }
}

// What a handler of an ending signal calls: every part file goes.
TEST(Save, UnfinishedPartsAreRemovedOnRequest)
{
    FatDisk disk;
    if (!disk.mounted())
        GTEST_SKIP() << "this machine cannot mount a FAT disk";
    writeFile(disk.file("OLD.GRP"), "older");
    {
        SaveFile replacing(disk.file("OLD.GRP"), SaveMode::Atomic, Links::Follow);
        SaveFile creating(disk.file("NEW.GRP"), SaveMode::Atomic, Links::Follow);
        EXPECT_EQ(partFiles(disk.path()).size(), 2u);
        removeUnfinishedParts();
        // FUSE keeps a removed file that is still open under a name of its own.
        EXPECT_TRUE(partFiles(disk.path()).empty());
    }
    EXPECT_EQ(folderNames(disk.path()), std::vector<std::string>{"OLD.GRP"});
    EXPECT_EQ(readFile(disk.file("OLD.GRP")), "older");
}

// As root, permissions do not stop a write, but a read-only file system does.
TEST(Save, ATargetOnAReadOnlyDiskIsRefusedUntouched)
{
    TempDir dir;
    std::string disk = dir.file("disk");
    ::mkdir(disk.c_str(), 0755);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "this machine does not let tests mount a small file system";
    writeFile(disk + "/t", "older");
    bool readOnly = ::mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    if (readOnly) {
        for (SaveMode mode : {SaveMode::Atomic, SaveMode::Replace})
            EXPECT_EQ(save(disk + "/t", mode, Links::Follow, "new"), err::PathFileAccess);
        EXPECT_EQ(readFile(disk + "/t"), "older");
    }
    ::umount2(disk.c_str(), MNT_DETACH);
    if (!readOnly)
        GTEST_SKIP() << "this machine does not let tests remount read-only";
}

// On a full disk the older file stays whole, whether the new one is made
// beside it (its owner cannot be kept) or written in place (the folder takes
// no new file): the room is found before any older byte changes.
TEST(Save, AFullDiskLeavesTheOlderFileWhole)
{
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string disk = dir.file("disk");
    ::mkdir(disk.c_str(), 0755);
    if (::geteuid() != 0 || ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "this machine does not let tests mount a small file system";
    ::chmod(disk.c_str(), 0755);
    const std::string older(40000, 'o');
    // "theirs": root's file in a folder of the user's; "ro": the user's
    // file in a folder of the user's that takes no new file.
    for (const char* folder : {"theirs", "ro"}) {
        const std::string f = disk + "/" + folder;
        ::mkdir(f.c_str(), 0755);
        writeFile(f + "/t", older);
        ::chmod((f + "/t").c_str(), 0666);
        ASSERT_EQ(::chown(f.c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(::chown((disk + "/ro/t").c_str(), kNobody, kNobody), 0);
    ::chmod((disk + "/ro").c_str(), 0555);
    {
        int fd = ::open((disk + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {}
        ::close(fd);
    }
    for (const char* target : {"theirs/t", "ro/t"}) {
        SCOPED_TRACE(target);
        const int got = asUser(
            [&] { return save(disk + "/" + target, SaveMode::Replace, Links::Replace, std::string(100000, 'n')); });
        if (got == -2)
            break;
        EXPECT_EQ(got, err::DiskFull);
        EXPECT_EQ(readFile(disk + "/" + target), older);
    }
    EXPECT_TRUE(partFiles(disk + "/theirs").empty());
    ::umount2(disk.c_str(), MNT_DETACH);
}

// A save killed where the disk makes no file without a name leaves its named
// part file. The first save into the folder in a process removes the part
// files of processes that are gone, and keeps those of running ones.
TEST(Save, PartFilesOfEndedProcessesGoWithTheNextSave)
{
    FatDisk disk;
    if (!disk.mounted())
        GTEST_SKIP() << "this machine cannot mount a FAT disk";
    // A child that starts a save on the disk and waits there.
    auto startSaving = [&](const std::string& name) {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            SaveFile s(disk.file(name), SaveMode::Atomic, Links::Follow);
            (void)!::write(ready[1], "x", 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char c = 0;
        EXPECT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        return pid;
    };
    auto owners = [&] {
        std::vector<PartFile::Owner> o;
        for (const PartFile& p : partFilesIn(disk.path()))
            o.push_back(p.owner);
        std::sort(o.begin(), o.end());
        return o;
    };
    auto end = [](pid_t pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    };
    const pid_t running = startSaving("A.GRP");
    const pid_t killed = startSaving("B.GRP");
    end(killed);
    using O = PartFile::Owner;
    EXPECT_EQ(owners(), (std::vector<O>{O::Running, O::Gone}));
    EXPECT_EQ(save(disk.file("C.TXT"), SaveMode::Replace, Links::Replace, "new"), 0);
    EXPECT_EQ(owners(), std::vector<O>{O::Running});
    end(running);
    // Judged again, but removed only by the next process: one listing each.
    EXPECT_EQ(owners(), std::vector<O>{O::Gone});
    EXPECT_EQ(save(disk.file("C.TXT"), SaveMode::Replace, Links::Replace, "newer"), 0);
    EXPECT_EQ(owners(), std::vector<O>{O::Gone});
    pid_t next = ::fork();
    if (next == 0)
        ::_exit(save(disk.file("C.TXT"), SaveMode::Replace, Links::Replace, "newest") & 0xff);
    int status = -1;
    ::waitpid(next, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(owners().empty());
    EXPECT_EQ(readFile(disk.file("C.TXT")), "newest");
}

// A power loss cuts a save off where the disk makes no file without a name,
// and the machine starts again: the part file is an ended boot's, and the
// first save of the new boot removes it. A part written after the new boot
// began is kept: it may be a running save of another machine that shares
// this one's id and the folder.
TEST(Save, APartFileFromBeforeARestartGoesWithTheNextSave)
{
    FatDisk disk;
    if (!disk.mounted())
        GTEST_SKIP() << "this machine cannot mount a FAT disk";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t cut = ::fork();
    if (cut == 0) {
        SaveFile s(disk.file("A.GRP"), SaveMode::Atomic, Links::Follow);
        (void)!::write(ready[1], "x", 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::kill(cut, SIGKILL);
    ::waitpid(cut, nullptr, 0);
    const std::vector<PartFile> left = partFilesIn(disk.path());
    ASSERT_EQ(left.size(), 1u);
    const std::string part = disk.file(left[0].name);

    TempDir dir;
    writeFile(dir.file("boot_id"), "0b0e5c2a-7d1f-4e0b-9c55-5eb0a1f00d01\n");
    struct timespec now {
    }, up{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    ::clock_gettime(CLOCK_BOOTTIME, &up);
    const time_t bootedAt = now.tv_sec - up.tv_sec;

    using O = PartFile::Owner;
    struct Case {
        const char* label;
        time_t written;  // 0: now
        O judged;
        bool removed;
    } cases[] = {
        {"written after the new boot began", 0, O::Unknown, false},
        {"written before it", bootedAt - 60, O::Gone, true},
    };
    for (const Case& k : cases) {
        const struct timespec when = {k.written, k.written == 0 ? UTIME_NOW : 0};
        const struct timespec times[2] = {when, when};
        if (::utimensat(AT_FDCWD, part.c_str(), times, 0) != 0)
            GTEST_SKIP() << "this FAT disk does not take a file's time";
        // The next boot: another boot id, in a mount namespace of its own.
        const pid_t next = ::fork();
        if (next == 0) {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(dir.file("boot_id").c_str(), "/proc/sys/kernel/random/boot_id", nullptr, MS_BIND, nullptr) != 0)
                ::_exit(77);
            const std::vector<PartFile> found = partFilesIn(disk.path());
            if (found.size() != 1 || found[0].owner != k.judged)
                ::_exit(1);
            ::_exit(save(disk.file("C.TXT"), SaveMode::Replace, Links::Replace, "new") == 0 ? 0 : 2);
        }
        int status = -1;
        ::waitpid(next, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << k.label;
        if (WEXITSTATUS(status) == 77)
            GTEST_SKIP() << "this machine cannot give a process a boot id of its own";
        EXPECT_EQ(WEXITSTATUS(status), 0) << k.label << " (1: judged otherwise, 2: the save failed)";
        EXPECT_EQ(fileExists(part), !k.removed) << k.label;
    }
    EXPECT_EQ(readFile(disk.file("C.TXT")), "new");
}

// A batch of saves: `count` new files f00, f01, ... (in two folders where
// `split`), each holding its own index, all written before the commit.
struct BatchCase {
    const char* label;
    std::size_t count;
    bool split;
};
const BatchCase kBatchCases[] = {
    {"a few files: each synced alone", SaveBatch::kSyncfsFrom - 1, false},
    {"many in one folder: one sync of the file system", SaveBatch::kSyncfsFrom + 4, false},
    {"many in two folders: each synced alone", SaveBatch::kSyncfsFrom + 4, true},
};

std::string batchTarget(const TempDir& dir, const BatchCase& c, std::size_t i)
{
    char name[16];
    std::snprintf(name, sizeof name, "f%02zu", i);
    return dir.file(std::string(c.split && i % 2 ? "b/" : "a/") + name);
}

SaveBatch filledBatch(const TempDir& dir, const BatchCase& c)
{
    ::mkdir(dir.file("a").c_str(), 0755);
    ::mkdir(dir.file("b").c_str(), 0755);
    SaveBatch batch(c.count, std::int64_t{1} << 20);
    for (std::size_t i = 0; i < c.count; ++i) {
        SaveFile s(batchTarget(dir, c, i), SaveMode::CreateNew, Links::Replace);
        const std::string bytes = "bytes of save " + std::to_string(i);
        writeAllAt(s.fd(), bytes.data(), bytes.size(), 0, s.target());
        batch.add(std::move(s), static_cast<std::int64_t>(bytes.size()));
    }
    EXPECT_TRUE(batch.full());
    return batch;
}

// Saves are named in the order they were added, each whole; a failure is
// told at its own turn, and a stop there drops every later save unnamed,
// leaving no part file.
TEST(SaveBatch, NamesInOrderAndAStopDropsTheRest)
{
    for (const BatchCase& c : kBatchCases)
        for (bool stop : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (stop ? ", stopped at the taken name" : ""));
            TempDir dir;
            SaveBatch batch = filledBatch(dir, c);
            // The name of save 2 is taken before the commit: CreateNew keeps it.
            writeFile(batchTarget(dir, c, 2), "theirs");
            std::vector<std::size_t> told;
            batch.commit([&](std::size_t i, const RtError* failure) {
                told.push_back(i);
                EXPECT_EQ(failure != nullptr, i == 2) << i;
                if (failure) {
                    EXPECT_EQ(failure->number(), err::FileExists);
                }
                for (std::size_t k = std::max<std::size_t>(i + 1, 3); k < c.count; ++k)
                    EXPECT_FALSE(fileExists(batchTarget(dir, c, k))) << k << " is named before " << i;
                return !(stop && failure);
            });
            EXPECT_TRUE(batch.empty());
            const std::size_t end = stop ? 3 : c.count;
            ASSERT_EQ(told.size(), end);
            for (std::size_t i = 0; i < c.count; ++i) {
                EXPECT_EQ(told.size() > i && told[i] == i, i < end) << i;
                const std::string t = batchTarget(dir, c, i);
                if (i == 2)
                    EXPECT_EQ(readFile(t), "theirs");
                else if (i < end)
                    EXPECT_EQ(readFile(t), "bytes of save " + std::to_string(i));
                else
                    EXPECT_FALSE(fileExists(t)) << i;
            }
            EXPECT_TRUE(partFiles(dir.file("a")).empty());
            EXPECT_TRUE(partFiles(dir.file("b")).empty());
        }
}

// The data of every save is on the disk before any save takes its name:
// the batch runs traced (strace attached to a child), and the last sync
// must end before the first link or rename begins.
TEST(SaveBatch, NothingIsNamedBeforeEverySyncHasReturned)
{
    if (::system("strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is missing";
    for (const BatchCase& c : kBatchCases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(go[1]);
            char b;
            if (::read(go[0], &b, 1) != 1)
                ::_exit(3);
            try {
                SaveBatch batch = filledBatch(dir, c);
                bool named = true;
                batch.commit([&](std::size_t, const RtError* failure) { return named = named && !failure; });
                ::_exit(named ? 0 : 1);
            } catch (...) {
                ::_exit(2);
            }
        }
        ::close(go[0]);
        const std::string log = dir.file("trace");
        const std::string pid = std::to_string(child);
        const pid_t tracer = ::fork();
        if (tracer == 0) {
            ::execlp("strace", "strace", "-f", "-qq", "-o", log.c_str(), "-e",
                     "trace=fsync,fdatasync,syncfs,sync,linkat,rename,renameat,renameat2", "-p", pid.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // The child waits until the tracer holds it.
        bool traced = false;
        for (int i = 0; i < 500 && !traced; ++i) {
            const std::string status = readFile("/proc/" + pid + "/status");
            const auto at = status.find("TracerPid:");
            traced = at != std::string::npos && std::atoi(status.c_str() + at + 10) != 0;
            if (!traced)
                ::usleep(10000);
        }
        if (!traced)
            ::kill(tracer, SIGTERM);
        ASSERT_EQ(::write(go[1], "g", 1), 1);
        ::close(go[1]);
        int status = -1;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
        ::waitpid(tracer, nullptr, 0);  // the tracer ends with its tracee
        if (!traced)
            GTEST_SKIP() << "strace cannot attach here";
        const std::string trace = readFile(log);
        std::size_t lastSyncEnd = 0, firstName = std::string::npos, syncs = 0, fsSyncs = 0;
        std::size_t lineStart = 0;
        for (std::size_t n = 0; lineStart < trace.size(); ++n) {
            std::size_t lineEnd = trace.find('\n', lineStart);
            if (lineEnd == std::string::npos)
                lineEnd = trace.size();
            const std::string line = trace.substr(lineStart, lineEnd - lineStart);
            lineStart = lineEnd + 1;
            const bool sync = line.find("sync") != std::string::npos;
            const bool ends = line.find("<unfinished") == std::string::npos;
            if (sync && ends) {
                lastSyncEnd = n;
                ++syncs;
                fsSyncs += line.find("syncfs") != std::string::npos;
            }
            if (!sync && line.find("resumed>") == std::string::npos && firstName == std::string::npos &&
                (line.find("link") != std::string::npos || line.find("rename") != std::string::npos))
                firstName = n;
        }
        ASSERT_NE(firstName, std::string::npos) << trace;
        EXPECT_LT(lastSyncEnd, firstName) << trace;
        EXPECT_EQ(syncs, fsSyncs == 1 ? 1 : c.count) << trace;
    }
}

// Every way of copying gives the same bytes; a source that ends early fails.
TEST(Copy, EveryPathCopiesExactlyAndAShortSourceFails)
{
    TempDir dir;
    std::string bytes;
    for (int i = 0; i < 3000; ++i)
        bytes += static_cast<char>(i * 7);
    writeFile(dir.file("in"), bytes);
    for (CopyPath path : {CopyPath::Kernel, CopyPath::Sendfile, CopyPath::Buffer}) {
        SCOPED_TRACE(static_cast<int>(path));
        int in = ::open(dir.file("in").c_str(), O_RDONLY);
        int out = ::open(dir.file("out").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(in, 0);
        ASSERT_GE(out, 0);
        ASSERT_EQ(::pwrite(out, "head", 4, 0), 4);
        copyBytes(in, 100, out, 4, 2000, "in", "out", path);
        EXPECT_EQ(readFile(dir.file("out")), "head" + bytes.substr(100, 2000));
        try {
            copyBytes(in, 2000, out, 0, 1001, "in", "out", path);
            ADD_FAILURE() << "a short source must fail";
        } catch (const RtError& e) {
            EXPECT_EQ(e.number(), err::InputPastEnd);
        }
        ::close(in);
        ::close(out);
    }
}

}  // namespace

/*
 * Tests extracting one entry of a group file into a folder. Each case builds a fresh three-entry
 * group in a temporary folder, copies one entry by name, position and size, and then checks the
 * output's bytes, the folder's listing and the error number. The fixture's copy returns 0 or the
 * RtError number, and either way it expects both the group and output handles to be closed. Every
 * failing path must therefore release them. The cases cover overwriting older files, refused names
 * and ranges, a missing group, a read-only folder, and a group handle its caller already holds.
 */
#include "runtime/extract_step.h"
#include "platform/errors.h"
#include "runtime/files.h"
#include "testkit/fixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace morvex;
using namespace morvex::grp;
using namespace morvex::testkit;

namespace {
// A group of three entries: "A.ART" (10 bytes at 65), "B.MAP" (0 at 75), "C.VOC" (5 at 75).
struct GroupFixture {
    TempDir dir;
    std::string group = dir.file("g.grp");
    // Positions are one-based, after a 16-byte header and one 16-byte record per entry: 16 + 3 ×
    // 16 + 1 = 65 for the first byte of A.ART, and 65 + 10 = 75 for both B.MAP and C.VOC.
    GroupFixture() { writeFile(group, groupImage({{"A.ART", "0123456789"}, {"B.MAP", ""}, {"C.VOC", "abcde"}})); }
    // Returns 0 on success or the thrown error number, so each test compares a single int. The
    // handle checks in both branches make sure extractEntry closes what it opened even when it
    // throws.
    int copy(const std::string& name, std::int64_t pos, std::int64_t size)
    {
        FileHandles files;
        try {
            extractEntry(files, group, dir.path(), name, pos, size, {});
        } catch (const RtError& e) {
            EXPECT_FALSE(files.isOpen(handle::Group) || files.isOpen(handle::Output)) << name;
            return e.number();
        }
        EXPECT_FALSE(files.isOpen(handle::Group) || files.isOpen(handle::Output)) << name;
        return 0;
    }
    // Nothing but the group and the files a test names: no stray part files.
    std::vector<std::string> names() const { return folderNames(dir.path()); }
};
}  // namespace

TEST(Extract, OutputHoldsExactlyTheEntrysBytes)
{
    struct Case {
        const char* label;
        std::string older;  // an older file of the entry's name, if any
        std::string name;
        std::int64_t pos, size;
        std::string expect;
    } cases[] = {
        {"new file", "", "A.ART", 65, 10, "0123456789"},
        {"older shorter file", "xy", "A.ART", 65, 10, "0123456789"},
        {"older longer file is cut", std::string(100, 'z'), "C.VOC", 75, 5, "abcde"},
        {"size 0 gives an empty file", "old", "B.MAP", 75, 0, ""},
    };
    // Each case gets its own fixture, so an older file or output from one case never reaches the
    // next.
    for (const auto& c : cases) {
        GroupFixture g;
        if (!c.older.empty())
            writeFile(g.dir.file(c.name), c.older);
        EXPECT_EQ(g.copy(c.name, c.pos, c.size), 0) << c.label;
        EXPECT_EQ(readFile(g.dir.file(c.name)), c.expect) << c.label;
        // The listing must hold only the entry and the group, so an extraction leaves no temporary
        // or partial file beside the output.
        EXPECT_EQ(g.names(), (std::vector<std::string>{c.name, "g.grp"})) << c.label;
    }
}

// A refused copy must create no file and leave the group's bytes as they were.
TEST(Extract, RefusedCopiesWriteNothing)
{
    struct Case {
        const char* label;
        std::string name;
        std::int64_t pos, size;
        int error;
    } cases[] = {
        {"empty name", "", 65, 10, err::BadFileName},
        {"dot", ".", 65, 10, err::BadFileName},
        {"dot dot", "..", 65, 10, err::BadFileName},
        {"slash", "../evil", 65, 10, err::BadFileName},
        {"backslash", "..\\evil", 65, 10, err::BadFileName},
        {"named like its group", "g.grp", 65, 10, err::PathFileAccess},
        {"negative size", "A.ART", 65, -1, err::InvalidArgument},
        {"past the end", "A.ART", 75, 10, err::InputPastEnd},
        {"position before the file", "A.ART", 0, 1, err::InputPastEnd},
        {"huge size", "A.ART", 65, INT32_MAX, err::InputPastEnd},
    };
    // The group is 79 bytes long (64 of header and records, 15 of data), so "past the end" fails:
    // 75 + 10 − 1 = 84 > 79. Position 0 lies before the one-based first byte, and the name g.grp
    // would write over the group being read.
    for (const auto& c : cases) {
        GroupFixture g;
        std::string before = readFile(g.group);
        EXPECT_EQ(g.copy(c.name, c.pos, c.size), c.error) << c.label;
        EXPECT_EQ(g.names(), (std::vector<std::string>{"g.grp"})) << c.label;
        EXPECT_EQ(readFile(g.group), before) << c.label;
    }
}

TEST(Extract, MissingGroupAndReadOnlyFolder)
{
    GroupFixture g;
    FileHandles files;
    try {
        extractEntry(files, g.dir.file("gone.grp"), g.dir.path(), "A.ART", 65, 10, {});
        FAIL();
    } catch (const RtError& e) {
        EXPECT_EQ(e.number(), err::FileNotFound);
    }
    // Root ignores the folder and file modes, so the permission checks below would not hold for
    // it.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    // A folder that takes no new file: a writable output is written in
    // place, a read-only one is refused untouched, a new one cannot be made.
    writeFile(g.dir.file("A.ART"), "older and longer");
    writeFile(g.dir.file("B.ART"), "older");
    ::chmod(g.dir.file("B.ART").c_str(), 0444);
    ::chmod(g.dir.path().c_str(), 0555);
    EXPECT_EQ(g.copy("A.ART", 65, 10), 0);
    EXPECT_EQ(g.copy("B.ART", 75, 3), err::PathFileAccess);
    EXPECT_EQ(g.copy("C.ART", 75, 5), err::PathFileAccess);
    ::chmod(g.dir.path().c_str(), 0755);
    EXPECT_EQ(readFile(g.dir.file("A.ART")), "0123456789");
    EXPECT_EQ(readFile(g.dir.file("B.ART")), "older");
    EXPECT_FALSE(fileExists(g.dir.file("C.ART")));
}

// The caller already holds handle::Group, so extractEntry fails with FileAlreadyOpen and, because
// it closes only handles it opened itself, leaves that handle open.
TEST(Extract, BusyHandlesAreLeftToTheirOwner)
{
    GroupFixture g;
    FileHandles files;
    files.openRead(handle::Group, g.group);
    try {
        extractEntry(files, g.group, g.dir.path(), "A.ART", 65, 10, {});
        FAIL();
    } catch (const RtError& e) {
        EXPECT_EQ(e.number(), err::FileAlreadyOpen);
    }
    EXPECT_TRUE(files.isOpen(handle::Group)) << "a nested copy does not close the outer copy's group";
}

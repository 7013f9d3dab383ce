/*
 * Tests reading a group's header and directory into an EntryTable. walk writes an image to a
 * temporary group, reads the entry count from the header, and walks the directory up to the last
 * index from headerFigures, with a cap on the number of entries. On an error it keeps whatever
 * rows had been appended. The names and sizes hold one row per entry, and positions holds one
 * more: each entry's one-based start followed by the end. The cases pin down the position
 * arithmetic, truncated and trailing data, and the range of headerFigures.
 */
#include "runtime/group_table.h"
#include "platform/errors.h"
#include "runtime/files.h"
#include "testkit/fixtures.h"

#include <gtest/gtest.h>

using namespace morvex;
using namespace morvex::grp;
using namespace morvex::testkit;
using Rows = std::vector<std::string>;
using Numbers = std::vector<std::int64_t>;

namespace {
struct Walk {
    EntryTable table;
    int error = 0;
};

// maxEntries defaults to 32767, and a smaller value exercises the cap.
Walk walk(const std::string& image, std::int32_t maxEntries = 32767)
{
    TempDir dir;
    writeFile(dir.file("g.grp"), image);
    FileHandles files;
    files.openRead(handle::Group, dir.file("g.grp"));
    Walk w;
    try {
        std::int32_t n = readHeader(files, handle::Group).number;
        walkDirectory(files, handle::Group, n, headerFigures(n).lastIndex, w.table, maxEntries);
    } catch (const RtError& e) {
        w.error = e.number();
    }
    return w;
}
}  // namespace

TEST(Reader, BuildsTheEntryTable)
{
    struct Case {
        const char* label;
        std::string image;
        Rows names;
        Numbers positions, sizes;
    } cases[] = {
        {"empty group", groupImage({}), {}, {17}, {}},
        {"sizes 10, 0, 5",
         groupImage({{"A.ART", std::string(10, 'a')}, {"B.MAP", ""}, {"C.VOC", "ccccc"}}),
         {"A.ART", "B.MAP", "C.VOC"},
         {65, 75, 75, 80},
         {10, 0, 5}},
        {"12-byte name and an empty name",
         groupImage({{"ABCDEFGHIJKL", "x"}, {std::string("\0Z", 2), "y"}}),
         {"ABCDEFGHIJKL", ""},
         {49, 50, 51},
         {1, 1}},
        {"bytes after the end position change nothing",
         groupImage({{"A", "aa"}}) + "left over from an older group",
         {"A"},
         {33, 35},
         {2}},
        {"negative size moves later positions back",
         groupImage({{"A", "", -4}, {"B", ""}}),
         {"A", "B"},
         {49, 45, 45},
         {-4, 0}},
        {"truncated group reads zero records", groupImage({}, 2), {"", ""}, {49, 49, 49}, {0, 0}},
    };
    for (const auto& c : cases) {
        Walk w = walk(c.image);
        EXPECT_EQ(w.error, 0) << c.label;
        EXPECT_EQ(w.table.names, c.names) << c.label;
        EXPECT_EQ(w.table.positions, c.positions) << c.label;
        EXPECT_EQ(w.table.sizes, c.sizes) << c.label;
    }
}

TEST(Reader, FailuresLeaveTheRowsAppendedSoFar)
{
    Walk negative = walk(groupImage({}, -1));
    EXPECT_EQ(negative.error, err::InvalidArgument);
    EXPECT_EQ(negative.table.positions, (Numbers{16, 1})) << "the two seed rows remain";
    EXPECT_TRUE(negative.table.names.empty());

    // The total INT32_MAX + 1 does not fit 32 bits, so the walk fails with Overflow.
    Walk total = walk(groupImage({{"BIG", "", INT32_MAX}, {"ONE", "x"}}));
    EXPECT_EQ(total.error, err::Overflow);
    EXPECT_EQ(total.table.names.front(), "KenSilverman") << "the signature row is still first";

    // With a cap of 2, a three-entry header is refused before any entry is read.
    Walk tooMany = walk(groupImage({{"A", "a"}, {"B", "b"}, {"C", "c"}}), 2);
    EXPECT_EQ(tooMany.error, err::InvalidArgument);
    EXPECT_TRUE(tooMany.table.names.empty()) << "nothing is walked for a count no list can show";
}

// The boundaries are where 16 × (count + 1) leaves the 32-bit range: 134217727 + 1 = 2^27, and 16
// × 2^27 = 2^31.
TEST(Reader, HeaderFiguresFailOutsideTheirRange)
{
    struct Case {
        std::int32_t count;
        bool overflows;
    } cases[] = {{0, false},          {134217726, false}, {134217727, true},
                 {-134217729, false}, {-134217730, true}, {INT32_MIN, true}};
    for (const auto& c : cases) {
        bool failed = false;
        try {
            HeaderFigures f = headerFigures(c.count);
            EXPECT_EQ(f.lastIndex, c.count - 1);
        } catch (const RtError& e) {
            failed = e.number() == err::Overflow;
        }
        EXPECT_EQ(failed, c.overflows) << c.count;
    }
}

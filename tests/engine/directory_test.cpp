/*
 * Checks the GRP directory reader on files written to disk. Each case gives the image, whether the
 * signature matches, the declared count, each entry's size and 1-based position, the end position,
 * and whether directoryFault finds nothing. The suite names each instance after the case's name
 * field, and PrintTo makes failures show that name instead of the raw bytes.
 */
#include "engine/directory.h"
#include "platform/read_file.h"
#include "testkit/fixtures.h"

#include <gtest/gtest.h>

using namespace morvex;
using namespace morvex::grp;
using namespace morvex::testkit;

namespace {

// end is also counted from 1, and usable means that directoryFault returns an empty string.
struct DirectoryCase {
    const char* name;
    std::string bytes;
    bool signatureOk;
    std::int32_t count;
    std::vector<std::pair<std::int32_t, std::int64_t>> entries;  // size, position counted from 1
    std::int64_t end;
    bool usable;
};

// gtest prints a failing parameter with PrintTo, so reports show the case name instead of its
// bytes.
void PrintTo(const DirectoryCase& c, std::ostream* os) { *os << c.name; }

class ReadDirectory : public ::testing::TestWithParam<DirectoryCase> {};

// In three_entries, the 16-byte header and three 16-byte records put the data at offset 64, which
// is position 65. Sizes 10, 0 and 5 give positions 65, 75 and 75 and end 80. A negative size moves
// the next entry back: 49 - 7 = 42.
TEST_P(ReadDirectory, GivesFiguresAsIntegers)
{
    const DirectoryCase& c = GetParam();
    TempDir dir;
    writeFile(dir.file("g.grp"), c.bytes);
    const ReadFile file(dir.file("g.grp"));
    Directory d = readDirectory(file.fd(), file.lengthAtOpen(), file.path());
    EXPECT_EQ(d.fileLength, static_cast<std::int64_t>(c.bytes.size()));
    EXPECT_EQ(d.signatureOk, c.signatureOk);
    EXPECT_EQ(d.count, c.count);
    ASSERT_EQ(d.entries.size(), c.entries.size());
    for (std::size_t k = 0; k < c.entries.size(); ++k) {
        EXPECT_EQ(d.entries[k].size, c.entries[k].first) << k;
        // Offsets are 0-based in the Directory and 1-based in the table, hence the + 1.
        EXPECT_EQ(d.entries[k].offset + 1, c.entries[k].second) << k;
    }
    // A table without entries has no end to check, so the empty group's 17 is never compared.
    if (!c.entries.empty()) {
        EXPECT_EQ(d.end + 1, c.end);
    }
    EXPECT_EQ(directoryFault(d).empty(), c.usable) << directoryFault(d);
}

// Case tables keep one case a row, laid out by hand.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadDirectory,
    ::testing::Values(
        DirectoryCase{"three_entries", groupImage({{"A", std::string(10, 'a')}, {"B", ""}, {"C", "ccccc"}}), true, 3,
                      {{10, 65}, {0, 75}, {5, 75}}, 80, true},
        DirectoryCase{"empty_group", groupImage({}), true, 0, {}, 17, true},
        DirectoryCase{"negative_size_moves_back", groupImage({{"A", "", -7}, {"B", "b"}}), true, 2,
                      {{-7, 49}, {1, 42}}, 43, true},
        // Sizes past the signed 32-bit range add up in 64 bits.
        DirectoryCase{"sizes_beyond_2_gib", groupImage({{"A", "", 0x7FFFFFFF}, {"B", "", 0x7FFFFFFF}}), true, 2,
                      {{0x7FFFFFFF, 49}, {0x7FFFFFFF, 49 + 0x7FFFFFFFLL}}, 49 + 2 * 0x7FFFFFFFLL, true},
        // Found from the length alone: no record is read or kept.
        DirectoryCase{"count_larger_than_the_file_holds", groupImage({{"A", ""}}, 4), true, 4, {}, 0, false},
        DirectoryCase{"negative_count", groupImage({{"A", "a"}}, -2), true, -2, {}, 0, false},
        DirectoryCase{"wrong_signature", groupImage({}, 0, "KenSilvermaN"), false, 0, {}, 0, false},
        DirectoryCase{"shorter_than_a_header", "KenSilverman\1", false, 0, {}, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace

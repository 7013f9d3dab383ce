// Groups read from standard input in one pass and written to standard
// output, in-process and through a real pipe.
#include "cli_fixture.h"

#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace morvex::testkit;

namespace {

struct StreamCase {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    int code;
    std::string out;
    Files written;    // the whole folder @out afterwards
    std::string err;  // a part of standard error
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class Stream : public CliTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(Stream, ReadsStandardInputOnce)
{
    // out is made again for every case, so written describes the whole folder after the run.
    const StreamCase& c = GetParam();
    ::mkdir(at("out").c_str(), 0755);
    Result r = run(c.args, c.input);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    expectFolderHolds("out", c.written);
}

// In threeEntries the 64-byte directory is followed by A.DAT at position 65, then EMPTY.TXT and
// tiles000.art both at 75, ending at 80, as check and list -l print them. Dropping 2 bytes leaves
// tiles000.art 3 of its 5.
const std::string kCut = threeEntries().substr(0, threeEntries().size() - 2);  // the last entry cut short
// NEG's size is -3. Under --force, AFTER's position works out to lie before bytes standard input
// has already given, and a pipe cannot seek back to it.
const std::string kNegative = groupImage({{"OK", "abc"}, {"NEG", "", -3}, {"AFTER", "de"}});

// Case tables keep one case a row, laid out by hand.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, Stream,
    ::testing::Values(
        StreamCase{"list", {"list", "-", "-l"}, threeEntries(), 0,
                   "        10         65 A.DAT\n         0         75 EMPTY.TXT\n         5         75 tiles000.art\n"},
        StreamCase{"list_a_pattern", {"list", "-", "*.art"}, threeEntries(), 0, "tiles000.art\n"},
        StreamCase{"list_not_a_group", {"list", "-"}, "KenSilver", 2, "", {},
                   "standard input: the file is 9 bytes long"},
        StreamCase{"check", {"check", "-"}, threeEntries() + "xy", 0,
                   "standard input: note: 2 bytes after the end position 80\nstandard input: 3 entries, no problems\n"},
        StreamCase{"check_cut_short", {"check", "-"}, kCut, 1,
                   "standard input: entry 3 \"tiles000.art\": its 5 bytes at position 75 reach past the end of the "
                   "file\nstandard input: 3 entries, 1 problem\n"},
        StreamCase{"extract_to_files", {"extract", "-", "-C", "@out"}, threeEntries(), 0, "",
                   {{"A.DAT", "0123456789"}, {"EMPTY.TXT", ""}, {"tiles000.art", "abcde"}}},
        StreamCase{"extract_to_stdout_in_directory_order", {"extract", "-O", "-", "T*", "A*"}, threeEntries(), 0,
                   "0123456789abcde"},
        StreamCase{"extract_cut_short", {"extract", "-", "-C", "@out"}, kCut, 2, "",
                   {{"A.DAT", "0123456789"}, {"EMPTY.TXT", ""}},
                   "standard input: tiles000.art: reaches past the end of the group"},
        // Forced past a negative size, the entry lies behind bytes already read.
        StreamCase{"extract_cannot_go_back", {"extract", "-", "-O", "--force"}, kNegative, 2, "abc", {},
                   "AFTER: its position lies before bytes standard input has already given"},
        StreamCase{"extract_verbose_to_stdout_names_on_stderr", {"extract", "-", "-Ov", "a.dat"}, threeEntries(), 0,
                   "0123456789", {}, "A.DAT\n"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(CliTest, CreateToStandardOutputGivesTheGroupCreateWrites)
{
    put("A.DAT", "0123456789");
    put("EMPTY.TXT", "");
    put("tiles000.art", "abcde");
    Result r = run({"create", "-", "@A.DAT", "@EMPTY.TXT", "@tiles000.art"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The bytes create writes to standard output must equal the testkit's threeEntries() image.
    EXPECT_EQ(r.out, threeEntries());
    r = run({"create", "-v", "-", "@A.DAT"});
    // With the group on standard output, -v names go to standard error.
    EXPECT_EQ(r.err, "A.DAT\n");
}

TEST_F(CliTest, ProgramPipesAGroupFromCreateToExtract)
{
    put("A.DAT", "0123456789");
    put("tiles000.art", "abcde");
    ::mkdir(at("out").c_str(), 0755);
    const std::string bin = "'" + std::string(MORVEX_GRP) + "' ";
    // The second pipeline runs only if the first one's last command, extract, succeeds. list
    // writes into the listed file inside the scratch folder.
    const std::string line = "cd '" + dir.path() + "' && " + bin + "create - A.DAT tiles000.art | " + bin +
                             "extract - -C out && " + bin + "create - A.DAT | " + bin + "list - >listed";
    // std::system returns a wait status, so it is decoded with WIFEXITED and WEXITSTATUS.
    const int status = std::system(line.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(at("out/A.DAT")), "0123456789");
    EXPECT_EQ(readFile(at("out/tiles000.art")), "abcde");
    EXPECT_EQ(readFile(at("listed")), "A.DAT\n");
}

}  // namespace

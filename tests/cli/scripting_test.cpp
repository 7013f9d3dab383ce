// What scripts and makefiles lean on: lists of names from a file or a pipe,
// -C for create, writes only of what changed, lines said as the work is done,
// the option spellings of getopt_long, and a help that agrees with the manual
// and the completion.
#include "cli_fixture.h"

#include "cli/text.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace morvex;
using namespace morvex::testkit;

namespace {

// A scratch folder with @g.grp (threeEntries()) and the files of src/.
class Scripting : public CliTest {
protected:
    // Each test starts from the same scratch folder: g.grp holding the three entries, src with
    // files one folder deep and two deep, and an empty out. Two of the names, one with a space and
    // one with a new line, test how names pass through lists, patterns and output.
    void SetUp() override
    {
        put("g.grp", threeEntries());
        ::mkdir(at("src").c_str(), 0755);
        ::mkdir(at("src/sub").c_str(), 0755);
        ::mkdir(at("out").c_str(), 0755);
        put("src/ONE.TXT", "1");
        put("src/sub/TWO.TXT", "22");
        put("src/A B.TXT", "ab");
        put("src/N\nL.TXT", "nl");
    }

    // "%/" in a list or an input stands for the scratch folder.
    std::string placed(std::string text) const
    {
        // Each "%/" is replaced in place, and the next search starts where the inserted text
        // starts. "%/src/ONE.TXT" becomes the scratch path, then "/src/ONE.TXT".
        for (std::size_t at = 0; (at = text.find("%/", at)) != std::string::npos;)
            text.replace(at, 2, dir.path() + "/");
        return text;
    }

    // Lists the group with a non-fatal check on the exit status, so a test reports every mismatch.
    // The result is standard output, one name a line.
    std::string names(const std::string& group)
    {
        Result r = run({"list", "@" + group});
        EXPECT_EQ(r.code, 0) << r.err;
        return r.out;
    }
};

// One FilesFrom case. list and input may hold "%/", which is placed before use. Fields left out
// default to empty: no extracted files, and an err that matches anything.
struct ListCase {
    const char* name;
    std::vector<std::string> args;
    std::string list;   // @list's bytes
    std::string input;  // standard input
    int code;
    std::string groupAfter;  // `list @g.grp` afterwards
    Files extracted;         // the folder @out afterwards
    std::string err;         // a part of standard error
};

// gtest prints a case by its name alone, not by its fields.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class FilesFrom : public Scripting, public ::testing::WithParamInterface<ListCase> {};

TEST_P(FilesFrom, TakesTheNamesOfTheList)
{
    const ListCase& c = GetParam();
    // The list file is written for every case, even where the arguments never name it.
    put("list", placed(c.list));
    Result r = run(c.args, placed(c.input));
    EXPECT_EQ(r.code, c.code) << r.err;
    // An empty err always passes, because find of an empty string returns 0.
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // list prints a new line inside a name as backslash n, which is why the NUL case expects
    // "N\\nL.TXT".
    EXPECT_EQ(names("g.grp"), c.groupAfter);
    // An empty Files expects out to stay empty, which is the case for every command that is not
    // extract.
    expectFolderHolds("out", c.extracted);
}

const std::string kThree = "A.DAT\nEMPTY.TXT\ntiles000.art\n";
// Built with an explicit length of 1; a plain "\0" literal would give an empty string.
const std::string kNul("\0", 1);

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, FilesFrom,
    ::testing::Values(
        ListCase{"create_lines_empty_ones_skipped", {"create", "@g.grp", "-T", "@list"},
                 "%/src/ONE.TXT\n\n%/src/A B.TXT\n", "", 0, "ONE.TXT\nA B.TXT\n"},
        ListCase{"create_nul_separated_from_stdin", {"create", "@g.grp", "--null", "-T", "-"},
                 "", "%/src/N\nL.TXT" + kNul + "%/src/ONE.TXT" + kNul, 0, "N\\nL.TXT\nONE.TXT\n"},
        ListCase{"create_operands_then_lists_in_order", {"create", "@g.grp", "--files-from", "@list", "-T-", "@src/A B.TXT"},
                 "%/src/ONE.TXT\n", "%/src/sub/TWO.TXT\n", 0, "A B.TXT\nONE.TXT\nTWO.TXT\n"},
        ListCase{"add", {"add", "@g.grp", "-T", "@list"}, "%/src/ONE.TXT\n", "", 0, kThree + "ONE.TXT\n"},
        ListCase{"remove_patterns", {"remove", "@g.grp", "-T", "-"}, "", "a.dat\n*.art\n", 0, "EMPTY.TXT\n"},
        ListCase{"extract_patterns", {"extract", "@g.grp", "-C", "@out", "-T", "@list"}, "A.DAT\n", "", 0, kThree,
                 {{"A.DAT", "0123456789"}}},
        ListCase{"missing_list_writes_nothing", {"create", "@g.grp", "-T", "@none", "@src/ONE.TXT"}, "", "", 2, kThree,
                 {}, "none: File not found"},
        ListCase{"empty_list_packs_nothing", {"create", "@g.grp", "-T", "@list"}, "", "", 2, kThree, {},
                 "no FILE to pack"},
        ListCase{"group_and_list_both_on_stdin", {"extract", "-", "-T", "-"}, "", "", 2, kThree, {},
                 "-T - and GROUP - cannot both read standard input"},
        ListCase{"list_of_a_command_without_it", {"list", "@g.grp", "-T", "@list"}, "", "", 2, kThree, {},
                 "list: unknown option '-T'"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// What `list -0` prints, -T --null reads back: names with a new line too.
TEST_F(Scripting, ListNulRoundTripsThroughFilesFrom)
{
    // The group is rebuilt here with a name holding a new line and a name holding a backslash,
    // instead of the three entries.
    put("g.grp", groupImage({{"A.DAT", "a"}, {"N\nL.TXT", "nl"}, {"B\\C", "bc"}}));
    // Both patterns match regardless of case: "?.dat" takes A.DAT and "n*" takes N\nL.TXT, while
    // B\C matches neither.
    Result listed = run({"list", "-0", "@g.grp", "?.dat", "n*"});
    ASSERT_EQ(listed.code, 0) << listed.err;
    // With -0 each name ends in a NUL and keeps its new line raw, unlike the escaped form of plain
    // list.
    EXPECT_EQ(listed.out, "A.DAT" + kNul + "N\nL.TXT" + kNul);
    // The NUL-separated output of list goes straight into standard input as the list for -T -.
    Result r = run({"extract", "@g.grp", "-C", "@out", "-0", "-T", "-"}, listed.out);
    EXPECT_EQ(r.code, 0) << r.err;
    expectFolderHolds("out", {{"A.DAT", "a"}, {"N\nL.TXT", "nl"}});

    // -0 and --json together are refused with status 2.
    r = run({"list", "-0", "--json", "@g.grp"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("--json has no use with it"), std::string::npos) << r.err;
}

// group holds the whole expected bytes of g.grp afterwards, out the whole of standard output, and
// err a part of standard error.
struct FolderCase {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string group;  // @g.grp afterwards
    std::string out;
    std::string err;
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class CreateIn : public Scripting, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(CreateIn, ReadsTheFilesInTheFolder)
{
    const FolderCase& c = GetParam();
    Result r = run(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // The failing cases expect threeEntries() unchanged, so a refused create must leave the old
    // group untouched.
    EXPECT_EQ(readFile(at("g.grp")), c.group);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, CreateIn,
    ::testing::Values(
        FolderCase{"relative_names_base_names", {"create", "@g.grp", "-C", "@src", "ONE.TXT", "sub/TWO.TXT"}, 0,
                   groupImage({{"ONE.TXT", "1"}, {"TWO.TXT", "22"}})},
        FolderCase{"absolute_path_stays", {"create", "@g.grp", "-C", "@src/sub", "TWO.TXT", "@src/ONE.TXT"}, 0,
                   groupImage({{"TWO.TXT", "22"}, {"ONE.TXT", "1"}})},
        FolderCase{"letters_run_together", {"create", "-vC", "@src", "@g.grp", "ONE.TXT", "A B.TXT"}, 0,
                   groupImage({{"ONE.TXT", "1"}, {"A B.TXT", "ab"}}), "ONE.TXT\nA B.TXT\n"},
        FolderCase{"missing_folder", {"create", "@g.grp", "-C", "@none", "ONE.TXT"}, 2, threeEntries(), "",
                   "none: no such folder"},
        FolderCase{"file_not_in_the_folder", {"create", "@g.grp", "-C", "@src", "TWO.TXT"}, 2, threeEntries(), "",
                   "src/TWO.TXT"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(Scripting, CreateInFolderListFromStdin)
{
    // The names read from standard input are resolved inside -C's folder: "ONE.TXT" is taken from
    // src.
    Result r = run({"create", "@g.grp", "-C", "@src", "-T", "-"}, "ONE.TXT\n");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(readFile(at("g.grp")), groupImage({{"ONE.TXT", "1"}}));
}

// A file's identity and time, to see whether it was written.
struct Stamp {
    ino_t ino = 0;
    timespec mtime{};
    bool operator==(const Stamp& o) const
    {
        // Seconds and nanoseconds are compared alike, so two writes within the same second still
        // differ.
        return ino == o.ino && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

Stamp stamp(const std::string& path)
{
    struct stat st {};
    // A missing file gives the zero Stamp, so a file that is missing both before and after
    // compares equal.
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return {st.st_ino, st.st_mtim};
}

// Sets a file's time into the past, so that any write shows.
void age(const std::string& path)
{
    // Access and modification times are both set to 1,000,000,000 seconds after the epoch. Any
    // later write sets the present time, which cannot equal this one.
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    // ASSERT inside a void helper only returns from age; the test itself goes on.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
}

// input names a scratch file whose bytes become standard input, and empty means none. untouched
// lists the files stamped before the run that must match after it.
struct ChangedCase {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string out;
    std::vector<std::string> untouched;  // files of the scratch folder not written
    Files outAfter;                      // the folder @out afterwards
    std::string groupAfter;              // @g.grp afterwards
};

void PrintTo(const ChangedCase& c, std::ostream* os) { *os << c.name; }

class IfChanged : public Scripting, public ::testing::WithParamInterface<ChangedCase> {};

// @out holds A.DAT with the entry's bytes, EMPTY.TXT with other bytes, and
// no tiles000.art; @new holds A.DAT as the group has it, EMPTY.TXT changed
// and NEW.TXT.
TEST_P(IfChanged, WritesOnlyWhatDiffers)
{
    const ChangedCase& c = GetParam();
    ::mkdir(at("new").c_str(), 0755);
    put("out/A.DAT", "0123456789");
    put("out/EMPTY.TXT", "x");
    put("new/A.DAT", "0123456789");
    put("new/EMPTY.TXT", "e");
    put("new/NEW.TXT", "n");
    // Ageing happens before the stamps are taken, so the ageing itself is not seen as a write.
    for (const char* f : {"g.grp", "out/A.DAT", "out/EMPTY.TXT"})
        age(at(f));
    std::vector<Stamp> before;
    for (const std::string& f : c.untouched)
        before.push_back(stamp(at(f)));

    // For the "-" cases input is "g.grp", so the group's bytes arrive on standard input.
    Result r = run(c.args, c.input.empty() ? std::string() : readFile(at(c.input)));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    for (std::size_t k = 0; k < c.untouched.size(); ++k)
        EXPECT_TRUE(stamp(at(c.untouched[k])) == before[k]) << c.untouched[k];
    expectFolderHolds("out", c.outAfter);
    EXPECT_EQ(readFile(at("g.grp")), c.groupAfter);
}

// out as the test writes it, and as a dry run or an add must leave it.
const Files kOutBefore{{"A.DAT", "0123456789"}, {"EMPTY.TXT", "x"}};
const Files kOutAfter{{"A.DAT", "0123456789"}, {"EMPTY.TXT", ""}, {"tiles000.art", "abcde"}};

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, IfChanged,
    ::testing::Values(
        ChangedCase{"extract_from_file", {"extract", "@g.grp", "-C", "@out", "--if-changed", "-v"}, "",
                    "EMPTY.TXT\ntiles000.art\n", {"out/A.DAT", "g.grp"}, kOutAfter, threeEntries()},
        ChangedCase{"extract_from_stdin", {"extract", "-", "-C", "@out", "--if-changed", "-v"}, "g.grp",
                    "EMPTY.TXT\ntiles000.art\n", {"out/A.DAT"}, kOutAfter, threeEntries()},
        ChangedCase{"extract_dry_run", {"extract", "@g.grp", "-C", "@out", "--if-changed", "-n"}, "",
                    "would extract EMPTY.TXT\nwould extract tiles000.art\n", {"out/A.DAT", "out/EMPTY.TXT"},
                    kOutBefore, threeEntries()},
        ChangedCase{"extract_dry_run_from_stdin", {"extract", "-", "-C", "@out", "--if-changed", "-n"}, "g.grp",
                    "would extract EMPTY.TXT\nwould extract tiles000.art\n", {"out/A.DAT", "out/EMPTY.TXT"},
                    kOutBefore, threeEntries()},
        ChangedCase{"add_same_bytes_leaves_the_group", {"add", "@g.grp", "@new/A.DAT", "--if-changed", "-v"}, "",
                    "", {"g.grp"}, kOutBefore, threeEntries()},
        ChangedCase{"add_replaces_what_differs", {"add", "@g.grp", "@new/A.DAT", "@new/EMPTY.TXT", "@new/NEW.TXT",
                    "--if-changed", "-v"}, "", "EMPTY.TXT\nNEW.TXT\n", {}, kOutBefore,
                    groupImage({{"A.DAT", "0123456789"}, {"EMPTY.TXT", "e"}, {"tiles000.art", "abcde"},
                                {"NEW.TXT", "n"}})},
        ChangedCase{"add_dry_run", {"add", "@g.grp", "@new/A.DAT", "@new/EMPTY.TXT", "--if-changed", "-n"}, "",
                    "would replace EMPTY.TXT\n", {"g.grp"}, kOutBefore, threeEntries()}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(Scripting, IfChangedHasNoUseWithStandardOutput)
{
    // -O sends bytes to standard output, where there is no file to compare, so the combination is
    // refused with status 2.
    Result r = run({"extract", "@g.grp", "-O", "--if-changed"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("--if-changed has no use with it"), std::string::npos) << r.err;
}

// Reads what the descriptor gives within `seconds`, until `want` is in it.
std::string readUntil(int fd, const std::string& want, int seconds)
{
    std::string got;
    char buf[256];
    // waited counts only the polls that found nothing, each up to 100 ms, so seconds 20 allows
    // about 200 idle polls. Time spent while data keeps arriving does not count.
    for (int waited = 0; got.find(want) == std::string::npos && waited < seconds * 10;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            ++waited;
            continue;
        }
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // End of file or a read error stops the loop. The bytes gathered so far are returned,
        // which may be more than want.
        if (n <= 0)
            break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

// A line of -v is out as soon as its entry is done, while the group still
// arrives: the program is run with pipes, and the rest of the group is sent
// only once the first name came.
TEST_F(Scripting, VerboseLineComesWhenItsEntryIsDone)
{
    // in feeds the child's standard input; out carries its standard output back.
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    const std::string outFolder = at("out");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child wires the pipe ends onto descriptors 0 and 1 and closes the ends it does not use.
    // It exits with 127 if exec fails, so it never runs the test's code.
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::close(in[1]);
        ::close(out[0]);
        ::execl(MORVEX_GRP, MORVEX_GRP, "extract", "-", "-v", "-C", outFolder.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The parent has closed its copies of the child's ends, so out reads end of file once the
    // child exits.
    const std::string group = threeEntries();
    // 4 × 16 + 10 = 74 bytes. The rest of the 79-byte group is then 5 bytes, tiles000.art's.
    const std::size_t firstEnd = 4 * 16 + 10;  // the directory and A.DAT's bytes
    ASSERT_EQ(::write(in[1], group.data(), firstEnd), static_cast<ssize_t>(firstEnd));
    // If the program held its -v lines until the end, nothing would arrive before the rest is
    // sent, and this read would time out without A.DAT.
    const std::string early = readUntil(out[0], "A.DAT\n", 20);
    EXPECT_EQ(early.substr(0, 6), "A.DAT\n");
    const std::size_t rest = group.size() - firstEnd;
    // Closing in[1] after this write gives the program end of file, which ends the group.
    EXPECT_EQ(::write(in[1], group.data() + firstEnd, rest), static_cast<ssize_t>(rest));
    ::close(in[1]);
    // The lines read before and after are joined, so together they must be exactly the three names
    // in order.
    const std::string late = early + readUntil(out[0], "tiles000.art\n", 20);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The status is checked only after waitpid has reaped the child.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(late, "A.DAT\nEMPTY.TXT\ntiles000.art\n");
}

// out and err are parts of the two streams, so an empty one checks nothing.
struct SpellingCase {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string out;  // a part of standard output
    std::string err;  // a part of standard error
};

void PrintTo(const SpellingCase& c, std::ostream* os) { *os << c.name; }

class Spelling : public Scripting, public ::testing::WithParamInterface<SpellingCase> {};

TEST_P(Spelling, ReadsAsGetoptLong)
{
    const SpellingCase& c = GetParam();
    // run gets no input here, which is why "list -" meets an empty standard input and reports 0
    // bytes.
    Result r = run(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, Spelling,
    ::testing::Values(
        SpellingCase{"version_after_a_command", {"list", "--version"}, 0, "morvex-grp "},
        SpellingCase{"version_after_operands", {"export", "@g.grp", "A.DAT", "-", "--version"}, 0, "morvex-grp "},
        SpellingCase{"value_joined_to_its_letter", {"extract", "@g.grp", "-nC@out"}, 2, "", "@out: no such folder"},
        SpellingCase{"letters_then_a_value", {"extract", "-nvC", "@out", "@g.grp", "a*"}, 0, "would extract A.DAT\n"},
        SpellingCase{"long_value_after_equals", {"add", "@g.grp", "--as=NEW.DAT", "-n", "@src/ONE.TXT"}, 0,
                     "would add NEW.DAT\n"},
        SpellingCase{"empty_value_after_equals", {"add", "@g.grp", "--as=", "@src/ONE.TXT"}, 2, "",
                     "an entry name cannot be empty"},
        SpellingCase{"flag_given_a_value", {"list", "--json=yes", "@g.grp"}, 2, "",
                     "list: option '--json' takes no value"},
        SpellingCase{"value_missing", {"export", "@g.grp", "A.DAT", "@x.png", "--tile"}, 2, "",
                     "--tile needs a tile number"},
        SpellingCase{"list_missing", {"create", "@h.grp", "-T"}, 2, "", "-T needs a FILE"},
        SpellingCase{"unknown_long", {"list", "@g.grp", "--longer"}, 2, "", "unknown option '--longer'"},
        SpellingCase{"lone_dash_is_an_operand", {"list", "-"}, 2, "", "standard input: the file is 0 bytes long"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

struct JsonPathCase {
    const char* name;
    std::string path;
    std::string json;
};

void PrintTo(const JsonPathCase& c, std::ostream* os) { *os << c.name; }

// A plain fixture, with no scratch folder, since only a string function runs.
class JsonPath : public ::testing::TestWithParam<JsonPathCase> {};

TEST_P(JsonPath, NamesTheSameBytes)
{
    std::string out;
    cli::appendJsonPath(out, GetParam().path);
    EXPECT_EQ(out, GetParam().json);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonPath,
    ::testing::Values(
        JsonPathCase{"plain", "a/b.grp", "\"a/b.grp\""},
        JsonPathCase{"utf8_kept", "d\xC3\xA9j\xC3\xA0.grp", "\"d\xC3\xA9j\xC3\xA0.grp\""},
        JsonPathCase{"four_byte_kept", "\xF0\x9F\x8E\xAE", "\"\xF0\x9F\x8E\xAE\""},
        JsonPathCase{"latin1_byte", "caf\xE9.grp", "\"caf\\udce9.grp\""},
        JsonPathCase{"cut_sequence", "a\xC3", "\"a\\udcc3\""},
        JsonPathCase{"overlong", "\xC0\xAF", "\"\\udcc0\\udcaf\""},
        JsonPathCase{"surrogate", "\xED\xA0\x80", "\"\\udced\\udca0\\udc80\""},
        JsonPathCase{"past_unicode", "\xF4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\""},
        JsonPathCase{"quote_backslash_control", "a\"b\\c\nd", "\"a\\\"b\\\\c\\u000ad\""}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(Scripting, CheckJsonNamesANonUtf8GroupAsGiven)
{
    // The file name holds a lone Latin-1 byte, which is not valid UTF-8.
    put("caf\xE9.grp", threeEntries());
    Result r = run({"check", "--json", "@caf\xE9.grp"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("caf\\udce9.grp\", \"entries\": 3"), std::string::npos) << r.out;
}

// The options of each command, as `COMMAND --help`, the manual's synopsis
// and the bash completion name them.
using Spellings = std::set<std::string>;

Spellings helpOptions(const std::string& help)
{
    // The option lines: "  -v, --verbose  ...", "      --json  ...", "  -C DIR  ...".
    static const std::regex line(R"(^ +(-[A-Za-z0-9]|--[a-z][a-z-]*)\b.*$)");
    // Group 2 is an option spelling that starts the text or follows a space or comma, and that
    // ends at a space, comma, "=" or the end. "-C DIR" gives "-C" and "--as=NAME" gives "--as".
    static const std::regex spelling(R"((^|[ ,])(-[A-Za-z0-9]|--[a-z][a-z-]*)(?=[ ,=]|$))");
    Spellings out;
    std::istringstream in(help);
    for (std::string l; std::getline(in, l);) {
        if (!std::regex_match(l, line))
            continue;
        // Only the spellings before the text that tells about them.
        const std::size_t gap = l.find("  ", l.find_first_not_of(' '));
        const std::string head = l.substr(0, gap);
        for (std::sregex_iterator it(head.begin(), head.end(), spelling), end; it != end; ++it)
            out.insert((*it)[2]);
    }
    return out;
}

// The synopsis lines of one command: ".Cm NAME" up to the next ".Nm".
Spellings manualOptions(const std::string& manual, const std::string& command)
{
    Spellings out;
    // Only the synopsis, before ".Sh DESCRIPTION", is searched, so options named in the
    // description text are not counted.
    std::istringstream in(manual.substr(0, manual.find(".Sh DESCRIPTION")));
    bool inside = false;
    for (std::string l; std::getline(in, l);) {
        // ".Nm" closes the current command's block before ".Cm COMMAND" can open one, so only
        // lines from the matching ".Cm" to the next ".Nm" count.
        if (l == ".Nm")
            inside = false;
        if (l == ".Cm " + command)
            inside = true;
        if (!inside)
            continue;
        std::istringstream words(l);
        bool flag = false;
        // Each word after "Fl" becomes "-" plus the word: "Fl v" gives "-v" and "Fl -json" gives
        // "--json". A "|" keeps flag mode going, and a two-letter macro such as Ar ends it.
        for (std::string w; words >> w;) {
            if (w == "Fl")
                flag = true;
            else if (w == "|")
                continue;
            else if (w.size() == 2 && std::isupper(static_cast<unsigned char>(w[0])) &&
                     std::islower(static_cast<unsigned char>(w[1])))
                flag = false;  // the next macro: Ar, Op, ...
            else if (flag)
                out.insert("-" + w);
        }
    }
    return out;
}

Spellings completionOptions(const std::string& script, const std::string& command)
{
    // The regex looks for a bash case arm, "COMMAND) options=\"...\"", on a line of its own.
    const std::regex row("\\n *" + command + "\\) options=\"([^\"]*)\"");
    std::smatch m;
    Spellings out;
    // A command with no arm gives an empty set, which then fails the comparison instead of
    // stopping the test.
    if (!std::regex_search(script, m, row))
        return out;
    std::istringstream words(m[1].str());
    for (std::string w; words >> w;)
        out.insert(w);
    return out;
}

std::string sourceFile(const std::string& path)
{
    std::ifstream f(std::string(MORVEX_SOURCE_DIR) + "/" + path, std::ios::binary);
    std::ostringstream s;
    // If the file cannot be opened the stream stays empty, and 609 and 610 catch that.
    s << f.rdbuf();
    return s.str();
}

TEST(Documentation, HelpManualAndCompletionNameTheSameOptions)
{
    const std::string manual = sourceFile("man/morvex-grp.1");
    const std::string completion = sourceFile("data/morvex-grp.bash-completion");
    ASSERT_FALSE(manual.empty());
    ASSERT_FALSE(completion.empty());
    // Each command named here is checked: help must exit 0, and its options must equal both other
    // sources as sets, so order and repeats do not matter.
    for (const std::string command :
         {"list", "extract", "create", "check", "add", "remove", "rename", "diff", "export", "import", "convert"}) {
        std::ostringstream out, err;
        // cli::run is called in process, with string streams for its output and errors.
        ASSERT_EQ(cli::run({command, "--help"}, out, err), 0) << command;
        const Spellings help = helpOptions(out.str());
        EXPECT_EQ(help, manualOptions(manual, command)) << command;
        EXPECT_EQ(help, completionOptions(completion, command)) << command;
    }
}

}  // namespace

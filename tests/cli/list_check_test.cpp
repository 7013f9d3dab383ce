/*
 * Runs the morvex-grp command line through CliTest and checks its exit status, standard output and
 * standard error for the list, check and usage paths. Each parameterized suite writes a group
 * image into the test folder with put, runs one command with run, and compares the Result against
 * a table row. PrintTo lets gtest name a failing row by its name field. The separate tests cover
 * checks of several groups at once, files that cannot be read, JSON output, and groups of more
 * than 32,767 entries.
 */
#include "cli_fixture.h"

using namespace morvex::testkit;

namespace {

struct ListCase {
    const char* name;
    std::vector<std::string> args;
    std::string group;  // written as @g.grp unless empty
    // Expected exit status: the tables use 0 for success, and 2 for a group that cannot be read,
    // for bad usage, or for a pattern that matches no entry.
    int code;
    // Compared whole, unlike err, so every byte of the listing counts.
    std::string out;
    std::string err;  // a part of standard error
};

// gtest finds this PrintTo by argument-dependent lookup in the type's own namespace, so a failing
// row shows its name rather than a byte dump.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class List : public CliTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(List, PrintsTheDirectory)
{
    const ListCase& c = GetParam();
    // When group is empty, no file is written, so missing_group's none.grp is really absent.
    if (!c.group.empty())
        put("g.grp", c.group);
    Result r = run(c.args);
    // The tool's standard error is streamed after a wrong status, so the failure shows why it
    // exited.
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.out, c.out);
    // An empty part is checked by exact equality, because find("") returns 0 and would accept any
    // standard error.
    if (c.err.empty())
        EXPECT_EQ(r.err, "");
    else
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
}

// Size, then 1-based position. The 16-byte header and three 16-byte rows put the first data at
// offset 64, shown as position 65. A.DAT's 10 bytes move EMPTY.TXT to offset 74, position 75, and
// EMPTY.TXT's 0 bytes leave tiles000.art at that same place.
const std::string kLong =
    "        10         65 A.DAT\n"
    "         0         75 EMPTY.TXT\n"
    "         5         75 tiles000.art\n";
const std::string kJson =
    "[\n"
    "  {\"name\": \"A.DAT\", \"size\": 10, \"position\": 65, \"offset\": 64, \"type\": \"text\"},\n"
    "  {\"name\": \"EMPTY.TXT\", \"size\": 0, \"position\": 75, \"offset\": 74, \"type\": \"text\"},\n"
    "  {\"name\": \"tiles000.art\", \"size\": 5, \"position\": 75, \"offset\": 74, \"type\": \"art\"}\n"
    "]\n";

// Case tables keep one case a row, laid out by hand.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, List,
    ::testing::Values(
        ListCase{"names", {"list", "@g.grp"}, threeEntries(), 0, "A.DAT\nEMPTY.TXT\ntiles000.art\n"},
        ListCase{"long", {"list", "@g.grp", "--long"}, threeEntries(), 0, kLong},
        ListCase{"long_short_option_first", {"list", "-l", "@g.grp"}, threeEntries(), 0, kLong},
        ListCase{"json", {"list", "--json", "@g.grp"}, threeEntries(), 0, kJson},
        ListCase{"json_of_empty_group", {"list", "@g.grp", "--json"}, groupImage({}), 0, "[]\n"},
        ListCase{"empty_group", {"list", "@g.grp"}, groupImage({}), 0, ""},
        // 0xE9 is é, 0x80 €; a line break and a backslash are escaped.
        ListCase{"names_as_utf8_escaped", {"list", "@g.grp"},
                 groupImage({{"caf\xE9\x80", ""}, {"a\nb\\c\x01", ""}}), 0,
                 "caf\xC3\xA9\xE2\x82\xAC\na\\nb\\\\c\\001\n"},
        ListCase{"json_escapes", {"list", "--json", "@g.grp"},
                 groupImage({{"\"q\"\\\x81\xE9", ""}}), 0,
                 "[\n  {\"name\": \"\\\"q\\\"\\\\\\u0081\xC3\xA9\", \"size\": 0, \"position\": 33, \"offset\": 32, \"type\": \"other\"}\n]\n"},
        ListCase{"bytes_after_a_zero_are_not_the_name", {"list", "@g.grp"},
                 groupImage({{std::string("AB\0CD", 5), ""}}), 0, "AB\n"},
        ListCase{"not_a_group", {"list", "@g.grp"}, groupImage({}, 0, "kensilverman"), 2, "",
                 "g.grp: the signature is not \"KenSilverman\""},
        ListCase{"directory_past_the_end", {"list", "@g.grp"}, groupImage({}, 3), 2, "",
                 "g.grp: declares 3 entries; the file holds room for 0"},
        ListCase{"missing_group", {"list", "@none.grp"}, "", 2, "", "none.grp: File not found\n"},
        ListCase{"patterns_filter", {"list", "@g.grp", "*.ART", "[a-b]*"}, threeEntries(), 0, "A.DAT\ntiles000.art\n"},
        ListCase{"pattern_matching_nothing", {"list", "@g.grp", "*.dat", "*.map"}, threeEntries(), 2, "A.DAT\n",
                 "g.grp: '*.map': no entry matches"},
        ListCase{"json_of_a_pattern", {"list", "--json", "@g.grp", "e*"}, threeEntries(), 0,
                 "[\n  {\"name\": \"EMPTY.TXT\", \"size\": 0, \"position\": 75, \"offset\": 74, \"type\": \"text\"}\n]\n"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

const std::string kBrackets = groupImage({{"A.DAT", ""}, {"1.DAT", ""}, {"[1].DAT", ""}});

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Patterns, List,
    ::testing::Values(
        ListCase{"posix_class", {"list", "@g.grp", "[[:alpha:]]*"}, kBrackets, 0, "A.DAT\n"},
        ListCase{"negated_posix_class", {"list", "@g.grp", "[![:alnum:]]*"}, kBrackets, 0, "[1].DAT\n"},
        ListCase{"a_name_holding_brackets_takes_its_entry", {"list", "@g.grp", "[1].dat"}, kBrackets, 0,
                 "1.DAT\n[1].DAT\n"},
        ListCase{"literal_takes_names_only", {"list", "--literal", "@g.grp", "[1].dat"}, kBrackets, 0, "[1].DAT\n"},
        ListCase{"literal_star_matches_nothing", {"list", "@g.grp", "*", "--literal"}, kBrackets, 2, "",
                 "g.grp: '*': no entry matches"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

struct CheckCase {
    const char* name;
    std::string group;
    int code;
    // For entry_past_the_end, the data starts at offset 48. "12" fills offsets 48 and 49, so B
    // starts at offset 50 (position 51), and its declared 9 bytes exceed the 1 byte present.
    std::string finding;  // the line that names the one fault
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class Check : public CliTest, public ::testing::WithParamInterface<CheckCase> {};

// The group is written whatever its content, and check must report on standard output alone,
// leaving standard error empty.
TEST_P(Check, ReportsEachFault)
{
    const CheckCase& c = GetParam();
    put("g.grp", c.group);
    Result r = run({"check", at("g.grp")});
    EXPECT_EQ(r.code, c.code) << r.out;
    // The search includes the path prefix and the trailing newline, so the finding must be a whole
    // line of its own.
    EXPECT_NE(r.out.find(at("g.grp") + ": " + c.finding + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

// Bytes appended after the last entry's data. threeEntries() uses 64 + 10 + 0 + 5 = 79 bytes, so
// the first extra byte is at position 80. A note alone keeps status 0. count_over_the_most still
// gives 1 because its zero-filled rows have empty names, which empty_name shows is a problem.
std::string withTail(std::string g, const std::string& tail) { return g + tail; }

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, Check,
    ::testing::Values(
        CheckCase{"clean", threeEntries(), 0, "3 entries, no problems"},
        CheckCase{"bytes_after_the_end_are_a_note", withTail(threeEntries(), "xyz"), 0,
                  "note: 3 bytes after the end position 80"},
        CheckCase{"signature", groupImage({{"A", "1"}}, 1, "KenSilverMan"), 1,
                  "the signature is not \"KenSilverman\""},
        CheckCase{"shorter_than_a_header", "KenSilver", 1,
                  "the file is 9 bytes long, shorter than the 16-byte header"},
        CheckCase{"negative_count", groupImage({{"A", "1"}}, -1), 1, "the entry count -1 is negative"},
        CheckCase{"count_over_the_most_is_a_note", groupImage({}, 40000) + std::string(40000 * 16, '\0'), 1,
                  "note: the entry count 40000 is over 32767, where several games' readers stop"},
        CheckCase{"entry_past_the_end", groupImage({{"A", "12"}, {"B", "3", 9}}), 1,
                  "entry 2 \"B\": its 9 bytes at position 51 reach past the end of the file"},
        CheckCase{"negative_size", groupImage({{"A", "12"}, {"B", "", -4}}), 1, "entry 2 \"B\": negative size -4"},
        CheckCase{"negative_size_before_others", groupImage({{"A", "12"}, {"B", "", -4}, {"C", "3"}, {"D", "4"}}), 1,
                  "entry 2 \"B\": negative size -4; the positions of entry 3 and every later entry are unreliable"},
        CheckCase{"empty_name", groupImage({{"A", "1"}, {"", "2"}}), 1, "entry 2 \"\": empty name"},
        CheckCase{"unsafe_name", groupImage({{"..", "1"}}), 1, "entry 1 \"..\": unsafe name: not a plain file name"},
        CheckCase{"name_with_a_folder", groupImage({{"a/b", "1"}}), 1,
                  "entry 1 \"a/b\": unsafe name: not a plain file name"},
        CheckCase{"repeated_name", groupImage({{"Caf\xE9", "1"}, {"x", ""}, {"CAF\xC9", "2"}}), 1,
                  "entry 3 \"CAF\xC3\x89\": the name repeats entry 1 without regard to case"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(CliTest, CheckCountsEveryProblemAndCannotReadAMissingFile)
{
    // Two entries but four problems: the signature, entry 1's empty name and negative size, and
    // entry 2's empty name. Each fault is counted, not each entry.
    put("g.grp", groupImage({{"", "1", -1}, {"", "2"}}, std::nullopt, "NotSilverman"));
    Result r = run({"check", "@g.grp"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("2 entries, 4 problems\n"), std::string::npos) << r.out;

    // A file that cannot be read gives status 2, prints nothing on standard output, and puts one
    // line on standard error prefixed with the program name.
    r = run({"check", "@none.grp"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "morvex-grp: " + at("none.grp") + ": File not found\n");
}

TEST_F(CliTest, CheckTakesSeveralGroupsAndSpeaksJson)
{
    put("good.grp", threeEntries());
    // The extra "z" adds no problem, so bad.grp's count stays at 1.
    put("bad.grp", groupImage({{"A", "12"}, {"B", "", -4}, {"C", "3"}}) + "z");
    Result r = run({"check", "--json", "@good.grp", "@bad.grp"});
    EXPECT_EQ(r.code, 1);
    // Each group is one object holding its entry and problem counts. Each finding carries the
    // entry number, a kind key, a problem flag and the same text as the plain line.
    EXPECT_EQ(r.out,
              "[\n  {\"group\": \"" + at("good.grp") + "\", \"entries\": 3, \"problems\": 0, \"findings\": []},\n" +
                  "  {\"group\": \"" + at("bad.grp") + "\", \"entries\": 3, \"problems\": 1, \"findings\": [\n" +
                  "    {\"entry\": 2, \"kind\": \"negative-size\", \"problem\": true, \"text\": \"negative size -4; "
                  "the positions of entry 3 and every later entry are unreliable\"}\n  ]}\n]\n");

    // One group that cannot be read makes the status 2, the others still checked.
    r = run({"check", "@bad.grp", "@none.grp", "@good.grp"});
    // The 2 from the unreadable group outranks the 1 that bad.grp alone would give.
    EXPECT_EQ(r.code, 2);
    // The readable groups are reported in argument order, with none.grp left out of standard
    // output.
    EXPECT_NE(r.out.find(at("bad.grp") + ": 3 entries, 1 problem\n" + at("good.grp") + ": 3 entries, no problems\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, "morvex-grp: " + at("none.grp") + ": File not found\n");
    r = run({"check", "@none.grp", "--json"});
    // In JSON, the unreadable group becomes an object with an error key in place of counts and
    // findings.
    EXPECT_EQ(r.out, "[\n  {\"group\": \"" + at("none.grp") + "\", \"error\": \"File not found\"}\n]\n");
}

// Reading, listing, checking and extracting know no 32,767 cap.
TEST_F(CliTest, GroupsOfMoreThan32767EntriesAreRead)
{
    std::vector<Entry> entries;
    // 32,770 entries, one more than 32,769. Only the last, E32769, has data, so its extraction
    // proves the rows past 32,767 are read.
    for (int k = 0; k < 32768 + 2; ++k)
        entries.push_back({"E" + std::to_string(k), k == 32769 ? "last" : ""});
    put("g.grp", groupImage(entries));
    Result r = run({"list", "@g.grp"});
    EXPECT_EQ(r.code, 0);
    // One line per name, so the count of line breaks equals the entry count.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 32770);
    r = run({"check", "@g.grp"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("note: the entry count 32770 is over 32767"), std::string::npos);
    // The lowercase e32769 takes E32769 because names match without regard to case. -O sends the
    // data to standard output.
    r = run({"extract", "@g.grp", "-O", "e32769"});
    EXPECT_EQ(r.out, "last");
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string out;  // a part of standard output
    // Both parts are found with find, and an empty part matches any stream.
    std::string err;  // a part of standard error
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class Usage : public CliTest, public ::testing::WithParamInterface<UsageCase> {};

// From the rows below: -vnx takes -v and -n before it refuses -x, and "--" ends the options, so
// --help becomes a group name.
TEST_P(Usage, AnswersOrRefuses)
{
    const UsageCase& c = GetParam();
    Result r = run(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // When standard output is expected, as for help and version, standard error must stay empty.
    EXPECT_TRUE(c.out.empty() || r.err.empty());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, Usage,
    ::testing::Values(
        UsageCase{"tool_help", {"--help"}, 0, "Usage: morvex-grp COMMAND"},
        UsageCase{"list_help", {"list", "--help"}, 0, "Usage: morvex-grp list GROUP"},
        UsageCase{"extract_help", {"extract", "g.grp", "-h"}, 0, "Usage: morvex-grp extract GROUP"},
        UsageCase{"create_help", {"create", "--help"}, 0, "Usage: morvex-grp create GROUP FILE"},
        UsageCase{"check_help", {"check", "--help"}, 0, "Usage: morvex-grp check GROUP"},
        UsageCase{"version", {"--version"}, 0, "morvex-grp "},
        UsageCase{"nothing", {}, 2, "", "morvex-grp: no command given\nTry 'morvex-grp --help'.\n"},
        UsageCase{"unknown_command", {"unpack", "g.grp"}, 2, "", "unknown command 'unpack'"},
        UsageCase{"option_of_another_command", {"list", "g.grp", "--overwrite"}, 2, "",
                  "list: unknown option '--overwrite'"},
        UsageCase{"no_group", {"check"}, 2, "", "check: no GROUP given"},
        UsageCase{"folder_missing_after_C", {"extract", "g.grp", "-C"}, 2, "", "-C needs a folder"},
        UsageCase{"tail_names_the_command", {"remove", "g.grp", "--json"}, 2, "",
                  "morvex-grp: remove: unknown option '--json'\nTry 'morvex-grp remove --help'.\n"},
        UsageCase{"letters_run_together", {"extract", "g.grp", "-vnx"}, 2, "", "extract: unknown option '-x'"},
        UsageCase{"help_after_a_double_dash_is_an_operand", {"check", "--", "--help"}, 2, "",
                  "--help: File not found"},
        UsageCase{"rename_needs_three", {"rename", "g.grp", "A"}, 2, "", "rename: needs GROUP OLD NEW"},
        UsageCase{"diff_help", {"diff", "--help"}, 0, "Usage: morvex-grp diff GROUP1 GROUP2"},
        UsageCase{"stdout_and_folder", {"extract", "-", "-O", "-C", "x"}, 2, "",
                  "-O writes to standard output; -C has no use with it\nTry 'morvex-grp extract --help'."}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace

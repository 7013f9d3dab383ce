/*
 * Checks the extract and create commands of the command-line program from end to end. Each test
 * writes files into the fixture's temporary folder, runs the program with arguments, and compares
 * its exit code, standard output, standard error and the files left behind. The extract cases form
 * a parameter table that one test body runs: it seeds a group and an output folder, then matches
 * each expected error as a whole line. manyEntries builds the forty-entry groups that the worker
 * cases share. The Create fixture compares create's output with the bytes grp::WriteGroup gives
 * for the same files.
 */
#include "cli_fixture.h"

#include "engine/writer.h"
#include "platform/errors.h"
#include "platform/read_file.h"

#include <algorithm>
#include <sys/stat.h>

using namespace morvex;
using namespace morvex::testkit;

namespace {

// One row of the extract table; name also becomes the gtest case name through the instantiation's
// name generator.
struct ExtractCase {
    const char* name;
    std::string group;
    std::vector<std::string> args;  // after "extract @g.grp -C @out"
    Files before;                   // already in the output folder
    // Expected exit status: 0 when every asked entry is written, 2 when any entry is refused, kept
    // or missing.
    int code;
    Files after;                      // the whole output folder afterwards
    std::vector<std::string> errors;  // parts of standard error, one line each
    std::string out;                  // standard output
};

// gtest calls this to print a failing parameter, so a failure shows the case name instead of a
// dump of the group bytes.
void PrintTo(const ExtractCase& c, std::ostream* os) { *os << c.name; }

class Extract : public CliTest, public ::testing::WithParamInterface<ExtractCase> {};

TEST_P(Extract, WritesTheEntriesAsked)
{
    // The group file is written before the output folder, and the files that already exist are
    // written after it, so that the run meets both.
    const ExtractCase& c = GetParam();
    put("g.grp", c.group);
    ::mkdir(at("out").c_str(), 0755);
    for (const auto& [name, bytes] : c.before)
        put("out/" + name, bytes);
    // Case arguments come after the fixed ones, so a pattern such as "*.ART" or a flag such as
    // "--overwrite" lands at the end of the command line.
    std::vector<std::string> args{"extract", "@g.grp", "-C", "@out"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = run(args);
    // Standard error is printed on a mismatch so the cause of an unexpected status shows.
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.out, c.out);

    // The whole folder is compared, so an extra file, such as a refused entry written anyway or a
    // part file left behind, fails the case.
    expectFolderHolds("out", c.after);

    // The count of newlines must equal the count of expected errors, so an unlisted message fails
    // even when every listed one is found.
    std::size_t lines = std::count(r.err.begin(), r.err.end(), '\n');
    EXPECT_EQ(lines, c.errors.size()) << r.err;
    for (std::string e : c.errors) {
        // Only the first "@out" in an expected line is swapped for the real output path, since the
        // program reports full paths: "A.DAT: @out/A.DAT exists" becomes "A.DAT: <tmp>/out/A.DAT
        // exists".
        if (auto o = e.find("@out"); o != std::string::npos)
            e.replace(o, 4, at("out"));
        // Each expected part must appear as a whole line after the program name and the group's
        // full path, so it cannot match inside another message.
        EXPECT_NE(r.err.find("morvex-grp: " + at("g.grp") + ": " + e + "\n"), std::string::npos) << r.err;
    }
}

// The folder expected after every entry of threeEntries() is extracted, shared by the every_entry
// and existing_file_overwritten cases.
const Files kAll{{"A.DAT", "0123456789"}, {"EMPTY.TXT", ""}, {"tiles000.art", "abcde"}};

// Forty entries for the workers, with an unsafe name (7), a repeated name
// (20) and an output that exists (30) among them: every line must still
// come in directory order.
struct Many {
    // Group bytes holding all forty entries, in index order.
    std::string group;
    // The expected output folder: each entry that is written, plus E30.DAT's older contents when
    // it is kept.
    Files after;
    // Expected -v output, one name a line in directory order, with the refused and kept entries
    // left out.
    std::string lines;
};
Many manyEntries(bool overwrite)
{
    std::vector<Entry> entries;
    Many m;
    for (int i = 0; i < 40; ++i) {
        char name[16];
        // Index 7 gets "E/07" with a slash, and index 20 gets "e03.dat", the same name as index
        // 3's "E03.DAT" when case is ignored. Every other index gets "E%02d.DAT", for example
        // "E05.DAT".
        std::snprintf(name, sizeof name, i == 7 ? "E/%02d" : i == 20 ? "e03.dat" : "E%02d.DAT", i);
        // Sizes grow with the index so that workers finish out of order: entry 39 is "entry 39"
        // followed by 1950 dots.
        const std::string data = "entry " + std::to_string(i) + std::string(static_cast<std::size_t>(i) * 50, '.');
        entries.push_back({name, data});
        // Left out of the expected folder and lines: the refused name, the repeat, and E30.DAT
        // when it is kept because --overwrite is absent.
        if (i == 7 || i == 20 || (i == 30 && !overwrite))
            continue;
        m.after.push_back({name, data});
        m.lines += std::string(name) + "\n";
    }
    // The case puts E30.DAT with "older" in the folder beforehand, and the test expects that file
    // to survive unchanged.
    if (!overwrite)
        m.after.push_back({"E30.DAT", "older"});
    m.group = groupImage(entries);
    return m;
}
// Entries are counted from one: index 20 is entry 21, and it repeats index 3, entry 4.
const std::vector<std::string> kManyRefusals{"E/07: refused: not a plain file name",
                                             "e03.dat: entry 21 repeats the name of entry 4; not extracted"};
// Adds the kept-file line that the runs without --overwrite also print for the E30.DAT that
// already exists.
std::vector<std::string> withKept(std::vector<std::string> errors)
{
    errors.push_back("E30.DAT: @out/E30.DAT exists; kept (--overwrite replaces it)");
    return errors;
}

// Case tables keep one case a row, laid out by hand.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, Extract,
    ::testing::Values(
        ExtractCase{"every_entry", threeEntries(), {}, {}, 0, kAll},
        ExtractCase{"patterns_without_regard_to_case", threeEntries(), {"*.ART", "a.d?t"}, {}, 0,
                    {{"A.DAT", "0123456789"}, {"tiles000.art", "abcde"}}},
        ExtractCase{"pattern_that_matches_nothing", threeEntries(), {"*.art", "*.map"}, {}, 2,
                    {{"tiles000.art", "abcde"}}, {"'*.map': no entry matches"}},
        ExtractCase{"unsafe_names_refused", groupImage({{"..", "x"}, {"a/b", "y"}, {"a\\b", "z"}, {"", "w"}, {"ok", "v"}}),
                    {}, {}, 2, {{"ok", "v"}},
                    {"..: refused: not a plain file name", "a/b: refused: not a plain file name",
                     "a\\\\b: refused: not a plain file name", ": refused: not a plain file name"}},
        ExtractCase{"existing_file_kept", threeEntries(), {}, {{"A.DAT", "older and longer"}}, 2,
                    {{"A.DAT", "older and longer"}, {"EMPTY.TXT", ""}, {"tiles000.art", "abcde"}},
                    {"A.DAT: @out/A.DAT exists; kept (--overwrite replaces it)"}},
        ExtractCase{"existing_latin_1_file_kept", groupImage({{"caf\xE9", "new"}}), {}, {{"caf\xC3\xA9", "old"}}, 2,
                    {{"caf\xC3\xA9", "old"}}, {"caf\xC3\xA9: @out/caf\xC3\xA9 exists; kept (--overwrite replaces it)"}},
        ExtractCase{"existing_file_overwritten", threeEntries(), {"--overwrite"},
                    {{"A.DAT", "older and longer"}, {"EMPTY.TXT", "x"}}, 0, kAll},
        ExtractCase{"repeated_names_first_only", groupImage({{"Caf\xE9", "one"}, {"CAF\xC9", "two"}, {"caf\xE9", "3"}}),
                    {}, {}, 2, {{"Caf\xC3\xA9", "one"}},
                    {"CAF\xC3\x89: entry 2 repeats the name of entry 1; not extracted",
                     "caf\xC3\xA9: entry 3 repeats the name of entry 1; not extracted"}},
        ExtractCase{"entry_outside_the_file", groupImage({{"OK", "abc"}, {"LONG", "de", 9}}), {}, {}, 2, {{"OK", "abc"}},
                    {"LONG: reaches past the end of the group; not extracted"}},
        // Entry 3's position is summed over -3: it points into entry 1.
        ExtractCase{"negative_size_stops_the_later_entries",
                    groupImage({{"OK", "abc"}, {"NEG", "", -3}, {"AFTER", "de"}}), {}, {}, 2, {{"OK", "abc"}},
                    {"NEG: negative size -3; not extracted",
                     "AFTER: entry 3 follows the negative size of entry 2: its position is unreliable; not extracted "
                     "(--force extracts it)"}},
        ExtractCase{"force_takes_the_positions_as_they_are",
                    groupImage({{"OK", "abc"}, {"NEG", "", -3}, {"AFTER", "de"}}), {"--force", "after"}, {}, 0,
                    {{"AFTER", "ab"}}},
        ExtractCase{"verbose_names_each_entry", threeEntries(), {"-v", "*.dat", "e*"}, {}, 0,
                    {{"A.DAT", "0123456789"}, {"EMPTY.TXT", ""}}, {}, "A.DAT\nEMPTY.TXT\n"},
        ExtractCase{"dry_run_writes_nothing", threeEntries(), {"-n"}, {{"A.DAT", "kept"}}, 2, {{"A.DAT", "kept"}},
                    {"A.DAT: @out/A.DAT exists; kept (--overwrite replaces it)"},
                    "would extract EMPTY.TXT\nwould extract tiles000.art\n"},
        ExtractCase{"workers_keep_directory_order", manyEntries(false).group, {"-v", "-j", "4"},
                    {{"E30.DAT", "older"}}, 2, manyEntries(false).after, withKept(kManyRefusals),
                    manyEntries(false).lines},
        ExtractCase{"workers_replace_older_files", manyEntries(true).group, {"-v", "--jobs=3", "--overwrite"},
                    {{"E30.DAT", "older"}, {"E31.DAT", "older and much longer than the entry"}}, 2,
                    manyEntries(true).after, kManyRefusals, manyEntries(true).lines},
        ExtractCase{"one_worker_as_many", manyEntries(false).group, {"-v", "-j1"}, {{"E30.DAT", "older"}}, 2,
                    manyEntries(false).after, withKept(kManyRefusals), manyEntries(false).lines},
        ExtractCase{"class_and_escape_patterns", groupImage({{"A*", "1"}, {"AB", "2"}, {"B1", "3"}, {"C", "4"}}),
                    {"a\\*", "[!a-b]", "?[0-9]"}, {}, 0, {{"A*", "1"}, {"B1", "3"}, {"C", "4"}}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(CliTest, ExtractRefusesWhatItCannotStart)
{
    // An output folder that does not exist stops the run with a single line of error.
    put("g.grp", threeEntries());
    Result r = run({"extract", "@g.grp", "-C", "@nowhere"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "morvex-grp: " + at("nowhere") + ": no such folder\n");

    // A group whose signature differs is refused, and nothing is extracted next to it: the folder
    // still holds only the two groups.
    put("bad.grp", groupImage({{"A", "1"}}, 1, "KENSILVERMAN"));
    r = run({"extract", "@bad.grp", "-C", dir.path()});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("the signature is not"), std::string::npos);
    EXPECT_EQ(folderNames(dir.path()), (std::vector<std::string>{"bad.grp", "g.grp"}));

    // Zero, 1025, text that is not a number and an empty value are each refused by extract and by
    // create; create's message carries a "create:" prefix.
    for (const char* jobs : {"0", "1025", "x", ""}) {
        r = run({"extract", "@g.grp", "-C", dir.path(), "-j", jobs});
        EXPECT_EQ(r.code, 2) << jobs;
        EXPECT_NE(r.err.find("-j needs a number of workers from 1 to 1024"), std::string::npos) << r.err;
        r = run({"create", "@new.grp", "@g.grp", "-j", jobs});
        EXPECT_EQ(r.code, 2) << jobs;
        EXPECT_NE(r.err.find("create: -j needs a number of workers from 1 to 1024"), std::string::npos) << r.err;
    }
    // None of the refused create runs left a new.grp behind.
    EXPECT_EQ(folderNames(dir.path()), (std::vector<std::string>{"bad.grp", "g.grp"}));
}

// Another user's file in a folder of the user's: --overwrite replaces it by
// the user's own new file, and never writes through its second name.
TEST_F(CliTest, OverwriteReplacesAnotherUsersFileWithTheUsersOwn)
{
    // Sets up out/A.DAT owned by another user and reachable by a second name; per its skip
    // message, only root can do this.
    if (!othersFileWithSecondName("out/A.DAT"))
        GTEST_SKIP() << "only root can make a file of another user's";
    put("g.grp", groupImage({{"A.DAT", "new A"}}));
    Result r;
    {
        // The extraction runs inside this scope, so the ordinary user's rights decide what it may
        // replace.
        AsOrdinaryUser user;
        if (user.refused())
            GTEST_SKIP() << "cannot switch to an ordinary user here";
        r = run({"extract", "@g.grp", "-C", "@out", "--overwrite"});
    }
    EXPECT_EQ(r.code, 0) << r.err;
    // The new file must belong to the running user and hold the entry's bytes, while the other
    // user's file stays untouched through its second name.
    expectTheUsersNewFile("out/A.DAT", "new A");
}

TEST_F(CliTest, ExtractNeverWritesOverItsOwnGroup)
{
    // The group's only entry carries the group's own file name, and extracting into the group's
    // own folder with --overwrite would replace the group.
    const std::string self = groupImage({{"g.grp", "tiny"}});
    put("g.grp", self);
    Result r = run({"extract", "@g.grp", "-C", dir.path(), "--overwrite"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("g.grp: it would overwrite its own group"), std::string::npos) << r.err;
    // The group must still hold its original bytes after the refusal.
    EXPECT_EQ(readFile(at("g.grp")), self);
}

// The files the builder would pack from one folder, and the same through create.
class Create : public CliTest {
protected:
    // Every Create test gets empty src and other folders to pack files from.
    void SetUp() override
    {
        ::mkdir(at("src").c_str(), 0755);
        ::mkdir(at("other").c_str(), 0755);
    }
    // Builds the reference group by calling the library writer directly on files in src. An
    // RtError becomes a test failure instead of ending the test binary.
    std::string viaWriteGroup(const std::vector<std::string>& names)
    {
        try {
            EXPECT_TRUE(grp::WriteGroup(at("src"), names, "ref.grp", {}).done());
        } catch (const RtError& e) {
            ADD_FAILURE() << e.description();
        }
        // The reference group is written into src as ref.grp and read back from there.
        return readFile(at("src/ref.grp"));
    }
};

TEST_F(Create, GivesTheBytesOfTheBuilder)
{
    // Four names cover a file with digits, an empty file, a twelve-character name and a non-ASCII
    // name.
    Files files{{"A.DAT", "0123456789"}, {"empty.txt", ""}, {"LONGEST12.AR", "abcde"}, {"caf\xC3\xA9", "\xE9"}};
    // Enough files, and one large one, for several pieces read at once.
    for (int i = 0; i < 600; ++i)
        files.push_back({"F" + std::to_string(i), i == 300 ? std::string(100000, 'L') : "entry " + std::to_string(i)});
    std::vector<std::string> names, paths;
    std::string lines;
    for (const auto& [name, bytes] : files) {
        put("src/" + name, bytes);
        names.push_back(name);
        paths.push_back(at("src/" + name));
        lines += name + "\n";
    }
    // The reference is built once, before the loop, and every worker count must reproduce it byte
    // for byte.
    const std::string expected = viaWriteGroup(names);
    for (const char* jobs : {"1", "2", "4"}) {
        std::vector<std::string> args{"create", "@new.grp", "-v", "-j", jobs};
        args.insert(args.end(), paths.begin(), paths.end());
        Result r = run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, lines) << "-j " << jobs;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(readFile(at("new.grp")), expected) << "-j " << jobs;
        // The output "-" sends the group to standard output. Erasing index 2 drops "-v", so the
        // output holds only group bytes: {"create","-","-v","-j",...} becomes
        // {"create","-","-j",...}.
        args[1] = "-";
        args.erase(args.begin() + 2);
        r = run(args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, expected) << "-j " << jobs << " to standard output";
    }
}

// Entries follow the command-line order instead of folder or name order, and each keeps only its
// file name, without the folder.
TEST_F(Create, PacksFilesOfManyFoldersInTheOrderGiven)
{
    put("other/B.BIN", "bb");
    put("src/A.BIN", "a");
    put("src/A.TXT", "text");
    Result r = run({"create", "@new.grp", "@other/B.BIN", "@src/A.TXT", "@src/A.BIN"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(readFile(at("new.grp")), groupImage({{"B.BIN", "bb"}, {"A.TXT", "text"}, {"A.BIN", "a"}}));
}

// All four bad names are listed in one message, and the check runs before anything is written.
TEST_F(Create, ListsEveryBadNameAndWritesNothing)
{
    put("new.grp", "an older group");
    put("src/ok.txt", "1");
    put("src/OK.TXT", "2");
    Result r =
        run({"create", "@new.grp", "@src/ok.txt", "@src/THIRTEEN.CHAR", "@src/OK.TXT", "@src/\xC4\x80.txt", "@src/"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "morvex-grp: " + at("new.grp") + ": nothing written; 4 names cannot be packed:\n" + "  " +
                         at("src/THIRTEEN.CHAR") + ": the name is over 12 characters\n" + "  " + at("src/OK.TXT") +
                         ": the name repeats that of " + at("src/ok.txt") + "\n" + "  " + at("src/\xC4\x80.txt") +
                         ": the name has a character that Windows-1252 cannot hold\n" + "  " + at("src/") +
                         ": no file name\n");
    // The older group survives untouched, and the folder listing shows that no part file was left
    // next to it.
    EXPECT_EQ(readFile(at("new.grp")), "an older group");
    EXPECT_EQ(folderNames(dir.path()), (std::vector<std::string>{"new.grp", "other", "src"}));

    // With --allow-duplicates, both names that differ only in case are packed, in the order given.
    r = run({"create", "@new.grp", "@src/ok.txt", "@src/OK.TXT", "--allow-duplicates"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(readFile(at("new.grp")), groupImage({{"ok.txt", "1"}, {"OK.TXT", "2"}}));
}

// The loop gives 32768 paths, from F0 to F32767, none of which exists. The limit message is the
// only error, so the count is refused before any file is opened.
TEST_F(Create, RefusesMoreFilesThanAGroupHoldsBeforeLookingAtThem)
{
    std::vector<std::string> args{"create", "@new.grp"};
    for (int i = 0; i <= 32767; ++i)
        args.push_back(at("src/F" + std::to_string(i)));
    Result r = run(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("nothing written; 1 name cannot be packed:\n  32768 files; a group holds at most 32767, "
                         "where several games' readers stop (--no-limit packs more)\n"),
              std::string::npos);
    EXPECT_FALSE(fileExists(at("new.grp")));
}

TEST_F(Create, SkipsItsOwnOutput)
{
    put("src/A.TXT", "a");
    put("src/B.TXT", "b");
    // Makes MOD.GRP, then a hard link to it in other, so the second create meets the group under
    // two names.
    ASSERT_EQ(run({"create", "@src/MOD.GRP", "@src/A.TXT"}).code, 0);
    ASSERT_EQ(::link(at("src/MOD.GRP").c_str(), at("other/SAME.GRP").c_str()), 0);
    // The older group, by its own name and by another, is not packed into the new one.
    Result r = run({"create", "@src/MOD.GRP", "@src/A.TXT", "@src/MOD.GRP", "@other/SAME.GRP", "@src/B.TXT"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "morvex-grp: " + at("src/MOD.GRP") + ": file is the group; not packed\n" +
                         "morvex-grp: " + at("other/SAME.GRP") + ": file is the group; not packed\n");
    EXPECT_EQ(readFile(at("src/MOD.GRP")), groupImage({{"A.TXT", "a"}, {"B.TXT", "b"}}));

    // An input named as the output is not replaced by a group of nothing.
    r = run({"create", "@src/A.TXT", "@src/A.TXT"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("file is the group; not packed\nmorvex-grp: create: no FILE to pack"), std::string::npos)
        << r.err;
    EXPECT_EQ(readFile(at("src/A.TXT")), "a");
}

TEST_F(Create, PacksALatin1FileNameAsItsBytes)
{
    // The file name holds a single byte that is not valid UTF-8, and the entry must carry that
    // same byte.
    put("src/caf\xE9.art", "x");  // not UTF-8: a name from an old disk
    Result r = run({"create", "@new.grp", "@src/caf\xE9.art"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(readFile(at("new.grp")), groupImage({{"caf\xE9.art", "x"}}));
}

TEST_F(Create, PacksMoreThan32767FilesOnlyWhenAsked)
{
    put("src/A", "a");
    // 32768 copies of one file need both --no-limit and --allow-duplicates to be packed.
    std::vector<std::string> args{"create", "@new.grp", "--no-limit", "--allow-duplicates"};
    for (int i = 0; i <= 32767; ++i)
        args.push_back(at("src/A"));
    Result r = run(args);
    // Only the first 300 characters of standard error are printed, to keep a failure report short.
    EXPECT_EQ(r.code, 0) << r.err.substr(0, 300);
    r = run({"list", "@new.grp", "--json"});
    EXPECT_NE(r.out.find("\"position\": 557072, \"offset\": 557071, "), std::string::npos);
}

// A file the user may not read, among many read at once: the build stops
// there, says so once, and leaves neither a group nor a part file.
TEST_F(Create, AFileThatCannotBeReadStopsEveryWorker)
{
    ::chmod(dir.path().c_str(), 0755);
    ::mkdir(at("out").c_str(), 0777);
    ::chmod(at("out").c_str(), 0777);
    // Four workers read 2000 files. The folder permissions set just before let the ordinary user
    // enter the temporary folder and write in out.
    std::vector<std::string> args{"create", "@out/new.grp", "-j", "4"};
    for (int i = 0; i < 2000; ++i) {
        put("src/F" + std::to_string(i), "entry " + std::to_string(i));
        args.push_back("@src/F" + std::to_string(i));
    }
    ::chmod(at("src/F1500").c_str(), 0);
    Result r;
    {
        AsOrdinaryUser user;
        if (user.refused())
            GTEST_SKIP() << "cannot switch to an ordinary user here";
        r = run(args);
    }
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(at("src/F1500")), std::string::npos) << r.err;
    // Exactly one line of error is expected, so no other worker may report the same failure.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // The out folder must be empty: no group and no part file.
    EXPECT_TRUE(folderNames(at("out")).empty());
}

TEST_F(Create, FailsWithoutLeavingAGroup)
{
    put("src/A", "a");
    // The three runs name a missing file, a folder as input, and no input at all.
    for (const auto& args : {std::vector<std::string>{"create", "@new.grp", "@src/A", "@src/missing"},
                             std::vector<std::string>{"create", "@new.grp", "@src/A", "@src"},
                             std::vector<std::string>{"create", "@new.grp"}}) {
        Result r = run(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err, "");
        // Only the fixture's two folders remain after each run, so no new.grp and no part file was
        // left.
        EXPECT_EQ(folderNames(dir.path()), (std::vector<std::string>{"other", "src"})) << r.err;
    }
}

}  // namespace

// add, remove and rename: the group afterwards is read back and compared
// byte for byte with what create makes of the same files; a refusal leaves
// the older group byte for byte as it was, and no part file.
#include "cli_fixture.h"

#include "engine/directory.h"
#include "platform/read_file.h"

#include <cstdlib>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace morvex;
using namespace morvex::testkit;

namespace {

// One row of the Add, Remove and Rename tables. err is matched as a substring, so an empty err
// accepts any standard error. out must match whole, so a case that leaves out empty expects
// nothing printed.
struct EditCase {
    const char* name;
    Files group;                    // packed by create into @g.grp, in order
    std::vector<std::string> args;  // "@new/x" are the files of `files`
    Files files;
    int code;
    // Compared only when code is 0; a refused case is checked against the group as it was before
    // the command.
    Files after;  // what the group then holds; with code 2 it is unchanged
    std::string out;
    std::string err;  // a part of standard error
};

// Lets gtest print a failing case by its name rather than by its byte strings.
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class Edit : public CliTest, public ::testing::WithParamInterface<EditCase> {
protected:
    // The group create makes of these files, from a folder of its own.
    std::string created(const Files& files, const std::string& folder)
    {
        // An empty list is built with groupImage directly, so create is never run here without
        // files.
        if (files.empty())
            return groupImage({});
        ::mkdir(at(folder).c_str(), 0755);
        // The group is written beside its folder, so folder "old" gives old.grp and old/. Each
        // file is put in that folder under the name its entry is meant to have.
        std::vector<std::string> args{"create", "@" + folder + ".grp"};
        for (const auto& [name, bytes] : files) {
            put(folder + "/" + name, bytes);
            args.push_back("@" + folder + "/" + name);
        }
        Result r = run(args);
        EXPECT_EQ(r.code, 0) << r.err;
        return readFile(at(folder + ".grp"));
    }
};

TEST_P(Edit, SavesTheGroupCreateWouldMake)
{
    const EditCase& c = GetParam();
    // old/ and old.grp stay in the scratch folder; the group under test is a copy named g.grp.
    const std::string before = created(c.group, "old");
    put("g.grp", before);
    ::mkdir(at("new").c_str(), 0755);
    for (const auto& [name, bytes] : c.files)
        put("new/" + name, bytes);
    // The snapshot is taken after every input exists, so the comparison below catches only files
    // the command leaves behind, such as a part file.
    const std::vector<std::string> names = folderNames(dir.path());

    Result r = run(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(folderNames(dir.path()), names) << "no part file is left";
    // On a refusal the group must match its earlier bytes exactly; after is not consulted.
    if (c.code != 0) {
        EXPECT_EQ(readFile(at("g.grp")), before);
        return;
    }
    // created() for the expected group runs only now, after the part-file check, so want/ and
    // want.grp cannot disturb that check.
    EXPECT_EQ(readFile(at("g.grp")), created(c.after, "want"));
    // A second check through the engine's own reader, independent of groupImage. It compares the
    // entry count and each name exactly as stored, so a rename's letter case counts, and each
    // entry's bytes read at its offset.
    const ReadFile file(at("g.grp"));
    grp::Directory d = grp::readDirectory(file.fd(), file.lengthAtOpen(), file.path());
    ASSERT_EQ(d.entries.size(), c.after.size());
    for (std::size_t k = 0; k < d.entries.size(); ++k) {
        // A zero-filled buffer of the entry's size, which readExact fills from that offset.
        std::string bytes(static_cast<std::size_t>(d.entries[k].size), '\0');
        file.readExact(d.entries[k].offset, bytes.data(), bytes.size());
        EXPECT_EQ(d.entries[k].name, c.after[k].first);
        EXPECT_EQ(bytes, c.after[k].second) << k;
    }
}

// The tables lean on these three entries. B.DAT is empty, so replacing it with ten bytes grows the
// group midway; A.DAT and B.DAT both match ?.DAT; C.ART alone matches c*. With a* and *.map, the
// one pattern that matches nothing refuses the whole command, so A.DAT stays too.
const Files kThree{{"A.DAT", "0123456789"}, {"B.DAT", ""}, {"C.ART", "abcde"}};

// Case tables keep one case a row, laid out by hand.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Add, Edit,
    ::testing::Values(
        EditCase{"appends", kThree, {"add", "@g.grp", "@new/D.TXT"}, {{"D.TXT", "new"}}, 0,
                 {{"A.DAT", "0123456789"}, {"B.DAT", ""}, {"C.ART", "abcde"}, {"D.TXT", "new"}}},
        EditCase{"replaces_in_place_whatever_the_case", kThree, {"add", "-v", "@g.grp", "@new/b.dat", "@new/E"},
                 {{"b.dat", "now longer"}, {"E", "e"}}, 0,
                 {{"A.DAT", "0123456789"}, {"B.DAT", "now longer"}, {"C.ART", "abcde"}, {"E", "e"}}, "B.DAT\nE\n"},
        EditCase{"as_names_the_entry", kThree, {"add", "@g.grp", "@new/x.bin", "--as", "LEVEL1.MAP"},
                 {{"x.bin", "map"}}, 0,
                 {{"A.DAT", "0123456789"}, {"B.DAT", ""}, {"C.ART", "abcde"}, {"LEVEL1.MAP", "map"}}},
        EditCase{"into_an_empty_group", {}, {"add", "@g.grp", "@new/A"}, {{"A", "a"}}, 0, {{"A", "a"}}},
        EditCase{"dry_run", kThree, {"add", "-n", "@g.grp", "@new/c.art", "@new/D"}, {{"c.art", "x"}, {"D", "d"}}, 0,
                 kThree, "would replace C.ART\nwould add D\n"},
        EditCase{"as_name_over_12", kThree, {"add", "@g.grp", "@new/x", "--as", "THIRTEEN.CHAR"}, {{"x", "1"}}, 2,
                 {}, "", "x: 'THIRTEEN.CHAR': the name is over 12 characters"},
        EditCase{"as_with_two_files", kThree, {"add", "@g.grp", "@new/x", "@new/y", "--as", "Z"},
                 {{"x", "1"}, {"y", "2"}}, 2, {}, "", "--as names the entry of one FILE only\nTry 'morvex-grp add --help'"},
        EditCase{"missing_file", kThree, {"add", "@g.grp", "@new/x", "@new/none"}, {{"x", "1"}}, 2, {}, "",
                 "new/none: File not found\n"},
        EditCase{"folder_as_file", kThree, {"add", "@g.grp", "@new"}, {}, 2, {}, "",
                 "new: A folder stands where a file is wanted\n"},
        EditCase{"the_group_itself", kThree, {"add", "@g.grp", "@g.grp"}, {}, 2, {}, "",
                 "g.grp: file is the group; not added\n"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Remove, Edit,
    ::testing::Values(
        EditCase{"one", kThree, {"remove", "@g.grp", "b.dat"}, {}, 0, {{"A.DAT", "0123456789"}, {"C.ART", "abcde"}}},
        EditCase{"by_patterns_verbose", kThree, {"remove", "-v", "@g.grp", "?.DAT"}, {}, 0, {{"C.ART", "abcde"}},
                 "A.DAT\nB.DAT\n"},
        EditCase{"every_entry", kThree, {"remove", "@g.grp", "*"}, {}, 0, {}},
        EditCase{"dry_run", kThree, {"remove", "@g.grp", "--dry-run", "c*"}, {}, 0, kThree, "would remove C.ART\n"},
        EditCase{"pattern_matching_nothing", kThree, {"remove", "@g.grp", "a*", "*.map"}, {}, 2, {}, "",
                 "'*.map': no entry matches"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Rename, Edit,
    ::testing::Values(
        EditCase{"keeps_the_order", kThree, {"rename", "@g.grp", "b.dat", "NEW.BIN"}, {}, 0,
                 {{"A.DAT", "0123456789"}, {"NEW.BIN", ""}, {"C.ART", "abcde"}}},
        EditCase{"letter_case_only", kThree, {"rename", "@g.grp", "A.DAT", "a.dat"}, {}, 0,
                 {{"a.dat", "0123456789"}, {"B.DAT", ""}, {"C.ART", "abcde"}}},
        EditCase{"latin_1_name", kThree, {"rename", "@g.grp", "C.ART", "caf\xC3\xA9.art"}, {}, 0,
                 {{"A.DAT", "0123456789"}, {"B.DAT", ""}, {"caf\xE9.art", "abcde"}}},
        EditCase{"name_taken", kThree, {"rename", "@g.grp", "A.DAT", "c.art"}, {}, 2, {}, "",
                 "'c.art': entry 3 \"C.ART\" has that name already"},
        EditCase{"name_over_12", kThree, {"rename", "@g.grp", "A.DAT", "THIRTEEN.CHAR"}, {}, 2, {}, "",
                 "'THIRTEEN.CHAR': the name is over 12 characters"},
        EditCase{"name_with_a_folder", kThree, {"rename", "@g.grp", "A.DAT", "x/y"}, {}, 2, {}, "",
                 "'x/y': not a plain file name"},
        EditCase{"no_such_entry", kThree, {"rename", "@g.grp", "Z", "Y"}, {}, 2, {}, "", "'Z': no entry of that name"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// Groups that cannot be edited: each command stops with the file and the
// cause named, and the older group keeps every byte.
TEST_F(CliTest, EditRefusesGroupsItCannotSave)
{
    ::mkdir(at("folder.grp").c_str(), 0755);
    // A good group reached through a symbolic link: the link is refused, and the target is checked
    // unchanged at the end.
    put("real.grp", threeEntries());
    ASSERT_EQ(::symlink(at("real.grp").c_str(), at("link.grp").c_str()), 0);
    // Groups with empty bytes are made some other way or not at all: folder.grp by mkdir, link.grp
    // by symlink, and none.grp never.
    const struct {
        const char* group;
        std::string bytes;  // written unless empty
        std::string err;
    } groups[] = {
        {"folder.grp", "", "folder.grp: A folder stands where a file is wanted\n"},
        {"link.grp", "", "link.grp: a symbolic link; name the group file it points to\n"},
        {"none.grp", "", "none.grp: File not found\n"},
        {"negative.grp", groupImage({{"A", "12"}, {"B", "", -4}, {"C", "3"}}),
         "negative.grp: entry 2 \"B\" has a negative size; not edited"},
        {"past_end.grp", groupImage({{"A", "12", 5}}), "past_end.grp: entry 1 \"A\" lies outside the file; not edited"},
        {"signature.grp", groupImage({{"A", "1"}}, 1, "kenSilverman"), "signature.grp: the signature is not"},
        {"count.grp", groupImage({{"A", "1"}}, 9), "count.grp: declares 9 entries; the file holds room for 1"},
        {"short.grp", "KenSilver", "short.grp: the file is 9 bytes long"},
    };
    for (const auto& g : groups) {
        if (!g.bytes.empty())
            put(g.group, g.bytes);
    }
    put("x", "x");
    // Every edit command runs against every group, 24 runs in all. Where a group can be read, a*
    // and A name its first entry, so a refusal comes from the group itself and not from finding
    // nothing.
    for (const auto& g : groups)
        for (const auto& args : {std::vector<std::string>{"add", "@" + std::string(g.group), "@x"},
                                 std::vector<std::string>{"remove", "@" + std::string(g.group), "a*"},
                                 std::vector<std::string>{"rename", "@" + std::string(g.group), "A", "Z"}}) {
            Result r = run(args);
            EXPECT_EQ(r.code, 2) << args[0] << " " << g.group;
            EXPECT_NE(r.err.find(g.err), std::string::npos) << r.err;
        }
    EXPECT_EQ(readFile(at("real.grp")), threeEntries());
    for (const auto& g : groups) {
        if (!g.bytes.empty()) {
            EXPECT_EQ(readFile(at(g.group)), g.bytes) << g.group;
        }
    }
    // Only the files made above remain, listed sorted, so no edit left a part file.
    EXPECT_EQ(folderNames(dir.path()),
              (std::vector<std::string>{"count.grp", "folder.grp", "link.grp", "negative.grp", "past_end.grp",
                                        "real.grp", "short.grp", "signature.grp", "x"}));
}

// Runs a command line through std::system and returns its exit code, or -1 when the command did
// not exit normally.
int shell(const std::string& command)
{
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(CliTest, ReadOnlyFolderAsAnOrdinaryUserRefusesSavesButNotARename)
{
    // setpriv switches to the ordinary user's ids and clears supplementary groups; a probe with
    // true skips the test where that cannot be done.
    const std::string asNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    if (shell(asNobody + "true 2>/dev/null") != 0)
        GTEST_SKIP() << "cannot run as an ordinary user here";
    ::mkdir(at("ro").c_str(), 0755);
    // The group is writable by all, but its folder ro allows only reading and searching, and the
    // scratch folder is opened to others. So the ordinary user can write into g.grp yet cannot
    // make a new file beside it.
    put("ro/g.grp", threeEntries());
    put("x", "x");
    ::chmod(at("ro/g.grp").c_str(), 0666);
    ::chmod(at("x").c_str(), 0644);
    ::chmod(at("ro").c_str(), 0555);
    ::chmod(dir.path().c_str(), 0755);
    const std::string bin = "'" + std::string(MORVEX_GRP) + "' ";
    // add and remove save through a new file in ro, so both must fail with the permission error
    // and keep the group. The shell opens the stderr redirection before setpriv runs, so err can
    // be written in the scratch folder.
    for (const char* args : {"add ro/g.grp x", "remove ro/g.grp a*"}) {
        const int code =
            shell("cd '" + dir.path() + "' && " + asNobody + bin + std::string(args) + " 2>'" + at("err") + "'");
        EXPECT_EQ(code, 2) << args;
        EXPECT_EQ(readFile(at("err")), "morvex-grp: ro/g.grp: Permission denied; the group is unchanged\n") << args;
    }
    EXPECT_EQ(readFile(at("ro/g.grp")), threeEntries());
    // A rename makes no new file: it writes its row into the group itself.
    EXPECT_EQ(shell("cd '" + dir.path() + "' && " + asNobody + bin + "rename ro/g.grp A.DAT Z"), 0);
    ::chmod(at("ro").c_str(), 0755);
    // After the rename, ro holds only the group.
    EXPECT_EQ(folderNames(at("ro")), std::vector<std::string>{"g.grp"});
    // Only the first row's name changed; the data and the other rows stay as they were.
    EXPECT_EQ(readFile(at("ro/g.grp")),
              groupImage({{"Z", "0123456789"}, {"EMPTY.TXT", ""}, {"tiles000.art", "abcde"}}));
}

TEST_F(CliTest, AddOnAFullDiskKeepsTheGroup)
{
    const std::string disk = at("disk");
    ::mkdir(disk.c_str(), 0755);
    // A 64 KiB tmpfs cannot hold the 100 KiB file being added; where mounting is not allowed the
    // test is skipped.
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "this machine does not let tests mount a small file system";
    writeFile(disk + "/g.grp", threeEntries());
    put("big", std::string(100 * 1024, 'b'));
    Result r = run({"add", disk + "/g.grp", "@big"});
    // The group and the folder are read before the file system is detached, because after umount2
    // the path shows the empty folder beneath.
    const std::string after = readFile(disk + "/g.grp");
    const std::vector<std::string> names = folderNames(disk);
    ::umount2(disk.c_str(), MNT_DETACH);
    EXPECT_EQ(r.code, 2);
    // The message must name the group by its full path and say it is unchanged; the bytes and the
    // lone g.grp confirm that.
    EXPECT_NE(r.err.find(disk + "/g.grp: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; the group is unchanged\n"), std::string::npos) << r.err;
    EXPECT_EQ(after, threeEntries());
    EXPECT_EQ(names, std::vector<std::string>{"g.grp"});
}

// Where the file system shares blocks the kept bytes are cloned, not
// copied: the groups must come out byte for byte as on any other disk.
TEST_F(CliTest, EditsOnAFileSystemThatSharesBlocksGiveTheSameBytes)
{
    const std::string disk = at("xfs"), image = at("xfs.img");
    ::mkdir(disk.c_str(), 0755);
    // A 300 MB loop image formatted as XFS with reflink; the test is skipped where mkfs, the loop
    // mount or the rights to them are missing.
    if (shell("truncate -s 300M '" + image + "' && mkfs.xfs -q -m reflink=1 '" + image +
              "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + disk + "' 2>/dev/null") != 0)
        GTEST_SKIP() << "no XFS image with shared blocks can be mounted here";
    // Detaches the mount when the test body ends, by whatever path, so the image is never left
    // mounted.
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{disk};
    // Entries past a block and not ending on one, so that clones have heads and tails.
    const std::string a(300000, 'a'), b(70000, 'b'), c(200000, 'c'), newB(70000, 'B');
    const std::string group = disk + "/g.grp";
    writeFile(group, groupImage({{"A", a}, {"B", b}, {"C", c}}));
    writeFile(disk + "/b", newB);

    // The steps run in order on one group: lower-case c finds C, and its row is renamed in place.
    EXPECT_EQ(run({"rename", group, "c", "LAST"}).code, 0);
    EXPECT_EQ(readFile(group), groupImage({{"A", a}, {"B", b}, {"LAST", c}}));
    // The file b replaces B in its place, the entry keeps the name B, and its 70000 new bytes
    // match the old size.
    EXPECT_EQ(run({"add", group, disk + "/b"}).code, 0);
    EXPECT_EQ(readFile(group), groupImage({{"A", a}, {"B", newB}, {"LAST", c}}));
    // Removing A leaves B and LAST at new offsets, and those bytes must still come out the same.
    EXPECT_EQ(run({"remove", group, "a"}).code, 0);
    EXPECT_EQ(readFile(group), groupImage({{"B", newB}, {"LAST", c}}));
}

// A name field with bytes after its zero byte, and an empty name: rows an
// edit does not touch keep all 16 bytes as they were.
TEST_F(CliTest, EditsKeepTheRowsTheyDoNotTouch)
{
    // tail's 5-byte name is AB, a zero byte, then CD; empty has no name at all.
    const Entry tail{std::string("AB\0CD", 5), "12"}, empty{"", "xyz"}, c{"C.DAT", "c"};
    put("N.TXT", "new");
    put("C.DAT", "now");
    // remove ab matches tail by the part before its zero byte, and rename of "" to E.DAT matches
    // the empty name. Renaming AB to ab rewrites that row, so CD is lost, while rows no command
    // names keep their hidden bytes.
    const struct {
        std::vector<std::string> args;
        std::vector<Entry> after;
    } cases[] = {
        {{"add", "@g.grp", "@N.TXT"}, {tail, empty, c, {"N.TXT", "new"}}},
        {{"add", "@g.grp", "@C.DAT"}, {tail, empty, {"C.DAT", "now"}}},
        {{"remove", "@g.grp", "c.dat"}, {tail, empty}},
        {{"remove", "@g.grp", "ab"}, {empty, c}},
        {{"rename", "@g.grp", "C.DAT", "D.DAT"}, {tail, empty, {"D.DAT", "c"}}},
        {{"rename", "@g.grp", "", "E.DAT"}, {tail, {"E.DAT", "xyz"}, c}},
        {{"rename", "@g.grp", "AB", "ab"}, {{"ab", "12"}, empty, c}},
    };
    for (const auto& k : cases) {
        // Each case starts from a fresh copy of the same three rows, since the case before changed
        // g.grp.
        put("g.grp", groupImage({tail, empty, c}));
        Result r = run(k.args);
        // args[2] is the file or name the case is about, and tells the failures apart.
        EXPECT_EQ(r.code, 0) << k.args[0] << " " << k.args[2] << ": " << r.err;
        EXPECT_EQ(readFile(at("g.grp")), groupImage(k.after)) << k.args[0] << " " << k.args[2];
    }
}

// create, add and rename write names by one rule, the one check and extract
// apply: what they refuse is never written.
TEST_F(CliTest, EveryCommandThatWritesANameHoldsItToOneRule)
{
    // canBeAFile marks names that can also be a file's name on disk. x/y, the dot names and the
    // empty name cannot, so only --as and rename try them.
    const struct {
        std::string name;
        bool canBeAFile;  // so create and add take it from a file's name too
        std::string why;
    } names[] = {
        {"a\\b", true, "not a plain file name"},
        {"x/y", false, "not a plain file name"},
        {".", false, "not a plain file name"},
        {"..", false, "not a plain file name"},
        {"", false, "an entry name cannot be empty"},
        {"THIRTEEN.CHAR", true, "the name is over 12 characters"},
        {"\xC4\x80.txt", true, "the name has a character that Windows-1252 cannot hold"},
    };
    ::mkdir(at("src").c_str(), 0755);
    put("src/ok", "1");
    put("g.grp", threeEntries());
    // Every writing command tried for a name must exit 2 with its reason after a colon.
    for (const auto& n : names) {
        std::vector<std::vector<std::string>> commands{{"add", "@g.grp", "@src/ok", "--as", n.name},
                                                       {"rename", "@g.grp", "A.DAT", n.name}};
        if (n.canBeAFile) {
            put("src/" + n.name, "2");
            // A refused create must leave no new.grp, which is checked at the end.
            commands.push_back({"create", "@new.grp", "@src/" + n.name});
            commands.push_back({"add", "@g.grp", "@src/" + n.name});
        }
        for (const auto& args : commands) {
            Result r = run(args);
            EXPECT_EQ(r.code, 2) << args[0] << " '" << n.name << "'";
            EXPECT_NE(r.err.find(": " + n.why), std::string::npos) << args[0] << ": " << r.err;
        }
        if (n.canBeAFile)
            ::unlink(at("src/" + n.name).c_str());
    }
    // After all the refusals, the group still holds its three entries byte for byte.
    EXPECT_EQ(readFile(at("g.grp")), threeEntries());
    EXPECT_FALSE(fileExists(at("new.grp")));
}

// Each case writes its two groups as 1.grp and 2.grp. As the cases show, the code is 0 when they
// are alike, 1 when they differ, and 2 for a damaged group.
struct DiffCase {
    const char* name;
    std::string g1, g2;
    std::vector<std::string> options;
    int code;
    std::string out;  // "@1" and "@2" stand for the two groups' paths
};

void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.name; }

class Diff : public CliTest, public ::testing::WithParamInterface<DiffCase> {};

// Only standard output is compared, with stderr shown if the code is wrong, so damaged_group
// expects nothing printed. bytes_past_a_window puts its one differing byte after 3 << 20, that is
// 3145728, equal bytes.
TEST_P(Diff, NamesEachDifference)
{
    const DiffCase& c = GetParam();
    put("1.grp", c.g1);
    put("2.grp", c.g2);
    std::vector<std::string> args{"diff", "@1.grp", "@2.grp"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Result r = run(args);
    std::string want = c.out;
    // Each @1 or @2 is swapped for the full path, so "only in @1: GONE" becomes "only in …/1.grp:
    // GONE". The search restarts at the front after each swap.
    for (auto [mark, path] : {std::pair{"@1", at("1.grp")}, std::pair{"@2", at("2.grp")}})
        for (auto o = want.find(mark); o != std::string::npos; o = want.find(mark))
            want.replace(o, 2, path);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.out, want);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, Diff,
    ::testing::Values(
        DiffCase{"same", threeEntries(), threeEntries(), {}, 0, ""},
        DiffCase{"same_bytes_after_the_end", threeEntries() + "zz", threeEntries() + "zz", {}, 0, ""},
        DiffCase{"bytes_after_the_end", threeEntries(), threeEntries() + "zz", {}, 1,
                 "bytes after the last entry differ (0 -> 2 bytes)\n"},
        DiffCase{"other_bytes_after_the_end", threeEntries() + "zz", threeEntries() + "zy", {"--ignore-case"}, 1,
                 "bytes after the last entry differ (2 -> 2 bytes)\n"},
        DiffCase{"same_directory_one_byte_apart", threeEntries(), groupImage({{"A.DAT", "0123456789"}, {"EMPTY.TXT", ""},
                                                                              {"tiles000.art", "abcdE"}}),
                 {}, 1, "bytes differ: tiles000.art\n"},
        DiffCase{"renamed_letter_case", groupImage({{"GAME.CON", "x"}}), groupImage({{"game.con", "x"}}), {}, 1,
                 "name differs: GAME.CON -> game.con\n"},
        DiffCase{"renamed_letter_case_ignored", groupImage({{"GAME.CON", "x"}}), groupImage({{"game.con", "x"}}),
                 {"--ignore-case"}, 0, ""},
        DiffCase{"reordered", groupImage({{"A", "1"}, {"B", "2"}, {"C", "3"}}),
                 groupImage({{"B", "2"}, {"C", "3"}, {"A", "1"}}), {}, 1, "order differs: A (entry 1 -> 3)\n"},
        DiffCase{"reordered_ignored", groupImage({{"A", "1"}, {"B", "2"}, {"C", "3"}}),
                 groupImage({{"B", "2"}, {"C", "3"}, {"A", "1"}}), {"--ignore-order"}, 0, ""},
        DiffCase{"reordered_other_case", groupImage({{"A", "1"}, {"B", "2"}}), groupImage({{"b", "2"}, {"a", "1"}}), {}, 1,
                 "name differs: A -> a\norder differs: A (entry 1 -> 2)\nname differs: B -> b\n"},
        DiffCase{"reordered_other_case_as_the_game_sees_it", groupImage({{"A", "1"}, {"B", "2"}}),
                 groupImage({{"b", "2"}, {"a", "1"}}), {"--ignore-case", "--ignore-order"}, 0, ""},
        // Names alike byte for byte pair first: a case twin is not taken for a rename.
        DiffCase{"case_twins_pair_by_their_own_names", groupImage({{"A.DAT", "1"}, {"a.dat", "2"}}),
                 groupImage({{"a.dat", "2"}, {"A.DAT", "1"}}), {}, 1, "order differs: A.DAT (entry 1 -> 2)\n"},
        DiffCase{"every_kind", groupImage({{"GONE", "x"}, {"SIZE", "12"}, {"BYTES", "abc"}, {"SAME", "s"}}),
                 groupImage({{"SAME", "s"}, {"BYTES", "abd"}, {"SIZE", "123"}, {"NEW", ""}}), {"--ignore-order"}, 1,
                 "only in @1: GONE\nsize differs: SIZE (2 -> 3 bytes)\nbytes differ: BYTES\nonly in @2: NEW\n"},
        DiffCase{"json", groupImage({{"GONE", "x"}, {"BYTES", "abc"}}), groupImage({{"BYTES", "abd"}, {"NEW", ""}}),
                 {"--json"}, 1,
                 "[\n  {\"name\": \"GONE\", \"change\": \"only-in-1\", \"size1\": 1, \"size2\": null, \"entry1\": 1, \"entry2\": null},\n"
                 "  {\"name\": \"BYTES\", \"change\": \"bytes\", \"size1\": 3, \"size2\": 3, \"entry1\": 2, \"entry2\": 1},\n"
                 "  {\"name\": \"NEW\", \"change\": \"only-in-2\", \"size1\": null, \"size2\": 0, \"entry1\": null, \"entry2\": 2}\n]\n"},
        DiffCase{"json_of_name_order_and_end", groupImage({{"A", "1"}, {"B", "2"}}), groupImage({{"b", "2"}, {"A", "1"}}) + "z",
                 {"--json"}, 1,
                 "[\n  {\"name\": \"A\", \"change\": \"order\", \"size1\": 1, \"size2\": 1, \"entry1\": 1, \"entry2\": 2},\n"
                 "  {\"name\": \"B\", \"name2\": \"b\", \"change\": \"name\", \"size1\": 1, \"size2\": 1, \"entry1\": 2, \"entry2\": 1},\n"
                 "  {\"name\": null, \"change\": \"trailing\", \"size1\": 0, \"size2\": 1, \"entry1\": null, \"entry2\": null}\n]\n"},
        DiffCase{"json_of_the_same", threeEntries(), threeEntries(), {"--json"}, 0, "[]\n"},
        DiffCase{"bytes_past_a_window", groupImage({{"BIG", std::string(3 << 20, 'a') + "x"}}),
                 groupImage({{"BIG", std::string(3 << 20, 'a') + "y"}}), {}, 1, "bytes differ: BIG\n"},
        DiffCase{"damaged_group", groupImage({{"A", "1", 9}}), threeEntries(), {}, 2, ""}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace

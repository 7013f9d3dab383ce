// The commands over RFF and ZIP archives, found by their content: the
// archives are made here through the engine's writer (ZIPs with damage by
// hand), and every command's output checked whole.
#include "cli_fixture.h"
#include "engine/archive.h"
#include "platform/save.h"
#include "testkit/archive_images.h"

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace morvex;
using namespace morvex::testkit;
using archive::Format;

namespace {

// Byte i is i * 7 + 3 cut to a char, so the bytes vary from one to the next and pattern(300) is
// the first 300 bytes of pattern(5000).
std::string pattern(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i * 7 + 3);
    return s;
}

// One entry as made or read back. id, flags and time are the RFF fields, and expectMembers ignores
// the time whenever the wanted one is empty.
struct Member {
    std::string name;
    std::string bytes;
    std::uint32_t id = 0;
    std::uint8_t flags = 0;
    std::optional<std::int64_t> time;
};

// Plain entries, an empty one, one whose head is enciphered, ids and times.
const std::vector<Member> kMembers = {
    {"A.DAT", pattern(5000)},
    {"EMPTY", ""},
    {"E1M1.MAP", pattern(300), 7, 0x10, 1700000000},
    {"SND.RAW", "pcm", 1234, 0, 42},
};

class Archives : public CliTest {
protected:
    // Writes the archive through the engine; false when it refuses.
    bool make(const std::string& name, Format f, const std::vector<Member>& members,
              rff::Version version = rff::Version::V3_1) const
    {
        std::vector<archive::NewEntry> entries;
        for (const Member& m : members) {
            archive::NewEntry e;
            e.name = m.name;
            e.size = m.bytes.size();
            // The callback holds the Member by reference, which holds because archive::write runs
            // before make returns.
            e.bytes = [&m](const archive::Sink& sink) { sink(m.bytes.data(), m.bytes.size()); };
            e.rffId = m.id;
            e.rffFlags = m.flags;
            e.time = m.time;
            entries.push_back(std::move(e));
        }
        try {
            // commit runs only after write returns. A thrown archive::Error skips it and turns
            // into false.
            SaveFile out(at(name), SaveMode::Atomic, Links::Follow);
            archive::WriteOptions o;
            o.rffVersion = version;
            out.commit(static_cast<std::int64_t>(archive::write(f, entries, out, o)), false);
        } catch (const archive::Error&) {
            return false;
        }
        return true;
    }

    // Each format with an archive of kMembers ("a.rff", "a.zip").
    std::vector<std::pair<Format, std::string>> archivesOfMembers() const
    {
        std::vector<std::pair<Format, std::string>> out;
        // A refused archive is marked as a failure but still returned, so each test's own checks
        // also fail for it.
        for (const auto& [f, name] : {std::pair{Format::Rff, "a.rff"}, std::pair{Format::Zip, "a.zip"}}) {
            EXPECT_TRUE(make(name, f, kMembers)) << name;
            out.emplace_back(f, name);
        }
        return out;
    }
};

TEST_F(Archives, ListPrintsNamesSizesAndPlacesAsForAGroup)
{
    for (const auto& [f, name] : archivesOfMembers()) {
        SCOPED_TRACE(name);
        const archive::Archive ar = archive::Archive::open(at(name));
        std::string longForm;
        for (const archive::Entry& e : ar.entries()) {
            char line[64];
            // The long form is built from the archive's own entries: size, then offset + 1, each
            // right-aligned in 10 columns and followed by a space.
            std::snprintf(line, sizeof line, "%10llu %10llu ", static_cast<unsigned long long>(e.size),
                          static_cast<unsigned long long>(e.offset + 1));
            longForm += line + e.name + "\n";
        }
        // In the -0 case each name ends in a zero byte: "EMPTY" plus one (6) and "E1M1.MAP" plus
        // one (9) make 15. The length is given so the string keeps its zeros. Patterns such as
        // *.ma? and snd.raw match without regard to case.
        struct Case {
            std::vector<std::string> args;
            std::string out;
        } cases[] = {
            {{"list", "@" + name}, "A.DAT\nEMPTY\nE1M1.MAP\nSND.RAW\n"},
            {{"list", "@" + name, "-l"}, longForm},
            {{"list", "@" + name, "*.ma?", "snd.raw"}, "E1M1.MAP\nSND.RAW\n"},
            {{"list", "@" + name, "-0", "e*"}, std::string("EMPTY\0E1M1.MAP\0", 15)},
        };
        for (const Case& c : cases) {
            const Result r = run(c.args);
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, "");
        }
    }
    // The stored places of an RFF: its data from byte 32 in order.
    ASSERT_TRUE(make("b.rff", Format::Rff, kMembers));
    // A.DAT's 5000 bytes start at offset 32, place 33. EMPTY has no bytes, so it and E1M1.MAP both
    // start at 32 + 5000, place 5033. SND.RAW follows E1M1.MAP's 300 bytes at place 5333.
    EXPECT_EQ(run({"list", "@b.rff", "--long"}).out,
              "      5000         33 A.DAT\n"
              "         0       5033 EMPTY\n"
              "       300       5033 E1M1.MAP\n"
              "         3       5333 SND.RAW\n");
}

// --json adds position (offset + 1), offset and a type judged from the bytes. Here 768 bytes of
// values 0 to 63 are a palette, "hello\n" is text, and two control bytes are other.
TEST_F(Archives, ListJsonTypesEntriesByTheirBytesAsForAGroup)
{
    // A palette (768 bytes of 6-bit colours) and text, among data of no kind.
    std::string palette(768, '\0');
    for (std::size_t i = 0; i < palette.size(); ++i)
        palette[i] = static_cast<char>(i % 64);
    const std::vector<Member> members = {{"PALETTE.DAT", palette}, {"README.TXT", "hello\n"}, {"X.BIN", "\x01\x02"}};
    put("g.grp", groupImage({{"PALETTE.DAT", palette}, {"README.TXT", "hello\n"}, {"X.BIN", "\x01\x02"}}));
    ASSERT_TRUE(make("a.rff", Format::Rff, members));
    const Result r = run({"list", "--json", "@a.rff"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The offsets follow the data from byte 32: 32, then 32 + 768 = 800, then 800 + 6 = 806.
    EXPECT_EQ(r.out,
              "[\n"
              "  {\"name\": \"PALETTE.DAT\", \"size\": 768, \"position\": 33, \"offset\": 32, \"type\": "
              "\"palette\"},\n"
              "  {\"name\": \"README.TXT\", \"size\": 6, \"position\": 801, \"offset\": 800, \"type\": "
              "\"text\"},\n"
              "  {\"name\": \"X.BIN\", \"size\": 2, \"position\": 807, \"offset\": 806, \"type\": \"other\"}\n"
              "]\n");
}

TEST_F(Archives, ExtractWritesEachChosenEntryByteForByte)
{
    for (const auto& [f, name] : archivesOfMembers()) {
        SCOPED_TRACE(name);
        // -v prints each extracted name, -n prints "would extract" and writes nothing, and -j 1
        // runs one worker. E1M1.MAP, made with flags 0x10, must still come out as the bytes it was
        // made from.
        struct Case {
            const char* label;
            std::vector<std::string> args;  // after "extract ARCHIVE -C @out"
            Files files;
            std::string out;
        } cases[] = {
            {"all, the enciphered head deciphered",
             {"-v"},
             {{"A.DAT", pattern(5000)}, {"EMPTY", ""}, {"E1M1.MAP", pattern(300)}, {"SND.RAW", "pcm"}},
             "A.DAT\nEMPTY\nE1M1.MAP\nSND.RAW\n"},
            {"by pattern, one worker", {"*.map", "-j", "1"}, {{"E1M1.MAP", pattern(300)}}, ""},
            {"a dry run writes nothing", {"-n", "a.dat"}, {}, "would extract A.DAT\n"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.label);
            ::mkdir(at("out").c_str(), 0755);
            std::vector<std::string> args = {"extract", "@" + name, "-C", "@out"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            const Result r = run(args);
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, "");
            expectFolderHolds("out", c.files);
            for (const auto& [file, bytes] : c.files)
                ::unlink(at("out/" + file).c_str());
        }
        // To standard output, in archive order.
        const Result r = run({"extract", "@" + name, "-O", "e*", "snd.raw"});
        EXPECT_EQ(r.code, 0) << r.err;
        // -O writes the chosen entries' bytes to standard output in archive order, with no
        // separator. e* selects EMPTY, which adds nothing, and E1M1.MAP; SND.RAW follows.
        EXPECT_EQ(r.out, pattern(300) + "pcm");
    }
}

TEST_F(Archives, ExtractKeepsFilesThatExistUnlessTold)
{
    ASSERT_TRUE(make("a.rff", Format::Rff, kMembers));
    ::mkdir(at("out").c_str(), 0755);
    put("out/SND.RAW", "older");
    put("out/E1M1.MAP", pattern(300));
    // Without --overwrite each existing file is kept and reported, and the exit code is 2. The
    // messages come in archive order, E1M1.MAP before SND.RAW, not in the order of the patterns.
    Result r = run({"extract", "@a.rff", "-C", "@out", "*.raw", "*.map"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "morvex-grp: " + at("a.rff") + ": E1M1.MAP: " + at("out") +
                         "/E1M1.MAP exists; kept (--overwrite replaces it)\n"
                         "morvex-grp: " +
                         at("a.rff") + ": SND.RAW: " + at("out") + "/SND.RAW exists; kept (--overwrite replaces it)\n");
    EXPECT_EQ(readFile(at("out/SND.RAW")), "older");
    // --if-changed leaves the file that holds the entry's bytes untouched.
    struct stat before {};
    ::stat(at("out/E1M1.MAP").c_str(), &before);
    r = run({"extract", "@a.rff", "-C", "@out", "*.raw", "*.map", "--if-changed"});
    EXPECT_EQ(r.code, 0) << r.err;
    struct stat after {};
    ::stat(at("out/E1M1.MAP").c_str(), &after);
    // The inode is compared because a replaced file, even one with the same bytes, would get a new
    // one. SND.RAW, whose bytes differ, is rewritten.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(readFile(at("out/SND.RAW")), "pcm");
}

TEST_F(Archives, HostileNamesAreRefusedAndNothingIsWrittenOutsideTheFolder)
{
    // Names an RFF's bytes can hold that are no plain file name.
    put("evil.rff", rffImage(0x0200, {{"..", "", "up"}, {"A/B", "TXT", "slash"}, {"OK", "TXT", "fine"}}));
    ::mkdir(at("out").c_str(), 0755);
    // Each rffImage entry is given as name, extension and bytes, and is shown joined by a dot
    // unless the extension is empty, as ".." and "A/B.TXT". Both are refused with exit 2, while
    // OK.TXT is still written.
    Result r = run({"extract", "@evil.rff", "-C", "@out"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "morvex-grp: " + at("evil.rff") + ": ..: refused: not a plain file name\n" +
                         "morvex-grp: " + at("evil.rff") + ": A/B.TXT: refused: not a plain file name\n");
    expectFolderHolds("out", {{"OK.TXT", "fine"}});
    // Only evil.rff and out lie in the test folder, so nothing was written beside out.
    EXPECT_EQ(folderNames(dir.path()), (std::vector<std::string>{"evil.rff", "out"}));
    // check says so too.
    r = run({"check", "@evil.rff"});
    // check reports the same names as problems, numbering entries from 1, and exits 1.
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, at("evil.rff") + ": entry 1 \"..\": unsafe name: not a plain file name\n" + at("evil.rff") +
                         ": entry 2 \"A/B.TXT\": unsafe name: not a plain file name\n" + at("evil.rff") +
                         ": 3 entries, 2 problems\n");

    // A ZIP's folder that is a link leads nowhere outside.
    ASSERT_TRUE(make("a.zip", Format::Zip, {{"sub/x.txt", "inside"}, {"sub/deeper/y.txt", "too"}}));
    ::mkdir(at("elsewhere").c_str(), 0755);
    ::mkdir(at("out2").c_str(), 0755);
    // out2/sub is a link to elsewhere, so entries under sub/ would land outside out2 if it were
    // followed. Extraction exits 2 and elsewhere stays empty.
    ASSERT_EQ(::symlink(at("elsewhere").c_str(), at("out2/sub").c_str()), 0);
    r = run({"extract", "@a.zip", "-C", "@out2"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(folderNames(at("elsewhere")), std::vector<std::string>{});
}

TEST_F(Archives, ZipFoldersAreMadeInsideTheTarget)
{
    // Entries with "/" in their names get their folders made under the target, nested ones too,
    // while "top" lands directly in it.
    ASSERT_TRUE(
        make("a.zip", Format::Zip, {{"textures/wall.png", "png"}, {"textures/sky/a.png", "sky"}, {"top", "t"}}));
    ::mkdir(at("out").c_str(), 0755);
    const Result r = run({"extract", "@a.zip", "-C", "@out"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(readFile(at("out/textures/wall.png")), "png");
    EXPECT_EQ(readFile(at("out/textures/sky/a.png")), "sky");
    EXPECT_EQ(readFile(at("out/top")), "t");
}

TEST_F(Archives, DamageIsSaidNamingTheArchiveAndNothingIsWritten)
{
    ASSERT_TRUE(make("a.rff", Format::Rff, kMembers));
    const std::string whole = readFile(at("a.rff"));
    // The first 5100 bytes keep the 32 bytes before the data and most of A.DAT, but not the
    // directory.
    put("cut.rff", whole.substr(0, 5100));  // the directory and some data gone
    ::mkdir(at("out").c_str(), 0755);
    const std::string said =
        "morvex-grp: " + at("cut.rff") + ": the archive has its directory past the end of the file\n";
    // Each command fails while opening the cut archive, whether it comes first or is the archive
    // argument of add, diff or export. Each exits 2 and writes nothing to standard output.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"list", "@cut.rff"},
                                               {"extract", "@cut.rff", "-C", "@out"},
                                               {"check", "@cut.rff"},
                                               {"add", "@cut.rff", "@a.rff"},
                                               {"diff", "@cut.rff", "@a.rff"},
                                               {"export", "@cut.rff", "A.DAT", "@x.png"}}) {
        SCOPED_TRACE(args[0]);
        const Result r = run(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        // Only the message without its newline must start the error text, since a command may say
        // more after it.
        EXPECT_TRUE(r.err.starts_with(said.substr(0, said.size() - 1))) << r.err;
    }
    // Nothing is extracted, and the cut file keeps its bytes after add.
    EXPECT_EQ(folderNames(at("out")), std::vector<std::string>{});
    EXPECT_EQ(readFile(at("cut.rff")), whole.substr(0, 5100));
    // check --json gives the failure as an error object in place of the entry and problem counts.
    const Result json = run({"check", "--json", "@cut.rff"});
    EXPECT_EQ(json.out, "[\n  {\"group\": \"" + at("cut.rff") +
                            "\", \"error\": \"the archive has its directory past the end of the file\"}\n]\n");
}

TEST_F(Archives, CheckReadsEveryEntry)
{
    ASSERT_TRUE(make("a.rff", Format::Rff, kMembers));
    put("g.grp", threeEntries());
    // check takes archives and groups in the same run and reports each with its entry count.
    const Result r = run({"check", "@a.rff", "@g.grp"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, at("a.rff") + ": 4 entries, no problems\n" + at("g.grp") + ": 3 entries, no problems\n");
    const Result json = run({"check", "--json", "@a.rff"});
    EXPECT_EQ(json.out,
              "[\n  {\"group\": \"" + at("a.rff") + "\", \"entries\": 4, \"problems\": 0, \"findings\": []}\n]\n");
}

// What an RFF's entries are after an edit: names, bytes, ids, flags, times.
std::vector<Member> membersOf(const std::string& path)
{
    const archive::Archive ar = archive::Archive::open(path);
    std::vector<Member> out;
    for (const archive::Entry& e : ar.entries()) {
        Member m{e.name, "", e.rffId, e.rffFlags, e.time};
        // The entry's bytes arrive through the callback in pieces and are appended in order.
        ar.read(e, [&m](const char* d, std::size_t n) { m.bytes.append(d, n); });
        out.push_back(std::move(m));
    }
    return out;
}

void expectMembers(const std::vector<Member>& got, const std::vector<Member>& want)
{
    // Entries are compared in order. A wanted time left empty is not checked, as for an entry
    // whose time comes from an added file.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
        SCOPED_TRACE(want[k].name);
        EXPECT_EQ(got[k].name, want[k].name);
        EXPECT_EQ(got[k].bytes, want[k].bytes);
        EXPECT_EQ(got[k].id, want[k].id);
        EXPECT_EQ(got[k].flags, want[k].flags);
        if (want[k].time) {
            EXPECT_EQ(got[k].time, want[k].time);
        }
    }
}

TEST_F(Archives, EditsKeepAnRffsIdsFlagsAndTimes)
{
    // For both RFF versions, add replaces SND.RAW and appends NEW.TXT, rename and remove keep the
    // other entries' ids, flags and times, and the version stays as made.
    for (const rff::Version v : {rff::Version::V3_1, rff::Version::V2_0}) {
        SCOPED_TRACE(v == rff::Version::V2_0 ? "2.0" : "3.1");
        ASSERT_TRUE(make("a.rff", Format::Rff, kMembers, v));
        put("snd.raw", "new sound");
        put("NEW.TXT", "added");
        std::vector<Member> want = kMembers;

        Result r = run({"add", "@a.rff", "@snd.raw", "@NEW.TXT", "-v"});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, "SND.RAW\nNEW.TXT\n");
        // The replaced SND.RAW keeps its id 1234 and its place; only its bytes and its time
        // change.
        want[3].bytes = "new sound";
        want[3].time.reset();  // the file's own
        // The new entry is expected with the Member defaults, id 0 and flags 0.
        want.push_back({"NEW.TXT", "added"});
        expectMembers(membersOf(at("a.rff")), want);

        r = run({"rename", "@a.rff", "e1m1.map", "E1M2.MAP"});
        EXPECT_EQ(r.code, 0) << r.err;
        want[2].name = "E1M2.MAP";
        r = run({"remove", "@a.rff", "A.*", "-v"});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, "A.DAT\n");
        // The first wanted entry is A.DAT, the one that A.* removes.
        want.erase(want.begin());
        expectMembers(membersOf(at("a.rff")), want);
        EXPECT_EQ(archive::Archive::open(at("a.rff")).rffVersion(), v);
        // The edits leave no other file in the test folder.
        EXPECT_EQ(folderNames(dir.path()), (std::vector<std::string>{"NEW.TXT", "a.rff", "snd.raw"}));
        ::unlink(at("snd.raw").c_str());
        ::unlink(at("NEW.TXT").c_str());
    }
}

TEST_F(Archives, EditsRefuseWhatTheFormatCannotHoldAndWriteNothing)
{
    ASSERT_TRUE(make("a.rff", Format::Rff, kMembers));
    const std::string before = readFile(at("a.rff"));
    put("LONGNAME9.TXT", "x");
    // Each refused edit exits 2 and leaves the archive byte for byte as it was. LONGNAME9 has 9
    // characters, one over the 8 an RFF name allows. The rename onto SND.RAW finds entry 4 already
    // named so.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"add", "@a.rff", "@LONGNAME9.TXT"},
         "morvex-grp: " + at("a.rff") + ": nothing written; 1 file cannot be added:\n  " + at("LONGNAME9.TXT") +
             ": an RFF entry's name has at most 8 characters and its extension at most 3\n"},
        {{"rename", "@a.rff", "A.DAT", "SND.RAW"},
         "morvex-grp: " + at("a.rff") + ": 'SND.RAW': entry 4 \"SND.RAW\" has that name already\n"},
        {{"rename", "@a.rff", "NONE", "B.DAT"}, "morvex-grp: " + at("a.rff") + ": 'NONE': no entry of that name\n"},
        {{"remove", "@a.rff", "*.zzz"},
         "morvex-grp: " + at("a.rff") + ": '*.zzz': no entry matches\nmorvex-grp: " + at("a.rff") +
             ": nothing written\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const Result r = run(c.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(readFile(at("a.rff")), before);
    }
}

TEST_F(Archives, CreatePicksTheFormatByNameOrOption)
{
    put("A.DAT", pattern(5000));
    put("SND.RAW", "pcm");
    struct Case {
        std::vector<std::string> args;
        std::string out;  // the file made
        Format format;
    } cases[] = {
        {{"create", "@x.rff", "@A.DAT", "@SND.RAW"}, "x.rff", Format::Rff},
        {{"create", "@x.bin", "--format", "rff", "@A.DAT", "@SND.RAW"}, "x.bin", Format::Rff},
        {{"create", "@x.dat", "@A.DAT", "@SND.RAW"}, "x.dat", Format::Grp},
    };
    // create picks RFF from the .rff name or from --format. It makes a group for another suffix
    // such as .dat, and entries keep the order given.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        const Result r = run(c.args);
        EXPECT_EQ(r.code, 0) << r.err;
        const archive::Archive ar = archive::Archive::open(at(c.out));
        EXPECT_EQ(ar.format(), c.format);
        ASSERT_EQ(ar.entries().size(), 2u);
        EXPECT_EQ(ar.entries()[0].name, "A.DAT");
        EXPECT_EQ(ar.entries()[1].name, "SND.RAW");
    }
    // An RFF cannot go to "-". This is a usage error with exit 2 and a hint to run create --help.
    const Result r = run({"create", "-", "--format", "rff", "@A.DAT"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err,
              "morvex-grp: create: an RFF is written to a file, not to standard output\n"
              "Try 'morvex-grp create --help'.\n");
}

TEST_F(Archives, DiffComparesAcrossFormats)
{
    ASSERT_TRUE(make("a.rff", Format::Rff, kMembers));
    put("g.grp", groupImage({{"A.DAT", pattern(5000)},
                             {"e1m1.map", pattern(300)},
                             {"EMPTY", ""},
                             {"SND.RAW", "PCM"},
                             {"MORE.TXT", "x"}}));
    // diff exits 1 when it finds differences. EMPTY moves from entry 2 to 3, E1M1.MAP differs only
    // in case, SND.RAW has the same size but other bytes, and MORE.TXT is only in the group.
    Result r = run({"diff", "@a.rff", "@g.grp"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.out,
              "order differs: EMPTY (entry 2 -> 3)\n"
              "name differs: E1M1.MAP -> e1m1.map\n"
              "bytes differ: SND.RAW\n"
              "only in " +
                  at("g.grp") + ": MORE.TXT\n");
    // With case and order ignored, only the bytes change and the extra entry remain. Entries are
    // numbered from 1, and null stands for a side that lacks the entry.
    r = run({"diff", "@a.rff", "@g.grp", "--ignore-case", "--ignore-order", "--json"});
    EXPECT_EQ(r.out,
              "[\n"
              "  {\"name\": \"SND.RAW\", \"change\": \"bytes\", \"size1\": 3, \"size2\": 3, \"entry1\": 4, "
              "\"entry2\": 4},\n"
              "  {\"name\": \"MORE.TXT\", \"change\": \"only-in-2\", \"size1\": null, \"size2\": 1, "
              "\"entry1\": null, \"entry2\": 5}\n"
              "]\n");
    ASSERT_TRUE(make("b.rff", Format::Rff, kMembers, rff::Version::V2_0));
    // The same entries written as RFF 3.1 and as 2.0 compare equal: exit 0 and no output.
    r = run({"diff", "@a.rff", "@b.rff"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(Archives, ExportGivesTheSamePictureAsFromAGroup)
{
    std::string palette(768, '\0');
    for (std::size_t i = 0; i < palette.size(); ++i)
        palette[i] = static_cast<char>(i % 64);
    put("g.grp", groupImage({{"PALETTE.DAT", palette}}));
    ASSERT_TRUE(make("a.rff", Format::Rff, {{"PALETTE.DAT", palette, 3, 0x10}}));
    // The palette exported from an RFF entry with an id and flags set gives the same PNG bytes as
    // from a group. A name the archive lacks exits 2.
    Result r = run({"export", "@g.grp", "palette.dat", "@g.png"});
    ASSERT_EQ(r.code, 0) << r.err;
    r = run({"export", "@a.rff", "palette.dat", "@a.png"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(readFile(at("a.png")), readFile(at("g.png")));
    r = run({"export", "@a.rff", "none.dat", "@n.png"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "morvex-grp: " + at("a.rff") + ": 'none.dat': no such entry\n");
}

}  // namespace

namespace {

// These cases mostly use ZIPs built by hand with zipImage, where damage or layout matters.
class ZipArchives : public Archives {};

TEST_F(ZipArchives, AnEntryThatDoesNotReadBackIsSaidAndTheOthersExtracted)
{
    // A CRC that does not match, of bytes inflated by libarchive and of bytes
    // stored as they are, which are copied where they lie.
    for (const bool deflate : {true, false}) {
        SCOPED_TRACE(deflate ? "deflated" : "stored");
        put("bad.zip", zipImage({{"good.txt", "fine"},
                                 {"maps/bad.map", pattern(2000), deflate, false, std::nullopt, 0, std::nullopt, 1},
                                 {"last.txt", "end"}}));
        // check reads the damaged entry and reports it as the only problem, with exit 1; the other
        // two entries count as fine.
        Result r = run({"check", "@bad.zip"});
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.out.starts_with(at("bad.zip") + ": entry 2 \"maps/bad.map\": cannot be read: ")) << r.out;
        EXPECT_TRUE(r.out.ends_with(at("bad.zip") + ": 3 entries, 1 problem\n")) << r.out;
        ::mkdir(at("out").c_str(), 0755);
        // extract writes the two good entries, reports the damaged one and exits 2.
        r = run({"extract", "@bad.zip", "-C", "@out", "-v"});
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "good.txt\nlast.txt\n");
        EXPECT_TRUE(
            r.err.starts_with("morvex-grp: " + at("bad.zip") + ": maps/bad.map: entry 2 (maps/bad.map) is damaged: "))
            << r.err;
        EXPECT_EQ(readFile(at("out/good.txt")), "fine");
        EXPECT_EQ(readFile(at("out/last.txt")), "end");
        // maps may be made, but it holds nothing, so no part of bad.map is left behind.
        EXPECT_EQ(folderNames(at("out/maps")), std::vector<std::string>{});
        ::unlink(at("out/good.txt").c_str());
        ::unlink(at("out/last.txt").c_str());
    }
}

TEST_F(ZipArchives, StoredAndDeflatedEntriesExtractInTheirOrder)
{
    const Files files = {{"textures/wall.png", pattern(70000)}, {"readme.txt", "hello"},
                         {"maps/e1l1.map", pattern(3000)},      {"empty", ""},
                         {"maps/big.map", pattern(200000)},     {"sound.wav", "pcm"}};
    // A folder entry textures/ comes first. Then the files alternate, deflated when k is even and
    // stored when it is odd.
    std::vector<ZipMember> members = {{"textures/"}};
    std::string names, bytes;
    for (std::size_t k = 0; k < files.size(); ++k) {
        members.push_back({files[k].first, files[k].second, k % 2 == 0});
        names += files[k].first + "\n";
        bytes += files[k].second;
    }
    put("mixed.zip", zipImage(members));
    ::mkdir(at("out").c_str(), 0755);
    // One worker and four must both print the names in archive order and write the same bytes.
    // --overwrite lets the second run replace the first run's files.
    for (const char* workers : {"1", "4"}) {
        SCOPED_TRACE(workers);
        const Result r = run({"extract", "@mixed.zip", "-C", "@out", "-v", "--overwrite", "-j", workers});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, names);
        EXPECT_EQ(folderNames(at("out")),
                  (std::vector<std::string>{"empty", "maps", "readme.txt", "sound.wav", "textures"}));
        for (const auto& [name, data] : files)
            EXPECT_EQ(readFile(at("out/" + name)), data) << name;
    }
    // -O with no names writes every entry's bytes in archive order; the folder entry adds none.
    const Result r = run({"extract", "@mixed.zip", "-O"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, bytes);
}

TEST_F(ZipArchives, AnRffOrZipOnStandardInputOrAPipeReadsAsTheFile)
{
    ASSERT_TRUE(make("a.rff", Format::Rff, kMembers));
    put("mixed.zip", zipImage({{"maps/"}, {"maps/a.map", pattern(5000), true}, {"b.txt", "stored"}}));
    put("bad.zip", zipImage({{"a.txt", "abc", false, false, std::nullopt, 0, std::nullopt, 1}}));
    put("g.grp", threeEntries());
    for (const char* name : {"a.rff", "mixed.zip", "bad.zip", "g.grp"}) {
        SCOPED_TRACE(name);
        const std::string bytes = readFile(at(name));
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"list", "-l"}, {"list", "--json"}, {"extract", "-O"}, {"check"}}) {
            SCOPED_TRACE(args[0]);
            // Each archive is read once by its path and once piped on standard input, and both
            // runs must give the same exit code and output.
            std::vector<std::string> fromFile = args, fromStdin = args;
            fromFile.push_back("@" + std::string(name));
            fromStdin.push_back("-");
            const Result file = run(fromFile);
            const Result piped = run(fromStdin, bytes);
            EXPECT_EQ(piped.code, file.code);
            // check names what it read: a group's stream as standard input, an archive's as given.
            std::string out = file.out;
            // The path in the file run's output is replaced to predict the piped output: "standard
            // input" for a group and "-" for an archive.
            const std::string path = at(name), shown = std::string(name) == "g.grp" ? "standard input" : "-";
            for (std::size_t k = 0; (k = out.find(path, k)) != std::string::npos;)
                out.replace(k, path.size(), shown);
            EXPECT_EQ(piped.out, out);
        }
        // Extracted into files from a pipe as from the file.
        ::mkdir(at("fromfile").c_str(), 0755);
        ::mkdir(at("frompipe").c_str(), 0755);
        const Result file = run({"extract", "@" + std::string(name), "-C", "@fromfile", "-v"});
        // A named pipe given by its path is read like the file. A thread writes to it, because
        // opening a FIFO for writing blocks until a reader opens it.
        ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
        std::thread writer([&] {
            const int fd = ::open(at("pipe").c_str(), O_WRONLY);
            if (::write(fd, bytes.data(), bytes.size()) < 0)
                ADD_FAILURE() << "the pipe took no bytes";
            ::close(fd);
        });
        const Result piped = run({"extract", "@pipe", "-C", "@frompipe", "-v"});
        writer.join();
        ::unlink(at("pipe").c_str());
        EXPECT_EQ(piped.code, file.code);
        EXPECT_EQ(piped.out, file.out);
        EXPECT_EQ(folderNames(at("frompipe")), folderNames(at("fromfile")));
        // maps is a folder, so it is skipped here; the entry inside it is checked below for
        // mixed.zip.
        for (const std::string& f : folderNames(at("fromfile")))
            if (f != "maps") {
                EXPECT_EQ(readFile(at("frompipe/" + f)), readFile(at("fromfile/" + f))) << f;
            }
        if (std::string(name) == "mixed.zip") {
            EXPECT_EQ(readFile(at("frompipe/maps/a.map")), pattern(5000));
        }
        std::filesystem::remove_all(at("fromfile"));
        std::filesystem::remove_all(at("frompipe"));
    }
}

TEST_F(ZipArchives, UnsafePathsAreRefusedBeforeAnythingIsWritten)
{
    for (const char* name : {"../evil.txt", "/etc/evil.txt", "a/../../evil.txt"}) {
        SCOPED_TRACE(name);
        put("evil.zip", zipImage({{"ok.txt", "fine"}, {name, "evil"}}));
        ::mkdir(at("out").c_str(), 0755);
        // A parent step, an absolute path and a path that climbs out each make extract exit 2
        // before even ok.txt is written. Nothing appears beside out.
        const Result r = run({"extract", "@evil.zip", "-C", "@out"});
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.err.starts_with("morvex-grp: " + at("evil.zip") + ": ")) << r.err;
        EXPECT_EQ(folderNames(at("out")), std::vector<std::string>{});
        EXPECT_EQ(folderNames(dir.path()), (std::vector<std::string>{"evil.zip", "out"}));
    }
}

TEST_F(ZipArchives, EditsKeepAZipAZip)
{
    ASSERT_TRUE(make("a.zip", Format::Zip, {{"textures/wall.png", "png", 0, 0, 1700000000}, {"README", "r"}}));
    put("new.txt", "added");
    EXPECT_EQ(run({"add", "@a.zip", "@new.txt", "--as", "docs/new.txt"}).code, 0);
    EXPECT_EQ(run({"rename", "@a.zip", "README", "readme.txt"}).code, 0);
    EXPECT_EQ(run({"remove", "@a.zip", "textures/*"}).code, 0);
    put("textures.txt", "kept");
    EXPECT_EQ(run({"add", "@a.zip", "@textures.txt"}).code, 0);
    const archive::Archive ar = archive::Archive::open(at("a.zip"));
    EXPECT_EQ(ar.format(), Format::Zip);
    const std::vector<Member> got = membersOf(at("a.zip"));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].name, "readme.txt");
    EXPECT_EQ(got[1].name, "docs/new.txt");
    EXPECT_EQ(got[1].bytes, "added");
    EXPECT_EQ(got[2].name, "textures.txt");
}

}  // namespace

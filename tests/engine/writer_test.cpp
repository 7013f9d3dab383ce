/*
 * Tests for WriteGroup, which packs files into a group made of a 16-byte header (a 12-byte
 * signature and a 4-byte count), one 16-byte directory row per file (a 12-byte zero-padded name
 * and a 4-byte little-endian length), and then the file bytes in row order. The Build fixture puts
 * files in a temporary folder and runs a build through outcomeOf. outcomeOf folds a finished
 * build, a long-name stop or a thrown RtError into one Made record. Build then reads the group
 * back with the browser's reader. The cases check exact bytes, edge lengths, name encoding and
 * case, that stops and failures leave an older group and the folder as they were, and that worker
 * threads write the same bytes in the same order as one thread.
 */
#include "runtime/group_table.h"
#include "engine/writer.h"
#include "platform/errors.h"
#include "runtime/files.h"
#include "runtime/group_build.h"
#include "testkit/fixtures.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace morvex;
using namespace morvex::grp;
using namespace morvex::testkit;
using Names = std::vector<std::string>;

namespace {
// How a build ended: written, refused for a long name, or failed (thrown).
enum class Kind { Done, LongName, Failed };
// Result of one build. longName is filled only by a long-name stop, and error and description only
// by a thrown RtError, so unused fields compare as 0 or empty.
struct Made {
    Kind kind = Kind::Done;
    std::string longName;
    int error = 0;
    std::string description;
};

// A returned WriteOutcome whose done() is false counts as a long-name stop. Only RtError is
// caught, so any other exception still escapes to the calling test.
template <class Run>
Made outcomeOf(Run&& run)
{
    Made m;
    try {
        const WriteOutcome out = run();
        m.kind = out.done() ? Kind::Done : Kind::LongName;
        m.longName = out.longName.value_or("");
    } catch (const RtError& e) {
        m.kind = Kind::Failed;
        m.error = e.number();
        m.description = e.description();
    }
    return m;
}

// Per-test fixture: a fresh temporary folder, the handle set the writer uses, and counters that
// make's callbacks fill, so each case sees only its own builds.
struct Build {
    TempDir dir;
    FileHandles files;
    Names progress;
    int yields = 0;

    void put(const std::string& name, const std::string& bytes) { writeFile(dir.file(name), bytes); }
    Made make(const Names& names, const std::string& group = "NEW.GRP")
    {
        WriteCallbacks cb;
        // Counting yields lets a test pin how often the writer hands back control; the layout test
        // expects six for three files.
        cb.yield = [this] { ++yields; };
        cb.progress = [this](int, const std::string& n) { progress.push_back(n); };
        Made out = outcomeOf([&] { return WriteGroup(files, dir.path(), names, group, cb); });
        // Checked after every build, whether it succeeded, stopped or threw: the writer must have
        // closed both the output and the packed handles.
        EXPECT_FALSE(files.isOpen(handle::Output) || files.isOpen(handle::Packed));
        return out;
    }
    // The table the browser's reader makes of the group.
    EntryTable readBack(const std::string& group = "NEW.GRP")
    {
        // A separate handle set, so reading back does not touch the writer's handles in files.
        FileHandles r;
        r.openRead(handle::Group, dir.file(group));
        std::int32_t n = readHeader(r, handle::Group).number;
        EntryTable t;
        // The header's count drives the walk; the resulting positions hold one more value than
        // there are names, as EdgeGroupsReadBack shows.
        walkDirectory(r, handle::Group, n, n - 1, t, 32767);
        return t;
    }
};

// Builds a 12-byte directory name field: the name's bytes followed by zero padding, so "A" becomes
// A and eleven zero bytes.
std::string field(const std::string& name)
{
    std::string f(12, '\0');
    std::memcpy(f.data(), name.data(), name.size());
    return f;
}
// Encodes v as four little-endian bytes, lowest first; for example, le(10) gives 0x0A, 0, 0, 0.
// Casting to unsigned first keeps the shifts defined for negative values.
std::string le(std::int32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
    return s;
}
}  // namespace

TEST(Writer, WritesTheLayoutByteForByte)
{
    Build b;
    b.put("a.art", "0123456789");
    b.put("B.MAP", "xyz");
    b.put("c.voc", "vvvvv");
    Made out = b.make({"a.art", "B.MAP", "c.voc"});
    ASSERT_EQ(out.kind, Kind::Done) << out.description;
    // Worked layout: the signature plus le(3) is the 16-byte header, three rows of 12 + 4 bytes
    // add 48, and the data adds 10 + 3 + 5 = 18, for 82 bytes. Names keep the case they were
    // given.
    std::string expect = "KenSilverman" + le(3) + field("a.art") + le(10) + field("B.MAP") + le(3) + field("c.voc") +
                         le(5) + "0123456789xyzvvvvv";
    EXPECT_EQ(readFile(b.dir.file("NEW.GRP")), expect);
    EXPECT_EQ(expect.size(), 82u);
    // Progress reports each name once, in row order.
    EXPECT_EQ(b.progress, (Names{"a.art", "B.MAP", "c.voc"}));
    EXPECT_EQ(b.yields, 6) << "two yields per file packed";
}

TEST(Writer, EdgeGroupsReadBack)
{
    // positions are 1-based byte offsets, one per entry plus one past the last. With no names,
    // data would start at 17, right after the header. With two rows the directory ends at 48, so
    // EMPTY.DAT starts at 49, ONE.DAT also starts at 49 because the first file is empty, and the
    // end is 50.
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::int64_t> positions;
    } cases[] = {
        {"no names: the 16-byte header", {}, {17}},
        {"a file of length 0", {{"EMPTY.DAT", ""}, {"ONE.DAT", "1"}}, {49, 49, 50}},
        {"twelve-character name", {{"ABCDEFGH.ART", "12"}}, {33, 35}},
        {"high letters stored as one byte each", {{"\xC3\xA9t\xC3\xA9.voc", "e"}}, {33, 34}},
    };
    // Each case gets a fresh Build, so no files or groups carry over between cases.
    for (const auto& c : cases) {
        Build b;
        Names names;
        for (const auto& [name, data] : c.files) {
            b.put(name, data);
            names.push_back(name);
        }
        ASSERT_EQ(b.make(names).kind, Kind::Done) << c.label;
        EntryTable t = b.readBack();
        EXPECT_EQ(t.positions, c.positions) << c.label;
        // Each size read back from the directory must equal the file's byte count, including zero.
        for (std::size_t k = 0; k < c.files.size(); ++k)
            EXPECT_EQ(t.sizes[k], static_cast<std::int64_t>(c.files[k].second.size())) << c.label;
    }
    // A separate build checks the stored name bytes: the multi-byte name on disk is written into
    // the row as one byte per character, and that is what the reader returns.
    Build high;
    high.put("\xC3\xA9t\xC3\xA9.voc", "e");
    high.make({"\xC3\xA9t\xC3\xA9.voc"});
    EXPECT_EQ(high.readBack().names[0], "\xE9t\xE9.voc") << "Windows-1252 bytes in the name field";
}

TEST(Writer, OverwritingALongerGroupLeavesExactlyTheNewLayout)
{
    // The 4096-byte older group must not keep any trailing bytes past the new 34-byte layout: a
    // 16-byte header, one 16-byte row and 2 data bytes.
    Build b;
    b.put("NEW.GRP", std::string(4096, '\xFF'));
    b.put("A", "aa");
    ASSERT_EQ(b.make({"A"}).kind, Kind::Done);
    EXPECT_EQ(readFile(b.dir.file("NEW.GRP")), "KenSilverman" + le(1) + field("A") + le(2) + "aa");
}

TEST(Writer, StopsAndFailuresLeaveNoGroupAndKeepAnOlderOne)
{
    // ABCDEFGHI.ART has 13 characters, one more than the 12-byte field, so the build stops as
    // LongName and returns the name rather than throwing. When a missing file comes before it,
    // FileNotFound is reported instead.
    struct Case {
        const char* label;
        Names names;
        std::string group;
        Kind kind;
        int error;
        std::string longName;
    } cases[] = {
        {"13 characters at 3 of 5",
         {"A", "B", "ABCDEFGHI.ART", "D", "E"},
         "NEW.GRP",
         Kind::LongName,
         0,
         "ABCDEFGHI.ART"},
        {"missing file at entry 2", {"A", "MISSING", "B"}, "NEW.GRP", Kind::Failed, err::FileNotFound, ""},
        {"missing before a long name", {"MISSING", "ABCDEFGHI.ART"}, "NEW.GRP", Kind::Failed, err::FileNotFound, ""},
        {"empty group name names the folder", {"A"}, "", Kind::Failed, err::PathFileAccess, ""},
        {"group name of a folder", {"A"}, "SUB", Kind::Failed, err::PathFileAccess, ""},
        {"folder of the group missing", {"A"}, "NOPE/NEW.GRP", Kind::Failed, err::PathNotFound, ""},
    };
    for (const auto& c : cases) {
        Build b;
        // Every name a case uses exists and holds its own name as bytes, except MISSING and the
        // group paths of the folder cases.
        for (const char* n : {"A", "B", "D", "E", "ABCDEFGHI.ART"})
            b.put(n, n);
        ::mkdir(b.dir.file("SUB").c_str(), 0755);
        b.put("NEW.GRP", "an older group");
        // The listing taken before the build must equal the one after, which shows that no partial
        // output file stays behind.
        Names before = folderNames(b.dir.path());
        Made out = b.make(c.names, c.group);
        EXPECT_EQ(out.kind, c.kind) << c.label;
        EXPECT_EQ(out.error, c.error) << c.label << ": " << out.description;
        EXPECT_EQ(out.longName, c.longName) << c.label;
        // Whatever the outcome, the older group keeps its exact bytes.
        EXPECT_EQ(readFile(b.dir.file("NEW.GRP")), "an older group") << c.label;
        EXPECT_EQ(folderNames(b.dir.path()), before) << c.label << ": no part file left";
    }
}

TEST(Writer, NamesTheFileSystemCannotStore)
{
    Build b;
    b.put("\xE2\x82\xAC.dat", "euro has a byte");
    b.put("\xE2\x9C\x93.dat", "check mark has none");
    // The first name's character has a one-byte form in the group's name encoding, so that build
    // finishes. The second name's character has none, so the build fails with BadFileName, and the
    // description names the problem as a character.
    EXPECT_EQ(b.make({"\xE2\x82\xAC.dat"}).kind, Kind::Done);
    Made out = b.make({"\xE2\x9C\x93.dat"});
    EXPECT_EQ(out.kind, Kind::Failed);
    EXPECT_EQ(out.error, err::BadFileName);
    EXPECT_NE(out.description.find("character"), std::string::npos);
}

TEST(Writer, UpperCaseRowsFindTheirFiles)
{
    Build b;
    b.put("tiles000.art", "tiles");
    // The row is upper case while the file on disk is lower case. The writer still finds the file,
    // stores the row's spelling and records the file's 5-byte length.
    ASSERT_EQ(b.make({"TILES000.ART"}).kind, Kind::Done);
    EXPECT_EQ(b.readBack().names, (Names{"TILES000.ART"})) << "the row's case is the entry's";
    EXPECT_EQ(b.readBack().sizes, (std::vector<std::int64_t>{5}));
}

TEST(Writer, AFileThatChangesBetweenThePassesFails)
{
    // Run twice, once with the file grown and once with it emptied; either way its size no longer
    // matches what the first pass took.
    for (const std::string& after : {std::string("grown bytes"), std::string("")}) {
        Build b;
        b.put("A", "four");
        WriteCallbacks cb;
        bool changed = false;
        // The first yield rewrites A between the writer's passes, and later yields leave it alone,
        // so the change happens exactly once.
        cb.yield = [&] {
            if (!changed)
                b.put("A", after);
            changed = true;
        };
        // An older group that the failed build must leave intact.
        b.put("NEW.GRP", "older");
        Made out = outcomeOf([&] { return WriteGroup(b.files, b.dir.path(), {"A"}, "NEW.GRP", cb); });
        EXPECT_EQ(out.kind, Kind::Failed);
        EXPECT_EQ(readFile(b.dir.file("NEW.GRP")), "older");
    }
}

// Files read ahead by workers are written in order, each given its turn in
// order; one that does not match its directory size stops the build where
// one file at a time would stop, and leaves no group beside the older one.
TEST(Writer, WorkersWriteInOrderAndStopAtTheFirstFailure)
{
    TempDir dir;
    std::vector<Entry> entries;
    std::vector<PackedFile> files;
    // 700 files of three shapes. When i % 97 == 5 the file is large, 70000 + i bytes (i = 5, 102,
    // ...). Other multiples of 7 are empty. The rest hold the name, a space and i % 300 x's, so F3
    // holds "F3 xxx".
    for (int i = 0; i < 700; ++i) {
        // Small files, empty ones, and larger ones copied on their own.
        const std::string name = "F" + std::to_string(i);
        const std::string bytes = i % 97 == 5  ? std::string(70000 + i, char('a' + i % 26))
                                  : i % 7 == 0 ? std::string()
                                               : name + " " + std::string(static_cast<std::size_t>(i % 300), 'x');
        writeFile(dir.file(name), bytes);
        // entries gives groupImage the expected image, and files pairs each path with its stored
        // name.
        entries.push_back({name, bytes});
        files.push_back({dir.file(name), name});
    }
    // Each worker count is run through both overloads: writing to a path and streaming to a
    // callback.
    for (unsigned workers : {1u, 2u, 4u}) {
        WriteCallbacks cb;
        cb.workers = workers;
        Names progress;
        // The index of each progress call must equal the number of calls before it, so names
        // arrive strictly in order even with several workers.
        cb.progress = [&](int k, const std::string& n) {
            EXPECT_EQ(static_cast<std::size_t>(k), progress.size());
            progress.push_back(n);
        };
        ASSERT_EQ(outcomeOf([&] { return WriteGroup(files, dir.file("NEW.GRP"), cb); }).kind, Kind::Done);
        EXPECT_EQ(readFile(dir.file("NEW.GRP")), groupImage(entries)) << workers << " workers";
        EXPECT_EQ(progress.size(), files.size());
        progress.clear();
        std::string streamed;
        // The streaming overload hands out the group in chunks; their concatenation must equal the
        // same image.
        ASSERT_EQ(outcomeOf([&] {
                      return WriteGroup(
                          files, [&](const char* d, std::size_t n) { streamed.append(d, n); }, cb);
                  }).kind,
                  Kind::Done);
        EXPECT_EQ(streamed, groupImage(entries)) << workers << " workers";
        EXPECT_EQ(progress.size(), files.size());
    }

    // A length taken before the build that the open file no longer has.
    const Names before = folderNames(dir.path());
    // The broken index is an empty file (0), a small one (300, holding "F300 "), a large one (393,
    // since 393 % 97 is 5) and the last row (699).
    for (std::size_t bad : {std::size_t{0}, std::size_t{300}, std::size_t{393}, std::size_t{699}}) {
        for (unsigned workers : {1u, 4u}) {
            std::vector<PackedFile> changed = files;
            // The recorded length is one byte past the real size, so the check against the open
            // file fails at exactly that entry.
            changed[bad].length = static_cast<std::int64_t>(entries[bad].data.size()) + 1;
            WriteCallbacks cb;
            cb.workers = workers;
            Names progress;
            cb.progress = [&](int, const std::string& n) { progress.push_back(n); };
            const Made out = outcomeOf([&] { return WriteGroup(changed, dir.file("NEW.GRP"), cb); });
            EXPECT_EQ(out.kind, Kind::Failed);
            EXPECT_EQ(out.error, err::DeviceIO) << out.description;
            EXPECT_NE(out.description.find("\"F" + std::to_string(bad) + "\" changed its size"), std::string::npos);
            // Every entry before the broken one reports progress, and so does the broken one
            // itself, which gives bad + 1 calls.
            EXPECT_EQ(progress.size(), bad + 1) << "every file up to the one that failed, in order";
            // The group written by the good builds must be left as it was.
            EXPECT_EQ(readFile(dir.file("NEW.GRP")), groupImage(entries));
            EXPECT_EQ(folderNames(dir.path()), before) << "no part file";
        }
    }
}

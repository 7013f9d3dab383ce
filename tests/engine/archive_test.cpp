/*
 * Exercises the archive layer end to end on images built by the test kit. Each GRP and RFF image
 * is opened from memory or from a file, its entries are checked field by field and read both one
 * at a time and all at once, and then they are written back through a SaveFile and compared byte
 * for byte. Damaged images and unfit names must give one exact message, and a refused write must
 * leave no file behind. Separate tables cover name checks, name fitting, format detection by
 * content and by extension, and the platform's errors on open.
 */
#include "engine/archive.h"

#include "platform/charset.h"
#include "platform/errors.h"
#include "platform/save.h"
#include "testkit/archive_images.h"
#include "testkit/fixtures.h"

#include <gtest/gtest.h>

#include <set>

using namespace morvex;
using namespace morvex::archive;
using namespace morvex::testkit;

namespace {

// Collects the whole entry through read's sink, which may hand the bytes over in any number of
// pieces.
std::string bytesOf(const Archive& a, const archive::Entry& e)
{
    std::string s;
    a.read(e, [&s](const char* d, std::size_t n) { s.append(d, n); });
    return s;
}

// The entries of `a` as a conversion hands them on: read through the
// archive, or copied inside the kernel where they lie as they are.
std::vector<NewEntry> copiedFrom(const Archive& a)
{
    // Each read lambda keeps references to `a` and to its entry, so the returned list must not
    // outlive `a` or the entries it lists.
    std::vector<NewEntry> out;
    for (const archive::Entry& e : a.entries())
        out.push_back(
            {e.name, e.size, [&a, &e](const Sink& s) { a.read(e, s); }, a.plainRange(e), e.time, e.rffId, e.rffFlags});
    return out;
}

// Writes the list to an atomic SaveFile, commits it with the byte count that write returns, and
// gives back what the file then holds.
std::string written(Format f, const std::vector<NewEntry>& list, WriteOptions o = {})
{
    TempDir dir;
    SaveFile save(dir.file("out"), SaveMode::Atomic, Links::Follow);
    save.commit(static_cast<std::int64_t>(write(f, list, save, o)), false);
    return readFile(dir.file("out"));
}

// Repeats the letters A to Z, so a 300-byte entry runs past a 256-byte ciphered head and no two
// neighbouring bytes are equal.
std::string pattern(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('A' + i % 26);
    return s;
}

// Stores v little-endian at b[at] to b[at + 3]. The caller must leave room, because operator[]
// checks no bounds.
void put32(std::string& b, std::size_t at, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b[at + k] = static_cast<char>(v >> (8 * k));
}

// One entry as the archive should show it. The time stays empty unless a case gives one, and the
// GRP checks expect no time in any case.
struct Expected {
    std::string name;  // UTF-8
    std::string data;
    Storage storage = Storage::Plain;
    std::optional<std::int64_t> time;
    std::uint32_t id = 0;
    std::uint8_t flags = 0;
};

// RFF members with their entries as the archive shows them.
const std::vector<RffMember> kRff = {
    {"E1M1", "MAP", pattern(300), 0x10, 1700000000, 7},  // head enciphered, longer than the head
    {"GUNSHOT1", "RAW", "pcm", 0, 42, 1234},             // a name of all 8 bytes has no zero
    {"\xC9T\xC9", "WAV", "w", 0, 0xFFFFFFFF, 0xFFFFFFFF},
    {"README", "", "", 0, 0, 0},  // no extension, no bytes
};
// The same members as the archive should list them. Name and extension are joined by a dot, and
// README has no extension, so it gets no dot. The Windows-1252 name bytes appear as UTF-8. Only
// the member flagged 0x10 is stored as RffCiphered, and time, id and flags are carried over.
const std::vector<Expected> kRffEntries = {
    {"E1M1.MAP", pattern(300), Storage::RffCiphered, 1700000000, 7, 0x10},
    {"GUNSHOT1.RAW", "pcm", Storage::Plain, 42, 1234, 0},
    {"\u00C9T\u00C9.WAV", "w", Storage::Plain, 0xFFFFFFFF, 0xFFFFFFFF, 0},
    {"README", "", Storage::Plain, 0, 0, 0},
};

}  // namespace

TEST(Archive, EachFormatReadsItsTinyArchivesAndWritesThemBackByteForByte)
{
    struct Case {
        const char* label;
        std::string image;
        Format format;
        std::vector<Expected> entries;
        WriteOptions options;
        std::string rewritten;  // what writing the entries gives
    };
    // These images are also the expected output, so reading and then writing them must give
    // exactly the same bytes.
    const std::string grpThree = groupImage({{"A.DAT", "0123456789"}, {"EMPTY.TXT", ""}, {"tiles000.art", "abcde"}});
    // Reading must turn these Windows-1252 bytes into UTF-8 É and the euro sign, and writing must
    // turn them back. The DEL byte in the second name stays as it is.
    const std::string grpWindows = groupImage({{"\xC9T\xC9.\x80", "x"}, {"NUL\x7F", "y"}});
    // The 3.0 image is written as 3.1 because 3.0 is read but never written. With default options,
    // even an empty RFF comes out as version 3.1.
    const Case cases[] = {
        {"an empty group", groupImage({}), Format::Grp, {}, {}, groupImage({})},
        {"a group of three",
         grpThree,
         Format::Grp,
         {{"A.DAT", "0123456789"}, {"EMPTY.TXT", ""}, {"tiles000.art", "abcde"}},
         {},
         grpThree},
        {"Windows-1252 names",
         grpWindows,
         Format::Grp,
         {{"\u00C9T\u00C9.\u20AC", "x"}, {"NUL\x7F", "y"}},
         {},
         grpWindows},
        {"RFF 2.0", rffImage(0x0200, kRff), Format::Rff, kRffEntries, {rff::Version::V2_0}, rffImage(0x0200, kRff)},
        {"RFF 3.0, written as 3.1",
         rffImage(0x0300, kRff),
         Format::Rff,
         kRffEntries,
         {rff::Version::V3_1},
         rffImage(0x0301, kRff)},
        {"RFF 3.1", rffImage(0x0301, kRff), Format::Rff, kRffEntries, {rff::Version::V3_1}, rffImage(0x0301, kRff)},
        {"an empty RFF", rffImage(0x0301, {}), Format::Rff, {}, {}, rffImage(0x0301, {})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Archive a(memorySource(c.image));
        EXPECT_EQ(a.format(), c.format);
        ASSERT_EQ(a.entries().size(), c.entries.size());
        // readEach asks for one sink per entry index, and each sink appends to its own string, so
        // bytes handed to the wrong index show up in the comparison below.
        std::vector<std::string> each(c.entries.size());
        a.readEach(
            [&each](std::size_t k) { return [&each, k](const char* d, std::size_t n) { each[k].append(d, n); }; });
        for (std::size_t k = 0; k < c.entries.size(); ++k) {
            const archive::Entry& e = a.entries()[k];
            const Expected& x = c.entries[k];
            EXPECT_EQ(e.name, x.name);
            // The raw name bytes, decoded by bytesToUtf8, must give the same text as the decoded
            // name field.
            EXPECT_EQ(bytesToUtf8(e.rawName), x.name);
            EXPECT_EQ(e.size, x.data.size());
            EXPECT_EQ(e.storage, x.storage);
            // A GRP carries no timestamps, so its entries must have none, whatever time the
            // expected row holds.
            EXPECT_EQ(e.time, c.format == Format::Grp ? std::optional<std::int64_t>() : x.time);
            EXPECT_EQ(e.rffId, x.id);
            EXPECT_EQ(e.rffFlags, x.flags);
            EXPECT_EQ(bytesOf(a, e), x.data);
            EXPECT_EQ(each[k], x.data);
            // The stored range must fit inside the image before substr cuts it out.
            ASSERT_LE(e.offset + e.storedSize, c.image.size());
            const std::string stored = c.image.substr(e.offset, e.storedSize);
            // Only the head of a ciphered entry differs from what it holds.
            EXPECT_EQ(stored.substr(std::min<std::size_t>(stored.size(), e.storage == Storage::Plain ? 0 : 256)),
                      x.data.substr(std::min<std::size_t>(x.data.size(), e.storage == Storage::Plain ? 0 : 256)));
        }
        // Whether the bytes come through the archive or by plain range, writing them in the same
        // format must reproduce the expected image exactly.
        EXPECT_EQ(written(c.format, copiedFrom(a), c.options), c.rewritten);
    }
}

TEST(Archive, GroupToRffAndBackIsByteExactThroughFiles)
{
    TempDir dir;
    // A long entry, an empty one and a Windows-1252 name are written to a real file. An archive
    // opened from a file can then offer plain ranges.
    const std::string group = groupImage({{"A.DAT", pattern(5000)}, {"EMPTY", ""}, {"\xC9T\xC9.\x80", "x"}});
    writeFile(dir.file("g.grp"), group);
    const Archive grp = Archive::open(dir.file("g.grp"));
    ASSERT_TRUE(grp.plainRange(grp.entries()[0]));  // copied inside the kernel

    // No time, id or flags in a group: the RFF gets zeros, its directory
    // enciphered as the test itself enciphers it.
    const std::vector<RffMember> members = {{"A", "DAT", pattern(5000)}, {"EMPTY", "", ""}, {"\xC9T\xC9", "\x80", "x"}};
    // Both writable RFF versions are checked. Each must match the test kit's image and then
    // convert back to the starting group.
    for (const auto& [version, word] : {std::pair{rff::Version::V3_1, 0x0301}, std::pair{rff::Version::V2_0, 0x0200}}) {
        SCOPED_TRACE(word);
        const std::string rffBytes = written(Format::Rff, copiedFrom(grp), {version});
        EXPECT_EQ(rffBytes, rffImage(static_cast<std::uint16_t>(word), members));
        writeFile(dir.file("g.rff"), rffBytes);
        const Archive rff = Archive::open(dir.file("g.rff"));
        // The group written from the RFF file must equal, byte for byte, the group the test began
        // with.
        EXPECT_EQ(written(Format::Grp, copiedFrom(rff)), group);
    }
}

TEST(Archive, DamageIsSaidInOneClauseAndNothingIsKept)
{
    // A GRP header is 16 bytes and each record 16 more, so with three entries the data starts at
    // offset 64.
    const std::string grp = groupImage({{"A.DAT", "0123456789"}, {"B.DAT", "abc"}, {"C.DAT", ""}});
    // A 2.0 image keeps its directory plain, so a field can be changed in place.
    // rffDirectoryOffset(b) + 48 + 20 is the size field of row 2.
    const std::string rff20 = rffImage(0x0200, kRff);
    // Damage to the 3.1 image: b[5] = 4 turns the version word 0x0301 into 0x0401, reported as
    // 4.1. b[4] = 0 makes it claim 3.0, so the directory is deciphered with the wrong key.
    // Dropping the last byte leaves room for only three of the four 48-byte rows.
    const std::string rff31 = rffImage(0x0301, kRff);
    struct Case {
        const char* label;
        std::string image;
        std::string message;
        std::string ending = {};  // set: the message starts with `message` and ends with this
    };
    // The image is taken by value, so each case damages its own copy and the shared images stay
    // intact.
    auto changed = [](std::string b, const std::function<void(std::string&)>& f) {
        f(b);
        return b;
    };
    // Worked GRP figures: cutting at 40 bytes keeps the 16-byte header plus 24 bytes, room for one
    // 16-byte record. In the past-the-end case, B.DAT starts at 16 + 32 + 10 = 58, and its
    // declared 4 bytes would end at 62, past the 61-byte file. a.dat clashes with A.DAT because
    // names are compared without regard to case.
    const Case cases[] = {
        {"nothing at all", "", "the file is not a GRP, RFF or ZIP archive"},
        {"no archive", "hello, world!", "the file is not a GRP, RFF or ZIP archive"},
        {"a GRP header cut short", grp.substr(0, 14), "the archive is cut short: a GRP header needs 16 bytes"},
        {"a GRP count the file has no room for", groupImage({{"A.DAT", "0123456789"}}, 0x7FFFFFFF),
         "the archive declares 2147483647 entries; the file holds room for 1"},
        {"a GRP directory cut short", grp.substr(0, 40), "the archive declares 3 entries; the file holds room for 1"},
        {"a negative GRP count", groupImage({}, -1), "the archive's entry count -1 is negative"},
        {"a negative GRP size", groupImage({{"A.DAT", "", -5}}), "entry 1 (A.DAT) has a negative size, -5"},
        {"a GRP entry past the end", groupImage({{"A.DAT", "0123456789"}, {"B.DAT", "abc", 4}}),
         "entry 2 (B.DAT) runs past the end of the file"},
        {"repeated GRP names", groupImage({{"A.DAT", "1"}, {"B.DAT", "2"}, {"a.dat", "3"}}),
         "entry 3 (a.dat) repeats the name of entry 1 without regard to case"},
        {"an RFF header cut short", rff31.substr(0, 20), "the archive is cut short: an RFF header needs 32 bytes"},
        {"an unknown RFF version", changed(rff31, [](std::string& b) { b[5] = 4; }),
         "the archive is RFF version 4.1, which this program does not read"},
        {"an RFF count the file has no room for", changed(rff31, [](std::string& b) { put32(b, 12, 0x7FFFFFFF); }),
         "the archive declares 2147483647 entries; the file holds room for 4"},
        {"an RFF directory past the end", changed(rff31, [](std::string& b) { put32(b, 8, 0xFFFFFFF0); }),
         "the archive has its directory past the end of the file"},
        {"an RFF directory cut short", rff31.substr(0, rff31.size() - 1),
         "the archive declares 4 entries; the file holds room for 3"},
        {"an RFF entry past the end",
         changed(rff20, [](std::string& b) { put32(b, rffDirectoryOffset(b) + 48 + 20, 0x7FFFFFFF); }),
         "the archive has entry 2 (GUNSHOT1.RAW) running past the end of the file"},
        {"an RFF directory that deciphers to garbage", changed(rff31, [](std::string& b) { b[4] = 0; }),
         "the archive has entry 1 (", ") running past the end of the file"},
        {"repeated RFF names", rffImage(0x0301, {{"E1M1", "MAP", "a"}, {"e1m1", "map", "b"}}),
         "entry 2 (e1m1.map) repeats the name of entry 1 without regard to case"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Constructing from a damaged image must throw, so getting past the constructor is a
        // failure.
        try {
            const Archive a(memorySource(c.image));
            ADD_FAILURE() << "read " << a.entries().size() << " entries";
        } catch (const Error& e) {
            const std::string m = e.what();
            if (c.ending.empty()) {
                EXPECT_EQ(m, c.message);
            } else {
                // The garbled name cannot be known ahead, so only the fixed start and end are
                // compared. The whole message must still be valid UTF-8.
                EXPECT_EQ(m.substr(0, c.message.size()), c.message) << m;
                EXPECT_TRUE(m.size() >= c.ending.size() && m.ends_with(c.ending)) << m;
                EXPECT_TRUE(isUtf8(m)) << m;
            }
        }
    }
}

TEST(Archive, NamesEachFormatCanHold)
{
    // The table marks each format's limits. A GRP name has at most 12 characters, no slash, and
    // only characters Windows-1252 can hold. An RFF name is 8.3 with one dot and a non-empty base.
    // A ZIP name is a relative path with no backslash, no trailing slash, and no segment that is
    // empty, '.' or '..', so '..b' and 'c..' pass.
    struct Case {
        Format format;
        const char* name;
        bool ok;
    } cases[] = {
        {Format::Grp, "TILES000.ART", true},
        {Format::Grp, "\u00C9T\u00C9.\u20AC", true},
        {Format::Grp, "LONGFILENAME.TXT", false},
        {Format::Grp, "", false},
        {Format::Grp, "maps/E1L1.MAP", false},
        {Format::Grp, "\u65E5\u672C.TXT", false},
        {Format::Rff, "GUNSHOT1.RAW", true},
        {Format::Rff, "README", true},
        {Format::Rff, "\u00C9T\u00C9.WAV", true},
        {Format::Rff, "GUNSHOT12.RAW", false},
        {Format::Rff, "E1M1.MAPS", false},
        {Format::Rff, "A.B.C", false},
        {Format::Rff, ".MAP", false},
        {Format::Rff, "C.", false},
        {Format::Rff, "a\\b.raw", false},
        {Format::Rff, "\u65E5.RAW", false},
        {Format::Zip, "textures/wall.png", true},
        {Format::Zip, "a/..b/c..", true},
        {Format::Zip, "\u65E5\u672C/\u8A9E.txt", true},
        {Format::Zip, "", false},
        {Format::Zip, "/etc/passwd", false},
        {Format::Zip, "\\windows", false},
        {Format::Zip, "../x", false},
        {Format::Zip, "a/../../b", false},
        {Format::Zip, "a\\..\\b", false},
        {Format::Zip, "a\\b", false},
        {Format::Zip, "a//b", false},
        {Format::Zip, "a/./b", false},
        {Format::Zip, "textures/", false},
    };
    // nameFault returns an empty string for a fitting name and the reason otherwise.
    for (const Case& c : cases)
        EXPECT_EQ(nameFault(c.format, c.name).empty(), c.ok) << formatName(c.format) << " " << c.name;
}

TEST(Archive, AFittingNameIsShortUniqueWithoutRegardToCaseAndHeld)
{
    // Shortened names keep six characters before ~N and three of the extension. From ~10 the base
    // gives up one more character (LONGF~10.TXT). Folders are dropped, and characters a GRP cannot
    // hold become '_'. Extra RFF dots become '_', and an empty base leaves just ~N, as in ~1.hid.
    struct Case {
        Format format;
        const char* name;
        std::set<std::string> taken;
        const char* fitted;
    } cases[] = {
        {Format::Grp, "LONGFILENAME.TXT", {}, "LONGFI~1.TXT"},
        {Format::Grp, "LONGFILENAME.TXT", {"longfi~1.txt"}, "LONGFI~2.TXT"},
        {Format::Grp, "LongFileName.text", {}, "LongFi~1.tex"},
        {Format::Grp,
         "LONGFILENAME.TXT",
         {"longfi~1.txt", "longfi~2.txt", "longfi~3.txt", "longfi~4.txt", "longfi~5.txt", "longfi~6.txt",
          "longfi~7.txt", "longfi~8.txt", "longfi~9.txt"},
         "LONGF~10.TXT"},
        {Format::Grp, "textures/wall.png", {}, "wall~1.png"},
        {Format::Grp, "\u65E5\u672C\u8A9E\u30D5\u30A1\u30A4\u30EB.dat", {}, "______~1.dat"},
        {Format::Grp, "\u00C9t\u00E9 long.wav", {}, "\u00C9t\u00E9 lo~1.wav"},
        {Format::Grp, "", {}, "~1"},
        {Format::Rff, "a.b.c", {}, "a_b~1.c"},
        {Format::Rff, "TOOLONGNAME", {}, "TOOLON~1"},
        {Format::Rff, ".hidden", {}, "~1.hid"},
        {Format::Zip, "../../evil.txt", {}, "evil~1.txt"},
        {Format::Zip, "/", {"~1"}, "~2"},
    };
    for (const Case& c : cases) {
        std::set<std::string> taken;
        for (const std::string& t : c.taken)
            taken.insert(foldCase(t));
        const std::string got =
            fittingName(c.format, c.name, [&taken](const std::string& n) { return taken.count(foldCase(n)) > 0; });
        EXPECT_EQ(got, c.fitted) << c.name;
        // Whatever fittingName returns must pass the format's own name check.
        EXPECT_EQ(nameFault(c.format, got), "") << got;
    }
}

TEST(Archive, WritingRefusesWhatTheFormatCannotHoldAndWritesNothing)
{
    // Each entry's read hands over the whole of data in one piece, so its bytes always come to its
    // declared size.
    const auto entry = [](const char* name, const std::string& data) {
        return NewEntry{name, data.size(), [data](const Sink& s) { s(data.data(), data.size()); }};
    };
    struct Case {
        const char* label;
        Format format;
        std::vector<NewEntry> entries;
        WriteOptions options;
        std::string message;
    } cases[] = {
        {"a GRP name over 12",
         Format::Grp,
         {entry("A", "1"), entry("LONGFILENAME.TXT", "2")},
         {},
         "entry 2 (LONGFILENAME.TXT): the name is over 12 characters"},
        {"an RFF extension over 3",
         Format::Rff,
         {entry("E1M1.MAPS", "1")},
         {},
         "entry 1 (E1M1.MAPS): an RFF entry's name has at most 8 characters and its extension at most 3"},
        {"names alike but for case",
         Format::Rff,
         {entry("A.DAT", "1"), entry("B", ""), entry("a.dat", "3")},
         {},
         "entry 3 (a.dat) repeats the name of entry 1 without regard to case"},
        {"RFF 3.0",
         Format::Rff,
         {entry("A", "1")},
         {rff::Version::V3_0},
         "RFF version 3.0 is read but not written; 2.0 and 3.1 are"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        {
            // The SaveFile is never committed and is destroyed at the end of this block, before
            // the check that no file was left.
            SaveFile save(dir.file("out"), SaveMode::Atomic, Links::Follow);
            try {
                // Names are checked in list order, and the first fault is reported with its
                // 1-based index, as with entry 2 in the first case.
                write(c.format, c.entries, save, c.options);
                ADD_FAILURE() << "written";
            } catch (const Error& e) {
                EXPECT_EQ(e.what(), c.message);
            }
        }
        EXPECT_FALSE(fileExists(dir.file("out")));
    }
}

TEST(Archive, AnEntryWhoseBytesDoNotComeToItsSizeFailsTheWrite)
{
    // The declared size is 4, while 3 or 5 bytes arrive. In all three formats, both too few and
    // too many must fail with err::InputPastEnd.
    for (const std::size_t given : {std::size_t{3}, std::size_t{5}}) {
        SCOPED_TRACE(given);
        const std::string data(given, 'x');
        const std::vector<NewEntry> list = {{"A.DAT", 4, [&data](const Sink& s) { s(data.data(), data.size()); }}};
        for (const Format f : {Format::Grp, Format::Rff, Format::Zip}) {
            TempDir dir;
            SaveFile save(dir.file("out"), SaveMode::Atomic, Links::Follow);
            try {
                write(f, list, save);
                ADD_FAILURE() << "written";
            } catch (const RtError& e) {
                EXPECT_EQ(e.number(), err::InputPastEnd);
            }
        }
    }
}

TEST(Archive, FormatsAreFoundByContentAndOutputsByExtension)
{
    // A GRP needs the exact 12-byte signature, in the same case. An RFF needs the four bytes
    // RFF\x1A. A ZIP needs a local file header or an end-of-central-directory signature, and a
    // central directory header alone is not enough.
    struct Content {
        std::string head;
        std::optional<Format> format;
    } contents[] = {
        {"KenSilverman", Format::Grp},
        {"kenSilverman", std::nullopt},
        {"KenSilverma", std::nullopt},
        {"RFF\x1A", Format::Rff},
        {"RFF\x1B", std::nullopt},
        {std::string("PK\3\4", 4), Format::Zip},
        {std::string("PK\5\6", 4), Format::Zip},
        {std::string("PK\1\2", 4), std::nullopt},
    };
    for (const Content& c : contents)
        EXPECT_EQ(detectFormat({reinterpret_cast<const unsigned char*>(c.head.data()), c.head.size()}), c.format)
            << c.head;

    struct Name {
        const char* path;
        std::optional<Format> format;
    } names[] = {
        {"DUKE3D.GRP", Format::Grp}, {"out/blood.rff", Format::Rff}, {"mod.pk3", Format::Zip},
        {"mod.Zip", Format::Zip},    {"noextension", std::nullopt},  {"a.grp.bak", std::nullopt},
        {".grp", std::nullopt},      {"x.rff/name", std::nullopt},
    };
    // Only the last extension counts, and its case is ignored, as with mod.Zip. A bare ".grp" or
    // an extension on a folder part gives no format.
    for (const Name& n : names)
        EXPECT_EQ(formatFromName(n.path), n.format) << n.path;
}

TEST(Archive, AFileThatCannotBeReadIsThePlatformsFailure)
{
    TempDir dir;
    struct Case {
        std::string path;
        int number;
    } cases[] = {
        {dir.file("missing.grp"), err::FileNotFound},
        {dir.path(), err::PathFileAccess},
    };
    // A missing file and a folder must both throw RtError carrying the platform's error number.
    for (const Case& c : cases) {
        try {
            Archive::open(c.path);
            ADD_FAILURE() << c.path;
        } catch (const RtError& e) {
            EXPECT_EQ(e.number(), c.number) << c.path;
        }
    }
}

/*
 * Tests the archive layer's ZIP handling against hand-built images from zipImage and against its
 * own writer. Helpers read entries one at a time (bytesOf) or in one readEach pass (eachOf).
 * copiedFrom turns an open Archive into NewEntry rows that stream from it, and written writes a
 * list through an atomic SaveFile. The cases cover name decoding, times, stored and deflated
 * bytes, and copies between group, RFF and ZIP. They also pin the exact one-clause messages for
 * damaged images, unsafe names and zip bombs, both when reading and when writing.
 */
#include "engine/archive.h"

#include "platform/errors.h"
#include "platform/save.h"
#include "testkit/archive_images.h"
#include "testkit/fixtures.h"

#include <gtest/gtest.h>

using namespace morvex;
using namespace morvex::archive;
using namespace morvex::testkit;

namespace {

std::string bytesOf(const Archive& a, const archive::Entry& e)
{
    std::string s;
    // Collects an entry's bytes through the Sink; any Error thrown by read reaches the caller,
    // which the damage tests rely on.
    a.read(e, [&s](const char* d, std::size_t n) { s.append(d, n); });
    return s;
}

// Every entry's bytes in one pass, passing by those stored in a way this
// program does not read.
std::vector<std::string> eachOf(const Archive& a)
{
    // One slot per listed entry, so the index k that readEach passes addresses its own string.
    std::vector<std::string> each(a.entries().size());
    a.readEach([&](std::size_t k) -> Sink {
        // Returning an empty Sink skips the entry, and its slot stays empty, which is what the
        // Other storage cases expect.
        if (a.entries()[k].storage == Storage::Other)
            return {};
        return [&each, k](const char* d, std::size_t n) { each[k].append(d, n); };
    });
    return each;
}

std::vector<NewEntry> copiedFrom(const Archive& a)
{
    // Each row streams from a and from the listed entry by reference, so the Archive must outlive
    // the returned list. plainRange lets a writer copy stored bytes as they lie.
    std::vector<NewEntry> out;
    for (const archive::Entry& e : a.entries())
        out.push_back(
            {e.name, e.size, [&a, &e](const Sink& s) { a.read(e, s); }, a.plainRange(e), e.time, e.rffId, e.rffFlags});
    return out;
}

std::string written(Format f, const std::vector<NewEntry>& list)
{
    TempDir dir;
    SaveFile save(dir.file("out"), SaveMode::Atomic, Links::Follow);
    // commit receives the byte count that write reports, and the file is read only after commit.
    save.commit(static_cast<std::int64_t>(write(f, list, save)), false);
    return readFile(dir.file("out"));
}

NewEntry given(const std::string& name, const std::string& data, std::optional<std::int64_t> time = {})
{
    // data is captured by value, so the source outlives the caller's string. There is no plain
    // range, so a writer must read these bytes through the sink.
    return {name, data.size(), [data](const Sink& s) { s(data.data(), data.size()); }, std::nullopt, time};
}

std::string pattern(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

// The general purpose flags of the central row named `name`.
std::uint16_t centralFlags(const std::string& image, const std::string& name)
{
    const auto at = [&image](std::size_t k) {
        return static_cast<std::uint16_t>(static_cast<unsigned char>(image[k]));
    };
    // Steps through each central directory header by its PK\1\2 signature. In the ZIP layout the
    // name length sits at offsets 28–29, the name at 46 and the general purpose flags at 8–9, all
    // little-endian.
    for (std::size_t k = image.find("PK\1\2"); k != std::string::npos; k = image.find("PK\1\2", k + 4)) {
        const std::size_t length = at(k + 28) | at(k + 29) << 8;
        if (image.compare(k + 46, length, name) == 0 && length == name.size())
            return static_cast<std::uint16_t>(at(k + 8) | at(k + 9) << 8);
    }
    // When no row matches, the result is 0, which fails any check for the 0x0800 bit.
    return 0;
}

// time is compared only when set, and storage defaults to Plain, the stored method.
struct Expected {
    std::string name;  // UTF-8
    std::string data;
    Storage storage = Storage::Plain;
    std::optional<std::int64_t> time;
};

}  // namespace

TEST(Zip, TinyArchivesReadByteForByte)
{
    struct Case {
        const char* label;
        std::string image;
        std::vector<Expected> entries;
    };
    const std::string text = pattern(3000);
    // The folder case gives five inputs but expects four rows, because the textures/ folder row is
    // not listed as an entry. Unflagged names come back as UTF-8 or as code page 437, as the
    // expected names show.
    const Case cases[] = {
        {"an empty archive", zipImage({}), {}},
        {"an empty archive with a comment", zipImage({}, "made by hand"), {}},
        {"stored and deflated, in folders",
         zipImage({{"textures/"},
                   {"textures/wall.png", text, true},
                   {"readme.txt", "hello", false},
                   {"maps/e1l1.map", "", true},
                   {"empty", ""}}),
         {{"textures/wall.png", text, Storage::Deflated},
          {"readme.txt", "hello", Storage::Plain},
          {"maps/e1l1.map", "", Storage::Deflated},
          {"empty", "", Storage::Plain}}},
        {"names in code page 437, from DOS or not UTF-8",
         zipImage({{"\x82t\x82 \x8E\xE1.txt", "x"}, {"\xC3\xA9", "y", false, false, {}, 0, {}, 0, 0}}),
         {{"\u00E9t\u00E9 \u00C4\u00DF.txt", "x"}, {"\u251C\u2310", "y"}}},
        {"a UTF-8 name from Unix, not flagged", zipImage({{"\xC3\xA9t\xC3\xA9", "z"}}), {{"\u00E9t\u00E9", "z"}}},
        {"a name flagged UTF-8",
         zipImage({{"\u65E5\u672C/\u8A9E.txt", "y", true, true}}),
         {{"\u65E5\u672C/\u8A9E.txt", "y", Storage::Deflated}}},
        {"the Unix time of an extra field",
         zipImage({{"a", "1", false, false, 1700000000}, {"b", "2", true, false, 0xFFFFFFF0}}),
         {{"a", "1", Storage::Plain, 1700000000}, {"b", "2", Storage::Deflated, 0xFFFFFFF0}}},
        {"a method this program does not read, beside one it does",
         zipImage({{"bz.dat", "BZh9", false, false, {}, 12}, {"ok.txt", "fine", true}}),
         {{"bz.dat", "", Storage::Other}, {"ok.txt", "fine", Storage::Deflated}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        writeFile(dir.file("a.zip"), c.image);
        const Archive a = Archive::open(dir.file("a.zip"));
        EXPECT_EQ(a.format(), Format::Zip);
        ASSERT_EQ(a.entries().size(), c.entries.size());
        const std::vector<std::string> each = eachOf(a);
        for (std::size_t k = 0; k < c.entries.size(); ++k) {
            const archive::Entry& e = a.entries()[k];
            const Expected& x = c.entries[k];
            EXPECT_EQ(e.name, x.name);
            EXPECT_EQ(e.storage, x.storage);
            if (x.time) {
                EXPECT_EQ(e.time, x.time);
            }
            // Every listed entry must lie inside the image, whatever its storage.
            ASSERT_LE(e.offset + e.storedSize, c.image.size());
            // For Other storage, reading throws and the eachOf slot stays empty, so the size and
            // byte checks below do not apply.
            if (x.storage == Storage::Other) {
                EXPECT_THROW(bytesOf(a, e), Error);
                continue;
            }
            EXPECT_EQ(e.size, x.data.size());
            EXPECT_EQ(bytesOf(a, e), x.data);
            EXPECT_EQ(each[k], x.data);
            const std::optional<ByteRange> range = a.plainRange(e);
            // Only stored entries expose a byte range that can be copied without decoding.
            EXPECT_EQ(range.has_value(), x.storage == Storage::Plain);
            if (range) {  // the bytes lie as they are, where the entry says
                EXPECT_EQ(c.image.substr(range->offset, range->size), x.data);
            }
        }
    }
}

TEST(Zip, AnEntryCopiedOutOfTheListingStillReads)
{
    const Archive a(memorySource(zipImage({{"a.txt", "first"}, {"b/c.txt", "second", true}})));
    // The copy lives apart from a.entries(), so reading it may depend only on the entry's values,
    // not on its place in the listing.
    const archive::Entry copy = a.entries()[1];
    EXPECT_EQ(bytesOf(a, copy), "second");
}

TEST(Zip, WrittenEntriesReadBackWithTheirNamesTimesAndBytes)
{
    const std::string big = pattern(3 * 1024 * 1024 + 17);  // several pieces each way
    // "Empty" and "empty" differ only by case, and both must survive as separate entries.
    const std::vector<NewEntry> list = {
        given("textures/wall.png", big, 1700000000), given("\u65E5\u672C/\u8A9E.txt", "utf-8", 0),
        given("\u00E9t\u00E9.WAV", "w", 0xFFFFFFFF), given("Empty", ""),
        given("empty", "case tells names apart"),
    };
    const std::string image = written(Format::Zip, list);
    const Archive a(memorySource(image));
    ASSERT_EQ(a.entries().size(), list.size());
    const std::vector<std::string> each = eachOf(a);
    for (std::size_t k = 0; k < list.size(); ++k) {
        SCOPED_TRACE(list[k].name);
        const archive::Entry& e = a.entries()[k];
        std::string want;
        list[k].bytes([&want](const char* d, std::size_t n) { want.append(d, n); });
        EXPECT_EQ(e.name, list[k].name);
        // rawName must equal the given name, so the written name bytes are the UTF-8 that was
        // passed in.
        EXPECT_EQ(e.rawName, list[k].name);
        const bool ascii = std::all_of(e.name.begin(), e.name.end(), [](char c) { return c > 0; });
        if (!ascii) {  // the name is UTF-8, and says so
            // 0x0800 is the general purpose bit that marks a name as UTF-8.
            EXPECT_EQ(centralFlags(image, e.name) & 0x0800, 0x0800);
        }
        if (list[k].time) {
            EXPECT_EQ(e.time, list[k].time);
        }
        EXPECT_EQ(bytesOf(a, e), want);
        EXPECT_EQ(each[k], want);
        // Every non-empty entry the writer makes comes back deflated.
        if (e.size > 0) {
            EXPECT_EQ(e.storage, Storage::Deflated);
        }
    }
    // The whole image must be under half the size of big, so the large entry must have been
    // compressed rather than stored.
    EXPECT_LT(image.size(), big.size() / 2);
}

TEST(Zip, GroupToRffToZipAndBackIsByteExact)
{
    TempDir dir;
    // A 70000-byte file, an empty one, a name with high bytes and a plain name, all carried
    // through three formats.
    const std::string group =
        groupImage({{"A.DAT", pattern(70000)}, {"EMPTY", ""}, {"\xC9T\xC9.\x80", "x"}, {"TILES000.ART", "abc"}});
    writeFile(dir.file("g.grp"), group);
    const Archive grp = Archive::open(dir.file("g.grp"));
    writeFile(dir.file("g.rff"), written(Format::Rff, copiedFrom(grp)));
    const Archive rff = Archive::open(dir.file("g.rff"));
    writeFile(dir.file("g.zip"), written(Format::Zip, copiedFrom(rff)));
    const Archive zip = Archive::open(dir.file("g.zip"));
    EXPECT_EQ(zip.format(), Format::Zip);
    // The group's one-byte name reaches ZIP decoded as Windows-1252, as the expected name shows.
    EXPECT_EQ(zip.entries()[2].name, "\u00C9T\u00C9.\u20AC");
    // Written back as a group, every byte, names included, must match the original image.
    EXPECT_EQ(written(Format::Grp, copiedFrom(zip)), group);
    // A stored ZIP entry is copied as it lies, past libarchive.
    writeFile(dir.file("s.zip"), zipImage({{"A.DAT", pattern(70000)}}));
    const Archive stored = Archive::open(dir.file("s.zip"));
    // A stored entry must expose a plain range, so the group writer can copy its bytes straight
    // from the file.
    ASSERT_TRUE(stored.plainRange(stored.entries()[0]));
    EXPECT_EQ(written(Format::Grp, copiedFrom(stored)), groupImage({{"A.DAT", pattern(70000)}}));
}

TEST(Zip, DamageAndUnsafeNamesAreSaidInOneClause)
{
    // a.txt is stored with 10 bytes and b.txt is deflated; with no comment, the end record is the
    // last 22 bytes of two.
    const std::string two = zipImage({{"a.txt", "0123456789"}, {"b.txt", pattern(500), true}});
    const std::string zeros(2 * 1024 * 1024, '\0');
    // Returns a copy of b with bytes overwritten from offset at onward.
    auto changed = [](std::string b, std::size_t at, const std::string& bytes) {
        b.replace(at, bytes.size(), bytes);
        return b;
    };
    struct Case {
        const char* label;
        std::string image;
        std::string message;
        bool onRead = false;  // found when the bytes are read, not when the directory is
    };
    // In two's end record, size - 14 holds both entry counts, each set here to 0x1000 = 4096, and
    // size - 6 is the low byte of the directory offset. The last central row is 46 + 5 bytes long
    // and sits just before the end record, so + 42 reaches its local header offset, which is set
    // to 40, inside the first entry.
    const Case cases[] = {
        {"cut short before its end record", two.substr(0, two.size() - 10),
         "the archive has no ZIP end record in its last 16 KiB; it may be cut short"},
        {"only a local header's signature", "PK\3\4", "the archive is cut short: a ZIP end record needs 22 bytes"},
        {"a count the directory has no room for", changed(two, two.size() - 14, std::string("\0\x10\0\x10", 4)),
         "the archive declares 4096 entries; its directory holds room for 2"},
        {"a directory out of place", changed(two, two.size() - 6, "\x01"),
         "the archive's directory does not end where its end record begins"},
        // The second row's local header offset moved into the first entry's bytes.
        {"an entry over the next", changed(two, two.size() - 22 - 51 + 42, std::string("\x28\0\0\0", 4)),
         "entry 1 (a.txt) lies over entry 2 (b.txt)"},
        {"a climb out of the folder", zipImage({{"maps/../../evil.map", "x"}}),
         "entry 1 (maps/../../evil.map): the name climbs out of its folder ('..')"},
        {"an absolute path", zipImage({{"/etc/passwd", "x"}}), "entry 1 (/etc/passwd): the name is an absolute path"},
        {"a backslash", zipImage({{"..\\evil.exe", "x"}}),
         "entry 1 (..\\evil.exe): the name holds a backslash, a folder separator to Windows"},
        {"a folder climbing out", zipImage({{"../"}, {"a", "1"}}),
         "entry 1 (../): the name climbs out of its folder ('..')"},
        {"an empty part", zipImage({{"a//b", "x"}}), "entry 1 (a//b): the name has an empty part"},
        {"a name repeated exactly", zipImage({{"A.DAT", "1"}, {"a.dat", "2"}, {"A.DAT", "3"}}),
         "entry 3 (A.DAT) repeats the name of entry 1 (A.DAT)"},
        {"a name flagged UTF-8 that is not", zipImage({{"\xC9T\xC9", "x", false, true}}),
         "entry 1 (\u00C9T\u00C9) has a name flagged UTF-8 that is not"},
        {"a stored entry whose sizes differ", zipImage({{"a", "abc", false, false, {}, 0, 4}}),
         "entry 1 (a) is stored as it is, yet declares 4 bytes in 3"},
        {"over 1000:1 past 1 MiB", zipImage({{"zeros.bin", zeros, true}}),
         "entry 1 (zeros.bin) would inflate " + std::to_string(deflated(zeros).size()) +
             " bytes to 2097152, over 1000 times: a zip bomb"},
        {"past 1 GiB", zipImage({{"big.bin", pattern(1000), true, false, {}, 0, 0x40000001}}),
         "entry 1 (big.bin) would inflate to 1073741825 bytes, past 1 GiB: a zip bomb"},
        {"inflating past its declared size", zipImage({{"zeros.bin", zeros, true, false, {}, 0, 100}}),
         "entry 1 (zeros.bin) inflates past its declared size, 100 bytes", true},
        {"a CRC that does not match", zipImage({{"a.txt", "abc", true, false, {}, 0, {}, 1}}),
         "entry 1 (a.txt) is damaged: ", true},
        {"a stored CRC that does not match", zipImage({{"a.txt", "abc", false, false, {}, 0, {}, 1}}),
         "entry 1 (a.txt) is damaged: ", true},
        {"deflated bytes that are garbage", zipImage({{"a.txt", "not deflate", false, false, {}, 8}}),
         "entry 1 (a.txt) is damaged: ", true},
    };
    // A directory-level case must fail in the constructor with exactly its message. An onRead case
    // must open, then fail both a single read and a readEach pass with a message that begins with
    // the given text and does not end in a period.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            const Archive a(memorySource(c.image));
            if (!c.onRead) {
                // A directory-level case that opens at all counts as a failure.
                ADD_FAILURE() << "read " << a.entries().size() << " entries";
                continue;
            }
            for (const bool each : {false, true}) {
                try {
                    if (each)
                        eachOf(a);
                    else
                        bytesOf(a, a.entries().at(0));
                    ADD_FAILURE() << "read the bytes";
                } catch (const Error& e) {
                    const std::string m = e.what();
                    EXPECT_EQ(m.substr(0, c.message.size()), c.message);
                    // Messages are single clauses, so they carry no closing period.
                    EXPECT_NE(m.back(), '.') << m;
                }
            }
        } catch (const Error& e) {
            // An onRead case must never fail while opening.
            EXPECT_FALSE(c.onRead) << e.what();
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(Zip, WritingRefusesUnsafeAndRepeatedNamesAndWritesNothing)
{
    struct Case {
        // Each list must be refused as a whole, with exactly this message. A name that differs
        // only by case, like x/a beside x/A, is allowed.
        std::vector<NewEntry> entries;
        std::string message;
    } cases[] = {
        {{given("a", "1"), given("../b", "2")}, "entry 2 (../b): the name climbs out of its folder ('..')"},
        {{given("dir/", "")}, "entry 1 (dir/): the name has an empty part"},
        {{given("a/./b", "")}, "entry 1 (a/./b): the name has a part '.'"},
        {{given("a\\b", "")}, "entry 1 (a\\b): the name holds a backslash, a folder separator to Windows"},
        {{given(std::string("a\0b", 3), "")}, "entry 1 (a\\0b): the name holds a zero byte"},
        {{given("x/A", "1"), given("x/a", "2"), given("x/A", "3")}, "entry 3 (x/A) repeats the name of entry 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TempDir dir;
        {
            // The SaveFile is destroyed at the end of this block without commit, after which no
            // output file may remain.
            SaveFile save(dir.file("out"), SaveMode::Atomic, Links::Follow);
            try {
                write(Format::Zip, c.entries, save);
                ADD_FAILURE() << "written";
            } catch (const Error& e) {
                EXPECT_EQ(e.what(), c.message);
            }
        }
        // A refused write leaves nothing at the target path.
        EXPECT_FALSE(fileExists(dir.file("out")));
    }
}

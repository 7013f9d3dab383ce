/*
 * Tests the numbered file handles of the run-time layer and the by-name file helpers. FileHandles
 * maps small handle numbers to open files shared by the whole run. The tests check its error
 * numbers, its one-based raw reads and writes, and its text number lines. They also check how
 * OwnedHandles and KeptReads scope opens, so that a failing step closes only its own handles. The
 * by-name tests cover case-insensitive listing and lookup and a rename that refuses to replace its
 * target.
 */
#include "platform/errors.h"
#include "platform/folder_index.h"
#include "runtime/files.h"
#include "testkit/fixtures.h"
#include "testkit/raw_handles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace morvex;
using namespace morvex::testkit;

namespace {
// Returns 0 when f finishes normally, so an expected 0 means no error. Exceptions other than
// RtError pass through.
int errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const RtError& e) {
        return e.number();
    }
    return 0;
}
// Counts this process's open descriptors through the Linux /proc listing. The iterator's own
// descriptor may be counted too, so only differences between two counts are compared.
std::size_t openDescriptors()
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}
// Sorts a copy so the comparisons do not depend on the order in which listFolder returns names.
std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}
}  // namespace

// A handle number already in use refuses both a second read and a write with FileAlreadyOpen. A
// missing file gives FileNotFound, a missing folder gives PathNotFound, and a folder opened as a
// file gives PathFileAccess. In each case the failed open leaves the handle closed.
TEST(Handles, SharedNumbersAndTheirErrors)
{
    TempDir dir;
    writeFile(dir.file("a"), "abc");
    FileHandles files;
    files.openRead(1, dir.file("a"));
    EXPECT_EQ(errorOf([&] { files.openRead(1, dir.file("a")); }), err::FileAlreadyOpen);
    EXPECT_EQ(errorOf([&] { openWrite(files, 1, dir.file("b")); }), err::FileAlreadyOpen);
    files.close(1);
    files.close(1);  // closing a closed handle does nothing
    EXPECT_EQ(errorOf([&] { files.openRead(2, dir.file("none")); }), err::FileNotFound);
    EXPECT_EQ(errorOf([&] { files.openRead(2, dir.file("no/such")); }), err::PathNotFound);
    EXPECT_EQ(errorOf([&] { files.openRead(2, dir.path()); }), err::PathFileAccess);
    EXPECT_FALSE(files.isOpen(2));
}

// OwnedHandles records which handle numbers its scope opened and closes only those at its end.
TEST(Handles, AGuardClosesOnlyItsOwnOpens)
{
    TempDir dir;
    writeFile(dir.file("a"), "abc");
    writeFile(dir.file("b"), "def");
    FileHandles files;

    {  // its own opens close at its end, last opened first
        OwnedHandles own(files);
        files.openRead(1, dir.file("a"));
        own.opened(1);
        files.openRead(3, dir.file("b"));
        own.opened(3);
        EXPECT_TRUE(own.holds(1));
    }
    EXPECT_FALSE(files.isOpen(1));
    EXPECT_FALSE(files.isOpen(3));

    {  // a nested run that closed and reopened the handle keeps it, same file or not
        OwnedHandles own(files);
        files.openRead(1, dir.file("a"));
        own.opened(1);
        files.close(1);
        files.openRead(1, dir.file("a"));
        // After the close and reopen, the guard no longer holds handle 1. Its close(1) and its end
        // therefore leave that handle open.
        EXPECT_FALSE(own.holds(1));
        own.close(1);
        EXPECT_TRUE(files.isOpen(1));
    }
    EXPECT_TRUE(files.isOpen(1));

    {  // an open made before the run is not its own: the failed open records nothing
        OwnedHandles own(files);
        // opening records the handle only if the work opened it. Here handle 1 was already open,
        // so the open throws and nothing is recorded.
        EXPECT_EQ(errorOf([&] { own.opening(1, [&] { files.openRead(1, dir.file("b")); }); }), err::FileAlreadyOpen);
        EXPECT_FALSE(own.holds(1));
    }
    EXPECT_TRUE(files.isOpen(1));
    files.close(1);

    {  // work that opens and then fails still leaves the open to the guard
        OwnedHandles own(files);
        // The work opened handle 1 before it threw, so the guard still holds it and closes it at
        // scope end.
        EXPECT_EQ(errorOf([&] {
                      own.opening(1, [&] {
                          files.openRead(1, dir.file("a"));
                          fail(err::InputPastEnd, "short");
                      });
                  }),
                  err::InputPastEnd);
        EXPECT_TRUE(own.holds(1));
        // opening passes back the work's return value, 7 here.
        EXPECT_EQ(own.opening(3,
                              [&] {
                                  files.openRead(3, dir.file("b"));
                                  return 7;
                              }),
                  7);
        EXPECT_TRUE(own.holds(3));
    }
    EXPECT_FALSE(files.isOpen(1));
    EXPECT_FALSE(files.isOpen(3));

    {  // a released handle is the caller's to close
        OwnedHandles own(files);
        files.openRead(2, dir.file("a"));
        own.opened(2);
        // release hands the handle to the caller and returns true once. The second call finds
        // nothing held and returns false.
        EXPECT_TRUE(own.release(2));
        EXPECT_FALSE(own.release(2));
    }
    EXPECT_TRUE(files.isOpen(2));
    files.close(2);
}

// writeAt(2, 3) overwrites the third and fourth bytes, giving "01XY456789", and write then
// continues at position 5, giving "01XYZ56789".
TEST(Handles, RawReadsAndWritesAreOneBased)
{
    TempDir dir;
    writeFile(dir.file("a"), "0123456789");
    FileHandles files;
    openReadWrite(files, 2, dir.file("a"));  // no cut
    files.writeAt(2, 3, "XY", 2);
    files.write(2, "Z", 1);  // at the current position
    char buf[6];
    // From position 8 only "789" remain, so three bytes are read and the other three are
    // zero-filled. readExact at 9 wants 3 bytes where only 2 remain, so it fails with
    // InputPastEnd.
    EXPECT_EQ(files.readAt(2, 8, buf, 6), 3u) << "bytes past the end read as zero";
    EXPECT_EQ(std::string(buf, 6), std::string("789\0\0\0", 6));
    EXPECT_EQ(errorOf([&] { files.readExact(2, 9, buf, 3); }), err::InputPastEnd);
    EXPECT_EQ(files.length(2), 10);
    files.close(2);
    EXPECT_EQ(readFile(dir.file("a")), "01XYZ56789");
}

// Each number is written as a space, the digits with any minus sign, a space, then CR LF. eof
// turns true after the last line, so the read loop gets no extra empty value. A further readNumber
// fails with InputPastEnd.
TEST(Handles, NumberLinesRoundTrip)
{
    TempDir dir;
    FileHandles files;
    files.openTextOut(10, dir.file("ex.tmp"));
    for (long long n : {7LL, 0LL, 32766LL, -3LL})
        files.writeNumberLine(10, n);
    files.close(10);
    EXPECT_EQ(readFile(dir.file("ex.tmp")), " 7 \r\n 0 \r\n 32766 \r\n -3 \r\n");
    files.openTextIn(10, dir.file("ex.tmp"));
    std::vector<long long> back;
    while (!files.eof(10))
        back.push_back(files.readNumber(10));
    EXPECT_EQ(back, (std::vector<long long>{7, 0, 32766, -3})) << "no empty value after the last line";
    EXPECT_EQ(errorOf([&] { files.readNumber(10); }), err::InputPastEnd);
    files.close(10);
    // Opening for text output empties an existing file.
    files.openTextOut(10, dir.file("ex.tmp"));  // empties
    files.close(10);
    EXPECT_EQ(readFile(dir.file("ex.tmp")), "");
}

// The bounds are LLONG_MAX and LLONG_MIN, and one past either overflows, as does a 20-digit value.
// A leading plus is accepted. A lone minus or a non-digit is InvalidArgument, and a blank line
// with nothing after it is InputPastEnd.
TEST(Handles, TextNumbersAndTheirErrors)
{
    struct Case {
        const char* text;
        long long value;
        int error;
    };
    const Case cases[] = {
        {" 9223372036854775807 \r\n", LLONG_MAX, 0},
        {" -9223372036854775808 \r\n", LLONG_MIN, 0},
        {"+12\r\n", 12, 0},
        {" 9223372036854775808 \r\n", 0, err::Overflow},
        {" 9223372036854775809 \r\n", 0, err::Overflow},
        {" -9223372036854775809 \r\n", 0, err::Overflow},
        {" 9223372036854775810 \r\n", 0, err::Overflow},
        {" 92233720368547758080 \r\n", 0, err::Overflow},
        {" x \r\n", 0, err::InvalidArgument},
        {" - \r\n", 0, err::InvalidArgument},
        {" \r\n ", 0, err::InputPastEnd},
    };
    TempDir dir;
    FileHandles files;
    // One handle number is reused for every case, so each case closes it before the next open.
    for (const Case& c : cases) {
        writeFile(dir.file("ex.tmp"), c.text);
        files.openTextIn(10, dir.file("ex.tmp"));
        long long got = 0;
        EXPECT_EQ(errorOf([&] { got = files.readNumber(10); }), c.error) << c.text;
        if (c.error == 0) {
            EXPECT_EQ(got, c.value) << c.text;
        }
        files.close(10);
    }
}

// A read handle kept between opens must give what a fresh open gives,
// whatever happened to the file in between.
TEST(Handles, AKeptReadIsWhatAFreshOpenGives)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> meanwhile;
        bool asUser;  // permissions bind only an ordinary user
        int error;
        const char* bytes;
    };
    const Case cases[] = {
        {"unchanged", [](const std::string&) {}, false, 0, "old"},
        {"rewritten in place", [](const std::string& p) { writeFile(p, "longer"); }, false, 0, "longer"},
        {"replaced by a rename",
         [](const std::string& p) {
             writeFile(p + ".new", "other");
             std::rename((p + ".new").c_str(), p.c_str());
         },
         false, 0, "other"},
        {"removed", [](const std::string& p) { ::unlink(p.c_str()); }, false, err::FileNotFound, ""},
        {"a folder took its name",
         [](const std::string& p) {
             ::unlink(p.c_str());
             ::mkdir(p.c_str(), 0755);
         },
         false, err::PathFileAccess, ""},
        {"made unreadable", [](const std::string& p) { ::chmod(p.c_str(), 0); }, true, err::PathFileAccess, ""},
    };
    // The folder is made world-writable so that the ordinary user of the last case can still
    // rewrite the file there.
    for (const Case& c : cases) {
        TempDir dir;
        ::chmod(dir.path().c_str(), 0777);
        const std::string path = dir.file("G.GRP");
        // The error number, 0 when the second open read `bytes`, -1 when it read other bytes.
        auto reopen = [&]() -> int {
            writeFile(path, "old");
            FileHandles files;
            KeptReads keep(files);
            files.openRead(1, path);
            files.close(1);
            c.meanwhile(path);
            try {
                files.openRead(1, path);
                // The length recorded at the second open sizes the buffer, so any byte past it
                // makes readExact fail.
                std::string got(static_cast<std::size_t>(files.lengthAtOpen(1)), '\0');
                files.readExact(1, 1, got.data(), got.size());
                return got == c.bytes ? 0 : -1;
            } catch (const RtError& e) {
                return e.number();
            }
        };
        // asUser runs the check as an ordinary user, because root would read a file of mode 0.
        const int got = c.asUser ? asUser(reopen) : reopen();
        if (got == -2)
            continue;  // no ordinary user to be here
        EXPECT_EQ(got, c.error) << c.name;
    }

    TempDir dir;
    writeFile(dir.file("a"), "abc");
    // Inside its scope KeptReads holds one descriptor after the close. When the scope ends, the
    // count must return to what it was before.
    const std::size_t before = openDescriptors();
    FileHandles files;
    {
        KeptReads keep(files);
        files.openRead(1, dir.file("a"));
        files.close(1);
        EXPECT_EQ(openDescriptors(), before + 1) << "kept while the scope lasts";
    }
    EXPECT_EQ(openDescriptors(), before) << "nothing stays open after it";
}

TEST(ByName, CaseInsensitiveListingAndLookup)
{
    TempDir dir;
    // Each file holds its own name, so tiles000.art is 12 bytes long.
    for (const char* n : {"DUKE3D.GRP", "e1.grp", ".hidden.grp", "tiles000.art", "Readme", "Two.Art", "two.ART"})
        writeFile(dir.file(n), n);
    ::mkdir(dir.file("folder.grp").c_str(), 0755);
    // Patterns match case-insensitively, and neither the hidden .hidden.grp nor the folder
    // folder.grp is listed. The pattern "*." matches only the name with no extension.
    EXPECT_EQ(sorted(listFolder(dir.path(), "*.grp")), (std::vector<std::string>{"DUKE3D.GRP", "e1.grp"}));
    EXPECT_EQ(sorted(listFolder(dir.path(), "*.")), (std::vector<std::string>{"Readme"}));
    EXPECT_EQ(listFolder(dir.path(), "").size(), 6u);
    EXPECT_EQ(fileLength(dir.file("TILES000.ART")), 12) << "one file matches in another case";
    // Two.Art and two.ART both match TWO.ART, and the ambiguity is reported as not found rather
    // than one being picked.
    EXPECT_EQ(errorOf([&] { fileLength(dir.file("TWO.ART")); }), err::FileNotFound) << "two match: neither is taken";
    FolderIndex index(dir.path());
    // resolve gives the spelling the name has in the folder.
    EXPECT_EQ(index.resolve("TILES000.ART"), dir.file("tiles000.art"));
    EXPECT_EQ(index.resolve("Readme"), dir.file("Readme"));
}

// renameFile refuses an existing target with FileExists and leaves it unchanged. The last call
// fails with FileNotFound because a has already become c.
TEST(ByName, RenameNeverReplaces)
{
    TempDir dir;
    writeFile(dir.file("a"), "a");
    writeFile(dir.file("b"), "b");
    EXPECT_EQ(errorOf([&] { renameFile(dir.file("a"), dir.file("b")); }), err::FileExists);
    EXPECT_EQ(readFile(dir.file("b")), "b");
    renameFile(dir.file("a"), dir.file("c"));
    EXPECT_EQ(readFile(dir.file("c")), "a");
    EXPECT_EQ(errorOf([&] { renameFile(dir.file("a"), dir.file("d")); }), err::FileNotFound);
}

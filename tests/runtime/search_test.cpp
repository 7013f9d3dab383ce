/*
 * Checks findNames, which searches the name fields of a group file's entries for a text without
 * regard to case and writes the row of each match to a scratch index. The search helper writes an
 * image to a temporary folder, runs findNames, reads the rows back through the index with
 * beginRead, atEnd, next and end, and also keeps the scratch file's raw bytes. The cases cover
 * which bytes are searched, header counts that disagree with the data, the line format of the
 * scratch file and a missing group.
 */
#include "runtime/scratch.h"
#include "runtime/search.h"
#include "platform/errors.h"
#include "runtime/files.h"
#include "testkit/fixtures.h"

#include <gtest/gtest.h>

using namespace morvex;
using namespace morvex::grp;
using namespace morvex::testkit;

namespace {
struct Found {
    std::int32_t hits = 0;
    std::vector<long long> rows;
    std::string scratchBytes;
};

Found search(const std::string& image, const std::optional<std::string>& text)
{
    TempDir dir;
    writeFile(dir.file("g.grp"), image);
    FileHandles files;
    ScratchIndex index(files, scratchPath(dir.path()));
    Found f;
    f.hits = findNames(files, dir.file("g.grp"), text, index);
    EXPECT_TRUE(files.isOpen(handle::Group)) << "the group stays open for the selection pass";
    index.beginRead();
    while (!index.atEnd())
        f.rows.push_back(index.next());
    index.end();
    f.scratchBytes = readFile(scratchPath(dir.path()));
    return f;
}

// Rows 0 and 2 hold ART in their names; row 1 holds it only in its data, and row 2's name has a
// zero byte inside.
const std::string kGroup = groupImage({
    {"TILES000.ART", "x"},
    {"readme.txt", "ARTART"},
    {std::string("AB\0ART", 6), ""},
    {"E1L1.MAP", ""},
});
}  // namespace

TEST(Search, FindsRowsWhoseNameFieldHoldsTheText)
{
    struct Case {
        const char* label;
        std::string image;
        std::string text;
        std::vector<long long> rows;
    } cases[] = {
        {"lower case finds upper case", kGroup, "art", {0, 2}},
        {"bytes after a zero byte take part", kGroup, "AB", {2}},
        {"no match", kGroup, "zzz", {}},
        {"the header is never searched", kGroup, "SILVER", {}},
        {"entry data is never searched", groupImage({{"A", "TARGET"}}), "TARGET", {}},
        {"twelve characters match the whole field", kGroup, "tiles000.art", {0}},
        {"count far past the end stops at the end", groupImage({{"ONE.ART", ""}}, 100000000), "ART", {0}},
        {"negative count reads nothing", groupImage({{"ONE.ART", ""}}, -5), "ART", {}},
        {"a cut-off last record still counts", groupImage({{"ONE.ART", ""}}).substr(0, 24), "ONE", {0}},
        {"high letters fold too", groupImage({{"\xE9t\xE9", ""}}), "\xC9T", {0}},
    };
    // hits must equal the number of rows read back from the index.
    for (const auto& c : cases) {
        Found f = search(c.image, c.text);
        EXPECT_EQ(f.rows, c.rows) << c.label;
        EXPECT_EQ(f.hits, static_cast<std::int32_t>(c.rows.size())) << c.label;
    }
}

TEST(Search, ScratchLinesAreBlankDigitsBlankCrLf)
{
    // Each match is one line: a blank, the row in decimal, a blank, CR LF.
    EXPECT_EQ(search(kGroup, "art").scratchBytes, " 0 \r\n 2 \r\n");
    EXPECT_EQ(search(kGroup, std::nullopt).scratchBytes, "") << "a text no name can hold";
}

TEST(Search, MissingGroupFailsAfterTheIndexIsCreated)
{
    TempDir dir;
    FileHandles files;
    ScratchIndex index(files, scratchPath(dir.path()));
    try {
        findNames(files, dir.file("none.grp"), "A", index);
        FAIL();
    } catch (const RtError& e) {
        EXPECT_EQ(e.number(), err::FileNotFound);
    }
    // The index must still be ended after the failure, which closes the scratch handle.
    index.end();
    EXPECT_FALSE(files.isOpen(handle::Scratch));
}

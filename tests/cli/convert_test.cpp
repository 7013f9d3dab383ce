// convert: each archive into each format, byte for byte where the format is
// written the same way every time; names a format cannot hold refused or
// renamed; an OUT whose format is unknown.
#include "cli_fixture.h"
#include "testkit/archive_images.h"

using namespace morvex::testkit;

namespace {

// Builds n bytes where byte i is i*7 cut to 8 bits, so i=37 gives 259-256=3. As 7 and 256 share no
// factor, each run of 256 bytes holds every value once, so an entry read from a wrong offset shows
// up as a mismatch.
std::string pattern(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i * 7);
    return s;
}

// One set of entries as a group and as RFF members. A group keeps no time,
// id or flags, so its RFF twin has none either.
const std::vector<Entry> kGroupEntries = {{"A.DAT", pattern(5000)}, {"EMPTY", ""}, {"\xC9T\xC9.\x80", "x"}};
// The same three entries split at the dot into name and extension, an entry without a dot taking
// an empty extension. GRP into RFF must give exactly these rows, and RFF 2.0 into GRP must join
// them back.
const std::vector<RffMember> kPlainMembers = {
    {"A", "DAT", pattern(5000)}, {"EMPTY", "", ""}, {"\xC9T\xC9", "\x80", "x"}};
// An RFF's own: a head enciphered, ids and times.
const std::vector<RffMember> kBloodMembers = {
    {"E1M1", "MAP", pattern(300), 0x10, 1700000000, 7},
    {"GUNSHOT1", "RAW", "pcm", 0, 42, 1234},
};
// The RFF members in the form a group gets them: name and extension joined by a dot, and the other
// values dropped, as the RFF 3.1 into GRP case expects.
const std::vector<Entry> kBloodAsGroup = {{"E1M1.MAP", pattern(300)}, {"GUNSHOT1.RAW", "pcm"}};

class Convert : public CliTest {};

TEST_F(Convert, EachFormatIntoEachByteForByte)
{
    // A case's first argument after IN must be OUT written as "@name", since the check strips its
    // first character to find the file. Labels such as RFF 3.0 becomes 3.1 mark where OUT's
    // version differs from IN's.
    struct Case {
        const char* label;
        std::string in;
        std::vector<std::string> args;  // after IN
        std::string out;                // OUT's bytes
    } cases[] = {
        {"GRP into RFF 3.1 by OUT's extension",
         groupImage(kGroupEntries),
         {"@out.rff"},
         rffImage(0x0301, kPlainMembers)},
        {"GRP into RFF by --format, whatever OUT's name",
         groupImage(kGroupEntries),
         {"@out.bin", "--format", "RFF"},
         rffImage(0x0301, kPlainMembers)},
        {"GRP into GRP", groupImage(kGroupEntries), {"@OUT.GRP"}, groupImage(kGroupEntries)},
        {"RFF 3.1 into GRP", rffImage(0x0301, kBloodMembers), {"@out.grp"}, groupImage(kBloodAsGroup)},
        {"RFF 2.0 into GRP", rffImage(0x0200, kPlainMembers), {"@out.grp"}, groupImage(kGroupEntries)},
        {"RFF 3.1 into RFF: ids, times and the enciphered head kept",
         rffImage(0x0301, kBloodMembers),
         {"@out.rff"},
         rffImage(0x0301, kBloodMembers)},
        {"RFF 2.0 stays 2.0", rffImage(0x0200, kBloodMembers), {"@out.rff"}, rffImage(0x0200, kBloodMembers)},
        {"RFF 3.0 becomes 3.1", rffImage(0x0300, kBloodMembers), {"@out.rff"}, rffImage(0x0301, kBloodMembers)},
        {"an empty GRP into RFF", groupImage({}), {"@out.pk3", "--format=rff"}, rffImage(0x0301, {})},
    };
    // The cases share one scratch folder: each overwrites "in" and removes its OUT after checking
    // it, so no case finds an earlier OUT already in place.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        put("in", c.in);
        std::vector<std::string> args = {"convert", "@in"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = run(args);
        // A conversion that works prints nothing on either stream; the error text is attached only
        // to explain a wrong exit code.
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(readFile(at(c.args[0].substr(1))), c.out);
        ::unlink(at(c.args[0].substr(1)).c_str());
    }
}

TEST_F(Convert, AnArchiveConvertedOverItselfIsReplacedWhole)
{
    put("g.grp", groupImage(kGroupEntries));
    // Converts a group onto its own path as RFF. The file must then hold the whole RFF image, and
    // the folder must end with g.grp alone, so no temporary or backup file is left beside it.
    const Result r = run({"convert", "@g.grp", "@g.grp", "--format", "rff"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(readFile(at("g.grp")), rffImage(0x0301, kPlainMembers));
    EXPECT_EQ(folderNames(dir.path()), std::vector<std::string>{"g.grp"});
}

// Names a group holds that an RFF cannot: a stem of 9, an extension of 4,
// a second dot; and two that fit, one of them the short name the first
// misfit would take, in another letter case.
const std::vector<Entry> kMisfits = {
    {"ABCDEFGHI.DA", "1"}, {"abcdef~1.da", "2"}, {"README.TEXT", "3"}, {"A.B.C", "4"}, {"OK.RAW", "5"}};

// Three of the five names misfit. Exit 2 lists them in entry order with a reason for each, the two
// that fit go unmentioned, and the older OUT keeps its bytes with no other file made.
TEST_F(Convert, NamesTheTargetCannotHoldAreRefusedByNameAndNothingIsWritten)
{
    put("g.grp", groupImage(kMisfits));
    put("old.rff", "older");
    const Result r = run({"convert", "@g.grp", "@old.rff"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "morvex-grp: " + at("old.rff") +
                         ": nothing written; 3 names do not fit an RFF file (--rename gives each one that does):\n"
                         "  ABCDEFGHI.DA: an RFF entry's name has at most 8 characters and its extension at most 3\n"
                         "  README.TEXT: an RFF entry's name has at most 8 characters and its extension at most 3\n"
                         "  A.B.C: an RFF entry's name has one dot at most\n");
    EXPECT_EQ(readFile(at("old.rff")), "older");
    EXPECT_EQ(folderNames(dir.path()), (std::vector<std::string>{"g.grp", "old.rff"}));
}

TEST_F(Convert, RenameGivesEachMisfitAShortUniqueNameAndPrintsTheMap)
{
    put("g.grp", groupImage(kMisfits));
    const Result r = run({"convert", "@g.grp", "@out.rff", "--rename"});
    EXPECT_EQ(r.code, 0) << r.err;
    // Misfits are renamed in entry order, and only they are printed. ABCDEFGHI.DA takes ~2, not
    // ~1, because abcdef~1.da already holds that short name in another case. README.TEXT keeps
    // three extension letters, and in A.B.C the first dot becomes an underscore while the last
    // stays the separator.
    EXPECT_EQ(r.out, "ABCDEFGHI.DA -> ABCDEF~2.DA\nREADME.TEXT -> README~1.TEX\nA.B.C -> A_B~1.C\n");
    EXPECT_EQ(r.err, "");
    // Names that fit keep their letter case, and every entry keeps its place.
    EXPECT_EQ(readFile(at("out.rff")), rffImage(0x0301, {{"ABCDEF~2", "DA", "1"},
                                                         {"abcdef~1", "da", "2"},
                                                         {"README~1", "TEX", "3"},
                                                         {"A_B~1", "C", "4"},
                                                         {"OK", "RAW", "5"}}));
}

TEST_F(Convert, WhatCannotBeDoneIsSaidAndWritesNothing)
{
    put("g.grp", groupImage(kGroupEntries));
    // This group declares 9 entries but holds one. Each case must exit 2 with the exact message,
    // where usage errors add a help hint and file errors do not, and must leave only the three
    // inputs in the folder.
    put("bad.grp", groupImage({{"A.DAT", "0123456789"}}, 9));
    put("notes.txt", "not an archive");
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"no extension to tell OUT's format",
         {"convert", "@g.grp", "@out"},
         "morvex-grp: convert: cannot tell the format of OUT from its name; give --format grp, rff or zip\n"
         "Try 'morvex-grp convert --help'.\n"},
        {"an extension of no archive",
         {"convert", "@g.grp", "@out.tar"},
         "morvex-grp: convert: cannot tell the format of OUT from its name; give --format grp, rff or zip\n"
         "Try 'morvex-grp convert --help'.\n"},
        {"an unknown --format",
         {"convert", "@g.grp", "@out.grp", "--format", "tar"},
         "morvex-grp: convert: unknown format 'tar'; give grp, rff or zip\nTry 'morvex-grp convert --help'.\n"},
        {"no OUT", {"convert", "@g.grp"}, "morvex-grp: convert: no OUT given\nTry 'morvex-grp convert --help'.\n"},
        {"damage in IN",
         {"convert", "@bad.grp", "@out.rff"},
         "morvex-grp: " + at("bad.grp") + ": the archive declares 9 entries; the file holds room for 1\n"},
        {"IN no archive",
         {"convert", "@notes.txt", "@out.rff"},
         "morvex-grp: " + at("notes.txt") + ": the file is not a GRP, RFF or ZIP archive\n"},
        {"IN missing", {"convert", "@none.grp", "@out.rff"}, "morvex-grp: " + at("none.grp") + ": File not found\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Result r = run(c.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(folderNames(dir.path()), (std::vector<std::string>{"bad.grp", "g.grp", "notes.txt"}));
    }
}

}  // namespace

// `morvex GROUP`: the command line read, and the group opened through the
// browser's own handlers, or refused in one box.
#include "window_fixture.h"

#include "platform/paths.h"
#include "ui/common/command_line.h"

#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace morvex;
using namespace morvex::testkit;

namespace {

using Kind = StartRequest::Kind;

// The current folder for one case, put back afterwards.
class InFolder {
public:
    // getcwd with a null buffer returns a malloc'd copy of the current path. The object owns that
    // copy until the destructor frees it. A failed chdir is only recorded as a test failure; the
    // case runs on in the old folder.
    explicit InFolder(const std::string& path) : old_(::getcwd(nullptr, 0)) { EXPECT_EQ(::chdir(path.c_str()), 0); }
    ~InFolder()
    {
        // The old path is used here before it is freed, so this order is needed.
        EXPECT_EQ(::chdir(old_), 0);
        std::free(old_);
    }

private:
    char* old_;
};

// Each case opens the same three-entry image. The browser test below expects these three rows and
// a title ending in " - 3", the entry count.
const std::string kGroup = groupImage({{"A.ART", "aaa"}, {"B.MAP", "bb"}, {"C.VOC", "c"}});

}  // namespace

// Each argument list is read on its own. Only the kind and the start of the text are compared with
// the table.
TEST(StartArguments, EachCommandLineAsked)
{
    TempDir t;
    writeFile(t.file("g.grp"), kGroup);
    // A real file whose name starts with a dash, so that the "--" case below names something that
    // exists rather than an option.
    writeFile(t.file("-dash.grp"), kGroup);
    ::mkdir(t.file("sub").c_str(), 0755);
    struct Case {
        std::vector<std::string> args;
        Kind kind;
        // Compared as a prefix. An empty text matches anything, so the None and Group cases check
        // the kind alone.
        std::string text;  // the start of the text, for help and refusals
    } cases[] = {
        {{}, Kind::None},
        {{"--help"}, Kind::Help, "Usage: morvex [GROUP]\n"},
        {{"-h"}, Kind::Help, "Usage: morvex [GROUP]\n"},
        {{t.file("g.grp"), "--help"}, Kind::Help, "Usage: morvex [GROUP]\n"},
        {{"--version"}, Kind::Version, "morvex 1."},
        {{t.file("g.grp")}, Kind::Group},
        {{"--", t.file("-dash.grp")}, Kind::Group},
        {{t.file("g.grp"), t.file("g.grp")},
         Kind::Refused,
         "Morvex opens one group file at a time, and was given 2 arguments."},
        {{"-x"}, Kind::Refused, "Morvex does not know the option \"-x\"."},
        {{t.file("none.grp")},
         Kind::Refused,
         "Morvex cannot open \"" + t.file("none.grp") + "\": there is no such file."},
        {{t.file("sub")}, Kind::Refused, "Morvex cannot open \"" + t.file("sub") + "\": it is a folder, not a file."},
        {{"/dev/null"}, Kind::Refused, "Morvex cannot open \"/dev/null\": it is not a plain file."},
        {{t.file("g.grp/x")},
         Kind::Refused,
         "Morvex cannot open \"" + t.file("g.grp/x") + "\": there is no such file."},
        {{""}, Kind::Refused, "Morvex cannot open a group with an empty name."},
    };
    for (const auto& c : cases) {
        const std::string label = c.args.empty() ? "(none)" : c.args[0];
        const StartRequest r = parseStartArguments(c.args);
        EXPECT_EQ(r.kind, c.kind) << label;
        // When r.text is shorter than the expected text, substr returns all of it and the
        // comparison fails.
        EXPECT_EQ(r.text.substr(0, c.text.size()), c.text) << label;
    }
    // "sub/.." is resolved away: the request keeps the folder and the bare name apart.
    const StartRequest g = parseStartArguments({t.file("sub/../g.grp")});
    EXPECT_EQ(g.folder, t.path());
    EXPECT_EQ(g.name, "g.grp");
}

// Opened as a user would open it by hand: the same title, rows and details,
// and nothing written.
TEST(StartWithAGroup, OpensItThroughTheBrowsersHandlers)
{
    struct Case {
        const char* label;
        std::string name;
        // A relative case passes the bare name and runs from inside the data folder.
        bool relative;
    } cases[] = {
        {"upper-case extension", "x.GRP", false},
        {"spaces", "my mod.grp", false},
        {"relative path", "rel.grp", true},
        {"Latin-1 name", "\xE9t\xE9.grp", false},
    };
    for (const auto& c : cases) {
        WindowSession s;
        writeFile(s.data.file(c.name), kGroup);
        // An empty optional leaves the folder alone. Declared after the session, it is destroyed
        // first, so the old folder comes back before the session's folders go.
        std::optional<InFolder> in;
        if (c.relative)
            in.emplace(s.data.path());
        s.windows.start();
        s.windows.startWith(parseStartArguments({c.relative ? c.name : s.data.file(c.name)}));
        EXPECT_TRUE(s.dialogs.boxes.empty()) << c.label << ": " << s.lastBox().text.toStdString();
        EXPECT_EQ(s.f.Dir1->path(), s.dataPath()) << c.label;
        EXPECT_EQ(s.f.File1->fileNameBytes(), c.name) << c.label;
        EXPECT_EQ(s.f.windowTitle(), s.f.File1->fileName() + " - 3") << c.label;
        EXPECT_EQ(WindowSession::rows(s.f.List1), QStringList({"A.ART", "B.MAP", "C.VOC"})) << c.label;
        // The Open Grp button is left in the same state a click on it leaves.
        EXPECT_FALSE(s.f.OpeGrp->isEnabled()) << c.label << ": as after a click";
        // Only the group is in the folder afterwards: nothing was extracted and no scratch file
        // was made there.
        EXPECT_EQ(folderNames(s.data.path()), std::vector<std::string>{c.name}) << c.label;
    }
}

// Each ends in the one report the windows give for it, and nothing is written.
TEST(StartWithAGroup, WhatCannotBeOpenedEndsInOneReport)
{
    struct Case {
        const char* label;
        std::string file;  // under the data folder
        std::string bytes;
        QString text, title;
        // Root can list any folder, so such a case drops to an ordinary user for the start.
        bool asUser = false;
    } cases[] = {
        {"not a group", "bad.grp", groupImage({{"A", "a"}}, std::nullopt, "KenSilverma_"),
         "bad.grp is not a Valid kGroup file!", "Morvex"},
        {"not listed: another extension", "g.dat", kGroup,
         "Morvex cannot open \"g.dat\": the file list shows only files named *.grp, and no hidden ones.", "Morvex"},
        {"not listed: hidden", ".g.grp", kGroup,
         "Morvex cannot open \".g.grp\": the file list shows only files named *.grp, and no hidden ones.", "Morvex"},
        {"a folder whose name is not UTF-8", "\xE9/g.grp", kGroup, "Path?", "Clodhop Moment 76"},
        {"a folder the user may not list", "locked/g.grp", kGroup, "We lost Clodhop, cain't find the path!",
         "Clodhop Moment 75", true},
        {"more than one argument", "", "",
         "Morvex opens one group file at a time, and was given 2 arguments. It starts with none open.", "Morvex"},
    };
    for (const auto& c : cases) {
        WindowSession s;
        ::chmod(s.data.path().c_str(), 0755);  // an ordinary user may look in
        // These two names serve the last case, whose file is empty. Neither file is written; the
        // request is refused on the count alone.
        std::vector<std::string> args = {s.data.file("a.grp"), s.data.file("b.grp")};
        if (!c.file.empty()) {
            // For a bare name this is the data folder itself, so the mkdir just below fails
            // harmlessly because the folder already exists.
            const std::string sub = folderOf(s.data.file(c.file));
            ::mkdir(sub.c_str(), 0755);
            writeFile(s.data.file(c.file), c.bytes);
            // Mode 0311 lets no one read the folder but lets everyone pass through it, so the
            // group can be reached by its path but not listed.
            if (c.asUser)
                ::chmod(sub.c_str(), 0311);
            args = {s.data.file(c.file)};
        }
        // Taken before the start, so the check at the end shows that nothing was added or removed.
        const auto before = folderNames(s.data.path());
        s.windows.start();
        {
            // The user switch lasts only for the start. If the switch is refused, the case is
            // skipped.
            std::optional<AsOrdinaryUser> user;
            if (c.asUser && user.emplace().refused())
                continue;
            s.windows.startWith(parseStartArguments(args));
        }
        ASSERT_EQ(s.dialogs.boxes.size(), 1u) << c.label << ": " << s.dialogs.events.join(" ").toStdString();
        EXPECT_EQ(s.lastBox().text, c.text) << c.label;
        EXPECT_EQ(s.lastBox().title, c.title) << c.label;
        // The refused group leaves the group list empty.
        EXPECT_EQ(s.f.List1->listCount(), 0) << c.label;
        EXPECT_EQ(folderNames(s.data.path()), before) << c.label;
        EXPECT_FALSE(fileExists(s.app.file("ex.tmp"))) << c.label;
        ::chmod(folderOf(s.data.file(c.file)).c_str(), 0755);
    }
}

// The builder on its real widgets: collecting the group list, renaming,
// the folder exchange with the browser, and making a group.
#include "window_fixture.h"

#include "runtime/group_table.h"
#include "platform/errors.h"
#include "runtime/files.h"

#include <QTest>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace morvex;
using namespace morvex::testkit;

namespace {
// The fixture is made through ensureBuilder, so the builder exists before each test and is pointed
// at the data folder in SetUp.
class Builder : public WindowTest {
protected:
    // This member is initialized before SetUp runs, so SetUp can already use b.
    Form2& b = windows.ensureBuilder();

    void SetUp() override
    {
        // Points the builder's folder list at the data folder and rereads its file list, so put()
        // files written earlier show up.
        b.Dir1->setPath(dataPath());
        b.File1->refresh();
    }
    void put(const std::string& name, const std::string& bytes) { writeFile(data.file(name), bytes); }
    // Rereads the list and selects the last row whose display name matches. The ASSERT then
    // returns from this helper only, not from the calling test, when no row matched.
    void chooseFile(const QString& name)
    {
        b.File1->refresh();
        for (int i = 0; i < b.File1->listCount(); ++i)
            if (b.File1->list(i) == name)
                b.File1->setListIndex(i);
        ASSERT_EQ(b.File1->fileName(), name);
    }
    // Replaces the group list with exactly the given names, sets the group name and clicks the
    // build button, so every build starts from known rows.
    void make(const QStringList& names, const QString& group = "NEW.GRP")
    {
        b.List1->clear();
        b.List1->addItems(names);
        b.GrpName->setText(group);
        b.Command3_Click();
    }
    // These are the seven controls a build locks. resetGL is checked separately in allUnlocked,
    // which makes eight.
    std::vector<QWidget*> locked() { return {b.Drive1, b.Dir1, b.File1, b.List2, b.Text1, b.Command3, b.Command2}; }
    // True only when all seven listed controls and resetGL are enabled.
    bool allUnlocked()
    {
        for (QWidget* w : locked())
            if (!w->isEnabled())
                return false;
        return b.resetGL->isEnabled();
    }
    // Reads the built group through its own FileHandles, so the handles in rt.files are not
    // touched, and returns the entry table the walk fills.
    grp::EntryTable readBack(const std::string& group = "NEW.GRP")
    {
        FileHandles r;
        r.openRead(handle::Group, data.file(group));
        const std::int32_t n = grp::readHeader(r, handle::Group).number;
        grp::EntryTable t;
        grp::walkDirectory(r, handle::Group, n, n - 1, t, 32767);
        return t;
    }
};
}  // namespace

TEST_F(Builder, LoadsTheDefaultExtensions)
{
    // The nine default extensions are loaded when the builder is made, in this order, and the
    // group list starts empty.
    EXPECT_EQ(rows(b.List2), (QStringList{"anm", "art", "bin", "con", "dat", "map", "mid", "tmb", "voc"}));
    EXPECT_EQ(b.List1->listCount(), 0);
    EXPECT_EQ(b.windowTitle(), "MakeGroup");
    EXPECT_FALSE(b.isVisible()) << "made at its first need, unshown";
}

TEST_F(Builder, CollectsFilesByHandAndByExtension)
{
    put("tiles000.art", "tiles");
    put("readme.txt", "r");
    put("README", "no extension");
    chooseFile("readme.txt");
    // The double-click and the keypad plus each add the chosen file, so readme.txt appears twice.
    b.File1_DblClick();
    b.File1_KeyDown(key::KeypadPlus, 0);
    b.File1_KeyDown(key::Plus, 0);  // the main keyboard's plus adds nothing
    EXPECT_EQ(rows(b.List1), (QStringList{"readme.txt", "readme.txt"}));

    b.List1->clear();
    b.List2->setListIndex(1);  // "art"
    // Double-clicking an extension copies it into Text1 and adds, upper-cased, every file with
    // that extension. README has no extension and is not added.
    b.List2_DblClick();
    EXPECT_EQ(b.Text1->text(), "art");
    EXPECT_EQ(rows(b.List1), (QStringList{"TILES000.ART"}));
    b.List2_KeyDown(key::Enter, 0);
    EXPECT_EQ(rows(b.List1), (QStringList{"TILES000.ART", "TILES000.ART"})) << "the same extension twice adds twice";

    b.Text1->setText("");
    b.Text1_KeyDown(key::Enter, 0);
    // The nine defaults plus the empty text give 10 rows.
    EXPECT_EQ(b.List2->listCount(), 10) << "Enter appends the box's text, empty too";
    b.List1->clear();
    // Row 9 is the empty extension that Enter appended above.
    b.List2->setListIndex(9);
    b.List2_DblClick();
    EXPECT_EQ(rows(b.List1), (QStringList{"README"})) << "an empty extension takes the names without one";
}

TEST_F(Builder, NamesThatAreNotUtf8ArePackedAndRenamed)
{
    put("t\xEAl.art", "latin");  // "têl.art" in Latin-1
    chooseFile("t\u00EAl.art");
    b.File1_DblClick();
    b.List2->setListIndex(1);  // "art"
    b.List2_DblClick();
    // The hand-picked row keeps its case, while the extension row is upper-cased, the accented
    // letter included.
    EXPECT_EQ(rows(b.List1), (QStringList{"t\u00EAl.art", "T\u00CAL.ART"}));
    b.GrpName->setText("NEW.GRP");
    b.Command3_Click();
    EXPECT_EQ(lastBox().title, "No Error.") << lastBox().text.toStdString();
    // The group stores the names as their Latin-1 bytes, not as UTF-8, and each entry holds the 5
    // bytes of "latin".
    EXPECT_EQ(readBack().names, (std::vector<std::string>{"t\xEAl.art", "T\xCAL.ART"}));
    EXPECT_EQ(readBack().sizes, (std::vector<std::int64_t>{5, 5}));

    chooseFile("t\u00EAl.art");
    // The queued answer is taken by the rename input box that the right button opens.
    dialogs.answers = QStringList{"tel.art"};
    b.File1_MouseDown(button::Right, 0, 0, 0);
    EXPECT_EQ(readFile(data.file("tel.art")), "latin");
    EXPECT_FALSE(fileExists(data.file("t\xEAl.art")));
    EXPECT_TRUE(rows(b.File1).contains("tel.art"));
}

TEST_F(Builder, RemoveTakesTheCurrentRowOnly)
{
    b.List1->addItems({"A", "B", "C"});
    b.Command2_Click();  // no current row: nothing
    EXPECT_EQ(b.List1->listCount(), 3);
    b.List1->setListIndex(1);
    b.Command2_Click();
    EXPECT_EQ(rows(b.List1), (QStringList{"A", "C"}));
    b.resetGL_Click();
    EXPECT_EQ(b.List1->listCount(), 0);
}

TEST_F(Builder, RenameChecksTheLengthAndNeverReplaces)
{
    // A boxTitle of "" means no box. "ABCDEFGHI.ART" has 13 characters and is refused,
    // "SHORTNAM.ART" has 12 and is renamed, and an existing name gives a box starting "58, " and
    // leaves both files as they were.
    struct Case {
        const char* label;
        QString answer;
        QString expectFile;  // the name the file has afterwards
        QString boxTitle;    // "" for no box
    } cases[] = {
        {"13 characters refused", "ABCDEFGHI.ART", "longfilename.art", "Lenght Error"},
        {"cancelled", "", "longfilename.art", ""},
        {"12 characters renamed", "SHORTNAM.ART", "SHORTNAM.ART", ""},
        {"an existing name is not replaced", "other.art", "longfilename.art", "Morvex"},
    };
    for (const auto& c : cases) {
        ::unlink(data.file("SHORTNAM.ART").c_str());
        // Each case starts from the same files. SHORTNAM.ART was removed just before, so the
        // rename to it in the third case meets no leftover from an earlier pass.
        put("longfilename.art", "keep me");
        put("other.art", "other");
        chooseFile("longfilename.art");
        // A row in the group list shows whether the right click empties the list before it asks.
        b.List1->addItems({"X"});
        dialogs.clear();
        dialogs.answers = QStringList{c.answer};
        int rowsAtInput = -1;
        // onInput runs when the input box is asked for and records how many rows the group list
        // had at that moment.
        dialogs.onInput = [&] { rowsAtInput = b.List1->listCount(); };
        rt.dispatch([&] { b.File1_MouseDown(button::Right, 0, 0, 0); });
        dialogs.onInput = nullptr;
        EXPECT_EQ(rowsAtInput, 0) << c.label << ": the group list is emptied before the input box";
        EXPECT_EQ(b.List1->listCount(), 0) << c.label << ": the group list is emptied first";
        EXPECT_EQ(readFile(data.file(c.expectFile.toStdString())), "keep me") << c.label;
        EXPECT_EQ(readFile(data.file("other.art")), "other") << c.label;
        EXPECT_EQ(dialogs.boxes.empty() ? QString() : lastBox().title, c.boxTitle) << c.label;
        if (c.boxTitle == "Morvex") {
            EXPECT_TRUE(lastBox().text.startsWith("58, ")) << lastBox().text.toStdString();
        }
        if (c.boxTitle == "Lenght Error") {
            EXPECT_EQ(lastBox().text, "Filename has to be 12 characters or less");
        }
    }
    dialogs.answers = QStringList{"X"};
    b.File1_MouseDown(button::Left, 0, 0, 0);
    // A left click leaves the queued answer unused.
    EXPECT_EQ(dialogs.answers.size(), 1) << "only the right button asks";
}

TEST_F(Builder, FoldersFollowEachOtherBothWays)
{
    ::mkdir(data.file("sub").c_str(), 0755);
    const QString sub = QString::fromStdString(data.file("sub"));
    b.Dir1->setPath(sub);
    // A folder change on either side moves the other side's folder list.
    EXPECT_EQ(f.Dir1->path(), sub) << "a builder folder change moves the browser";
    f.Dir1->setPath(dataPath());
    EXPECT_EQ(b.Dir1->path(), dataPath()) << "and back";

    // The builder's drive change moves the browser's folder list, not its drive list.
    const QString before = f.Drive1->drive();
    rt.volumes().remember(sub.toStdString());
    // After the builder's drive changes, the browser's folder list follows the builder's folder,
    // while the browser's drive list keeps its drive.
    b.Drive1->setDrive("/");
    EXPECT_EQ(f.Dir1->path(), b.Dir1->path());
    EXPECT_EQ(f.Drive1->drive(), before);
}

// A drive change on either side reaches the other: the browser's moves the
// builder's drive list, the builder's moves only the browser's folder list.
TEST_F(Builder, DriveChangesReachTheOtherWindow)
{
    // Two temporary folders serve as the drives to switch between.
    TempDir d1, d2;
    const QString one = QString::fromStdString(d1.path()), two = QString::fromStdString(d2.path());
    writeFile(data.file("g.grp"), groupImage({{"A", "a"}}));
    clickFile("g.grp");
    f.OpeGrp_Click();
    ASSERT_EQ(f.List1->listCount(), 1);

    // The browser's drive change moves its own folder, which empties the entry table, and also
    // sets the builder's drive and folder.
    f.Drive1->setDrive(one);
    EXPECT_EQ(b.Drive1->drive(), one) << "the browser's drive reaches the builder's drive list";
    EXPECT_EQ(b.Dir1->path(), one);
    EXPECT_EQ(f.Dir1->path(), one);
    EXPECT_EQ(f.List1->listCount(), 0);

    b.Drive1->setDrive(two);
    EXPECT_EQ(f.Dir1->path(), two) << "the builder's drive reaches the browser's folder list";
    EXPECT_EQ(f.Drive1->drive(), one) << "and not its drive list";
    EXPECT_EQ(b.Dir1->path(), two);
    EXPECT_TRUE(dialogs.boxes.empty()) << lastBox().text.toStdString();
}

// Every one of the eight controls stays locked through every yield of a
// build; a click on the locked "&Remove  1" removes nothing.
TEST_F(Builder, ABuildLocksEachOfItsControls)
{
    put("A", "a");
    put("B", "b");
    b.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&b));
    QStringList unlocked;
    int yields = 0;
    // At each yield the hook records any control it finds enabled and clicks Remove. A locked
    // Remove ignores the click, so both rows stay.
    rt.yieldHook = [&] {
        ++yields;
        const std::pair<const char*, QWidget*> controls[] = {
            {"Drive1", b.Drive1}, {"Dir1", b.Dir1},         {"File1", b.File1},       {"List2", b.List2},
            {"Text1", b.Text1},   {"Command3", b.Command3}, {"Command2", b.Command2},
        };
        for (const auto& [name, w] : controls)
            if (w->isEnabled())
                unlocked << name;
        if (b.resetGL->isEnabled())
            unlocked << "resetGL";
        QTest::mouseClick(b.Command2, Qt::LeftButton);
    };
    make({"A", "B"});
    EXPECT_GT(yields, 0);
    EXPECT_TRUE(unlocked.isEmpty()) << unlocked.join("|").toStdString();
    EXPECT_EQ(rows(b.List1), (QStringList{"A", "B"})) << "no row was removed during the build";
    EXPECT_EQ(lastBox().title, "No Error.");
    EXPECT_EQ(readBack().names, (std::vector<std::string>{"A", "B"}));
}

TEST_F(Builder, MakesAGroupAndShowsItInBothWindows)
{
    put("tiles000.art", "tiles");
    put("e1l1.map", "map!");
    f.Dir1->setPath(dataPath());
    QStringList titles, controls;
    std::vector<int> current;
    // Each yield records the builder's title, its current group-list row and the lock state.
    // "open" means all eight controls are enabled, "partly" means the build button is on while
    // some other control is off, and "locked" covers the rest.
    rt.yieldHook = [&] {
        titles << b.windowTitle();
        current.push_back(b.List1->listIndex());
        controls << (allUnlocked() ? "open" : b.Command3->isEnabled() ? "partly" : "locked");
    };
    bool unlockedAtReport = false;
    // onBox runs when the report box appears, so it sees the lock state at the moment of the
    // report.
    dialogs.onBox = [&](const RecordingDialogs::Box&) { unlockedAtReport = allUnlocked(); };
    // The group name carries trailing blanks, which must not end up in the file name.
    make({"TILES000.ART", "e1l1.map"}, "NEW.GRP  ");

    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(lastBox().text, "Yew done done it Clodhop!");
    EXPECT_EQ(lastBox().title, "No Error.");
    EXPECT_TRUE(unlockedAtReport) << "the report comes after the controls are unlocked";
    // Each file yields once before its progress call and once after.
    EXPECT_EQ(titles, (QStringList{"Creating List...", "Processing: TILES000.ART", "Processing: TILES000.ART",
                                   "Processing: e1l1.map"}));
    // The current row is the entry being copied, from before its file opens.
    EXPECT_EQ(current, (std::vector<int>{0, 0, 1, 1}));
    EXPECT_EQ(b.List1->listIndex(), 1) << "the last row stays current";
    EXPECT_EQ(controls, (QStringList{"locked", "locked", "locked", "locked"}));
    EXPECT_EQ(b.windowTitle(), "MakeGroup");
    EXPECT_TRUE(allUnlocked());
    EXPECT_EQ(readBack().names, (std::vector<std::string>{"TILES000.ART", "e1l1.map"}));
    // The sizes match the files: "tiles" is 5 bytes and "map!" is 4.
    EXPECT_EQ(readBack().sizes, (std::vector<std::int64_t>{5, 4}));
    EXPECT_TRUE(rows(b.File1).contains("NEW.GRP")) << "trailing blanks are not part of the name";
    // The browser's file list shows the new group as well.
    EXPECT_TRUE(rows(f.File1).contains("NEW.GRP"));
}

// Another process changing the group the build replaces: the build waits
// for it with the window live (yielding, controls locked) and then saves.
TEST_F(Builder, ABuildOverAGroupAnotherProcessChangesWaitsForIt)
{
    put("A", "a");
    writeFile(data.file("NEW.GRP"), groupImage({{"OLD.DAT", "old"}}));
    // A separate descriptor takes an exclusive flock on the group the build will replace, standing
    // in for the other process.
    int fd = ::open(data.file("NEW.GRP").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    QStringList waiting;
    // The build yields while the lock is held. The hook records three yields, then closes the
    // descriptor, which releases the lock, and records nothing more once fd is -1.
    rt.yieldHook = [&] {
        if (fd < 0)
            return;
        waiting << b.windowTitle() + (allUnlocked() ? " open" : " locked");
        if (waiting.size() == 3) {
            ::close(fd);  // the other process is done
            fd = -1;
        }
    };
    make({"A"});
    EXPECT_EQ(waiting, (QStringList{"Creating List... locked", "Creating List... locked", "Creating List... locked"}));
    EXPECT_EQ(lastBox().title, "No Error.");
    EXPECT_EQ(readBack().names, std::vector<std::string>{"A"});
}

TEST_F(Builder, EveryOutcomeUnlocksTheControls)
{
    put("A", "a");
    put("ABCDEFGHI.ART", "long");
    // A currentRow of -1 means the build stopped before any row became current, as with a blank
    // group name or an empty list. The 13-character name stops the build at row 2 and the missing
    // file at row 1.
    struct Case {
        const char* label;
        QStringList names;
        QString group;
        QString text, title;
        Icon icon;
        int currentRow;  // at the box: the row that stopped the build
    } cases[] = {
        {"long name in the third row",
         {"A", "A", "ABCDEFGHI.ART", "A"},
         "NEW.GRP",
         "You'll have to rename it.\r\nIt can only be 12 characters.\r\nRight click the file to rename.",
         "Long file name detected",
         Icon::None,
         2},
        {"missing file", {"A", "GONE", "A"}, "NEW.GRP", "File not found!", "Clodhop Moment 53", Icon::Critical, 1},
        {"blank group name", {"A"}, "   ", "Path/file access error Clodhop!", "Clodhop Moment 75", Icon::None, -1},
        {"empty group list", {}, "EMPTY.GRP", "Yew done done it Clodhop!", "No Error.", Icon::None, -1},
    };
    for (const auto& c : cases) {
        dialogs.clear();
        // The value -2 stays when no box shows, which keeps that case apart from -1.
        int rowAtBox = -2;
        dialogs.onBox = [&](const RecordingDialogs::Box&) { rowAtBox = b.List1->listIndex(); };
        make(c.names, c.group);
        EXPECT_EQ(rowAtBox, c.currentRow) << c.label;
        EXPECT_EQ(b.List1->listIndex(), c.currentRow) << c.label;
        ASSERT_EQ(dialogs.boxes.size(), 1u) << c.label;
        EXPECT_EQ(lastBox().text, c.text) << c.label;
        EXPECT_EQ(lastBox().title, c.title) << c.label;
        EXPECT_EQ(lastBox().icon, c.icon) << c.label;
        EXPECT_TRUE(allUnlocked()) << c.label;
        EXPECT_EQ(b.windowTitle(), "MakeGroup") << c.label;
        // None of the four cases may leave NEW.GRP. The empty-list case writes EMPTY.GRP instead.
        EXPECT_FALSE(fileExists(data.file("NEW.GRP"))) << c.label << ": nothing half-written";
    }
    // An empty group list still writes the 16-byte header, with no records after it.
    EXPECT_EQ(readFile(data.file("EMPTY.GRP")).size(), 16u);
}

TEST_F(Builder, CannotCloseWhileBuildingAndExtractionsMeetTheBusyHandle)
{
    put("A", "a");
    put("B", "b");
    writeFile(data.file("g.grp"), groupImage({{"X.DAT", "x"}}));
    clickFile("g.grp");
    f.OpeGrp_Click();
    f.List1->setSelected(0, true);
    // The flag starts true, so a refused close shows up as false.
    bool closed = true;
    QString extraction;
    b.show();
    // The hook acts only at the first yield, while extraction is still empty. It tries to close
    // the builder and extracts from the browser, which meets the group handle the build holds.
    rt.yieldHook = [&] {
        if (extraction.isEmpty()) {
            closed = b.close();
            f.Xtract_Click();
            extraction = f.windowTitle();
        }
    };
    make({"A", "B"});
    EXPECT_FALSE(closed);
    EXPECT_EQ(extraction, "Error extracting X.DAT") << "the group's handle is busy";
    // The failed extraction writes no X.DAT.
    EXPECT_FALSE(fileExists(data.file("X.DAT")));
    EXPECT_EQ(lastBox().title, "No Error.");
    rt.yieldHook = nullptr;
    // With the hook cleared and the build over, the close goes through.
    EXPECT_TRUE(b.close()) << "closing works again once the build has ended";
}

TEST_F(Builder, ABuildDuringAnExtractionsYieldMeetsTheBusyHandle)
{
    put("A", "a");
    writeFile(data.file("g.grp"), groupImage({{"X.DAT", "xxxx"}}));
    clickFile("g.grp");
    f.OpeGrp_Click();
    f.List1->setSelected(0, true);
    // The hook clears itself first, so the nested build's own yields start no further build. The
    // build then writes over X.DAT, the extraction's output.
    rt.yieldHook = [&] {
        rt.yieldHook = nullptr;
        make({"A"}, "X.DAT");  // over the output just written
    };
    f.Xtract_Click();
    // The build meets the handle the extraction still holds and reports 55, while the extraction
    // finishes and writes its output whole.
    EXPECT_TRUE(lastBox().text.startsWith("55, ")) << lastBox().text.toStdString();
    EXPECT_EQ(f.windowTitle(), "Extracted: X.DAT");
    EXPECT_EQ(readFile(data.file("X.DAT")), "xxxx") << "the output holds its entry when the copy reports it";
}

TEST_F(Builder, ItsFileListShowsWhatTheBrowserExtracts)
{
    // The builder is shown so that its file list is live while the browser extracts.
    windows.showBuilder();
    openGroup("g.grp", groupImage({{"A.DAT", "aaa"}, {"B.DAT", "bbb"}}));
    b.File1->refresh();
    ASSERT_EQ(rows(b.File1), QStringList{"g.grp"});
    f.List1->setSelected(0, true);
    f.Xtract_Click();  // one entry
    // qWaitFor polls, because the builder's list may be refreshed after the extraction click
    // returns.
    EXPECT_TRUE(QTest::qWaitFor([&] { return rows(b.File1).contains("A.DAT"); }))
        << rows(b.File1).join("|").toStdString();
    f.List1->setSelected(1, true);
    f.Xtract_Click();  // both, each a refresh
    EXPECT_TRUE(QTest::qWaitFor([&] { return rows(b.File1).contains("B.DAT"); }))
        << rows(b.File1).join("|").toStdString();
}

// The browser on its real widgets: reading groups, the entry list, the
// details panel and the folder navigation.
#include "window_fixture.h"

#include "platform/errors.h"
#include "runtime/files.h"

#include <QScreen>
#include <QTest>

using namespace morvex;
using namespace morvex::testkit;

namespace {
// Three entries of 10, 0 and 5 bytes, so one entry has no data and two entries share a start
// position; several tests open it and expect these names and sizes back.
const std::string kThree = groupImage({{"A.ART", std::string(10, 'a')}, {"B.MAP", ""}, {"C.VOC", "ccccc"}});

class Browser : public WindowTest {};
}  // namespace

// The file list shows only names ending in .grp, in either case: the .art file and the dot-hidden
// group stay out. Empty files are enough, since listing reads no bytes.
TEST_F(Browser, StartsEmptyWithItsCaptions)
{
    EXPECT_EQ(f.windowTitle(), "Kastrel");
    EXPECT_EQ(f.Label1->caption(), "File ID:");
    EXPECT_EQ(f.Label2->caption(), "File Size:");
    EXPECT_EQ(f.Label3->caption(), "File Number");
    EXPECT_EQ(f.Label4->caption(), "File Position");
    // Opening a group and extracting both need something chosen first, so both buttons start
    // disabled, while the search button is enabled from the start.
    EXPECT_FALSE(f.OpeGrp->isEnabled());
    EXPECT_FALSE(f.Xtract->isEnabled());
    EXPECT_TRUE(f.Command1->isEnabled());
    EXPECT_EQ(f.Text1->maxLength(), 12);
    EXPECT_EQ(windows.form2(), nullptr) << "the builder is not made at start";

    writeFile(data.file("DUKE3D.GRP"), "");
    writeFile(data.file("e1.grp"), "");
    writeFile(data.file("tiles000.art"), "");
    writeFile(data.file(".hidden.grp"), "");
    browseData();
    EXPECT_EQ(rows(f.File1), (QStringList{"DUKE3D.GRP", "e1.grp"}));
}

TEST_F(Browser, OpensGroupsIntoTheEntryTable)
{
    // The positions column has one row more than there are entries: each entry's data start and
    // then the end, counted from 1. For kThree the 16-byte header and three 16-byte records take
    // 64 bytes, so A.ART starts at 65, B.MAP at 65+10=75 and C.VOC at 75+0=75, and the end is
    // 75+5=80.
    struct Case {
        const char* label;
        std::string image;
        QStringList names, positions, sizes;
        QString title;
    } cases[] = {
        {"empty group", groupImage({}), {}, {"17"}, {}, "g.grp - 0"},
        {"three entries", kThree, {"A.ART", "B.MAP", "C.VOC"}, {"65", "75", "75", "80"}, {"10", "0", "5"}, "g.grp - 3"},
        {"truncated group", groupImage({}, 2), {"", ""}, {"49", "49", "49"}, {"0", "0"}, "g.grp - 2"},
        {"high bytes are letters",
         groupImage({{"\xE9t\xE9.voc", "x"}}),
         {"\u00E9t\u00E9.voc"},
         {"33", "34"},
         {"1"},
         "g.grp - 1"},
    };
    // The truncated case claims two entries but has no records, so both names read empty, both
    // sizes read 0, and every position is 16+2*16+1=49. In the Latin-1 case each high byte comes
    // back as the same single letter.
    for (const auto& c : cases) {
        dialogs.clear();
        openGroup("g.grp", c.image);
        // Any box here means the read failed, and printing its text names the failure.
        EXPECT_TRUE(dialogs.boxes.empty()) << c.label << ": " << lastBox().text.toStdString();
        EXPECT_EQ(rows(f.List1), c.names) << c.label;
        EXPECT_EQ(rows(f.List2), c.positions) << c.label;
        EXPECT_EQ(rows(f.List3), c.sizes) << c.label;
        EXPECT_EQ(f.windowTitle(), c.title) << c.label;
        // The signature caption is the same in every case, the empty group included.
        EXPECT_EQ(f.Label1->caption(), "File ID: KenSilverman") << c.label;
        EXPECT_FALSE(f.OpeGrp->isEnabled()) << c.label;
        // The group handle is closed again once the table is read; a handle left open makes the
        // next open fail with error 55, as a later test shows.
        EXPECT_FALSE(rt.files.isOpen(handle::Group)) << c.label;
    }
}

TEST_F(Browser, BadSignatureSaysSoAndChangesNothing)
{
    // The third argument replaces the signature with one that differs only in case, so the check
    // is case-sensitive.
    const std::string image = groupImage({{"A", "a"}}, std::nullopt, "kensilverman");
    openGroup("bad.grp", image);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(lastBox().text, "bad.grp is not a Valid kGroup file!");
    EXPECT_EQ(lastBox().title, "Morvex");
    // The events list keeps the order: the box is shown first, then the beep.
    EXPECT_EQ(dialogs.events, (QStringList{"box:Morvex:bad.grp is not a Valid kGroup file!", "beep"}))
        << "beep after the box";
    // Open stays enabled, and the title and captions keep their start values, because nothing from
    // the header was taken in.
    EXPECT_TRUE(f.OpeGrp->isEnabled());
    EXPECT_EQ(f.windowTitle(), "Kastrel");
    EXPECT_EQ(f.Label1->caption(), "File ID:");
    EXPECT_EQ(f.List1->listCount(), 0);
    EXPECT_FALSE(rt.files.isOpen(handle::Group));
    EXPECT_EQ(readFile(data.file("bad.grp")), image) << "opening never changes a file";
}

TEST_F(Browser, TrappedFailuresReportThroughCatchErr)
{
    // Each case fails at a different point, and titleAfter shows how far the read got. A count of
    // 134,217,727 gives 16 + 134,217,727*16 = 2,147,483,648, one past the largest 32-bit int, and
    // fails before the signature check, so the title is untouched. The other cases fail after
    // "name - count" is set.
    struct Case {
        const char* label;
        std::string image;
        QString text, title;
        QString titleAfter;  // the window's title after the failure
    } cases[] = {
        {"count -1", groupImage({}, -1), "5, ", "Random Clodhop Moment", "g.grp - -1"},
        {"count 134,217,727 before the signature", groupImage({}, 134217727, "not a group!"),
         "Yore Buffer Overflowed Clodhop!", "Clodhop Moment 6", "Kastrel"},
        {"total past 32 bits", groupImage({{"BIG", "", INT32_MAX}, {"ONE", "x"}}), "Yore Buffer Overflowed Clodhop!",
         "Clodhop Moment 6", "g.grp - 2"},
        {"more entries than a list holds", groupImage({}, 40000), "5, ", "Random Clodhop Moment", "g.grp - 40000"},
    };
    for (const auto& c : cases) {
        dialogs.clear();
        // The title is reset for each case, because a failure before the signature leaves it as it
        // was, and the previous case's title would show.
        f.setWindowTitle("Kastrel");
        openGroup("g.grp", c.image);
        ASSERT_EQ(dialogs.boxes.size(), 1u) << c.label;
        EXPECT_TRUE(lastBox().text.startsWith(c.text)) << c.label << ": " << lastBox().text.toStdString();
        EXPECT_EQ(lastBox().title, c.title) << c.label;
        EXPECT_EQ(f.windowTitle(), c.titleAfter) << c.label;
        EXPECT_TRUE(f.OpeGrp->isEnabled()) << c.label;
        // Without this click the next openGroup meets the group handle the failure left open and
        // gets a "55, " box instead of its own.
        f.File1_Click();  // closes what the failure left open
    }
}

TEST_F(Browser, CountMinusOneKeepsTheSeedRows)
{
    // A count of -1 fails before any record. List1 stays empty and List2 keeps only the two rows
    // seeded before the walk.
    openGroup("g.grp", groupImage({}, -1));
    EXPECT_EQ(rows(f.List2), (QStringList{"16", "1"}));
    EXPECT_EQ(f.List1->listCount(), 0);
}

TEST_F(Browser, HandleLeftOpenByAFailureGives55UntilTheNextFileClick)
{
    openGroup("g.grp", groupImage({}, -1));
    dialogs.clear();
    // The failed read left the group handle open, so opening again fails with a box whose text
    // starts with 55.
    f.OpeGrp_Click();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(lastBox().text.startsWith("55, ")) << lastBox().text.toStdString();
    // The file-list click closes that handle. After it, the same file, now rewritten as a valid
    // group, opens without a box.
    f.File1_Click();
    writeFile(data.file("g.grp"), kThree);
    dialogs.clear();
    f.OpeGrp_Click();
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(f.List1->listCount(), 3);
}

TEST_F(Browser, MissingFileIsReportedWithTheCriticalIcon)
{
    writeFile(data.file("gone.grp"), kThree);
    clickFile("gone.grp");
    ::unlink(data.file("gone.grp").c_str());
    // The file was chosen while it existed and removed before Open, so the open itself meets the
    // missing file.
    f.OpeGrp_Click();
    EXPECT_EQ(lastBox().text, "I cain't find that file!");
    EXPECT_EQ(lastBox().title, "Clodhop Moment 53");
    // Unlike the other read failures, this box carries the critical icon.
    EXPECT_EQ(lastBox().icon, Icon::Critical);
}

TEST_F(Browser, FileClickEmptiesTheTableAndKeepsTheLabels)
{
    openGroup("g.grp", kThree);
    // Row 2 is C.VOC, the third entry, so the number caption reads 3.
    f.List1->setSelected(2, true);
    EXPECT_EQ(f.Label3->caption(), "File Number: 3");
    writeFile(data.file("h.grp"), groupImage({{"X", "x"}}));
    clickFile("h.grp");
    // Choosing another file empties all three columns, but the details captions and the window
    // title still describe the group read before.
    EXPECT_EQ(f.List1->listCount() + f.List2->listCount() + f.List3->listCount(), 0);
    EXPECT_TRUE(f.OpeGrp->isEnabled());
    EXPECT_EQ(f.Label3->caption(), "File Number: 3");
    EXPECT_EQ(f.windowTitle(), "g.grp - 3");
    f.File1_DblClick();  // the second half of a double-click opens it
    EXPECT_EQ(rows(f.List1), (QStringList{"X"}));
}

// Nothing in a read makes a row current: the details of the row current
// before stay, and keys on the list have no row to act on yet.
TEST_F(Browser, OpeningAGroupMakesNoRowCurrent)
{
    openGroup("g.grp", kThree);
    EXPECT_EQ(f.List1->listIndex(), -1);
    // Row 1 of kThree is B.MAP, the second entry, with 0 bytes. Its captions stay after the next
    // read, although row 1 of the new table is a different entry.
    f.List1->setSelected(1, true);
    openGroup("g.grp", groupImage({{"X", "x"}, {"Y", "yy"}}));
    EXPECT_EQ(f.List1->listIndex(), -1);
    EXPECT_EQ(f.List1->selCount(), 0);
    EXPECT_EQ(f.Label2->caption(), "FileSize: 0");
    EXPECT_EQ(f.Label3->caption(), "File Number: 2");
    EXPECT_TRUE(f.Xtract->isEnabled()) << "opening leaves the button as the last click did";

    // The list needs real keyboard focus to receive the key, so the window is shown and exposed
    // first.
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    f.List1->setFocus();
    QTest::keyClick(f.List1, Qt::Key_Space);
    EXPECT_EQ(f.List1->selCount(), 0) << "no current row for the space bar to toggle";
    EXPECT_EQ(f.List1->listIndex(), -1);
}

// A walk stops inside the record whose size overflows the total: its name is
// in, its position and size are not, and nothing is removed.
TEST_F(Browser, AFailedWalkKeepsWhatItAppendedBeforeTheFailingSize)
{
    // The middle record's size is INT32_MAX. Adding it to the running total overflows, so the walk
    // stops there with the "Clodhop Moment 6" box.
    openGroup("g.grp", groupImage({{"A", "a"}, {"BIG", "", INT32_MAX}, {"C", "c"}}));
    EXPECT_EQ(lastBox().title, "Clodhop Moment 6");
    // The signature row, List2's 16 and List3's 3 are header rows that a completed read does not
    // show. The failed walk leaves them in place, next to A's rows and BIG's name.
    EXPECT_EQ(rows(f.List1), (QStringList{"KenSilverman", "A", "BIG"}));
    EXPECT_EQ(rows(f.List2), (QStringList{"16", "65", "65", "66"}));
    EXPECT_EQ(rows(f.List3), (QStringList{"3", "1"}));
    EXPECT_EQ(f.List1->listIndex(), -1);
}

TEST_F(Browser, FolderChangeEmptiesTableAndDetails)
{
    openGroup("g.grp", kThree);
    f.List1->setSelected(0, true);
    ASSERT_TRUE(f.Xtract->isEnabled());
    ::mkdir(data.file("sub").c_str(), 0755);
    // A folder change empties the table and every details caption and disables Extract. It also
    // makes the builder, unshown, and moves the builder's folder list to the same folder.
    f.Dir1->setPath(QString::fromStdString(data.file("sub")));
    EXPECT_EQ(f.List1->listCount() + f.List2->listCount() + f.List3->listCount(), 0);
    EXPECT_FALSE(f.Xtract->isEnabled());
    EXPECT_EQ(f.Label1->caption(), "File ID:");
    EXPECT_EQ(f.Label2->caption() + f.Label3->caption() + f.Label4->caption(), "");
    ASSERT_NE(windows.form2(), nullptr) << "the folder change made the builder, unshown";
    EXPECT_FALSE(windows.form2()->isVisible());
    EXPECT_EQ(windows.form2()->Dir1->path(), QString::fromStdString(data.file("sub")));
}

TEST_F(Browser, DetailsPanelShowsTheCurrentEntry)
{
    // With three records the data starts at 65. ZERO and NINES both start there, because ZERO has
    // no bytes, and MILLION starts at 65+999=1064.
    openGroup("g.grp",
              groupImage({{"ZERO", ""}, {"NINES", std::string(999, '9')}, {"MILLION", std::string(1234567, 'm')}}));
    struct Case {
        int row;
        QString size, number, pos;
    } cases[] = {{0, "FileSize: 0", "File Number: 1", "File Pos: 65"},
                 {1, "FileSize: 999", "File Number: 2", "File Pos: 65"},
                 {2, "FileSize: 1,234,567", "File Number: 3", "File Pos: 1064"}};
    // Sizes are shown with thousands separators, so 1234567 reads 1,234,567.
    for (const auto& c : cases) {
        f.List1->setSelected(c.row, true);
        EXPECT_EQ(f.Label2->caption(), c.size);
        EXPECT_EQ(f.Label3->caption(), c.number);
        EXPECT_EQ(f.Label4->caption(), c.pos);
    }
    // Clicking the only selected row removes its selection but keeps it current.
    f.Command2_Click();
    f.List1->setSelected(1, true);
    // The button is turned off by hand so that the check below shows the deselection itself turns
    // it back on.
    f.Xtract->setEnabled(false);
    f.List1->setSelected(1, false);
    EXPECT_EQ(f.List1->listIndex(), 1);
    EXPECT_TRUE(f.Xtract->isEnabled());
}

TEST_F(Browser, ResetClearsTheSelectionOnly)
{
    openGroup("g.grp", kThree);
    f.List1->setSelected(0, true);
    f.List1->setSelected(2, true);
    // Reset clears every selection and disables Extract. The current row (2, the last one
    // selected) and the details captions stay.
    f.Command2_Click();
    EXPECT_EQ(f.List1->selCount(), 0);
    EXPECT_EQ(f.List1->listIndex(), 2);
    EXPECT_FALSE(f.Xtract->isEnabled());
    EXPECT_EQ(f.Label3->caption(), "File Number: 3");
}

TEST_F(Browser, HoldsItsSize)
{
    f.show();
    // Form_Resize puts the window back to heldSize after a larger resize. The client width is 5010
    // twips, converted by twips().
    const QSize held = f.heldSize();
    f.resize(held + QSize(40, 40));
    f.Form_Resize();
    EXPECT_EQ(f.size(), held);
    EXPECT_EQ(f.client()->width(), f.twips(5010));
}

TEST_F(Browser, RightClickOnTheFolderListOpensItsFolder)
{
    browseData();
    // Left and middle presses are ignored. Only the right button asks the dialogs to open the
    // current folder.
    f.Dir1_MouseDown(button::Left, 0, 0, 0);
    f.Dir1_MouseDown(button::Middle, 0, 0, 0);
    EXPECT_TRUE(dialogs.folders.isEmpty());
    f.Dir1_MouseDown(button::Right, 0, 0, 0);
    EXPECT_EQ(dialogs.folders, QStringList{dataPath()});
}

TEST_F(Browser, NamesThatAreNotUtf8AreListedAndOpenedExactly)
{
    // The same name in Latin-1 and in UTF-8 are two files that look alike.
    writeFile(data.file("caf\xE9.grp"), kThree);
    writeFile(data.file("caf\xC3\xA9.grp"), groupImage({}));
    writeFile(data.file("\x80uro.grp"), groupImage({}));  // Windows-1252's euro sign
    browseData();
    // The UTF-8 name comes first: its 0xC3 byte sorts before Latin-1's 0xE9, and the 0x80 of the
    // euro name sorts after 'c' when bytes are unsigned.
    EXPECT_EQ(rows(f.File1), (QStringList{"caf\u00E9.grp", "caf\u00E9.grp", "\u20ACuro.grp"}));
    struct Case {
        int row;
        std::string bytes;
        QString title;
    } cases[] = {
        {0, "caf\xC3\xA9.grp", "caf\u00E9.grp - 0"},
        {1, "caf\xE9.grp", "caf\u00E9.grp - 3"},
    };
    for (const auto& c : cases) {
        // Rows are chosen by index because both names display alike. fileNameBytes gives the exact
        // bytes that each row stands for.
        f.File1->setListIndex(c.row);
        EXPECT_EQ(f.File1->fileNameBytes(), c.bytes);
        f.OpeGrp_Click();
        EXPECT_EQ(f.windowTitle(), c.title) << c.row;
    }
    // Row 1, the Latin-1 file holding kThree, was opened last, so its entries fill the table.
    EXPECT_EQ(rows(f.List1), (QStringList{"A.ART", "B.MAP", "C.VOC"}));

    f.List1->setSelected(2, true);
    // Extraction writes C.VOC into the data folder under its entry name.
    f.Xtract_Click();
    EXPECT_EQ(f.windowTitle(), "Extracted: C.VOC");
    EXPECT_EQ(readFile(data.file("C.VOC")), "ccccc");
    f.Text1->setText("art");
    // The search for "art" matches only A.ART, ignoring case, and finds one item. That result
    // holds only if the Latin-1 file is the one read.
    f.Command1_Click();
    EXPECT_EQ(lastBox().text, "We Done Clodhop! Items found = 1") << "the search reads the file chosen";
    f.File1->refresh();
    // After a refresh the list picks the row by its bytes, so the Latin-1 file stays chosen and
    // its UTF-8 look-alike does not.
    EXPECT_EQ(f.File1->fileNameBytes(), "caf\xE9.grp") << "a re-read keeps the chosen file";
}

// What the screen shows of a row: the window system's copy of the window,
// not a fresh rendering, so a row left unpainted shows as it was.
TEST_F(Browser, RowsSelectedAndClearedFromCodeReachTheScreen)
{
    openGroup("g.grp", kThree);
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    // A row counts as shown selected when the screen pixel just inside its left edge, at its
    // vertical center, differs from the list's base color.
    auto shownSelected = [&](int row) {
        QTest::qWait(20);  // repaints are posted; the window system may take a timer's turn
        const QRect r = f.List1->visualRect(f.List1->model()->index(row, 0));
        const QPoint at = f.List1->viewport()->mapTo(&f, QPoint(r.left() + 1, r.center().y()));
        // grabWindow reads the window system's copy of the window, so a row that was never
        // repainted keeps its old pixels.
        const QImage shot = f.screen()->grabWindow(f.winId()).toImage();
        return shot.pixelColor(at) != f.List1->palette().color(QPalette::Base);
    };
    // Before any selection, row 1 shows the base color, which checks the probe itself.
    ASSERT_FALSE(shownSelected(1));
    for (int row : {0, 1, 2})  // in one turn: the view's current row jumps past row 1
        f.List1->setSelected(row, true);
    for (int row : {0, 1, 2})
        EXPECT_TRUE(shownSelected(row)) << row;
    f.Command2_Click();  // clears the selection, the current row stays
    for (int row : {0, 1, 2})
        EXPECT_FALSE(shownSelected(row)) << row;
}

// Extraction and the name search on the real browser.
#include "window_fixture.h"

#include "runtime/files.h"

#include <QTest>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <utility>
#include <sys/stat.h>

using namespace morvex;
using namespace morvex::testkit;

namespace {
// Ten entries R0..R9 with bodies "body0".."body9".
std::string tenEntries()
{
    std::vector<Entry> entries;
    for (int i = 0; i < 10; ++i)
        entries.push_back({"R" + std::to_string(i), "body" + std::to_string(i)});
    return groupImage(entries);
}

// Fixture for extraction. scratch reads the program's ex.tmp file, which lists the selected row
// numbers one per line. extracted lists the data folder without the group g.grp, so it shows only
// files that extraction wrote there.
class Extraction : public WindowTest {
protected:
    std::string scratch() { return readFile(app.file("ex.tmp")); }
    std::vector<std::string> extracted()
    {
        std::vector<std::string> out;
        for (const auto& n : folderNames(data.path()))
            if (n != "g.grp")
                out.push_back(n);
        return out;
    }
};
}  // namespace

// Row 3 is current but not selected. Neither the button nor keypad minus extracts anything, and
// the title keeps the group's name and entry count.
TEST_F(Extraction, NoSelectionDoesNothing)
{
    openGroup("g.grp", tenEntries());
    f.List1->setListIndex(3);
    f.Xtract_Click();
    f.List1_KeyDown(key::KeypadMinus, 0);
    EXPECT_EQ(f.windowTitle(), "g.grp - 10");
    EXPECT_TRUE(extracted().empty());
}

TEST_F(Extraction, OneRowByButtonOrKeypadMinus)
{
    // A.ART holds ten bytes and B.MAP holds none, so both a filled output and an empty output are
    // checked.
    openGroup("g.grp", groupImage({{"A.ART", "0123456789"}, {"B.MAP", ""}}));
    f.List1->setSelected(0, true);
    f.List1_KeyDown(key::Minus, 0);  // the main keyboard's minus does nothing
    EXPECT_TRUE(extracted().empty());
    // Only keypad minus extracts from the keyboard. The title then names the entry it copied.
    f.List1_KeyDown(key::KeypadMinus, 0);
    EXPECT_EQ(readFile(data.file("A.ART")), "0123456789");
    EXPECT_EQ(f.windowTitle(), "Extracted: A.ART");

    f.Command2_Click();
    f.List1->setSelected(1, true);
    f.Xtract_Click();
    EXPECT_EQ(f.windowTitle(), "Extracted: B.MAP") << "an entry of size 0 is an empty file";
    EXPECT_EQ(readFile(data.file("B.MAP")), "");
    ASSERT_NE(windows.form2(), nullptr) << "the builder was made to refresh its list";
    // Once the click returns, neither the group handle nor the output handle may be left open.
    EXPECT_FALSE(rt.files.isOpen(handle::Group) || rt.files.isOpen(handle::Output));
}

// Rows 9, 2 and 5 are selected out of order, but extraction visits them in ascending order. Each
// step yields twice with its row current, and the last row is handled once more at the end, which
// gives 2,2,5,5,9,9,9.
TEST_F(Extraction, ManyRowsGoInAscendingOrderThenTheLastOnceMore)
{
    openGroup("g.grp", tenEntries());
    for (int row : {9, 2, 5})
        f.List1->setSelected(row, true);
    std::vector<int> currentAtYields;
    // yieldHook runs at every point where the runtime yields, so it records which row is current
    // at each of them.
    rt.yieldHook = [&] { currentAtYields.push_back(f.List1->listIndex()); };
    QString titleAtBox;
    dialogs.onBox = [&](const RecordingDialogs::Box&) { titleAtBox = f.windowTitle(); };
    f.Xtract_Click();

    EXPECT_EQ(currentAtYields, (std::vector<int>{2, 2, 5, 5, 9, 9, 9}));
    // The scratch file lists the rows in the order they were visited, each padded with spaces and
    // ending in CR LF.
    EXPECT_EQ(scratch(), " 2 \r\n 5 \r\n 9 \r\n");
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(lastBox().text, "We Done Clodhop! Items extracted = 3");
    EXPECT_EQ(lastBox().title, "SEEK");
    // The title already names the last entry when the count box appears, and it still does
    // afterwards.
    EXPECT_EQ(titleAtBox, "Extracted: R9");
    EXPECT_EQ(f.windowTitle(), "Extracted: R9");
    // No row is left selected once the extraction has finished.
    EXPECT_EQ(f.List1->selCount(), 0);
    EXPECT_EQ(extracted(), (std::vector<std::string>{"R2", "R5", "R9"}));
    EXPECT_EQ(readFile(data.file("R5")), "body5");
}

// The count's box, then "KASTREL" and "&SEEK" enabled, then the last row's
// second copy, whose outcome is the title that stays.
TEST_F(Extraction, ManyRowsShowKastrelAndEnableSeekBeforeTheLastCopy)
{
    openGroup("g.grp", tenEntries());
    f.List1->setSelected(3, true);
    f.List1->setSelected(7, true);
    f.Command1->setEnabled(false);  // as a search's selection pass leaves it
    QStringList atYields;
    // Each yield records the title together with the button state, so the order of the title
    // change and the re-enabling can be seen.
    rt.yieldHook = [&] { atYields << f.windowTitle() + (f.Command1->isEnabled() ? " +seek" : " -seek"); };
    QString atBox;
    dialogs.onBox = [&](const RecordingDialogs::Box&) {
        atBox = f.windowTitle() + (f.Command1->isEnabled() ? " +seek" : " -seek");
    };
    f.Xtract_Click();

    // When the box appears, the button is still disabled and the title names R7. The last yield
    // comes after KASTREL is shown and the button is enabled, but before the final copy puts
    // "Extracted: R7" back as the title.
    EXPECT_EQ(atBox, "Extracted: R7 -seek");
    ASSERT_FALSE(atYields.isEmpty());
    EXPECT_EQ(atYields.back(), "KASTREL +seek") << atYields.join("|").toStdString();
    EXPECT_EQ(f.windowTitle(), "Extracted: R7");
    EXPECT_TRUE(f.Command1->isEnabled());
}

// The copies run ahead of the steps, but each output takes its name at its
// own step, complete, and no later one is seen before it; an output whose
// name changed after its copy was made (here a file put at a later row's
// name during a step) is replaced by the bytes its step copies.
TEST_F(Extraction, EachOutputIsNamedAtItsOwnStepAndNoEarlier)
{
    // Entry i holds i*100 bytes of a single letter, so R0 is empty and each body has its own
    // length. For example, R3 is 300 'd's.
    std::vector<Entry> entries;
    for (int i = 0; i < 40; ++i)
        entries.push_back({"R" + std::to_string(i), std::string(static_cast<std::size_t>(i) * 100, 'a' + i % 26)});
    openGroup("g.grp", groupImage(entries));
    for (int row = 0; row < 40; ++row)
        f.List1->setSelected(row, true);
    std::vector<std::size_t> namedAtYields;
    // At every yield, each output up to the current row must already be complete. The count of
    // names would rise early if a later output appeared before its own step.
    rt.yieldHook = [&] {
        const int row = f.List1->listIndex();
        const std::vector<std::string> names = extracted();
        namedAtYields.push_back(names.size());
        for (int k = 0; k <= row; ++k)
            EXPECT_EQ(readFile(data.file("R" + std::to_string(k))), entries[static_cast<std::size_t>(k)].data) << k;
        // During step 20, a file is put at R30's name so that the test can see whether step 30
        // replaces it.
        if (row == 20)
            writeFile(data.file("R30"), "put there meanwhile");
    };
    f.Xtract_Click();
    EXPECT_EQ(lastBox().text, "We Done Clodhop! Items extracted = 40");
    // Two yields a step, then the last row once more; R30 counts from the
    // second yield of step 20, when it was put there, and is replaced at 30.
    std::vector<std::size_t> expected;
    // Row k adds two counts of k+1 names. The file put at R30 adds one more, from the second yield
    // of step 20 through step 29. So k=20 gives 21 and then 22, k=25 gives 27 twice, and k=30
    // gives 31 twice.
    for (std::size_t k = 0; k < 40; ++k)
        for (int y = 0; y < 2; ++y)
            expected.push_back(k + 1 + ((k == 20 && y == 1) || (k > 20 && k < 30) ? 1 : 0));
    expected.push_back(40);
    EXPECT_EQ(namedAtYields, expected);
    // R30 ends up holding its own entry's bytes, not the text that was put there.
    EXPECT_EQ(readFile(data.file("R30")), entries[30].data);
    EXPECT_EQ(extracted().size(), 40u);
}

// What takes a later row's free name after its copy was made is met at that
// row's step as a step copying for itself meets it: a file is replaced and
// keeps its mode, a link gives way and its target is untouched, a folder
// fails that row alone.
TEST_F(Extraction, ANameTakenAfterItsCopyWasMadeIsMetAtItsStep)
{
    ::mkdir(data.file("elsewhere").c_str(), 0755);
    // target.txt lies outside the names the group extracts. If a link to it were written through,
    // its text would change.
    writeFile(data.file("elsewhere/target.txt"), "not theirs");
    // put places something at a later row's name. copied says whether that row must still end up
    // extracted.
    struct Case {
        const char* what;
        std::function<void(const std::string&)> put;
        bool copied;
    } cases[] = {
        {"file",
         [](const std::string& p) {
             writeFile(p, "put there");
             ::chmod(p.c_str(), 0600);
         },
         true},
        {"link", [&](const std::string& p) { ::symlink(data.file("elsewhere/target.txt").c_str(), p.c_str()); }, true},
        {"folder", [](const std::string& p) { ::mkdir(p.c_str(), 0755); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Entry> entries;
        for (int i = 0; i < 12; ++i)
            entries.push_back({std::string(c.what) + std::to_string(i), "body" + std::to_string(i)});
        openGroup("g.grp", groupImage(entries));
        for (int row = 0; row < 12; ++row)
            f.List1->setSelected(row, true);
        const std::string late = data.file(std::string(c.what) + "9");
        // At row 3's step, once only, the item is put at row 9's name. symlink_status does not
        // follow links, so a link that has been placed counts as present even though its name does
        // not resolve to a file.
        rt.yieldHook = [&] {
            if (f.List1->listIndex() == 3 && !std::filesystem::exists(std::filesystem::symlink_status(late)))
                c.put(late);
        };
        f.Xtract_Click();
        // Cleared before the loop moves on, because the hook refers to c and late, which belong to
        // this iteration.
        rt.yieldHook = nullptr;
        EXPECT_EQ(lastBox().text, c.copied ? QString("We Done Clodhop! Items extracted = 12")
                                           : QString("We Done Clodhop! Items extracted = 11\r\n"
                                                     "Items that could not be extracted = 1"));
        // lstat does not follow links, so a link left in place would fail the regular-file check.
        struct stat st {};
        ASSERT_EQ(::lstat(late.c_str(), &st), 0);
        if (c.copied) {
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(readFile(late), "body9");
        } else {
            EXPECT_TRUE(S_ISDIR(st.st_mode));
        }
        if (std::string(c.what) == "file") {
            // The mode is only checked for the file case, because chmod was only applied there.
            EXPECT_EQ(st.st_mode & 0777, 0600u) << "a file replaced keeps its mode";
        }
        // Row 10, which follows the taken name, is extracted in every case.
        EXPECT_EQ(readFile(data.file(std::string(c.what) + "10")), "body10");
    }
    EXPECT_EQ(readFile(data.file("elsewhere/target.txt")), "not theirs");
}

TEST_F(Extraction, AFailedRowIsCountedApartAndTheOthersGoOn)
{
    // An entry named ".." and an entry named after the group itself both fail. A and C are still
    // extracted, and the box gives both counts.
    openGroup("g.grp", groupImage({{"A", "a"}, {"..", "evil"}, {"C", "c"}, {"g.grp", "own name"}}));
    for (int row : {0, 1, 2, 3})
        f.List1->setSelected(row, true);
    QStringList titles;
    rt.yieldHook = [&] { titles << f.windowTitle(); };
    f.Xtract_Click();
    EXPECT_EQ(lastBox().text, "We Done Clodhop! Items extracted = 2\r\nItems that could not be extracted = 2");
    // While the run is going on, the title reports the row that failed.
    EXPECT_TRUE(titles.contains("Error extracting ..")) << titles.join("|").toStdString();
    EXPECT_EQ(extracted(), (std::vector<std::string>{"A", "C"}));
    // The group's size is checked so that a write under its own name would show.
    EXPECT_EQ(readFile(data.file("g.grp")).size(), 16u * 5 + 1 + 4 + 1 + 8) << "the group itself is untouched";
    // The last row failed, so its error stays as the final title.
    EXPECT_EQ(f.windowTitle(), "Error extracting g.grp");
}

TEST_F(Extraction, UnsafeNamesNeverLeaveTheFolder)
{
    ::mkdir(data.file("in").c_str(), 0755);
    // Names that climb up a level, contain a backslash, are empty, or are a single dot. Each one
    // is refused on its own.
    const std::string image = groupImage({{"../up", "u"}, {"a\\b", "b"}, {"", "e"}, {".", "d"}});
    writeFile(data.file("in/g.grp"), image);
    // The group is opened from the subfolder "in", so an output that escaped one level up would
    // show in the data folder.
    f.Dir1->setPath(QString::fromStdString(data.file("in")));
    f.File1->refresh();
    f.File1->setListIndex(0);
    f.OpeGrp_Click();
    for (int row = 0; row < 4; ++row) {
        f.Command2_Click();
        f.List1->setSelected(row, true);
        f.Xtract_Click();
        EXPECT_TRUE(f.windowTitle().startsWith("Error extracting ")) << row;
    }
    EXPECT_EQ(folderNames(data.file("in")), (std::vector<std::string>{"g.grp"}));
    EXPECT_EQ(folderNames(data.path()), (std::vector<std::string>{"in"}));
}

// An entry's name comes from the group: a link at that name in the folder
// must not send the bytes anywhere else. The link gives way to a plain file.
TEST_F(Extraction, ALinkAtTheOutputsNameIsReplacedNeverWrittenThrough)
{
    ::mkdir(data.file("elsewhere").c_str(), 0755);
    // Links at the three output names point to a file, a folder and a name that does not exist.
    // Each must become a regular file holding the entry, and the folder they point into must keep
    // only its one file.
    writeFile(data.file("elsewhere/target.txt"), "not theirs");
    struct Case {
        const char* name;
        std::string linkTo;
    } cases[] = {
        {"TO_FILE.TXT", data.file("elsewhere/target.txt")},
        {"TO_DIR.TXT", data.file("elsewhere")},
        {"NOWHERE.TXT", data.file("elsewhere/missing.txt")},
    };
    std::vector<Entry> entries;
    for (const Case& c : cases) {
        entries.push_back({c.name, std::string("entry ") + c.name});
        // The links are made before the group is opened, so they are already in place when each
        // output is written.
        ASSERT_EQ(::symlink(c.linkTo.c_str(), data.file(c.name).c_str()), 0);
    }
    openGroup("g.grp", groupImage(entries));
    for (int row = 0; row < 3; ++row) {
        f.Command2_Click();
        f.List1->setSelected(row, true);
        f.Xtract_Click();
        const Case& c = cases[row];
        // Each row reports success even though a link stood at its name.
        EXPECT_EQ(f.windowTitle(), QString("Extracted: ") + c.name);
        struct stat st {};
        ASSERT_EQ(::lstat(data.file(c.name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name << " is still a link";
        EXPECT_EQ(readFile(data.file(c.name)), std::string("entry ") + c.name);
    }
    EXPECT_EQ(readFile(data.file("elsewhere/target.txt")), "not theirs");
    EXPECT_EQ(folderNames(data.file("elsewhere")), (std::vector<std::string>{"target.txt"}));
}

TEST_F(Extraction, ScratchFileThatCannotBeWrittenIsReportedAndTheCurrentRowStillCopied)
{
    ::mkdir(app.file("ex.tmp").c_str(), 0755);  // a folder where the file should be
    // With a folder at ex.tmp, the scratch file cannot be opened. One box appears, beginning with
    // 75 and titled Morvex, the scratch handle is closed, and R4 is still extracted.
    openGroup("g.grp", tenEntries());
    f.List1->setSelected(1, true);
    f.List1->setSelected(4, true);
    f.Xtract_Click();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(lastBox().text.startsWith("75, ")) << lastBox().text.toStdString();
    EXPECT_EQ(lastBox().title, "Morvex");
    EXPECT_FALSE(rt.files.isOpen(handle::Scratch));
    EXPECT_EQ(f.windowTitle(), "Extracted: R4");
}

// Search uses the same fixture as extraction, including its scratch and extracted helpers.
class Search : public Extraction {};

TEST_F(Search, SelectsEveryHitAndKeepsEarlierSelections)
{
    // Only two of the four names contain "ART". Row 3, selected beforehand, does not match.
    openGroup("g.grp",
              groupImage({{"TILES000.ART", "t"}, {"README.TXT", "r"}, {"TILES001.ART", "u"}, {"E1L1.MAP", "m"}}));
    f.List1->setSelected(3, true);
    // The lower-case "art" matches the upper-case names, so the search ignores case.
    f.Text1->setText("art");
    f.Text1_KeyDown(key::Enter, 0);
    EXPECT_EQ(lastBox().text, "We Done Clodhop! Items found = 2");
    EXPECT_EQ(lastBox().title, "SEEK");
    EXPECT_EQ(f.windowTitle(), "KASTREL");
    EXPECT_TRUE(f.Command1->isEnabled());
    // Three rows are selected: the two hits plus row 3, which was already selected and is kept.
    EXPECT_EQ(f.List1->selCount(), 3);
    EXPECT_EQ(f.List1->listIndex(), 2) << "the last hit is current";
    // The label counts from 1, so hit row 2 shows as File Number: 3.
    EXPECT_EQ(f.Label3->caption(), "File Number: 3");
    // The scratch file lists only the hits, not the earlier selection.
    EXPECT_EQ(scratch(), " 0 \r\n 2 \r\n");
    EXPECT_FALSE(rt.files.isOpen(handle::Group) || rt.files.isOpen(handle::Scratch));

    dialogs.clear();
    f.Xtract_Click();  // one Extract copies them all
    EXPECT_EQ(lastBox().text, "We Done Clodhop! Items extracted = 3");
    EXPECT_EQ(extracted(), (std::vector<std::string>{"E1L1.MAP", "TILES000.ART", "TILES001.ART"}));
}

TEST_F(Search, ItsBoxComesBeforeKastrelTheButtonAndTheGroupsClose)
{
    // The search for "R4" matches only row 4 among R0 to R9.
    openGroup("g.grp", tenEntries());
    f.Text1->setText("R4");
    QString atBox;
    dialogs.onBox = [&](const RecordingDialogs::Box&) {
        atBox = f.windowTitle() + (f.Command1->isEnabled() ? " +seek" : " -seek") +
                (rt.files.isOpen(handle::Group) ? " open" : " closed");
    };
    f.Command1_Click();
    EXPECT_EQ(lastBox().text, "We Done Clodhop! Items found = 1");
    // While the box is shown, the title is unchanged, the button is disabled and the group is
    // still open. KASTREL, the enabled button and the closed group come only afterwards.
    EXPECT_EQ(atBox, "g.grp - 10 -seek open");
    EXPECT_EQ(f.windowTitle(), "KASTREL");
    EXPECT_TRUE(f.Command1->isEnabled());
    EXPECT_FALSE(rt.files.isOpen(handle::Group));
}

// Enter in the box runs the search whatever state the button is in: also
// in the middle of another search, whose own run then ends whole.
TEST_F(Search, EnterInTheBoxSearchesWhileSeekIsDisabled)
{
    openGroup("g.grp", groupImage({{"A.ART", "a"}, {"B.ART", "b"}, {"C.MAP", "c"}}));
    // A real key press needs the window to be shown and exposed first.
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    f.Command1->setEnabled(false);
    f.Text1->setText("MAP");
    f.Text1->setFocus();
    // Enter in the text box runs the search even though Command1 is disabled.
    QTest::keyClick(f.Text1, Qt::Key_Return);
    EXPECT_EQ(lastBox().text, "We Done Clodhop! Items found = 1");
    EXPECT_EQ(f.windowTitle(), "KASTREL");
    EXPECT_EQ(f.List1->listIndex(), 2);

    f.Command2_Click();
    dialogs.clear();
    f.Text1->setText("ART");
    bool seekAtEnter = true;
    std::size_t boxesFromEnter = 0;
    bool pressed = false;
    // On the button search's first yield, Enter is pressed in the box. std::exchange sets pressed,
    // so the nested search's own yields return at once. One box seen right after the press shows
    // that the inner search reported before the outer one continued.
    rt.yieldHook = [&] {
        if (std::exchange(pressed, true))
            return;
        seekAtEnter = f.Command1->isEnabled();
        QTest::keyClick(f.Text1, Qt::Key_Return);
        boxesFromEnter = dialogs.boxes.size();
    };
    f.Command1_Click();
    EXPECT_FALSE(seekAtEnter);
    EXPECT_EQ(boxesFromEnter, 1u) << "the Enter reached the search";
    EXPECT_EQ(lastBox().text, "We Done Clodhop! Items found = 2");
    EXPECT_EQ(f.List1->selCount(), 2);
    EXPECT_EQ(f.windowTitle(), "KASTREL");
    EXPECT_TRUE(f.Command1->isEnabled());
    // After both runs have ended, neither the group handle nor the scratch handle is left open.
    EXPECT_FALSE(rt.files.isOpen(handle::Group) || rt.files.isOpen(handle::Scratch));
}

TEST_F(Search, EmptyTextAndNoMatch)
{
    openGroup("g.grp", tenEntries());
    // Empty text shows no box and leaves the title as it was.
    f.Text1->setText("");
    f.Command1_Click();
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(f.windowTitle(), "g.grp - 10");
    f.Text1->setText("SILVER");  // only in the header
    f.Command1_Click();
    // A text that no entry name contains still gives a box with a count of 0 and sets the title to
    // KASTREL.
    EXPECT_EQ(lastBox().text, "We Done Clodhop! Items found = 0");
    EXPECT_EQ(f.windowTitle(), "KASTREL");
    EXPECT_EQ(f.List1->selCount(), 0);
}

TEST_F(Search, AfterAnotherFileWasChosenFailsOnTheFirstHit)
{
    openGroup("g.grp", tenEntries());
    writeFile(data.file("h.grp"), tenEntries());
    // After g.grp is opened, another file is chosen in the file list.
    clickFile("h.grp");
    f.Text1->setText("R");
    // The search then fails on the first hit with 381 and its own title. The button is enabled
    // again, both handles are closed, and the title stays g.grp's.
    f.Command1_Click();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(lastBox().title, "Random Clodhop Moment");
    EXPECT_TRUE(lastBox().text.startsWith("381, ")) << lastBox().text.toStdString();
    EXPECT_TRUE(f.Command1->isEnabled());
    EXPECT_FALSE(rt.files.isOpen(handle::Group) || rt.files.isOpen(handle::Scratch));
    EXPECT_EQ(f.windowTitle(), "g.grp - 10");
}

TEST_F(Extraction, AGroupWhoseTimeAloneChangedIsStillTheTablesGroup)
{
    // Only the modification time changes: UTIME_OMIT leaves the access time as it is. Both
    // extraction and search must still accept the group.
    const std::string group = data.file("g.grp");
    openGroup("g.grp", groupImage({{"A.DAT", "aaaa"}, {"B.DAT", "bbbbbb"}}));
    // As `touch` leaves it: same file, same bytes, another time.
    const timespec touched[2] = {{UTIME_OMIT, UTIME_OMIT}, {1700000000, 123}};
    ASSERT_EQ(::utimensat(AT_FDCWD, group.c_str(), touched, 0), 0);
    f.List1->setSelected(1, true);
    f.Xtract_Click();
    EXPECT_EQ(f.windowTitle(), "Extracted: B.DAT") << lastBox().text.toStdString();
    EXPECT_EQ(readFile(data.file("B.DAT")), "bbbbbb");
    f.Command2_Click();
    f.Text1->setText("A.D");
    f.Command1_Click();
    // The search still selects row 0 after the time change.
    EXPECT_EQ(f.List1->selCount(), 1) << lastBox().text.toStdString();
    EXPECT_TRUE(f.List1->selected(0));
}

TEST_F(Extraction, FromATableWhoseGroupChangedSinceFailsAndWritesNothing)
{
    const std::string shown = groupImage({{"A.DAT", "aaaa"}, {"B.DAT", "bbbbbb"}});
    // The same names further on: the old table's positions now hold other bytes.
    const std::string other = groupImage({{"X.DAT", "xxxxxxxxxx"}, {"A.DAT", "AAAA"}, {"B.DAT", "BBBBBB"}});
    const std::string group = data.file("g.grp");
    struct Case {
        const char* label;
        std::function<void()> change;
        QString searchReport;  // how the search's box begins
    } cases[] = {
        {"rebuilt by the builder",
         [&] {
             writeFile(data.file("P.DAT"), "pppp");
             writeFile(data.file("Q.DAT"), "qqqqqqqq");
             // The builder writes a new g.grp from P.DAT and Q.DAT. Its success title confirms
             // that the file was rewritten.
             Form2& b = windows.ensureBuilder();
             b.List1->clear();
             b.List1->addItems({"P.DAT", "Q.DAT"});
             b.GrpName->setText("g.grp");
             b.Command3_Click();
             ASSERT_EQ(lastBox().title, "No Error.") << lastBox().text.toStdString();
         },
         "5, "},
        {"replaced from outside",
         [&] {
             writeFile(group + ".new", other);
             ::rename((group + ".new").c_str(), group.c_str());
         },
         "5, "},
        {"rewritten in place", [&] { writeFile(group, other); }, "5, "},
        {"cut short", [&] { ::truncate(group.c_str(), static_cast<off_t>(shown.size()) - 2); }, "5, "},
        {"removed", [&] { ::unlink(group.c_str()); }, "I cain't find that file!"},
    };
    // In each case the shown group is opened and the file is then changed. Extracting B and then A
    // both fail without writing, and the search reports 5, or the not-found text once the file is
    // removed, without selecting any row.
    for (const auto& c : cases) {
        openGroup("g.grp", shown);
        c.change();
        // Boxes left from the change are dropped, so lastBox below is the extraction's box.
        dialogs.clear();

        f.List1->setSelected(1, true);
        f.Xtract_Click();
        EXPECT_EQ(f.windowTitle(), "Error extracting B.DAT") << c.label;
        // Row 1 is still selected here, as the final count of two failed rows shows.
        f.List1->setSelected(0, true);
        f.Xtract_Click();
        EXPECT_EQ(lastBox().text, "We Done Clodhop! Items extracted = 0\r\nItems that could not be extracted = 2")
            << c.label;
        EXPECT_FALSE(fileExists(data.file("A.DAT")) || fileExists(data.file("B.DAT"))) << c.label;

        f.Text1->setText("DAT");
        f.Command1_Click();
        EXPECT_TRUE(lastBox().text.startsWith(c.searchReport)) << c.label << ": " << lastBox().text.toStdString();
        // Only the number-5 report carries the request to open the group again.
        if (c.searchReport == "5, ") {
            EXPECT_TRUE(lastBox().text.contains("open the group again")) << c.label;
        }
        EXPECT_EQ(f.List1->selCount(), 0) << c.label << ": no row selected from the changed group";
        EXPECT_FALSE(rt.files.isOpen(handle::Group) || rt.files.isOpen(handle::Output)) << c.label;
    }

    // Rewritten in place at the same length, with another name in its
    // directory and a later time: the directory read back differs.
    const std::string renamed = groupImage({{"A.DAT", "aaaa"}, {"C.DAT", "bbbbbb"}});
    // Both images have the same length, so the size alone cannot reveal the rewrite.
    ASSERT_EQ(renamed.size(), shown.size());
    openGroup("g.grp", shown);
    writeFile(group, renamed);
    const timespec later[2] = {{UTIME_OMIT, UTIME_OMIT}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, group.c_str(), later, 0), 0);
    dialogs.clear();
    f.List1->setSelected(1, true);
    f.Xtract_Click();
    EXPECT_EQ(f.windowTitle(), "Error extracting B.DAT");
    // The directory read back no longer has B.DAT where the table had it, so nothing is written.
    EXPECT_FALSE(fileExists(data.file("B.DAT")));

    // Opened again, the table is the new group's.
    openGroup("g.grp", other);
    // In the new table, row 2 is B.DAT, now holding BBBBBB.
    f.List1->setSelected(2, true);
    f.Xtract_Click();
    EXPECT_EQ(f.windowTitle(), "Extracted: B.DAT");
    EXPECT_EQ(readFile(data.file("B.DAT")), "BBBBBB");
}

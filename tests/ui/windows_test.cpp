// What the windows share: ending the program in the middle of long work,
// failure boxes over their window, folder lists that cannot enter a folder,
// the drive report and titles shown exactly.
#include "window_fixture.h"

#include "runtime/files.h"
#include "ui/batch/mkbat.h"

#include <QCoreApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QWindow>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace morvex;
using namespace morvex::testkit;

namespace {

// A run of its own, for a test that ends the program.
using Session = WindowSession;

// Only a key press is sent, straight to the widget, so focus does not matter.
void pressEnter(QWidget* w)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
}

// Returns -1 when no row has the text; callers assert a row was found before using it.
int rowOf(QListWidget* list, const QString& text)
{
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text() == text)
            return i;
    return -1;
}

class SharedBehaviour : public WindowTest {};

}  // namespace

// Each operation is started from the event loop, and the browser is closed during one chosen
// yield. The loop must quit by itself with no box, and no file handle may stay open.
TEST(ClosingTheBrowser, DuringLongWorkEndsTheProgramWithNoReportAndNothingHalfWritten)
{
    std::vector<Entry> five;
    for (int i = 0; i < 5; ++i)
        five.push_back({"E" + std::to_string(i) + ".DAT", std::string(100 + i, static_cast<char>('a' + i))});
    struct Case {
        const char* label;
        std::function<void(Session&)> prepare, start;
        int closeAtYield;               // the yield during which the user closes the browser
        std::vector<std::string> left;  // the data folder afterwards
    } cases[] = {
        {"extraction of many entries",
         [&](Session& s) {
             // openGroup writes g.grp into the data folder, which is why it is in every expected
             // listing.
             s.openGroup("g.grp", groupImage(five));
             for (int r = 0; r < 5; ++r)
                 s.f.List1->setSelected(r, true);
         },
         [](Session& s) { s.f.Xtract->click(); },
         // the first copy, the loop's yield, then the second copy's own:
         // that copy is complete before its yield and stays
         3,
         {"E0.DAT", "E1.DAT", "g.grp"}},
        {"build",
         [](Session& s) {
             // Three 1000-byte inputs. Afterwards the folder must hold these alone, with no
             // NEW.GRP.
             for (const char* n : {"A", "B", "C"})
                 writeFile(s.data.file(n), std::string(1000, n[0]));
             // This makes the builder without showing it. It is filled first and shown last.
             Form2& b = s.windows.ensureBuilder();
             b.Dir1->setPath(QString::fromStdString(s.data.path()));
             b.List1->addItems({"A", "B", "C"});
             b.GrpName->setText("NEW.GRP");
             s.windows.showBuilder();
         },
         [](Session& s) { s.windows.form2()->Command3->click(); },
         // A is written, B is open
         3,
         {"A", "B", "C"}},
        {"search",
         [&](Session& s) { s.openGroup("g.grp", groupImage(five)); },
         [](Session& s) {
             // Every entry name contains "E", so the search has rows to go through. It is closed
             // at its first yield.
             s.f.Text1->setText("E");
             s.f.Command1->click();
         },
         1,
         {"g.grp"}},
    };
    for (const auto& c : cases) {
        Session s;
        c.prepare(s);
        s.f.show();
        int yields = 0;
        // Every yield is counted, and only the chosen one closes the window. Any yield after the
        // close would push the count past closeAtYield and fail the check below.
        s.rt.yieldHook = [&] {
            if (++yields == c.closeAtYield)
                s.f.close();
        };
        // If the loop never quits, the watchdog ends it with code 1 after ten seconds, and the
        // exec check fails instead of the test hanging.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        watchdog.start(10000);
        // Posted, so the work runs inside exec, where closing the browser can end the loop.
        QTimer::singleShot(0, [&] { c.start(s); });
        EXPECT_EQ(QCoreApplication::exec(), 0) << c.label << ": the event loop is asked to quit";

        EXPECT_EQ(yields, c.closeAtYield) << c.label << ": nothing runs on after the close";
        EXPECT_TRUE(s.dialogs.boxes.empty()) << c.label << ": " << s.dialogs.events.join(" ").toStdString();
        EXPECT_EQ(folderNames(s.data.path()), c.left) << c.label << ": no part file, no further copy";
        EXPECT_TRUE(s.rt.ending()) << c.label;
        EXPECT_FALSE(s.f.isVisible()) << c.label;
        EXPECT_TRUE(s.windows.form2() == nullptr || !s.windows.form2()->isVisible()) << c.label;
        for (int h : {handle::Group, handle::Output, handle::Packed, handle::Scratch})
            EXPECT_FALSE(s.rt.files.isOpen(h)) << c.label << ": handle " << h;
    }
}

// Qt deletes a closed window only when the loop next runs. A need in between
// (a menu, a folder change, a build started in a yield) must make a new
// window: the closed one would be deleted under the handler using it.
TEST_F(SharedBehaviour, AClosedWindowIsNeverShownAgainBeforeItIsDeleted)
{
    // Each window is shown, recorded, then closed, and asked for again before its deferred delete
    // has run.
    windows.showBuilder();
    // A QPointer turns null once Qt deletes the object, so it shows whether the closed window has
    // really gone.
    QPointer<Form2> builder = windows.form2();
    windows.showBatch();
    QPointer<MkBat> batch = windows.mkbat();
    builder->close();
    batch->close();
    windows.showBuilder();
    windows.showBatch();
    EXPECT_NE(windows.form2(), builder.data());
    EXPECT_NE(windows.mkbat(), batch.data());

    // Runs only the pending deferred deletes, not the whole event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(builder.isNull());
    EXPECT_TRUE(batch.isNull());
    // The replacements survive the deletes and stay shown.
    ASSERT_NE(windows.form2(), nullptr);
    ASSERT_NE(windows.mkbat(), nullptr);
    EXPECT_TRUE(windows.form2()->isVisible());
    EXPECT_TRUE(windows.mkbat()->isVisible());
}

// Each case makes a handler fail with nothing to catch it. There must be exactly one box, titled
// "Morvex" and owned by the handler's window.
TEST_F(SharedBehaviour, UntrappedFailuresShowOverTheirWindow)
{
    writeFile(data.file("one.art"), "1");
    writeFile(data.file("two.art"), "2");
    Form2& b = windows.ensureBuilder();
    b.Dir1->setPath(dataPath());
    f.show();
    struct Case {
        const char* label;
        std::function<QWidget*()> fail;  // makes a handler fail; gives its window
    } cases[] = {
        {"builder: a rename onto an existing name",
         [&]() -> QWidget* {
             windows.showBuilder();
             b.File1->refresh();
             b.File1->setListIndex(0);
             // The answer for the rename prompt is the other file's name.
             dialogs.answers = QStringList{"two.art"};
             const QPointF at(5, 5);
             // A right-button press on the file list's viewport, with the first file made current
             // just above.
             QMouseEvent right(QEvent::MouseButtonPress, at, b.File1->viewport()->mapToGlobal(at), Qt::RightButton,
                               Qt::RightButton, Qt::NoModifier);
             QCoreApplication::sendEvent(b.File1->viewport(), &right);
             return &b;
         }},
        {"batch window: a file in a missing folder",
         [&]() -> QWidget* {
             windows.showBatch();
             MkBat* m = windows.mkbat();
             // A file inside a folder that does not exist.
             m->Text1->setText(QString::fromStdString(data.file("no/such/folder.bat")));
             m->Command1->click();
             return m;
         }},
        {"browser: the scratch file cannot be made",
         [&]() -> QWidget* {
             ::mkdir(app.file("ex.tmp").c_str(), 0755);
             // ex.tmp in the application folder is now a folder (made just above), so creating the
             // scratch file for the extraction fails.
             writeFile(data.file("g.grp"), groupImage({{"A", "a"}, {"B", "b"}}));
             clickFile("g.grp");
             f.OpeGrp_Click();
             f.List1->setSelected(0, true);
             f.List1->setSelected(1, true);
             f.Xtract->click();
             return &f;
         }},
    };
    for (const auto& c : cases) {
        // Cleared before each case, so the count covers that case alone.
        dialogs.clear();
        QWidget* window = c.fail();
        ASSERT_EQ(dialogs.boxes.size(), 1u) << c.label << ": " << dialogs.events.join(" ").toStdString();
        EXPECT_EQ(lastBox().title, "Morvex") << c.label;
        EXPECT_EQ(lastBox().owner, window) << c.label << ": centred over its window, not the screen";
    }
    // After the loop the last box is the browser case's. Only how its text begins is checked.
    EXPECT_TRUE(lastBox().text.startsWith("75, ")) << lastBox().text.toStdString();
}

TEST_F(SharedBehaviour, AFolderListThatCannotEnterAFolderReportsThroughItsWindow)
{
    Form2& b = windows.ensureBuilder();
    ::chmod(data.path().c_str(), 0755);  // an ordinary user may look in
    struct Case {
        const char* label;
        bool builder;
        bool unreadable;  // else gone since it was listed
        QString text, title;
    } cases[] = {
        {"browser, folder gone", false, false, "Path?", "Clodhop Moment 76"},
        {"builder, folder gone", true, false, "Path not found!", "Clodhop Moment 76"},
        {"browser, no permission", false, true, "We lost Clodhop, cain't find the path!", "Clodhop Moment 75"},
        {"builder, no permission", true, true, "Path/file access error Clodhop!", "Clodhop Moment 75"},
    };
    for (const auto& c : cases) {
        // The folder is made again in each case and removed at the end of it, so every case starts
        // the same way.
        const std::string sub = data.file("sub");
        ::mkdir(sub.c_str(), 0755);
        // This sets only the browser's folder. The builder's list follows it, as a later test
        // checks.
        browseData();
        DirList* dir = c.builder ? b.Dir1 : f.Dir1;
        const int row = rowOf(dir, "sub");
        ASSERT_GE(row, 0) << c.label;
        // The row is made current while the folder still exists. The folder is then removed or
        // locked, so pressing Enter meets a folder that can no longer be entered.
        dir->setCurrentRow(row);
        if (c.unreadable)
            ::chmod(sub.c_str(), 0);
        else
            ::rmdir(sub.c_str());
        // Cleared here, so only the box from pressing Enter is counted.
        dialogs.clear();
        {
            std::optional<AsOrdinaryUser> user;
            if (c.unreadable && user.emplace().refused())
                continue;
            pressEnter(dir);
        }
        ASSERT_EQ(dialogs.boxes.size(), 1u) << c.label << ": " << dialogs.events.join(" ").toStdString();
        EXPECT_EQ(lastBox().text, c.text) << c.label;
        EXPECT_EQ(lastBox().title, c.title) << c.label;
        // Both arms of the conditional become Form*, then are compared as the QWidget* the box
        // records.
        EXPECT_EQ(lastBox().owner, static_cast<QWidget*>(c.builder ? static_cast<Form*>(&b) : &f)) << c.label;
        // After the failure the list still shows the data folder.
        EXPECT_EQ(dir->path(), dataPath()) << c.label << ": the list stays where it was";
        ::chmod(sub.c_str(), 0755);
        ::rmdir(sub.c_str());
    }
}

TEST_F(SharedBehaviour, NoDiskNamesTheDriveAsAFolderPath)
{
    Form2& b = windows.ensureBuilder();
    for (DriveList* drive : {f.Drive1, b.Drive1}) {
        dialogs.clear();
        // A mount path that does not exist. The report adds a trailing slash and a "\r\n" before
        // "Drive".
        drive->setDrive("/media/no-such-usb");
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(lastBox().text, "Clodhop! Insert a disk into \r\nDrive (/media/no-such-usb/)");
        EXPECT_EQ(lastBox().title, "No Disk Clodhop!");
    }
}

// In Qt's setWindowTitle, "[*]" marks where the modified flag goes. The title must keep the
// brackets as text, both in the widget and in what the window gets.
TEST_F(SharedBehaviour, TitlesShowBracketedStarsAsTheyAre)
{
    writeFile(data.file("a[*]b.grp"), groupImage({{"[*][*]", "x"}}));
    f.show();
    clickFile("a[*]b.grp");
    f.OpeGrp_Click();
    EXPECT_EQ(f.windowTitle(), "a[*]b.grp - 1");
    QCoreApplication::processEvents();  // the window system has it by the next turn
    EXPECT_EQ(f.windowHandle()->title(), "a[*]b.grp - 1") << "what the window system is given";
    f.List1->setSelected(0, true);
    // Extracting the one entry, whose name is two bracketed stars, puts that name in the title.
    f.Xtract_Click();
    EXPECT_EQ(f.windowTitle(), "Extracted: [*][*]");
    QCoreApplication::processEvents();
    EXPECT_EQ(f.windowHandle()->title(), "Extracted: [*][*]");
}

TEST_F(SharedBehaviour, TheBrowsersFolderListTooltipCoversEveryRow)
{
    f.show();
    browseData();
    ASSERT_GT(f.Dir1->count(), 1);
    // The first and last rows are checked. The text is hidden before each, so one row's tooltip
    // cannot pass for the next.
    for (int row : {0, f.Dir1->count() - 1}) {
        QToolTip::hideText();
        const QPoint at = f.Dir1->visualItemRect(f.Dir1->item(row)).center();
        // A tooltip event sent to the viewport, as Qt sends one on hover.
        QHelpEvent tip(QEvent::ToolTip, at, f.Dir1->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(f.Dir1->viewport(), &tip);
        EXPECT_EQ(QToolTip::text(), "Right Click to open target folder.") << "row " << row;
    }
}

namespace {
// The process's folder for one case, given back at its end.
class InFolder {
public:
    // The old folder is kept as an open descriptor and returned to with fchdir, so the return does
    // not depend on any path. ok() reports whether the chdir worked; the destructor goes back in
    // either case.
    explicit InFolder(const std::string& path) : old_(::open(".", O_RDONLY | O_DIRECTORY))
    {
        ok_ = ::chdir(path.c_str()) == 0;
    }
    ~InFolder()
    {
        (void)::fchdir(old_);
        ::close(old_);
    }
    bool ok() const { return ok_; }

private:
    int old_;
    bool ok_ = false;
};
}  // namespace

// The process moves into a folder under a scratch folder, which is then spoiled. Both windows must
// start there, or in the scratch folder above with one box each.
TEST(StartingFolder, OneThatCannotBeListedIsReportedOnceAndTheNearestFolderAboveShown)
{
    // A name with a Latin-1 byte, which is not UTF-8. Further down it is shown as "café".
    const std::string latin1 = "caf\xE9";
    struct Case {
        const char* label;
        std::string folder;  // the process's folder, under a scratch folder
        // Called after the process has moved into the folder, so the windows start in a folder
        // that is gone or locked.
        std::function<void(const std::string&)> spoil;
        bool asUser;       // root reads every folder
        bool startsThere;  // else in the scratch folder above
        QString box;       // how the box begins; "" for none
    } cases[] = {
        {"a name that is not UTF-8", latin1, [](const std::string&) {}, false, true, ""},
        {"removed under the shell", "gone",
         [](const std::string& p) {
             ::unlink((p + "/g.grp").c_str());
             ::rmdir(p.c_str());
         },
         false, false, "76, "},
        {"not readable", "locked", [](const std::string& p) { ::chmod(p.c_str(), 0); }, true, false, "75, "},
    };
    for (const auto& c : cases) {
        Session s;
        TempDir top;
        ::chmod(top.path().c_str(), 0755);  // an ordinary user may look in
        const std::string folder = top.file(c.folder);
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << c.label;
        writeFile(folder + "/g.grp", groupImage({{"A.DAT", "aaa"}}));
        // Made before the folder is spoiled, so the chdir works. It returns at the end of the
        // case.
        InFolder in(folder);
        ASSERT_TRUE(in.ok()) << c.label;
        c.spoil(folder);
        {
            std::optional<AsOrdinaryUser> user;
            if (c.asUser && user.emplace().refused())
                continue;
            // Created after the move into the folder, so it starts there. The session's own
            // WindowSet was made before the move.
            WindowSet windows(s.rt);  // the program starting here
            windows.start();
            Form1& f = windows.form1();
            // Made here, so the builder's start is checked the same way as the browser's.
            Form2* b = &windows.ensureBuilder();
            QCoreApplication::processEvents();  // the boxes come once the loop runs
            EXPECT_TRUE(f.isVisible()) << c.label;
            const std::string want = c.startsThere ? folder : top.path();
            EXPECT_EQ(f.Dir1->nativePath(), want) << c.label;
            EXPECT_EQ(b->Dir1->nativePath(), want) << c.label << ": the builder starts the same way";
            EXPECT_EQ(s.rows(f.File1), c.startsThere ? QStringList{"g.grp"} : QStringList{}) << c.label;
            const int boxes = c.box.isEmpty() ? 0 : 2;  // one for each window's start
            ASSERT_EQ(static_cast<int>(s.dialogs.boxes.size()), boxes)
                << c.label << ": " << s.dialogs.events.join(" ").toStdString();
            for (const auto& box : s.dialogs.boxes) {
                EXPECT_TRUE(box.text.startsWith(c.box)) << c.label << ": " << box.text.toStdString();
                EXPECT_EQ(box.title, "Morvex") << c.label;
            }
            if (boxes > 0) {
                // Only the first box's owner is checked: the browser, shown when the boxes come.
                EXPECT_EQ(s.dialogs.boxes[0].owner, static_cast<QWidget*>(&f)) << c.label << ": over the shown window";
            }
            if (c.startsThere) {
                // path() shows the name decoded as "café", while nativePath() keeps the original
                // byte. The extraction below writes through the bytes into the real folder.
                EXPECT_EQ(f.Dir1->path(), QString::fromStdString(top.path()) + "/caf\u00E9") << c.label;
                f.File1->setListIndex(0);
                f.OpeGrp_Click();
                f.List1->setSelected(0, true);
                f.Xtract_Click();
                EXPECT_EQ(f.windowTitle(), "Extracted: A.DAT") << c.label;
                EXPECT_EQ(readFile(folder + "/A.DAT"), "aaa") << c.label;
            }
            // The other windows are closed before this WindowSet goes out of scope.
            windows.closeOthers();
        }
        ::chmod(folder.c_str(), 0755);
    }
}

TEST_F(SharedBehaviour, FolderListsKeepANamesBytesAndEnterIt)
{
    // A folder whose name ends in a Latin-1 byte, holding a one-entry group.
    const std::string latin1 = data.file("caf\xE9");
    ::mkdir(latin1.c_str(), 0755);
    writeFile(latin1 + "/g.grp", groupImage({{"A.DAT", "aaa"}}));
    Form2& b = windows.ensureBuilder();
    for (DirList* dir : {f.Dir1, b.Dir1}) {
        // Each pass starts again from the data folder, because the first pass leaves both lists
        // inside the new folder.
        browseData();
        // Shown with U+00E9, as the file lists show such a name.
        const int row = rowOf(dir, "caf\u00E9");
        ASSERT_GE(row, 0) << "shown as the file lists show such a name";
        dir->setCurrentRow(row);
        dialogs.clear();
        pressEnter(dir);
        EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.events.join(" ").toStdString();
        EXPECT_EQ(f.Dir1->nativePath(), latin1) << "both windows follow";
        EXPECT_EQ(b.Dir1->nativePath(), latin1);
        EXPECT_EQ(f.Dir1->path(), dataPath() + "/caf\u00E9");
        EXPECT_EQ(SharedBehaviour::rows(f.File1), QStringList{"g.grp"});
    }
    f.File1->setListIndex(0);
    f.OpeGrp_Click();
    f.List1->setSelected(0, true);
    f.Xtract_Click();
    EXPECT_EQ(f.windowTitle(), "Extracted: A.DAT");
    EXPECT_EQ(readFile(latin1 + "/A.DAT"), "aaa");
    // A right press on the browser's folder list asks to open the folder. The request gets the
    // decoded path, not the raw bytes.
    f.Dir1_MouseDown(button::Right, 0, 0, 0);
    EXPECT_EQ(dialogs.folders, QStringList{dataPath() + "/caf\u00E9"});
}

TEST_F(SharedBehaviour, EnterOnAFocusedCommandButtonPressesItInEachWindow)
{
    // Three entries, so the Reset cases can select some rows and see them cleared.
    openGroup("g.grp", groupImage({{"A.DAT", "a"}, {"B.DAT", "b"}, {"C.DAT", "c"}}));
    Form2& b = windows.ensureBuilder();
    const struct Case {
        const char* what;
        QWidget* window;
        QPushButton* button;
        Qt::Key key;
        std::function<void()> before;
        std::function<bool()> pressed;
    } cases[] = {
        {"the browser's &Reset, Enter", &f, f.Command2, Qt::Key_Return,
         [&] {
             f.List1->setSelected(0, true);
             f.List1->setSelected(2, true);
         },
         [&] { return f.List1->selCount() == 0; }},
        {"the browser's &Reset, the keypad's Enter", &f, f.Command2, Qt::Key_Enter,
         [&] { f.List1->setSelected(1, true); }, [&] { return f.List1->selCount() == 0; }},
        {"the builder's &Remove", &b, b.Command2, Qt::Key_Return,
         [&] {
             // The builder's list holds A, B and C with B current. Remove must leave A and C.
             b.List1->clear();
             b.List1->addItems({"A", "B", "C"});
             b.List1->setListIndex(1);
         },
         [&] {
             return rows(b.List1) == QStringList{"A", "C"};
         }},
    };
    for (const Case& c : cases) {
        c.before();
        // Checked before the press, so a case cannot pass without the key doing anything.
        ASSERT_FALSE(c.pressed()) << c.what;
        c.window->show();
        c.button->setFocus();
        // keyClick sends a press and a release to the focused button.
        QTest::keyClick(c.button, c.key);
        EXPECT_TRUE(c.pressed()) << c.what;
    }
    // No case gave a box.
    EXPECT_TRUE(dialogs.boxes.empty()) << lastBox().text.toStdString();
}

// The run-time layer on real Qt widgets (offscreen): list semantics, file and
// folder lists, drives, failures in handlers, key codes, forms and help.
#include "platform/errors.h"
#include "platform/qt/controls.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/form.h"
#include "platform/qt/help_viewer.h"
#include "platform/qt/runtime.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QShortcut>
#include <QTemporaryDir>
#include <QTimer>
#include <QEventLoop>
#include <gtest/gtest.h>

#include <memory>
#include <new>

using namespace morvex;

namespace {

// Builds a runtime on a fresh temporary application folder, dialogs that record what they show
// instead of opening them, and a volume list (just "/" unless the test passes other roots).
// Members are built in the order they are declared, so rt must stay last: its initializer reads
// appDir and dialogs.
struct Env {
    explicit Env(std::vector<std::string> roots = {"/"})
        : rt(dialogs, appDir.path(), std::make_unique<Volumes>(std::move(roots)))
    {
    }
    QTemporaryDir appDir;
    RecordingDialogs dialogs;
    Runtime rt;
};

// Returns the number carried by an RtError thrown from f, or 0 when f returns normally. Any other
// exception is not caught and reaches the test.
int errorNumber(const std::function<void()>& f)
{
    try {
        f();
    } catch (const RtError& e) {
        return e.number();
    }
    return 0;
}

// Creates an empty file, or truncates an existing one. A failed ASSERT here only leaves this
// helper, so the calling test carries on and may fail later.
void touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
}

QStringList rowsOf(ListBox& l)
{
    // Gathers every row's text in index order, so a whole list can be compared in one expectation.
    QStringList out;
    for (int i = 0; i < l.listCount(); ++i)
        out << l.list(i);
    return out;
}

void send(QWidget* w, QEvent::Type type, Qt::MouseButton b, QPoint at)
{
    // The event gets both a local and a global position, and the same value as its button and its
    // held buttons. sendEvent delivers it synchronously, so the handlers have run before this
    // returns.
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), b, b, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

void pressKey(QWidget* w, int k, Qt::KeyboardModifiers m = Qt::NoModifier, const QString& text = {})
{
    // text is only needed for keys that type something, such as Space, which the list reads to
    // toggle a row.
    QKeyEvent e(QEvent::KeyPress, k, m, text);
    QCoreApplication::sendEvent(w, &e);
}

// A list on screen with rows "r0".."r{n-1}", logging its events.
struct ShownList {
    // The rows are added before the handlers are set, so filling the list leaves nothing in the
    // log.
    ShownList(Runtime& rt, ListBox::Mode mode, int n) : list(rt, mode)
    {
        for (int i = 0; i < n; ++i)
            list.addItem(QStringLiteral("r%1").arg(i));
        list.resize(200, 300);
        list.show();
        // Each log entry names the event. Mouse-down entries carry the button code and key entries
        // carry the key code; the tests below see down1 for the left button, down2 for the right
        // one and down4 for the middle one.
        list.onClick = [this] { log << "click"; };
        list.onDblClick = [this] { log << "dbl"; };
        list.onMouseDown = [this](int b, int, int, int) { log << QStringLiteral("down%1").arg(b); };
        list.onKeyDown = [this](int code, int) { log << QStringLiteral("key%1").arg(code); };
    }
    // Centre of a row's on-screen rectangle in viewport coordinates. It is only meaningful once
    // the list is shown and resized.
    QPoint rowCentre(int row) { return list.visualRect(list.model()->index(row, 0)).center(); }
    // Mouse events go to the viewport, because an item view receives its mouse input there rather
    // than on the widget itself.
    void mouse(QEvent::Type t, Qt::MouseButton b, int row) { send(list.viewport(), t, b, rowCentre(row)); }
    ListBox list;
    QStringList log;
};

}  // namespace

// ------------------------------------------------------------------ ListBox

TEST(ListBox, SelectingFromCodeClicksAndMakesCurrent)
{
    Env env;
    ShownList s(env.rt, ListBox::Mode::MultiSimple, 5);
    auto& l = s.list;

    // Selecting from code raises one click and also moves the current row to the selected row.
    l.setSelected(2, true);
    EXPECT_EQ(s.log, QStringList{"click"});
    EXPECT_EQ(l.listIndex(), 2);
    EXPECT_TRUE(l.selected(2));

    l.setSelected(2, true);  // already selected: clicks all the same
    EXPECT_EQ(s.log.size(), 2);

    // Trace: selecting row 4 is the third click, and deselecting row 2 is the fourth. The current
    // row stays at 4 and one row remains selected.
    l.setSelected(4, true);
    l.setSelected(2, false);  // deselecting leaves the current row alone
    EXPECT_EQ(s.log.size(), 4);
    EXPECT_EQ(l.listIndex(), 4);
    EXPECT_EQ(l.selCount(), 1);

    l.setSelected(2, false);  // nothing to deselect: no click
    EXPECT_EQ(s.log.size(), 4);

    // In simple multiple mode, moving the current row clicks but selects nothing. Setting the same
    // index a second time raises no click.
    l.setListIndex(1);  // simple multiple: current only
    EXPECT_EQ(l.listIndex(), 1);
    EXPECT_FALSE(l.selected(1));
    EXPECT_EQ(s.log.size(), 5);
    l.setListIndex(1);
    EXPECT_EQ(s.log.size(), 5);
}

TEST(ListBox, SingleSelectionFollowsTheCurrentRow)
{
    Env env;
    ShownList s(env.rt, ListBox::Mode::Single, 4);
    auto& l = s.list;
    // In single mode, selecting row 3 drops row 1. Moving the current row to 0 then selects it
    // too. That makes three clicks, one per change.
    l.setSelected(1, true);
    l.setSelected(3, true);
    EXPECT_FALSE(l.selected(1));
    EXPECT_TRUE(l.selected(3));
    l.setListIndex(0);
    EXPECT_TRUE(l.selected(0));
    EXPECT_EQ(l.selCount(), 1);
    EXPECT_EQ(l.text(), "r0");
    EXPECT_EQ(s.log.size(), 3);
}

TEST(ListBox, MousePressTogglesOrSelectsWithTheLeftButtonOnly)
{
    Env env;
    ShownList multi(env.rt, ListBox::Mode::MultiSimple, 5);
    // The mouse-down handler runs before the click handler for the same press.
    multi.mouse(QEvent::MouseButtonPress, Qt::LeftButton, 1);
    EXPECT_EQ(multi.log, (QStringList{"down1", "click"}));
    EXPECT_TRUE(multi.list.selected(1));
    EXPECT_EQ(multi.list.listIndex(), 1);

    multi.log.clear();
    // A second left press on a selected row toggles it off. It still logs down and click, and the
    // row stays current.
    multi.mouse(QEvent::MouseButtonPress, Qt::LeftButton, 1);  // the only selected row
    EXPECT_EQ(multi.log, (QStringList{"down1", "click"}));
    EXPECT_FALSE(multi.list.selected(1));
    EXPECT_EQ(multi.list.listIndex(), 1);

    multi.log.clear();
    // Right and middle presses only raise mouse-down. They change neither the selection nor the
    // current row.
    multi.mouse(QEvent::MouseButtonPress, Qt::RightButton, 3);
    multi.mouse(QEvent::MouseButtonPress, Qt::MiddleButton, 3);
    EXPECT_EQ(multi.log, (QStringList{"down2", "down4"}));
    EXPECT_EQ(multi.list.selCount(), 0);
    EXPECT_EQ(multi.list.listIndex(), 1);

    ShownList single(env.rt, ListBox::Mode::Single, 5);
    // Trace for single mode: the press on row 0 logs down1 and click, the release logs nothing,
    // and the double-click on row 2 logs down1, click and dbl. That is five entries, ending with
    // only row 2 selected.
    single.mouse(QEvent::MouseButtonPress, Qt::LeftButton, 0);
    single.mouse(QEvent::MouseButtonRelease, Qt::LeftButton, 0);
    single.mouse(QEvent::MouseButtonDblClick, Qt::LeftButton, 2);
    EXPECT_EQ(single.log, (QStringList{"down1", "click", "down1", "click", "dbl"}));
    EXPECT_EQ(single.list.selCount(), 1);
    EXPECT_TRUE(single.list.selected(2));
    EXPECT_EQ(single.list.listIndex(), 2);
}

TEST(ListBox, KeysMoveTheCurrentRowAndSpaceToggles)
{
    Env env;
    ShownList multi(env.rt, ListBox::Mode::MultiSimple, 5);
    auto& m = multi.list;
    // The click raised by this setup is cleared so that only the keys below are logged.
    m.setSelected(0, true);
    multi.log.clear();

    // Key-down is logged before the click raised by the move.
    pressKey(&m, Qt::Key_Down);
    EXPECT_EQ(multi.log, (QStringList{"key40", "click"}));
    EXPECT_EQ(m.listIndex(), 1);
    EXPECT_TRUE(m.selected(0));  // arrows leave the selection alone
    EXPECT_FALSE(m.selected(1));

    // Space toggles the current row. Each press logs key32 and a click.
    pressKey(&m, Qt::Key_Space, Qt::NoModifier, " ");
    EXPECT_TRUE(m.selected(1));
    pressKey(&m, Qt::Key_Space, Qt::NoModifier, " ");
    EXPECT_FALSE(m.selected(1));
    pressKey(&m, Qt::Key_End);
    EXPECT_EQ(m.listIndex(), 4);
    pressKey(&m, Qt::Key_Down);  // at the end: nothing changes, no click
    // The final Down at the last row logs only its key code, because the current row did not move.
    EXPECT_EQ(multi.log, (QStringList{"key40", "click", "key32", "click", "key32", "click", "key35", "click", "key40"}));

    multi.log.clear();
    // Keypad minus gets its own code and moves nothing, so no click follows.
    pressKey(&m, Qt::Key_Minus, Qt::KeypadModifier, "-");
    EXPECT_EQ(multi.log, QStringList{"key109"});

    ShownList single(env.rt, ListBox::Mode::Single, 5);
    auto& s = single.list;
    s.setListIndex(2);
    // In single mode the arrow and Home keys move the selection together with the current row.
    pressKey(&s, Qt::Key_Up);
    EXPECT_EQ(s.listIndex(), 1);
    EXPECT_TRUE(s.selected(1));
    EXPECT_EQ(s.selCount(), 1);
    pressKey(&s, Qt::Key_Home);
    EXPECT_TRUE(s.selected(0));
}

TEST(ListBox, RemovingRowsKeepsTheCurrentRowOnItsText)
{
    Env env;
    ListBox l(env.rt, ListBox::Mode::MultiSimple);
    // The last row holds an embedded zero character.
    l.addItems({"a", "b", "c", "d", QString("e") + QChar(u'\0') + "tail"});
    EXPECT_EQ(l.list(4), "e");  // a row ends at its first zero character
    l.setSelected(3, true);
    l.setSelected(1, true);
    l.setListIndex(3);
    // Removing a selected row above the current one shifts the current index from 3 to 2, so it
    // stays on "d", and leaves one selected row.
    l.removeItem(1);
    EXPECT_EQ(l.listIndex(), 2);
    EXPECT_EQ(l.text(), "d");
    EXPECT_EQ(l.selCount(), 1);
    // Removing the current row leaves no current row, and text() is then empty.
    l.removeItem(2);
    EXPECT_EQ(l.listIndex(), -1);
    EXPECT_EQ(l.text(), "");
    l.clear();
    EXPECT_EQ(l.listCount(), 0);
    EXPECT_EQ(l.selCount(), 0);
}

TEST(ListBox, FailuresCarryTheirNumbers)
{
    Env env;
    ListBox l(env.rt, ListBox::Mode::MultiSimple);
    l.addItems({"a", "b", "c"});
    // Each case pairs an operation with the number it must raise. Reading and selecting rows use
    // InvalidListIndex, setting the index uses InvalidPropertyValue, and removing uses
    // InvalidArgument. Setting -1, meaning no current row, raises nothing.
    const struct {
        const char* what;
        std::function<void()> op;
        int number;
    } cases[] = {
        {"list past the end", [&] { l.list(3); }, err::InvalidListIndex},
        {"list before the start", [&] { l.list(-1); }, err::InvalidListIndex},
        {"selected past the end", [&] { l.selected(3); }, err::InvalidListIndex},
        {"select past the end", [&] { l.setSelected(3, true); }, err::InvalidListIndex},
        {"deselect before the start", [&] { l.setSelected(-1, false); }, err::InvalidListIndex},
        {"index past the end", [&] { l.setListIndex(3); }, err::InvalidPropertyValue},
        {"index below -1", [&] { l.setListIndex(-2); }, err::InvalidPropertyValue},
        {"remove past the end", [&] { l.removeItem(3); }, err::InvalidArgument},
        {"remove before the start", [&] { l.removeItem(-1); }, err::InvalidArgument},
        {"index -1 is fine", [&] { l.setListIndex(-1); }, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorNumber(c.op), c.number) << c.what;
    // None of the failed operations changed the rows.
    EXPECT_EQ(l.listCount(), 3);
}

TEST(ListBox, HoldsAtMost32767RowsAndSelectsThemAll)
{
    Env env;
    ListBox l(env.rt, ListBox::Mode::MultiSimple);
    int clicks = 0;
    l.onClick = [&] { ++clicks; };
    QStringList rows;
    // The list is filled to kMaxRows - 1 in bulk, and then one single add brings it to exactly
    // kMaxRows.
    for (int i = 0; i < kMaxRows - 1; ++i)
        rows << QString::number(i);
    l.addItems(rows);
    l.addItem("last");
    EXPECT_EQ(l.listCount(), kMaxRows);

    // A full list rejects a single add with InvalidArgument, and the description mentions that the
    // list is full.
    try {
        l.addItem("one more");
        ADD_FAILURE() << "the full list took a row";
    } catch (const RtError& e) {
        EXPECT_EQ(e.number(), err::InvalidArgument);
        EXPECT_NE(e.description().find("full"), std::string::npos) << e.description();
    }
    // A bulk add onto a full list also fails and adds nothing.
    EXPECT_EQ(errorNumber([&] { l.addItems({"x", "y"}); }), err::InvalidArgument);
    EXPECT_EQ(l.listCount(), kMaxRows);

    // Selecting every row raises one click per row and leaves the last row current.
    for (int i = 0; i < kMaxRows; ++i)
        l.setSelected(i, true);
    EXPECT_EQ(l.selCount(), kMaxRows);
    EXPECT_EQ(clicks, kMaxRows);
    EXPECT_EQ(l.listIndex(), kMaxRows - 1);
}

TEST(ListBox, AddingToANearlyFullListKeepsWhatFits)
{
    Env env;
    ListBox l(env.rt, ListBox::Mode::Single);
    QStringList rows;
    for (int i = 0; i < kMaxRows - 1; ++i)
        rows << QString::number(i);
    l.addItems(rows);
    // A bulk add that overflows is not all-or-nothing. The rows that fit are kept, and then
    // InvalidArgument is raised; here "fits" lands in the last slot.
    EXPECT_EQ(errorNumber([&] { l.addItems({"fits", "does not"}); }), err::InvalidArgument);
    EXPECT_EQ(l.listCount(), kMaxRows);
    EXPECT_EQ(l.list(kMaxRows - 1), "fits");
}

// Rows "s0".."s{n-1}" kept outside the list, counting what the list reads.
struct CountedRows : RowSource {
    // A row source that makes its text on demand. reads counts each rowText call, so a test can
    // tell how many rows the list actually read.
    explicit CountedRows(int n) : n(n) {}
    int rowCount() const override { return n; }
    QString rowText(int row) const override
    {
        // reads is mutable because rowText is const.
        ++reads;
        return QStringLiteral("s%1").arg(row);
    }
    int n;
    mutable int reads = 0;
};

TEST(ListBox, RowsFromASourceAreReadInPlaceUntilTheyChange)
{
    Env env;
    ShownList s(env.rt, ListBox::Mode::MultiSimple, 0);
    auto& l = s.list;
    // A source as large as the list can hold.
    auto src = std::make_shared<CountedRows>(kMaxRows);
    l.addRows(src);
    EXPECT_EQ(l.listCount(), kMaxRows);
    // The list must not read every row up front, only the ones it needs to show.
    EXPECT_LT(src->reads, 100) << "only the rows looked at are made";
    EXPECT_EQ(l.list(kMaxRows - 1), QStringLiteral("s%1").arg(kMaxRows - 1));
    EXPECT_TRUE(s.log.isEmpty()) << "adding rows is no click";

    l.setSelected(7, true);
    EXPECT_EQ(l.text(), "s7");
    EXPECT_EQ(l.selCount(), 1);

    // A change copies the rows out; selection and current row stay.
    l.removeItem(0);
    EXPECT_EQ(l.listCount(), kMaxRows - 1);
    EXPECT_EQ(l.list(0), "s1");
    EXPECT_EQ(l.text(), "s7");
    EXPECT_EQ(l.listIndex(), 6);
    EXPECT_TRUE(l.selected(6));
    l.addItem("last");
    // After the copy, the list accepts its own rows again up to the limit.
    EXPECT_EQ(l.list(kMaxRows - 1), "last");
    l.clear();
    EXPECT_EQ(l.listCount(), 0);
}

TEST(ListBox, RowsFromASourceFillOnlyWhatIsLeft)
{
    // Each case gives the rows the list holds first, the rows the source offers, the number
    // raised, and the row count expected afterwards.
    struct Case {
        const char* label;
        int before, given, number, after;
    } cases[] = {
        {"into an empty list", 0, 3, 0, 3},
        {"empty source", 0, 0, 0, 0},
        {"after rows of its own", 2, 3, 0, 5},
        {"more than a list holds", 0, kMaxRows + 1, err::InvalidArgument, kMaxRows},
        {"more than is left", kMaxRows - 1, 2, err::InvalidArgument, kMaxRows},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh runtime and list, so no case depends on another.
        Env env;
        ListBox l(env.rt, ListBox::Mode::Single);
        QStringList own;
        for (int i = 0; i < c.before; ++i)
            own << QStringLiteral("o%1").arg(i);
        l.addItems(own);
        // A source larger than the room left still fills the list up to kMaxRows before the error
        // is raised.
        EXPECT_EQ(errorNumber([&] { l.addRows(std::make_shared<CountedRows>(c.given)); }), c.number) << c.label;
        EXPECT_EQ(l.listCount(), c.after) << c.label;
        // When any source row went in, the first one must follow directly after the list's own
        // rows.
        if (c.after > c.before) {
            EXPECT_EQ(l.list(c.before), "s0") << c.label;
        }
    }
}

TEST(ListBox, SelectingRowAfterRowShowsTheLastOnceEventsRun)
{
    Env env;
    ShownList s(env.rt, ListBox::Mode::MultiSimple, 2000);
    auto& l = s.list;
    // Events are processed first so that the shown list is laid out before rows are selected.
    QCoreApplication::processEvents();
    // Every seventh row is selected; the last one reached is 7 × 285 = 1995.
    for (int row = 0; row < 2000; row += 7)
        l.setSelected(row, true);
    EXPECT_EQ(l.listIndex(), 1995);
    // Scrolling to the current row only happens once events run, so the visibility check comes
    // after this call.
    QCoreApplication::processEvents();
    const QRect shown = l.visualRect(l.model()->index(1995, 0));
    EXPECT_TRUE(l.viewport()->rect().contains(shown)) << "the current row is scrolled into view";
    // The view's own current index agrees with the runtime's current row.
    EXPECT_EQ(l.currentIndex().row(), 1995);
}

// ------------------------------------------------------------------ FileList

TEST(FileList, PatternMatchesWithoutRegardToCaseAndLeavesOutHiddenAndFolders)
{
    Env env;
    QTemporaryDir dir;
    // The names differ in case, and one is hidden. "GRP" has no extension, so it must not match
    // "*.grp".
    for (const char* name : {"DUKE3D.GRP", "b.grp", "a.Grp", ".hidden.grp", "readme.txt", "GRP"})
        touch(dir.filePath(name));
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.grp"));

    FileList f(env.rt);
    f.setPath(dir.path());
    // With no pattern set, all visible files are listed, sorted without regard to case. The hidden
    // file and the folder are left out.
    EXPECT_EQ(rowsOf(f), (QStringList{"a.Grp", "b.grp", "DUKE3D.GRP", "GRP", "readme.txt"}));
    f.setPattern("*.grp");
    EXPECT_EQ(rowsOf(f), (QStringList{"a.Grp", "b.grp", "DUKE3D.GRP"}));
    EXPECT_EQ(f.path(), dir.path());
    // With no current row there is no file name.
    EXPECT_EQ(f.fileName(), "");
    f.setListIndex(2);
    EXPECT_EQ(f.fileName(), "DUKE3D.GRP");

    // A missing path and a path to a file both raise PathNotFound and leave the shown path
    // unchanged.
    EXPECT_EQ(errorNumber([&] { f.setPath(dir.filePath("missing")); }), err::PathNotFound);
    EXPECT_EQ(errorNumber([&] { f.setPath(dir.filePath("readme.txt")); }), err::PathNotFound);
    EXPECT_EQ(f.path(), dir.path());
}

TEST(FileList, RefreshReadsTheFolderWhenTheListIsNextLookedAt)
{
    Env env;
    QTemporaryDir dir;
    touch(dir.filePath("m.grp"));
    FileList f(env.rt);
    f.setPath(dir.path());
    f.setPattern("*.GRP");
    f.setListIndex(0);

    touch(dir.filePath("a.grp"));
    // The new file stays unseen until refresh is asked for.
    EXPECT_EQ(f.listCount(), 1);  // no refresh asked for: no re-read
    // Refreshing twice before the list is read must still give one correct listing.
    f.refresh();
    f.refresh();
    EXPECT_EQ(f.listCount(), 2);
    // The current file keeps its name after the re-read, even though it moves from index 0 to 1
    // and stays selected.
    EXPECT_EQ(f.fileName(), "m.grp");  // the current file stays current
    EXPECT_EQ(f.listIndex(), 1);
    EXPECT_TRUE(f.selected(1));

    QFile::remove(dir.filePath("m.grp"));
    // Once the current file is gone, there is no current row.
    f.refresh();
    EXPECT_EQ(f.listIndex(), -1);
    EXPECT_EQ(rowsOf(f), QStringList{"a.grp"});
}

// ------------------------------------------------------------------ DirList

TEST(DirList, RaisesChangeOnlyOnARealChange)
{
    QTemporaryDir dir;
    // The temporary folder is given as a second drive root, so setDrive can be tested against it.
    Env env({"/", dir.path().toStdString()});
    for (const char* sub : {"b", "A", ".hidden"})
        ASSERT_TRUE(QDir(dir.path()).mkdir(sub));
    touch(dir.filePath("file"));

    DirList d(env.rt);
    int changes = 0;
    d.onChange = [&] { ++changes; };
    // The first real move raises one change.
    d.setPath(dir.path());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(d.path(), dir.path());
    ASSERT_GE(d.count(), 3);
    // The rows start with "/", and the temporary folder's subfolders come last, sorted without
    // regard to case. The hidden folder and the plain file are not listed.
    EXPECT_EQ(d.item(d.count() - 2)->text(), "A");
    EXPECT_EQ(d.item(d.count() - 1)->text(), "b");
    EXPECT_EQ(d.item(0)->text(), "/");

    // The same folder set again, reached through "A/..", or written with a trailing slash, counts
    // as no change.
    d.setPath(dir.path());
    d.setPath(dir.path() + "/A/..");
    d.setPath(dir.path() + "/");
    EXPECT_EQ(changes, 1);

    // Failed moves raise PathNotFound, keep the path and raise no change.
    EXPECT_EQ(errorNumber([&] { d.setPath(dir.filePath("missing")); }), err::PathNotFound);
    EXPECT_EQ(errorNumber([&] { d.setPath(dir.filePath("file")); }), err::PathNotFound);
    EXPECT_EQ(d.path(), dir.path());
    EXPECT_EQ(changes, 1);

    // Enter on a subfolder's row moves there.
    d.setCurrentRow(d.count() - 1);
    pressKey(&d, Qt::Key_Return);
    EXPECT_EQ(d.path(), dir.filePath("b"));
    EXPECT_EQ(changes, 2);

    // The drive brings back the last folder shown on it.
    d.setPath("/");
    // Setting the drive returns to the folder last shown on it, not to the drive's root.
    d.setDrive(dir.path());
    EXPECT_EQ(d.path(), dir.filePath("b"));
    // An unknown volume raises DeviceUnavailable and leaves the path alone.
    EXPECT_EQ(errorNumber([&] { d.setDrive(dir.filePath("no-such-volume")); }), err::DeviceUnavailable);
    EXPECT_EQ(d.path(), dir.filePath("b"));
}

TEST(DirList, AFailedMoveByTheUserShowsABox)
{
    QTemporaryDir dir;
    Env env;
    ASSERT_TRUE(QDir(dir.path()).mkdir("gone"));
    DirList d(env.rt);
    d.setPath(dir.path());
    // The folder is removed after it has been listed, so its row is still there when the user
    // picks it.
    ASSERT_TRUE(QDir(dir.path()).rmdir("gone"));
    d.setCurrentRow(d.count() - 1);
    // Moving on a key press, unlike setPath from code, reports the failure in a box instead of
    // throwing to the test. The box text has the "number, text" form.
    pressKey(&d, Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_EQ(env.dialogs.boxes.size(), 1u);
    EXPECT_TRUE(env.dialogs.boxes[0].text.startsWith("76, ")) << env.dialogs.boxes[0].text.toStdString();
    EXPECT_EQ(d.path(), dir.path());
}

// ------------------------------------------------------------------ DriveList

TEST(DriveList, SetDriveRaisesChangeOnceWhenTheDriveChanges)
{
    Env env({"/", "/media/usb"});
    DriveList drives(env.rt);
    int changes = 0;
    drives.onChange = [&] { ++changes; };
    // The drive list starts with the runtime's roots and shows the first one.
    EXPECT_EQ(drives.count(), 2);
    EXPECT_EQ(drives.drive(), "/");

    drives.setDrive("/media/usb");
    EXPECT_EQ(changes, 1);
    drives.setDrive("/media/usb");
    EXPECT_EQ(changes, 1);
    // A drive that is not listed is added and becomes current, raising one change.
    drives.setDrive("/mnt/other");  // not listed: added
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(drives.drive(), "/mnt/other");
    // Changing the index directly, as a user's pick does, raises change too.
    drives.setCurrentIndex(0);  // as a user's choice arrives
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(drives.drive(), "/");
}

// ------------------------------------------------------------------ dispatch

TEST(Runtime, AnUntrappedFailureShowsOneBoxAndGoesNoFurther)
{
    Env env;
    const struct {
        std::function<void()> handler;
        QString text;
    } cases[] = {
        {[] { throw RtError(53, "File not found: x.grp"); }, "53, File not found: x.grp"},
        {[] { throw std::bad_alloc(); }, "7, " + QString::fromStdString(describe(err::OutOfMemory))},
        {[] { fail(-3, "negative"); }, "-3, negative"},
    };
    for (const auto& c : cases) {
        env.dialogs.clear();
        // dispatch catches the failure and shows one box titled "Morvex" with no icon; nothing
        // propagates to the test.
        env.rt.dispatch(c.handler);
        ASSERT_EQ(env.dialogs.boxes.size(), 1u);
        EXPECT_EQ(env.dialogs.boxes[0].text, c.text);
        EXPECT_EQ(env.dialogs.boxes[0].title, "Morvex");
        EXPECT_EQ(env.dialogs.boxes[0].icon, Icon::None);
    }

    // A failure inside a nested handler stops there.
    env.dialogs.clear();
    bool outerGoesOn = false;
    // The inner dispatch absorbs its own failure, so the outer handler goes on. Exactly one box is
    // recorded, in the "box:title:text" form.
    env.rt.dispatch([&] {
        env.rt.dispatch([] { fail(5, "inner"); });
        outerGoesOn = true;
    });
    EXPECT_TRUE(outerGoesOn);
    EXPECT_EQ(env.dialogs.events, QStringList{"box:Morvex:5, inner"});
}

TEST(Runtime, ControlEventsRunThroughDispatch)
{
    Env env;
    Button b(env.rt, "&Go");
    b.onClick = [] { fail(75, "no access"); };
    // Both failures below are shown as boxes rather than thrown to the test, which proves that
    // control events run inside dispatch.
    b.click();
    ListBox l(env.rt, ListBox::Mode::Single);
    l.addItem("x");
    l.onClick = [] { throw std::bad_alloc(); };
    l.setSelected(0, true);
    EXPECT_EQ(env.dialogs.events, (QStringList{"box:Morvex:75, no access", "box:Morvex:7, " +
                                                   QString::fromStdString(describe(err::OutOfMemory))}));
    // The selection made before the throwing handler ran is kept.
    EXPECT_EQ(l.listIndex(), 0);
}

TEST(Button, AMnemonicClickDoesNotReachAButtonDisabledMeanwhile)
{
    Env env;
    Button b(env.rt, "&Go");
    int clicks = 0;
    b.onClick = [&] { ++clicks; };
    // animateClick sends its click only after a delay, so the button can be disabled while the
    // click is still pending.
    b.animateClick();  // what Alt+G does: the click follows after a moment
    b.setEnabled(false);
    // One local event loop, quit by a 300 ms timer, is long enough for the delayed click to
    // arrive. The same loop is reused for the second wait.
    QEventLoop wait;
    QTimer::singleShot(300, &wait, &QEventLoop::quit);
    wait.exec();
    EXPECT_EQ(clicks, 0);
    b.setEnabled(true);
    b.animateClick();
    QTimer::singleShot(300, &wait, &QEventLoop::quit);
    wait.exec();
    // Once the button is enabled again, the same path delivers exactly one click.
    EXPECT_EQ(clicks, 1);
}

TEST(Runtime, YieldUsesTheHookWhenSet)
{
    Env env;
    int yields = 0;
    env.rt.yieldHook = [&] { ++yields; };
    // With a hook set, yield calls it exactly once.
    env.rt.yield();
    EXPECT_EQ(yields, 1);
}

// ------------------------------------------------------------------ keys

TEST(KeyCodes, QtKeysMapToTheRunTimeCodes)
{
    // Each case gives a Qt key, its modifiers, and the run-time code expected for it.
    const struct {
        int key;
        Qt::KeyboardModifiers mods;
        int code;
    } cases[] = {
        {Qt::Key_Return, Qt::NoModifier, key::Enter},
        {Qt::Key_Enter, Qt::KeypadModifier, key::Enter},
        {Qt::Key_Minus, Qt::KeypadModifier, key::KeypadMinus},
        {Qt::Key_Minus, Qt::NoModifier, key::Minus},
        {Qt::Key_Underscore, Qt::ShiftModifier, key::Minus},
        {Qt::Key_Plus, Qt::KeypadModifier, key::KeypadPlus},
        {Qt::Key_Plus, Qt::ShiftModifier, key::Plus},
        {Qt::Key_Equal, Qt::NoModifier, key::Plus},
        {Qt::Key_F1, Qt::NoModifier, key::F1},
        {Qt::Key_F12, Qt::NoModifier, 123},
        {Qt::Key_A, Qt::ShiftModifier, 65},
        {Qt::Key_Z, Qt::ControlModifier, 90},
        {Qt::Key_5, Qt::NoModifier, 53},
        {Qt::Key_5, Qt::KeypadModifier, 101},
        {Qt::Key_Exclam, Qt::ShiftModifier, 49},
        {Qt::Key_Space, Qt::NoModifier, key::Space},
        {Qt::Key_Left, Qt::NoModifier, 37},
        {Qt::Key_Down, Qt::KeypadModifier, 40},
        {Qt::Key_Tab, Qt::NoModifier, 9},
        {Qt::Key_Escape, Qt::NoModifier, 27},
        {Qt::Key_Delete, Qt::NoModifier, 46},
        {Qt::Key_Backspace, Qt::NoModifier, 8},
    };
    for (const auto& c : cases) {
        QKeyEvent e(QEvent::KeyPress, c.key, c.mods);
        // The message shows the failing Qt key in hexadecimal.
        EXPECT_EQ(runtimeKeyCode(&e), c.code) << "Qt key 0x" << std::hex << c.key;
    }
    // Shift adds 1, Control 2 and Alt 4, so Shift+Alt gives 5. The keypad modifier adds nothing,
    // so Control+Keypad gives 2.
    EXPECT_EQ(runtimeShift(Qt::ShiftModifier | Qt::AltModifier), 5);
    EXPECT_EQ(runtimeShift(Qt::ControlModifier | Qt::KeypadModifier), 2);
    EXPECT_EQ(runtimeButton(Qt::LeftButton), button::Left);
    EXPECT_EQ(runtimeButton(Qt::RightButton), button::Right);
    EXPECT_EQ(runtimeButton(Qt::MiddleButton), button::Middle);
}

TEST(TextBox, KeyDownComesBeforeTheTextChanges)
{
    Env env;
    // The third argument limits the length to 12 characters. Without it the limit is above 30000.
    TextBox limited(env.rt, nullptr, 12);
    EXPECT_EQ(limited.maxLength(), 12);
    TextBox t(env.rt);
    EXPECT_GT(t.maxLength(), 30000);
    QStringList seen;
    // Each entry records the code, the shift state, and the box's text at the moment the key
    // arrives.
    t.onKeyDown = [&](int code, int shift) { seen << QStringLiteral("%1/%2/%3").arg(code).arg(shift).arg(t.text()); };
    pressKey(&t, Qt::Key_A, Qt::ShiftModifier, "A");
    pressKey(&t, Qt::Key_Return);
    // Key-down sees the text before the key's effect: empty at "A", and "A" at Return. Return adds
    // nothing to the text.
    EXPECT_EQ(seen, (QStringList{"65/1/", "13/0/A"}));
    EXPECT_EQ(t.text(), "A");
}

// ------------------------------------------------------------------ Form

TEST(Form, LaysOutInTwipsAndHoldsItsSize)
{
    Env env;
    Form f(env.rt);
    // 1440 twips convert to the form's logical horizontal DPI, that is, one inch.
    EXPECT_EQ(f.twips(1440), f.logicalDpiX());
    EXPECT_EQ(f.twips(0), 0);
    f.addMenuItem("&Make Group", 0, {});
    f.setClientSize(5010, 6750);
    auto* b = new Button(env.rt, "&Open Grp");
    // place reparents the control into the client area and sets its geometry from twips.
    f.place(b, 480, 4800, 1575, 495);
    auto* label = new Label("File ID:");
    f.place(label, 120, 6120, 495, 195);
    f.showCentred();

    EXPECT_EQ(b->parentWidget(), f.client());
    EXPECT_EQ(b->geometry(), QRect(f.twips(480), f.twips(4800), f.twips(1575), f.twips(495)));
    EXPECT_EQ(f.client()->size(), QSize(f.twips(5010), f.twips(6750)));
    // The held size is the client size plus the menu bar's height. It serves as both the minimum
    // and the maximum size, so the form cannot be resized.
    EXPECT_EQ(f.heldSize(), QSize(f.twips(5010), f.twips(6750) + f.menuBar()->sizeHint().height()));
    EXPECT_EQ(f.minimumSize(), f.heldSize());
    EXPECT_EQ(f.maximumSize(), f.heldSize());
    EXPECT_FALSE(f.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(f.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(f.windowIcon().isNull());

    const QPoint at = label->pos();
    // A longer caption keeps the label's position and grows it to its size hint.
    label->setCaption("File ID: KenSilverman");
    EXPECT_EQ(label->pos(), at);
    EXPECT_EQ(label->size(), label->sizeHint());

    // Captions set in a burst take their text at once and their size by
    // the next frame.
    for (int i = 0; i < 50; ++i)
        label->setCaption("File Pos: " + QString::number(i * 1000003));
    EXPECT_EQ(label->caption(), "File Pos: " + QString::number(49 * 1000003));
    QCoreApplication::processEvents();
    EXPECT_EQ(label->pos(), at);
    EXPECT_EQ(label->size(), label->sizeHint());
}

TEST(Form, F1OpensTheFocusedControlsTopicElseTheWindows)
{
    Env env;
    Form f(env.rt);
    // 12 is the form's own topic. The menu item gets 13, one text box gets 3, and the other gets
    // 0.
    f.setHelpContext(12);
    auto* item = f.addMenuItem("&Help", 13, {});
    auto* withTopic = new TextBox(env.rt);
    auto* without = new TextBox(env.rt);
    f.place(withTopic, 0, 0, 1000, 300);
    f.place(without, 0, 400, 1000, 300);
    Form::setHelpContext(withTopic, 3);
    Form::setHelpContext(without, 0);
    f.show();

    QList<int> asked;
    f.onHelpKey = [&](int n) { asked << n; };
    // The form's F1 shortcut is looked up and bound to F1.
    auto* f1 = f.findChild<QShortcut*>();
    ASSERT_NE(f1, nullptr);
    EXPECT_EQ(f1->key(), QKeySequence(Qt::Key_F1));

    withTopic->setFocus();
    // Emitting activated stands in for pressing F1 without sending key events.
    emit f1->activated();
    without->setFocus();
    emit f1->activated();
    // The focused box with topic 3 gives 3. The box with 0 falls back to the form's 12.
    EXPECT_EQ(asked, (QList<int>{3, 12}));

    // While a menu item is active, F1 asks for that item's topic.
    f.menuBar()->setActiveAction(item);
    EXPECT_EQ(f.contextForF1(), 13);
}

TEST(Form, ClosingAsksFirstAndMayBeRefused)
{
    Env env;
    Form f(env.rt);
    QStringList log;
    bool refuse = true;
    // The handler receives a pointer and sets the cancel flag through it.
    f.onQueryUnload = [&](bool* cancel) {
        log << "query";
        *cancel = refuse;
    };
    f.onUnload = [&] { log << "unload"; };
    f.show();
    // A refused close returns false and the form stays visible. Unload follows only the accepted
    // close.
    EXPECT_FALSE(f.close());
    EXPECT_TRUE(f.isVisible());
    refuse = false;
    EXPECT_TRUE(f.close());
    EXPECT_EQ(log, (QStringList{"query", "query", "unload"}));
}

// ------------------------------------------------------------------ help

TEST(HelpViewer, ShowsTheTopicAndSaysSoWhenTheFileIsMissing)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("Morvex.hlp");
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // The help file is HTML, with a named anchor "topic<N>" before each topic.
        out.write("<html><body><a name=\"topic1\"></a><h1>Builder</h1><p>one</p>"
                  "<a name=\"topic12\"></a><h1>Browser</h1><p>twelve</p></body></html>");
    }
    // This test uses the real dialogs rather than recording ones, so that a real viewer is made.
    QtDialogs dialogs;
    Runtime rt(dialogs, dir.path(), std::make_unique<Volumes>(std::vector<std::string>{"/"}));
    auto owner = std::make_unique<Form>(rt);
    dialogs.showHelp(owner.get(), file, 12);
    HelpViewer* v = dialogs.helpViewer();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->windowTitle(), "Morvex Help");
    EXPECT_TRUE(v->isVisible());
    EXPECT_TRUE(v->isWindow());
    EXPECT_EQ(v->parentWidget(), nullptr) << "the viewer belongs to no window";
    EXPECT_TRUE(v->shownOk());
    EXPECT_EQ(v->shownFile(), file);
    // Topic 12 is shown at anchor "topic12".
    EXPECT_EQ(v->shownAnchor(), "topic12");
    EXPECT_TRUE(v->shownText().contains("twelve"));

    // A missing file does not fail the call. The viewer instead shows text naming the file it
    // could not open.
    dialogs.showHelp(owner.get(), dir.filePath("Nothing.hlp"), 1);
    EXPECT_EQ(dialogs.helpViewer(), v);  // one window, reused
    EXPECT_FALSE(v->shownOk());
    EXPECT_TRUE(v->shownText().startsWith("Cannot open the help file")) << v->shownText().toStdString();
    EXPECT_TRUE(v->shownText().contains("Nothing.hlp"));

    owner.reset();  // the window that asked goes
    // Deferred deletions are run so that anything removed along with the owner is really gone
    // before the checks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(dialogs.helpViewer(), v) << "the viewer stays";
    EXPECT_TRUE(v->isVisible());
}

int main(int argc, char** argv)
{
    // The platform is chosen when QApplication is built, so offscreen is set before that, and only
    // when no platform was asked for.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication comes first so that it takes its own options out of argv before gtest parses
    // the rest.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

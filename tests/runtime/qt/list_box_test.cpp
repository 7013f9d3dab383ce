// The list box: events from code, the current row apart from the selection,
// mouse and keys, the 32,767-row limit and rows read in place.
#include "runtime/qt/controls_fixture.h"

#include <QDir>

using namespace morvex;
using namespace morvex::controls_test;

// s.log collects the events the list raises, one entry each; selecting from code raises a click
// and moves the current row.
TEST(ListBox, SelectingFromCodeClicksAndMakesCurrent)
{
    Env env;
    ShownList s(env.rt, ListBox::Mode::MultiSimple, 5);
    auto& l = s.list;

    l.setSelected(2, true);
    EXPECT_EQ(s.log, QStringList{"click"});
    EXPECT_EQ(l.listIndex(), 2);
    EXPECT_TRUE(l.selected(2));

    l.setSelected(2, true);  // already selected: clicks all the same
    EXPECT_EQ(s.log.size(), 2);

    // Selecting 4 clicks and makes it current; deselecting 2 clicks too, so the log reaches 4
    // while row 4 stays current and alone selected.
    l.setSelected(4, true);
    l.setSelected(2, false);  // deselecting leaves the current row alone
    EXPECT_EQ(s.log.size(), 4);
    EXPECT_EQ(l.listIndex(), 4);
    EXPECT_EQ(l.selCount(), 1);

    l.setSelected(2, false);  // nothing to deselect: no click
    EXPECT_EQ(s.log.size(), 4);

    l.setListIndex(1);  // simple multiple: current only
    EXPECT_EQ(l.listIndex(), 1);
    EXPECT_FALSE(l.selected(1));
    EXPECT_EQ(s.log.size(), 5);
    // Setting the row that is already current raises no click.
    l.setListIndex(1);
    EXPECT_EQ(s.log.size(), 5);
}

TEST(ListBox, SingleSelectionFollowsTheCurrentRow)
{
    Env env;
    ShownList s(env.rt, ListBox::Mode::Single, 4);
    auto& l = s.list;
    // In single mode selecting 3 drops 1, and making 0 current selects it; the two selections and
    // the move give three clicks.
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
    // A left press logs down1, the button code 1, then a click, and toggles the row; pressing the
    // only selected row again deselects it but keeps it current.
    multi.mouse(QEvent::MouseButtonPress, Qt::LeftButton, 1);
    EXPECT_EQ(multi.log, (QStringList{"down1", "click"}));
    EXPECT_TRUE(multi.list.selected(1));
    EXPECT_EQ(multi.list.listIndex(), 1);

    multi.log.clear();
    multi.mouse(QEvent::MouseButtonPress, Qt::LeftButton, 1);  // the only selected row
    EXPECT_EQ(multi.log, (QStringList{"down1", "click"}));
    EXPECT_FALSE(multi.list.selected(1));
    EXPECT_EQ(multi.list.listIndex(), 1);

    multi.log.clear();
    // Right and middle presses log only their down codes, 2 and 4, and change neither selection
    // nor current row.
    multi.mouse(QEvent::MouseButtonPress, Qt::RightButton, 3);
    multi.mouse(QEvent::MouseButtonPress, Qt::MiddleButton, 3);
    EXPECT_EQ(multi.log, (QStringList{"down2", "down4"}));
    EXPECT_EQ(multi.list.selCount(), 0);
    EXPECT_EQ(multi.list.listIndex(), 1);

    ShownList single(env.rt, ListBox::Mode::Single, 5);
    // In single mode the release adds nothing, and the double-click on row 2 logs down1 and click
    // before dbl, so it selects row 2 first.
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
    m.setSelected(0, true);
    multi.log.clear();

    // Down logs key40 then a click and moves the current row without touching the selection;
    // Space, code 32, toggles the current row.
    pressKey(&m, Qt::Key_Down);
    EXPECT_EQ(multi.log, (QStringList{"key40", "click"}));
    EXPECT_EQ(m.listIndex(), 1);
    EXPECT_TRUE(m.selected(0));  // arrows leave the selection alone
    EXPECT_FALSE(m.selected(1));

    pressKey(&m, Qt::Key_Space, Qt::NoModifier, " ");
    EXPECT_TRUE(m.selected(1));
    pressKey(&m, Qt::Key_Space, Qt::NoModifier, " ");
    EXPECT_FALSE(m.selected(1));
    pressKey(&m, Qt::Key_End);
    EXPECT_EQ(m.listIndex(), 4);
    pressKey(&m, Qt::Key_Down);  // at the end: nothing changes, no click
    EXPECT_EQ(multi.log,
              (QStringList{"key40", "click", "key32", "click", "key32", "click", "key35", "click", "key40"}));

    multi.log.clear();
    // Keypad minus logs its key code 109 and, being no move, no click.
    pressKey(&m, Qt::Key_Minus, Qt::KeypadModifier, "-");
    EXPECT_EQ(multi.log, QStringList{"key109"});

    ShownList single(env.rt, ListBox::Mode::Single, 5);
    auto& s = single.list;
    s.setListIndex(2);
    // In single mode the arrow and Home keys select the row they move to.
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
    l.addItems({"a", "b", "c", "d", QString("e") + QChar(u'\0') + "tail"});
    EXPECT_EQ(l.list(4), "e");  // a row ends at its first zero character
    l.setSelected(3, true);
    l.setSelected(1, true);
    l.setListIndex(3);
    // Removing selected row 1 shifts d from 3 to 2, and the current row follows it; removing the
    // current row then leaves none, so text is empty.
    l.removeItem(1);
    EXPECT_EQ(l.listIndex(), 2);
    EXPECT_EQ(l.text(), "d");
    EXPECT_EQ(l.selCount(), 1);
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
    // Reading or selecting outside 0..count-1 gives InvalidListIndex, setting the index outside
    // -1..count-1 gives InvalidPropertyValue and removing outside 0..count-1 gives
    // InvalidArgument; no failed call changes the row count.
    for (const auto& c : cases)
        EXPECT_EQ(errorNumber(c.op), c.number) << c.what;
    EXPECT_EQ(l.listCount(), 3);
}

TEST(ListBox, HoldsAtMost32767RowsAndSelectsThemAll)
{
    Env env;
    ListBox l(env.rt, ListBox::Mode::MultiSimple);
    int clicks = 0;
    l.onClick = [&] { ++clicks; };
    QStringList rows;
    for (int i = 0; i < kMaxRows - 1; ++i)
        rows << QString::number(i);
    // kMaxRows-1 rows in one call plus one more fill the list exactly.
    l.addItems(rows);
    l.addItem("last");
    EXPECT_EQ(l.listCount(), kMaxRows);

    try {
        l.addItem("one more");
        ADD_FAILURE() << "the full list took a row";
    } catch (const RtError& e) {
        EXPECT_EQ(e.number(), err::InvalidArgument);
        EXPECT_NE(e.description().find("full"), std::string::npos) << e.description();
    }
    // A full list refuses a batch too, with no row added.
    EXPECT_EQ(errorNumber([&] { l.addItems({"x", "y"}); }), err::InvalidArgument);
    EXPECT_EQ(l.listCount(), kMaxRows);

    // Each selection from code clicks, so the clicks equal the rows and the last row ends current.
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
    // With one slot left the first row of the batch goes in and the call then fails.
    EXPECT_EQ(errorNumber([&] { l.addItems({"fits", "does not"}); }), err::InvalidArgument);
    EXPECT_EQ(l.listCount(), kMaxRows);
    EXPECT_EQ(l.list(kMaxRows - 1), "fits");
}

// Rows "s0".."s{n-1}" kept outside the list, counting what the list reads.
struct CountedRows : RowSource {
    explicit CountedRows(int n) : n(n) {}
    int rowCount() const override { return n; }
    QString rowText(int row) const override
    {
        // Counts each row the list asks for; mutable since rowText is const.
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
    auto src = std::make_shared<CountedRows>(kMaxRows);
    l.addRows(src);
    EXPECT_EQ(l.listCount(), kMaxRows);
    // Fewer than 100 reads out of kMaxRows rows shows the list reads only the rows it needs.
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
    // The current row was 7, text s7; after row 0 goes it is index 6 and still s7.
    EXPECT_EQ(l.listIndex(), 6);
    EXPECT_TRUE(l.selected(6));
    l.addItem("last");
    EXPECT_EQ(l.list(kMaxRows - 1), "last");
    l.clear();
    EXPECT_EQ(l.listCount(), 0);
}

TEST(ListBox, RowsFromASourceFillOnlyWhatIsLeft)
{
    struct Case {
        const char* label;
        // Own rows first, then a source of given rows, expecting that error number and count
        // after; a source larger than the room left fills up to kMaxRows and then fails.
        int before, given, number, after;
    } cases[] = {
        {"into an empty list", 0, 3, 0, 3},
        {"empty source", 0, 0, 0, 0},
        {"after rows of its own", 2, 3, 0, 5},
        {"more than a list holds", 0, kMaxRows + 1, err::InvalidArgument, kMaxRows},
        {"more than is left", kMaxRows - 1, 2, err::InvalidArgument, kMaxRows},
    };
    for (const auto& c : cases) {
        Env env;
        ListBox l(env.rt, ListBox::Mode::Single);
        QStringList own;
        for (int i = 0; i < c.before; ++i)
            own << QStringLiteral("o%1").arg(i);
        l.addItems(own);
        EXPECT_EQ(errorNumber([&] { l.addRows(std::make_shared<CountedRows>(c.given)); }), c.number) << c.label;
        EXPECT_EQ(l.listCount(), c.after) << c.label;
        // When source rows went in, the first sits right after the list's own rows.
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
    QCoreApplication::processEvents();
    // Every seventh row up to 1995, since the next, 2002, would pass 1999; each selection makes
    // its row current.
    for (int row = 0; row < 2000; row += 7)
        l.setSelected(row, true);
    EXPECT_EQ(l.listIndex(), 1995);
    // The current row is checked to be in view only once events have run, so the last of the many
    // moves is the one shown.
    QCoreApplication::processEvents();
    const QRect shown = l.visualRect(l.model()->index(1995, 0));
    EXPECT_TRUE(l.viewport()->rect().contains(shown)) << "the current row is scrolled into view";
    EXPECT_EQ(l.currentIndex().row(), 1995);
}

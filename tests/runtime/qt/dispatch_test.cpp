// Events through Runtime::dispatch: one box per untrapped failure, the
// yield hook, and the button a handler disabled.
#include "runtime/qt/controls_fixture.h"
#include "runtime/qt/button.h"
#include "runtime/qt/dialogs.h"

using namespace morvex;
using namespace morvex::controls_test;

// Each handler fails a different way: an RtError keeps its number and text, std::bad_alloc is
// shown as 7 with describe(err::OutOfMemory), and fail keeps even a negative number. Every case
// yields one box, titled Morvex, without icon, reading number, comma, text.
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
        env.rt.dispatch(c.handler);
        ASSERT_EQ(env.dialogs.boxes.size(), 1u);
        EXPECT_EQ(env.dialogs.boxes[0].text, c.text);
        EXPECT_EQ(env.dialogs.boxes[0].title, "Morvex");
        EXPECT_EQ(env.dialogs.boxes[0].icon, Icon::None);
    }

    // A failure inside a nested handler stops there.
    env.dialogs.clear();
    bool outerGoesOn = false;
    // The inner dispatch catches its own failure, so the outer handler runs on and the log holds a
    // single box.
    env.rt.dispatch([&] {
        env.rt.dispatch([] { fail(5, "inner"); });
        outerGoesOn = true;
    });
    EXPECT_TRUE(outerGoesOn);
    EXPECT_EQ(env.dialogs.events, QStringList{"box:Morvex:5, inner"});
}

// A button click and a selection made from code both run their handlers through dispatch, so each
// failure becomes a box in order; row 0 stays current though its handler threw.
TEST(Runtime, ControlEventsRunThroughDispatch)
{
    Env env;
    Button b(env.rt, "&Go");
    b.onClick = [] { fail(75, "no access"); };
    b.click();
    ListBox l(env.rt, ListBox::Mode::Single);
    l.addItem("x");
    l.onClick = [] { throw std::bad_alloc(); };
    l.setSelected(0, true);
    EXPECT_EQ(env.dialogs.events, (QStringList{"box:Morvex:75, no access",
                                               "box:Morvex:7, " + QString::fromStdString(describe(err::OutOfMemory))}));
    EXPECT_EQ(l.listIndex(), 0);
}

TEST(Button, AMnemonicClickDoesNotReachAButtonDisabledMeanwhile)
{
    Env env;
    Button b(env.rt, "&Go");
    int clicks = 0;
    b.onClick = [&] { ++clicks; };
    b.animateClick();  // what Alt+G does: the click follows after a moment
    // Disabling before the delayed click comes due keeps it from the handler; the 300 ms wait lets
    // that click fall due.
    b.setEnabled(false);
    QEventLoop wait;
    QTimer::singleShot(300, &wait, &QEventLoop::quit);
    wait.exec();
    EXPECT_EQ(clicks, 0);
    b.setEnabled(true);
    b.animateClick();
    QTimer::singleShot(300, &wait, &QEventLoop::quit);
    wait.exec();
    EXPECT_EQ(clicks, 1);
}

TEST(Runtime, YieldUsesTheHookWhenSet)
{
    Env env;
    int yields = 0;
    env.rt.yieldHook = [&] { ++yields; };
    env.rt.yield();
    EXPECT_EQ(yields, 1);
}

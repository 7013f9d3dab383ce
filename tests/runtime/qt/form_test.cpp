// Forms: twips layout, F1 help, closing.
#include "runtime/qt/controls_fixture.h"
#include "runtime/qt/dialogs.h"
#include "runtime/qt/form.h"
#include "runtime/qt/button.h"
#include "runtime/qt/label.h"
#include "runtime/qt/text_box.h"

using namespace morvex;
using namespace morvex::controls_test;

TEST(Form, LaysOutInTwipsAndHoldsItsSize)
{
    Env env;
    Form f(env.rt);
    // A twip is 1/1440 inch, so 1440 twips equal the logical dots per inch, and zero maps to zero.
    EXPECT_EQ(f.twips(1440), f.logicalDpiX());
    EXPECT_EQ(f.twips(0), 0);
    f.addMenuItem("&Make Group", 0, {});
    f.setClientSize(5010, 6750);
    auto* b = new Button(env.rt, "&Open Grp");
    f.place(b, 480, 4800, 1575, 495);
    auto* label = new Label("File ID:");
    f.place(label, 120, 6120, 495, 195);
    f.showCentred();

    // place parents each control to the client area, so positions count from that area's corner,
    // not the window's.
    EXPECT_EQ(b->parentWidget(), f.client());
    EXPECT_EQ(b->geometry(), QRect(f.twips(480), f.twips(4800), f.twips(1575), f.twips(495)));
    EXPECT_EQ(f.client()->size(), QSize(f.twips(5010), f.twips(6750)));
    // The held size is the client size plus the menu bar's height; minimum and maximum both equal
    // it, so the form cannot be resized, and it has no maximize button.
    EXPECT_EQ(f.heldSize(), QSize(f.twips(5010), f.twips(6750) + f.menuBar()->sizeHint().height()));
    EXPECT_EQ(f.minimumSize(), f.heldSize());
    EXPECT_EQ(f.maximumSize(), f.heldSize());
    EXPECT_FALSE(f.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(f.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(f.windowIcon().isNull());

    const QPoint at = label->pos();
    // A longer caption keeps the label's position and grows the label to its size hint.
    label->setCaption("File ID: KenSilverman");
    EXPECT_EQ(label->pos(), at);
    EXPECT_EQ(label->size(), label->sizeHint());

    // Captions set in a burst take their text at once and their size by
    // the next frame.
    for (int i = 0; i < 50; ++i)
        label->setCaption("File Pos: " + QString::number(i * 1000003));
    // caption() already gives the last of the fifty values before any event has run.
    EXPECT_EQ(label->caption(), "File Pos: " + QString::number(49 * 1000003));
    QCoreApplication::processEvents();
    EXPECT_EQ(label->text(), label->caption()) << "the window shows the last caption";
    EXPECT_EQ(label->pos(), at);
    EXPECT_EQ(label->size(), label->sizeHint());
}

// Every setWindowTitle reaches onTitleSet in order and windowTitle() gives the latest at once; the
// base window's title is checked only after events run.
TEST(Form, EveryTitleIsToldWhileTheWindowSystemGetsTheLast)
{
    Env env;
    Form f(env.rt);
    QStringList told;
    f.onTitleSet = [&](const QString& t) { told << t; };
    f.setWindowTitle("Extracted: A.ART");
    f.setWindowTitle("Extracted: B.ART");
    f.setWindowTitle("KASTREL");
    EXPECT_EQ(told, (QStringList{"Extracted: A.ART", "Extracted: B.ART", "KASTREL"}));
    EXPECT_EQ(f.windowTitle(), "KASTREL");
    QCoreApplication::processEvents();
    EXPECT_EQ(f.QMainWindow::windowTitle(), "KASTREL");
}

TEST(Form, F1OpensTheFocusedControlsTopicElseTheWindows)
{
    Env env;
    Form f(env.rt);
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
    auto* f1 = f.findChild<QShortcut*>();
    ASSERT_NE(f1, nullptr);
    EXPECT_EQ(f1->key(), QKeySequence(Qt::Key_F1));

    // The focused control's own topic 3 wins; a control with topic 0 falls back to the form's 12.
    withTopic->setFocus();
    emit f1->activated();
    without->setFocus();
    emit f1->activated();
    EXPECT_EQ(asked, (QList<int>{3, 12}));

    // With a menu item active, F1 takes that item's topic 13.
    f.menuBar()->setActiveAction(item);
    EXPECT_EQ(f.contextForF1(), 13);
}

TEST(Form, ClosingAsksFirstAndMayBeRefused)
{
    Env env;
    Form f(env.rt);
    QStringList log;
    bool refuse = true;
    // onQueryUnload is asked on each close; setting cancel makes close return false, leaves the
    // form shown and skips onUnload.
    f.onQueryUnload = [&](bool* cancel) {
        log << "query";
        *cancel = refuse;
    };
    f.onUnload = [&] { log << "unload"; };
    f.show();
    EXPECT_FALSE(f.close());
    EXPECT_TRUE(f.isVisible());
    refuse = false;
    EXPECT_TRUE(f.close());
    EXPECT_EQ(log, (QStringList{"query", "query", "unload"}));
}

// The batch-file window and the help topics.
#include "window_fixture.h"

#include "runtime/files.h"
#include "ui/batch/mkbat.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <sys/stat.h>

using namespace morvex;
using namespace morvex::testkit;

namespace {
// Fixture for the batch window; open() shows the window and returns the live form.
class Batch : public WindowTest {
protected:
    MkBat& open()
    {
        windows.showBatch();
        return *windows.mkbat();
    }
    // Batch names without a folder land in the current folder.
    void SetUp() override
    {
        // The working folder is process-wide, so TearDown must put it back for later tests.
        saved_ = QDir::currentPath();
        QDir::setCurrent(dataPath());
    }
    void TearDown() override { QDir::setCurrent(saved_); }
    QString saved_;
};
}  // namespace

TEST_F(Batch, WritesOneLineAndCloses)
{
    // The file keeps the name as typed and gets the line plus CR LF, while the message drops
    // trailing blanks from the name, so "   " leaves only " has been created!".
    struct Case {
        const char* label;
        QString name, line;
        std::string file, bytes;
        QString message;
    } cases[] = {
        {"plain", "PLAY.BAT", "duke3d /gNEW.GRP", "PLAY.BAT", "duke3d /gNEW.GRP\r\n", "PLAY.BAT has been created!"},
        {"empty command line", "EMPTY", "", "EMPTY", "\r\n", "EMPTY has been created!"},
        {"blanks at the ends", " go  ", "x", " go  ", "x\r\n", " go has been created!"},
        {"blanks only", "   ", "y", "   ", "y\r\n", " has been created!"},
        {"an existing file is replaced", "OLD.BAT", "new", "OLD.BAT", "new\r\n", "OLD.BAT has been created!"},
    };
    // A longer file already there shows that writing OLD.BAT cuts it rather than overwriting it in
    // place.
    writeFile(data.file("OLD.BAT"), "an older and longer batch file\r\nline two\r\n");
    for (const auto& c : cases) {
        // Boxes from the previous case are cleared, so a size of 1 counts only this case's box.
        dialogs.clear();
        MkBat& w = open();
        EXPECT_EQ(w.Text1->text() + w.Text2->text(), "") << c.label << ": a fresh window is empty";
        w.Text1->setText(c.name);
        w.Text2->setText(c.line);
        w.Command1_Click();
        EXPECT_EQ(readFile(data.file(c.file)), c.bytes) << c.label;
        ASSERT_EQ(dialogs.boxes.size(), 1u) << c.label;
        EXPECT_EQ(lastBox().text, c.message) << c.label;
        EXPECT_EQ(lastBox().title, "Done!") << c.label;
        // The window deletes itself later, so mkbat() reads null only after the posted deletions
        // run.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(windows.mkbat(), nullptr) << c.label << ": the window closed itself";
    }
}

TEST_F(Batch, RefusalsKeepTheWindowAndItsTexts)
{
    MkBat& w = open();
    w.Text2->setText("line");
    // With no name given, a box asks for one before any file is touched.
    w.Command1_Click();
    EXPECT_EQ(lastBox().text, "Please type in a name for this file!");
    EXPECT_EQ(lastBox().title, "No filename?");

    struct Case {
        const char* label;
        QString name;
        const char* prefix;
        bool holdHandle;
    } cases[] = {
        {"missing folder", "nope/X.BAT", "76, ", false},
        {"a folder's name", ".", "75, ", false},
        {"handle 1 taken", "Y.BAT", "55, ", true},
    };
    writeFile(data.file("g.grp"), "");
    for (const auto& c : cases) {
        dialogs.clear();
        // Holding handle::Group makes the write find its handle taken; afterwards the handle must
        // still be open and still held by the test.
        if (c.holdHandle)
            rt.files.openRead(handle::Group, data.file("g.grp"));
        w.Text1->setText(c.name);
        w.Command1_Click();
        ASSERT_EQ(dialogs.boxes.size(), 1u) << c.label;
        // Errors show their number, a comma and a space first.
        EXPECT_TRUE(lastBox().text.startsWith(c.prefix)) << c.label << ": " << lastBox().text.toStdString();
        EXPECT_EQ(lastBox().title, "Morvex") << c.label;
        EXPECT_EQ(windows.mkbat(), &w) << c.label;
        EXPECT_EQ(w.Text1->text(), c.name) << c.label;
        EXPECT_EQ(w.Text2->text(), "line") << c.label;
        EXPECT_EQ(rt.files.isOpen(handle::Group), c.holdHandle) << c.label << ": the owner keeps its handle";
        // Closed every round so the next case starts with the handle free.
        rt.files.close(handle::Group);
    }
    EXPECT_FALSE(fileExists(data.file("Y.BAT")));
}

TEST_F(Batch, TabAndEnterOrders)
{
    MkBat& w = open();
    EXPECT_EQ(w.focusWidget(), w.Text1);
    // Walks the focus chain and skips widgets without Tab focus to find where Tab lands.
    auto tabFrom = [](QWidget* x) {
        do
            x = x->nextInFocusChain();
        while (!(x->focusPolicy() & Qt::TabFocus));
        return x;
    };
    EXPECT_EQ(tabFrom(w.Text1), w.Command1);
    EXPECT_EQ(tabFrom(w.Command1), w.Text2);
    // Enter moves from Text1 to Text2 and then to the button, an order unlike Tab's.
    w.Text1_KeyDown(key::Enter, 0);
    EXPECT_EQ(w.focusWidget(), w.Text2);
    w.Text2_KeyDown(key::Enter, 0);
    EXPECT_EQ(w.focusWidget(), w.Command1);
    EXPECT_TRUE(w.Command1->autoDefault()) << "Enter on the button presses it";
}

class Help : public WindowTest {};

TEST_F(Help, MenusOpenTheirTopicsInTheApplicationDirectory)
{
    // The help file sits in the application's folder.
    const QString file = QString::fromStdString(app.path()) + "/Morvex.hlp";
    f.xHelp_Click();
    Form2& b = windows.ensureBuilder();
    b.HepMe_Click();
    ASSERT_EQ(dialogs.helps.size(), 2u);
    EXPECT_EQ(dialogs.helps[0].context, 12);
    EXPECT_EQ(dialogs.helps[0].owner, &f);
    EXPECT_EQ(dialogs.helps[1].context, 1);
    EXPECT_EQ(dialogs.helps[1].owner, &f) << "the builder's help is owned by the main window";
    for (const auto& h : dialogs.helps)
        EXPECT_EQ(h.file, file);
}

TEST_F(Help, F1TakesTheFocusedControlsNumberElseItsWindows)
{
    Form2& b = windows.ensureBuilder();
    windows.showBatch();
    MkBat& m = *windows.mkbat();
    struct Case {
        const char* label;
        Form* form;
        QWidget* focus;
        int context;
    } cases[] = {
        {"browser file list", &f, f.File1, 12},
        {"search box", &f, f.Text1, 13},
        {"reset", &f, f.Command2, 1},
        {"browser drive list", &f, f.Drive1, 12},
        {"builder drive list", &b, b.Drive1, 1},
        {"builder file list", &b, b.File1, 3},
        {"group name", &b, b.GrpName, 8},
        {"make group", &b, b.Command3, 9},
        {"batch name box", &m, m.Text1, 11},
        {"batch command line", &m, m.Text2, 11},
    };
    for (const auto& c : cases) {
        c.focus->setFocus();
        // Each case focuses a control and reads the number that F1 would open.
        EXPECT_EQ(c.form->contextForF1(), c.context) << c.label;
    }
    // Menu items carry their number in the helpContext property.
    EXPECT_EQ(f.mkGrp->property("helpContext").toInt(), 1);
    EXPECT_EQ(f.mBat->property("helpContext").toInt(), 11);
    EXPECT_EQ(b.resetGL->property("helpContext").toInt(), 10);
    EXPECT_EQ(b.cBatch->property("helpContext").toInt(), 11);
}

TEST(HelpFile, HasATopicForEveryContextNumber)
{
    const std::string html = readFile(std::string(MORVEX_SOURCE_DIR) + "/help/Morvex.hlp");
    // Every context number from 1 to 13 needs an anchor named topicN in the source tree's help
    // file.
    for (int n = 1; n <= 13; ++n)
        EXPECT_NE(html.find("<a name=\"topic" + std::to_string(n) + "\""), std::string::npos) << n;
}

class Closing : public WindowTest {};

TEST_F(Closing, TheBrowserTakesEveryWindowWithIt)
{
    windows.showBuilder();
    // A minimized builder and an open batch window must close along with the browser.
    windows.form2()->showMinimized();
    windows.showBatch();
    // An empty group whose header claims -1 entries, so opening it fails.
    writeFile(data.file("g.grp"), groupImage({}, -1));
    clickFile("g.grp");
    f.OpeGrp_Click();  // a trapped failure leaves the group's handle open
    ASSERT_TRUE(rt.files.isOpen(handle::Group));
    f.show();
    EXPECT_TRUE(f.close()) << "closing is never refused";
    // Runs the deferred deletions so the window pointers read null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(windows.form2(), nullptr);
    EXPECT_EQ(windows.mkbat(), nullptr);
    // Closing also shuts the handle that the failed open left.
    EXPECT_FALSE(rt.files.isOpen(handle::Group));
}

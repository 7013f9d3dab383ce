// The help viewer.
#include "runtime/qt/controls_fixture.h"
#include "runtime/qt/dialogs.h"
#include "runtime/qt/form.h"
#include "runtime/qt/help_viewer.h"

using namespace morvex;
using namespace morvex::controls_test;

TEST(HelpViewer, ShowsTheTopicAndSaysSoWhenTheFileIsMissing)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("Morvex.hlp");
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // The help file is HTML with named anchors; topic number 12 is shown at the anchor
        // topic12.
        out.write(
            "<html><body><a name=\"topic1\"></a><h1>Builder</h1><p>one</p>"
            "<a name=\"topic12\"></a><h1>Browser</h1><p>twelve</p></body></html>");
    }
    QtDialogs dialogs;
    // Runtime is built on QtDialogs itself, so showHelp creates a real viewer window.
    Runtime rt(dialogs, dir.path(), std::make_unique<Volumes>(std::vector<std::string>{"/"}));
    auto owner = std::make_unique<Form>(rt);
    // showHelp is given an owner form, though the viewer does not take it as parent.
    dialogs.showHelp(owner.get(), file, 12);
    HelpViewer* v = dialogs.helpViewer();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->windowTitle(), "Morvex Help");
    EXPECT_TRUE(v->isVisible());
    EXPECT_TRUE(v->isWindow());
    EXPECT_EQ(v->parentWidget(), nullptr) << "the viewer belongs to no window";
    EXPECT_TRUE(v->shownOk());
    EXPECT_EQ(v->shownFile(), file);
    EXPECT_EQ(v->shownAnchor(), "topic12");
    EXPECT_TRUE(v->shownText().contains("twelve"));

    // A missing file reuses the same viewer, marks the show as failed and names the file in a
    // message.
    dialogs.showHelp(owner.get(), dir.filePath("Nothing.hlp"), 1);
    EXPECT_EQ(dialogs.helpViewer(), v);  // one window, reused
    EXPECT_FALSE(v->shownOk());
    EXPECT_TRUE(v->shownText().startsWith("Cannot open the help file")) << v->shownText().toStdString();
    EXPECT_TRUE(v->shownText().contains("Nothing.hlp"));

    // The viewer has no parent, so deleting the asking form and flushing deferred deletes leaves
    // it open.
    owner.reset();  // the window that asked goes
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(dialogs.helpViewer(), v) << "the viewer stays";
    EXPECT_TRUE(v->isVisible());
}

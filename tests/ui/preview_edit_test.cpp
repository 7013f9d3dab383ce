// The preview window's changes and exports on its real widgets: the group's
// bytes after a replace, the browser's lists read again, failures that
// leave the group as it was.
#include "window_fixture.h"

#include "testkit/content_fixtures.h"

#include "ui/preview/preview.h"
#include "ui/preview/tile_views.h"

#include <QAction>
#include <QImage>
#include <QTest>
#include <filesystem>
#include <functional>

using namespace morvex;
using namespace morvex::testkit;

namespace {

class PreviewEdit : public WindowTest {
public:
    Preview* previewRow(int row)
    {
        f.show();
        f.List1->setListIndex(row);
        f.List1_DblClick();
        QCoreApplication::processEvents();
        return windows.preview();
    }
    std::string groupPath() { return data.file("g.grp"); }
};

const std::vector<Entry> kEntries = {{"A.TXT", "hello"}, {"TILES000.ART", twoTileArt()}, {"B.TXT", "end"}};

}  // namespace

TEST_F(PreviewEdit, ReplaceSavesTheGroupAndTheBrowserReadsItAgain)
{
    openGroup("g.grp", groupImage(kEntries));
    Preview* p = previewRow(1);
    ASSERT_NE(p, nullptr);
    p->Tiles_Click(1);
    writeFile(data.file("new.bin"), "twelve bytes");
    dialogs.files << QString::fromStdString(data.file("new.bin"));
    p->Replace_Click();
    EXPECT_TRUE(dialogs.boxes.empty()) << lastBox().text.toStdString();
    EXPECT_EQ(readFile(groupPath()),
              groupImage({{"A.TXT", "hello"}, {"TILES000.ART", "twelve bytes"}, {"B.TXT", "end"}}));
    // The browser's lists are those of the group as saved, the same row current.
    EXPECT_EQ(rows(f.List1), QStringList({"A.TXT", "TILES000.ART", "B.TXT"}));
    EXPECT_EQ(f.List3->list(1), "12");
    EXPECT_EQ(f.List2->list(2).toLongLong(), f.List2->list(1).toLongLong() + 12);
    EXPECT_EQ(f.List1->listIndex(), 1);
    // The preview shows what the entry now holds, read where it now lies.
    EXPECT_EQ(p->entry().size, 12);
    EXPECT_EQ(p->source()->size(), 12u);
}

// Each failure: a message, the group byte for byte as it was.
TEST_F(PreviewEdit, AReplaceThatCannotBeSavedLeavesTheGroupAsItWas)
{
    struct Case {
        const char* what;
        std::function<void(PreviewEdit&)> arrange;  // after the preview is shown
        QString chosen;                             // relative to the data folder
        const char* message;                        // the start of the box's text
    };
    const std::vector<Case> cases = {
        {"group changed by another program",
         [](PreviewEdit& t) {
             writeFile(t.groupPath(), groupImage({{"A.TXT", "hello!"}, {"TILES000.ART", twoTileArt()}}));
         },
         "new.bin", "The group has changed since it was opened; open it again."},
        {"a folder chosen", [](PreviewEdit& t) { std::filesystem::create_directory(t.data.file("folder")); }, "folder",
         ""},
        {"a file that is gone", [](PreviewEdit&) {}, "missing.bin", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        openGroup("g.grp", groupImage(kEntries));
        writeFile(data.file("new.bin"), "new");
        Preview* p = previewRow(1);
        ASSERT_NE(p, nullptr);
        c.arrange(*this);
        const std::string before = readFile(groupPath());
        dialogs.clear();
        dialogs.files << QString::fromStdString(data.file(c.chosen.toStdString()));
        p->Replace_Click();
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_TRUE(lastBox().text.startsWith(c.message)) << lastBox().text.toStdString();
        EXPECT_TRUE(lastBox().text.endsWith("was saved.")) << lastBox().text.toStdString();
        EXPECT_EQ(readFile(groupPath()), before);
        EXPECT_EQ(p->kind(), content::Kind::Art);
    }
}

TEST_F(PreviewEdit, ExportWritesTheShownTileOrTheWholeEntry)
{
    const auto six = knownColours();
    openGroup(
        "g.grp",
        groupImage({{"TILES000.ART", twoTileArt()}, {"PALETTE.DAT", paletteFile(six, 1, false)}, {"A.TXT", "text"}}));
    Preview* p = previewRow(0);
    ASSERT_NE(p, nullptr);
    // No tile clicked: the tiles as one sheet.
    dialogs.files << QString::fromStdString(data.file("sheet"));
    p->Export_Click();
    const QImage sheet(QString::fromStdString(data.file("sheet.png")));
    EXPECT_FALSE(sheet.isNull());
    // Tile 11 clicked: that tile alone, its clear pixel clear.
    p->Tiles_Click(1);
    dialogs.files << QString::fromStdString(data.file("t.png"));
    p->Export_Click();
    EXPECT_TRUE(dialogs.boxes.empty()) << lastBox().text.toStdString();
    const QImage tile(QString::fromStdString(data.file("t.png")));
    ASSERT_EQ(tile.size(), QSize(2, 1));
    EXPECT_EQ(tile.pixelColor(0, 0).rgb(), QColor(content::expandComponent(six[21]), content::expandComponent(six[22]),
                                                  content::expandComponent(six[23]))
                                               .rgb());
    EXPECT_EQ(qAlpha(tile.pixel(1, 0)), 0);
    // Text has nothing to export to.
    p = previewRow(2);
    EXPECT_FALSE(p->ExportAct->isEnabled());
    EXPECT_TRUE(p->ReplaceAct->isEnabled());
}

TEST_F(PreviewEdit, ShortcutsExportReplaceAndZoom)
{
    openGroup("g.grp", groupImage(kEntries));
    Preview* p = previewRow(1);
    ASSERT_NE(p, nullptr);
    p->Tiles_Click(0);
    p->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(p));
    QTest::keyClick(p, Qt::Key_E, Qt::ControlModifier);
    QTest::keyClick(p, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(dialogs.events, QStringList({"file:Export", "file:Replace TILES000.ART"}));
    const int fitted = p->Tile->zoom();
    QTest::keyClick(p, Qt::Key_Minus);
    EXPECT_LT(p->Tile->zoom(), fitted);
    for (int i = 0; i < 20; ++i)
        QTest::keyClick(p, Qt::Key_Plus);
    EXPECT_EQ(p->Tile->zoom(), TileView::kMaxZoom);
    for (int i = 0; i < 20; ++i)
        QTest::keyClick(p, Qt::Key_Minus);
    EXPECT_EQ(p->Tile->zoom(), 1);
}

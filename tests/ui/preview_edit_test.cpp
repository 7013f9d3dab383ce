// The preview window's changes and exports on its real widgets: the group's
// bytes after a replace, the browser's lists read again, failures that
// leave the group as it was.
#include "window_fixture.h"

#include "testkit/content_fixtures.h"

#include "ui/preview/preview.h"
#include "ui/preview/tile_views.h"

#include <QAction>
#include <QImage>
#include <QMimeData>
#include <QUrl>
#include <QSplitter>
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
    p->ReplaceEntry_Click();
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
    QTest::keyClick(p, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(dialogs.events, QStringList({"file:Export", "file:Replace tile 10", "file:Replace TILES000.ART"}));
    const int fitted = p->Tile->zoom();
    QTest::keyClick(p, Qt::Key_Minus);
    EXPECT_LT(p->Tile->zoom(), fitted);
    for (int i = 0; i < 20; ++i)
        QTest::keyClick(p, Qt::Key_Plus);
    EXPECT_EQ(p->Tile->zoom(), TileView::kMaxZoom);
    for (int i = 0; i < 20; ++i)
        QTest::keyClick(p, Qt::Key_Minus);
    EXPECT_EQ(p->Tile->zoom(), 1);
    QTest::keyClick(p, Qt::Key_0);
    EXPECT_EQ(p->Tile->zoom(), fitted);
}

namespace {

// A picture `w` x `h` whose pixel (x, y) has the colour `at(x, y)`, written
// as an RGBA PNG.
void writeRgba(const std::string& path, int w, int h, const std::function<QColor(int, int)>& at)
{
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixelColor(x, y, at(x, y));
    ASSERT_TRUE(img.save(QString::fromStdString(path), "PNG"));
}

QColor paletteColour(const std::array<std::uint8_t, 768>& six, int i)
{
    return QColor(content::expandComponent(six[3 * i]), content::expandComponent(six[3 * i + 1]),
                  content::expandComponent(six[3 * i + 2]));
}

}  // namespace

// Replace with a tile shown large puts a PNG into that tile as import does:
// colours matched to PALETTE.DAT, clear pixels 255, the size taken from the
// picture and the attributes kept; an exported tile put back changes nothing.
TEST_F(PreviewEdit, ReplaceOfTheShownTileImportsAPicture)
{
    const auto six = knownColours();
    const std::string palette = shippedPaletteFile(six);
    const std::uint32_t attr = 5u | (2u << 6) | (0xFEu << 8) | (3u << 16) | (7u << 24);
    auto group = [&](const std::string& art) {
        return groupImage({{"A.TXT", "hello"}, {"TILES000.ART", art}, {"PALETTE.DAT", palette}});
    };
    openGroup("g.grp", group(twoTileArt()));
    Preview* p = previewRow(1);
    ASSERT_NE(p, nullptr);

    // Tile 11 exported and put back: the same bytes.
    p->Tiles_Click(1);
    dialogs.files << QString::fromStdString(data.file("t11.png"));
    p->Export_Click();
    dialogs.files << QString::fromStdString(data.file("t11.png"));
    p->Replace_Click();
    EXPECT_TRUE(dialogs.boxes.empty()) << lastBox().text.toStdString();
    EXPECT_EQ(readFile(groupPath()), group(twoTileArt()));

    // Tile 10 (animated, with offsets) from an RGBA picture of 1 x 2.
    p->Tiles_Click(0);
    writeRgba(data.file("rgba.png"), 1, 2,
              [&](int, int y) { return y == 0 ? paletteColour(six, 42) : QColor(0, 0, 0, 0); });
    dialogs.files << QString::fromStdString(data.file("rgba.png"));
    p->Replace_Click();
    EXPECT_TRUE(dialogs.boxes.empty()) << lastBox().text.toStdString();
    EXPECT_EQ(dialogs.events.last(), "file:Replace tile 10");
    const std::string art = artFile(10, {{1, 2, attr, std::string("\x2a\xff", 2)}, {2, 1, 0, "\x07\xff"}});
    EXPECT_EQ(readFile(groupPath()), group(art));
    // The browser's table and the window follow the saved group.
    EXPECT_EQ(f.List3->list(1).toLongLong(), static_cast<long long>(art.size()));
    EXPECT_EQ(f.List1->listIndex(), 1);
    EXPECT_EQ(p->entry().size, static_cast<std::int64_t>(art.size()));
    EXPECT_EQ(p->shownTile(), 0);
    EXPECT_EQ(p->Tile->image().size(), QSize(1, 2));
    EXPECT_EQ(p->Status->text(), "Tile 10 replaced by rgba.png.");
}

// Each failure: a message, the group byte for byte as it was.
TEST_F(PreviewEdit, ATileThatCannotBeReplacedLeavesTheGroupAsItWas)
{
    const auto six = knownColours();
    struct Case {
        const char* what;
        bool palette;                                     // the group holds PALETTE.DAT
        std::function<void(const std::string&)> picture;  // writes the chosen file
        const char* message;                              // a part of the box's text
    };
    const std::vector<Case> cases = {
        {"not a PNG", true, [](const std::string& path) { writeFile(path, "GIF89a, not a PNG at all"); },
         "The picture cannot be imported"},
        {"a damaged PNG", true,
         [&](const std::string& path) {
             writeRgba(path, 4, 4, [&](int, int) { return paletteColour(six, 3); });
             std::string bytes = readFile(path);
             bytes.resize(bytes.size() / 2);
             writeFile(path, bytes);
         },
         "The picture cannot be imported"},
        {"colours with no palette to match", false,
         [&](const std::string& path) { writeRgba(path, 2, 2, [&](int, int) { return paletteColour(six, 3); }); },
         "no PALETTE.DAT"},
        {"a file that is gone", true, [](const std::string&) {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Entry> entries = {{"TILES000.ART", twoTileArt()}};
        if (c.palette)
            entries.push_back({"PALETTE.DAT", paletteFile(six, 1, false)});
        openGroup("g.grp", groupImage(entries));
        std::filesystem::remove(data.file("in.png"));
        c.picture(data.file("in.png"));
        Preview* p = previewRow(0);
        ASSERT_NE(p, nullptr);
        p->Tiles_Click(1);
        const std::string before = readFile(groupPath());
        dialogs.clear();
        dialogs.files << QString::fromStdString(data.file("in.png"));
        p->Replace_Click();
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_TRUE(lastBox().text.contains(c.message)) << lastBox().text.toStdString();
        EXPECT_TRUE(lastBox().text.endsWith("Nothing was saved.")) << lastBox().text.toStdString();
        EXPECT_EQ(readFile(groupPath()), before);
    }
}

namespace {

// Runs events until `done` holds or five seconds pass.
bool waitFor(const std::function<bool()>& done)
{
    for (int i = 0; i < 250 && !done(); ++i)
        QTest::qWait(20);
    return done();
}

}  // namespace

// The tile goes to the image editor as a picture in a private folder; each
// save there, even one that replaces the file, can be put back; a file the
// editor emptied or removed puts nothing back; closing the window removes
// the folder.
TEST_F(PreviewEdit, EditInImageEditorPutsEachSaveBack)
{
    const auto six = knownColours();
    const std::string palette = paletteFile(six, 1, false);
    const std::uint32_t attr = 5u | (2u << 6) | (0xFEu << 8) | (3u << 16) | (7u << 24);
    const std::string tile10 = "\x01\x02\x03\x04\x05\x06";
    auto group = [&](const std::string& art) { return groupImage({{"TILES000.ART", art}, {"PALETTE.DAT", palette}}); };
    openGroup("g.grp", group(twoTileArt()));
    Preview* p = previewRow(0);
    ASSERT_NE(p, nullptr);
    p->Tiles_Click(1);
    p->Edit_Click();
    ASSERT_EQ(dialogs.launched.size(), 1);
    const std::string path = QFile::encodeName(dialogs.launched[0]).toStdString();
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    EXPECT_EQ(std::filesystem::path(path).filename(), "TILE0011.png");
    EXPECT_EQ(folder.string(), p->editFolder().toStdString());
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_TRUE(p->EditBar->isHidden());

    // The editor writes a new file and renames it over the picture.
    writeRgba((folder / "new.png").string(), 1, 1, [&](int, int) { return paletteColour(six, 42); });
    std::filesystem::rename(folder / "new.png", path);
    ASSERT_TRUE(waitFor([&] { return p->PutBack->isEnabled(); }));
    EXPECT_FALSE(p->EditBar->isHidden());
    p->PutBack_Click();
    EXPECT_TRUE(dialogs.boxes.empty()) << lastBox().text.toStdString();
    const std::string once = group(artFile(10, {{2, 3, attr, tile10}, {1, 1, 0, "\x2a"}}));
    EXPECT_EQ(readFile(groupPath()), once);
    EXPECT_TRUE(p->EditBar->isHidden());

    // A second save, written in place, is seen as well.
    writeRgba(path, 1, 1, [&](int, int) { return paletteColour(six, 43); });
    ASSERT_TRUE(waitFor([&] { return p->PutBack->isEnabled(); }));
    p->PutBack_Click();
    EXPECT_EQ(readFile(groupPath()), group(artFile(10, {{2, 3, attr, tile10}, {1, 1, 0, "\x2b"}})));

    // Emptied, then removed: a message each time and the group as it was.
    const std::string before = readFile(groupPath());
    for (const char* what : {"is empty", "is gone"}) {
        SCOPED_TRACE(what);
        if (std::string(what) == "is empty")
            writeFile(path, "");
        else
            std::filesystem::remove(path);
        ASSERT_TRUE(waitFor([&] { return p->EditNote->text().contains(what); }));
        EXPECT_FALSE(p->PutBack->isEnabled());
        dialogs.clear();
        p->PutBack_Click();
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_TRUE(lastBox().text.endsWith("Nothing was saved.")) << lastBox().text.toStdString();
        EXPECT_EQ(readFile(groupPath()), before);
    }

    p->close();
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// Two entries of one name: Export and Edit in Image Editor take the one the
// window shows, not the first of that name.
TEST_F(PreviewEdit, ExportAndEditTakeTheShownEntryOfTwoOfOneName)
{
    const auto six = knownColours();
    openGroup("g.grp", groupImage({{"TILES000.ART", artFile(10, {{1, 1, 0, "\x05"}})},
                                   {"TILES000.ART", artFile(10, {{1, 1, 0, "\x09"}})},
                                   {"PALETTE.DAT", paletteFile(six, 1, false)}}));
    for (int row : {0, 1}) {
        SCOPED_TRACE(row);
        const QRgb expected = paletteColour(six, row == 0 ? 5 : 9).rgb();
        Preview* p = previewRow(row);
        ASSERT_NE(p, nullptr);
        p->Tiles_Click(0);
        dialogs.clear();
        const std::string out = data.file("t" + std::to_string(row) + ".png");
        dialogs.files << QString::fromStdString(out);
        p->Export_Click();
        EXPECT_TRUE(dialogs.boxes.empty()) << lastBox().text.toStdString();
        EXPECT_EQ(QImage(QString::fromStdString(out)).pixel(0, 0), expected);
        p->Edit_Click();
        ASSERT_EQ(dialogs.launched.size(), 1);
        EXPECT_EQ(QImage(dialogs.launched[0]).pixel(0, 0), expected);
    }
}

// The entry shown no longer where it lay: no other entry of its name is
// exported in its stead.
TEST_F(PreviewEdit, ExportOfAnEntryThatMovedExportsNothing)
{
    const auto six = knownColours();
    const std::string art = artFile(10, {{1, 1, 0, "\x05"}});
    openGroup("g.grp",
              groupImage({{"A.TXT", "hello"}, {"TILES000.ART", art}, {"PALETTE.DAT", paletteFile(six, 1, false)}}));
    Preview* p = previewRow(1);
    ASSERT_NE(p, nullptr);
    writeFile(groupPath(), groupImage({{"A.TXT", "hello, longer"}, {"TILES000.ART", art}}));
    dialogs.files << QString::fromStdString(data.file("t.png"));
    p->Export_Click();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(lastBox().text.contains("no longer where it was")) << lastBox().text.toStdString();
    EXPECT_FALSE(std::filesystem::exists(data.file("t.png")));
}

// The window's size and the split beside the tiles come back when it opens
// again.
TEST_F(PreviewEdit, TheWindowOpensAgainAtItsSizeAndSplit)
{
    openGroup("g.grp", groupImage(kEntries));
    Preview* p = previewRow(1);
    ASSERT_NE(p, nullptr);
    p->resize(760, 500);
    p->TilePane->setSizes({150, 400});
    const QList<int> split = p->TilePane->sizes();
    p->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(windows.preview(), nullptr);
    p = previewRow(1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->size(), QSize(760, 500));
    EXPECT_EQ(p->TilePane->sizes(), split);
}

// A tile dragged out carries a file URL of its PNG in a private folder and
// the picture itself; an empty tile carries nothing.
TEST_F(PreviewEdit, ADraggedTileCarriesItsPngFileAndPicture)
{
    const auto six = knownColours();
    openGroup("g.grp", groupImage({{"TILES000.ART", artFile(10, {{0, 0, 0, ""}, {1, 1, 0, "\x07"}})},
                                   {"PALETTE.DAT", paletteFile(six, 1, false)}}));
    Preview* p = previewRow(0);
    ASSERT_NE(p, nullptr);
    std::unique_ptr<QMimeData> data(p->tileDragData(1));
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->urls().size(), 1);
    const std::filesystem::path file = QFile::encodeName(data->urls()[0].toLocalFile()).toStdString();
    EXPECT_EQ(file.filename(), "TILE0011.png");
    EXPECT_EQ(std::filesystem::status(file.parent_path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    const QImage png(QString::fromStdString(file.string()));
    EXPECT_EQ(png.format(), QImage::Format_Indexed8);
    EXPECT_EQ(png.pixel(0, 0), paletteColour(six, 7).rgb());
    EXPECT_EQ(qvariant_cast<QImage>(data->imageData()).pixel(0, 0), paletteColour(six, 7).rgb());
    EXPECT_EQ(p->tileDragData(0), nullptr);
    p->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(std::filesystem::exists(file.parent_path()));
}

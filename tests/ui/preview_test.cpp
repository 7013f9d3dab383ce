// The preview window on its real widgets, opened by real double-clicks on
// the browser's entry list: each kind of entry shown, damaged entries
// described, the entry read where it lies and only as far as it is shown.
#include "window_fixture.h"

#include "content/art.h"
#include "content/map.h"
#include "content/palette.h"
#include "content/sound.h"
#include "platform/files.h"
#include "platform/qt/sound_output.h"
#include "ui/preview/drawings.h"
#include "ui/preview/preview.h"
#include "ui/preview/tile_views.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>

using namespace morvex;
using namespace morvex::testkit;

namespace {

std::string le(std::int64_t v, int bytes)
{
    std::string s;
    for (int i = 0; i < bytes; ++i)
        s += static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF);
    return s;
}

struct TileSpec {
    int w, h;
    std::uint32_t attributes;
    std::string columns;  // pixels column by column
};

std::string artImage(int first, const std::vector<TileSpec>& tiles)
{
    std::string s = le(1, 4) + le(0, 4) + le(first, 4) + le(first + static_cast<int>(tiles.size()) - 1, 4);
    for (const auto& t : tiles) s += le(t.w, 2);
    for (const auto& t : tiles) s += le(t.h, 2);
    for (const auto& t : tiles) s += le(t.attributes, 4);
    for (const auto& t : tiles) s += t.columns;
    return s;
}

// Index i is (i mod 64) in every component but 1 (red) and 2 (green).
std::string paletteImage(int shades = 2, bool translucency = true)
{
    std::string s;
    for (int i = 0; i < 256; ++i) {
        const char c = static_cast<char>(i % 64);
        s += i == 1 ? std::string{63, 0, 0} : i == 2 ? std::string{0, 63, 0} : std::string{c, c, c};
    }
    s += le(shades, 2);
    for (int t = 0; t < shades; ++t)
        for (int i = 0; i < 256; ++i)
            s += static_cast<char>(t == 0 ? i : 1);
    if (translucency)
        s += std::string(65536, '\0');
    return s;
}

struct WallSpec {
    int x, y, point2, nextwall;
};

std::string mapImage(const std::vector<WallSpec>& walls, int sprites = 1, int version = 7)
{
    std::string s = le(version, 4) + le(512, 4) + le(512, 4) + le(0, 4) + le(0, 2) + le(0, 2);
    s += le(1, 2);  // one sector holding every wall
    s += le(0, 2) + le(static_cast<int>(walls.size()), 2) + std::string(36, '\0');
    s += le(static_cast<int>(walls.size()), 2);
    for (const auto& w : walls)
        s += le(w.x, 4) + le(w.y, 4) + le(w.point2, 2) + le(w.nextwall, 2) + le(w.nextwall >= 0 ? 0 : -1, 2) +
             std::string(18, '\0');
    s += le(sprites, 2);
    for (int i = 0; i < sprites; ++i)
        s += le(256, 4) + le(256, 4) + le(0, 4) + std::string(32, '\0');
    return s;
}

const std::vector<WallSpec> kSquare = {{0, 0, 1, 2}, {1024, 0, 2, -1}, {1024, 1024, 3, -1}, {0, 1024, 0, -1}};

std::string vocImage(const std::string& blocks)
{
    return std::string("Creative Voice File\x1A", 20) + le(26, 2) + le(0x010A, 2) + le(0x1129, 2) + blocks;
}

// A sound-data block: rate 1,000,000 / (256 - divisor), 8-bit unsigned.
std::string vocData(int divisor, const std::string& samples)
{
    return std::string(1, 1) + le(static_cast<int>(samples.size()) + 2, 3) + static_cast<char>(divisor) + '\0' +
           samples;
}

const std::string kVoc = vocImage(vocData(156, std::string("\x80\xFF\x00\x80", 4)) + std::string(1, '\0'));

const std::string kArt = artImage(100, {
                                           // 2 x 2: columns (1, 2) and (255, 1)
                                           {2, 2, 0x0A0BFC83, std::string("\x01\x02\xFF\x01", 4)},
                                           {0, 0, 0, ""},
                                       });

class PreviewWindow : public WindowTest {
protected:
    // A real double-click on the entry list's row.
    Preview* doubleClick(int row)
    {
        f.show();
        const QModelIndex i = f.List1->model()->index(row, 0);
        QTest::mouseDClick(f.List1->viewport(), Qt::LeftButton, {}, f.List1->visualRect(i).center());
        Preview* p = windows.preview();
        if (p)
            QCoreApplication::processEvents();
        return p;
    }
    static QColor pixel(QWidget* w, QPoint at) { return w->grab().toImage().pixelColor(at); }
};

}  // namespace

TEST_F(PreviewWindow, ShowsEachKindOfEntry)
{
    openGroup("g.grp", groupImage({{"TILES000.ART", kArt},
                                   {"PALETTE.DAT", paletteImage()},
                                   {"E1L1.MAP", mapImage(kSquare)},
                                   {"BLIP.VOC", kVoc},
                                   {"GAME.CON", "define X 1\r\n// caf\xE9\r\n"},
                                   {"DATA.BIN", std::string("\x00\x01" "ABC", 5)}}));
    ASSERT_EQ(f.List1->listCount(), 6);
    struct Case {
        int row;
        const char* title;
        content::Kind kind;
        const char* info;  // the start of the line above the view
        std::function<void(Preview&)> check;
    } cases[] = {
        {0, "Preview: TILES000.ART", content::Kind::Art, "Tiles 100 to 101 (2 tiles",
         [](Preview& p) {
             ASSERT_EQ(p.Views->currentWidget(), p.TilePane);
             // The tile at its own size: its pixels in the palette's colours,
             // index 255 left clear (the grid's background shows through).
             const QImage shot = p.Tiles->viewport()->grab().toImage();
             const QRect cell = p.Tiles->cellRect(0);
             const QPoint at(cell.left() + (cell.width() - 2) / 2, cell.top() + TileGrid::kThumb - 2);
             EXPECT_EQ(shot.pixelColor(at), QColor(255, 0, 0)) << "index 1, column 0 row 0";
             EXPECT_EQ(shot.pixelColor(at + QPoint(0, 1)), QColor(0, 255, 0)) << "index 2, column 0 row 1";
             EXPECT_EQ(shot.pixelColor(at + QPoint(1, 0)), shot.pixelColor(cell.topLeft() + QPoint(1, 1)))
                 << "index 255 is not drawn";
             EXPECT_EQ(shot.pixelColor(at + QPoint(1, 1)), QColor(255, 0, 0)) << "index 1, column 1 row 1";
             // A click on the tile shows it large with its attributes.
             QTest::mouseClick(p.Tiles->viewport(), Qt::LeftButton, {}, at);
             EXPECT_GE(p.Tile->zoom(), 2);
             EXPECT_EQ(p.TileInfo->text(), "Tile 100: 2 x 2\nAnimation: 3 frames, forward, speed 10\n"
                                           "Centre offset: x -4, y 11");
         }},
        {1, "Preview: PALETTE.DAT", content::Kind::Palette, "256 colours and 2 shade tables, with a translucency",
         [](Preview& p) {
             ASSERT_EQ(p.Views->currentWidget(), p.Colours);
             for (auto [index, colour] : {std::pair{1, QColor(255, 0, 0)}, {2, QColor(0, 255, 0)},
                                          {63, QColor(255, 255, 255)}, {32, QColor(130, 130, 130)}})
                 EXPECT_EQ(pixel(p.Colours, p.Colours->cellRect(index).center()), colour) << "index " << index;
         }},
        {2, "Preview: E1L1.MAP", content::Kind::Map, "Map version 7: 1 sectors, 4 walls, 1 sprites.",
         [](Preview& p) {
             ASSERT_EQ(p.Views->currentWidget(), p.Drawing);
             const QImage shot = p.Drawing->grab().toImage();
             auto at = [&](double x, double y) { return shot.pixelColor(p.Drawing->toWidget(x, y).toPoint()); };
             EXPECT_EQ(at(512, 0), QColor(MapView::kTwoSided)) << "wall 0 lies between two sectors";
             EXPECT_EQ(at(1024, 512), QColor(MapView::kWall));
             EXPECT_EQ(at(512, 1024), QColor(MapView::kWall));
             EXPECT_EQ(at(256, 256), QColor(MapView::kSprite));
             const QPoint start = p.Drawing->toWidget(512, 512).toPoint();
             EXPECT_EQ(shot.pixelColor(start + QPoint(8, 0)), QColor(MapView::kStart)) << "the arrow faces east";
             EXPECT_NE(shot.pixelColor(start + QPoint(0, 8)), QColor(MapView::kStart));
         }},
        {3, "Preview: BLIP.VOC", content::Kind::Voc, "10000 Hz, 8-bit, mono, 0.00 seconds.",
         [](Preview& p) {
             ASSERT_EQ(p.Views->currentWidget(), p.SoundPane);
             EXPECT_FALSE(p.Stop->isEnabled());
             if (!SoundOutput::available()) {
                 EXPECT_FALSE(p.Play->isEnabled());
                 EXPECT_EQ(p.Play->toolTip(), "This machine has no audio output.");
             }
         }},
        {4, "Preview: GAME.CON", content::Kind::Text, "Text, 21 bytes.",
         [](Preview& p) {
             ASSERT_EQ(p.Views->currentWidget(), p.TextView);
             EXPECT_EQ(p.TextView->toPlainText(), "define X 1\n// caf\u00E9\n");
         }},
        {5, "Preview: DATA.BIN", content::Kind::Other, "5 bytes.",
         [](Preview& p) {
             ASSERT_EQ(p.Views->currentWidget(), p.TextView);
             EXPECT_TRUE(p.TextView->toPlainText().startsWith("00000000  00 01 41 42 43")) << p.TextView->toPlainText().toStdString();
             EXPECT_TRUE(p.TextView->toPlainText().trimmed().endsWith("..ABC"));
         }},
    };
    Preview* first = nullptr;
    for (const auto& c : cases) {
        Preview* p = doubleClick(c.row);
        ASSERT_NE(p, nullptr) << c.title;
        if (!first)
            first = p;
        EXPECT_EQ(p, first) << c.title << ": one window, reused";
        EXPECT_TRUE(p->isVisible()) << c.title;
        EXPECT_EQ(p->windowTitle(), c.title);
        EXPECT_EQ(p->kind(), c.kind) << c.title;
        EXPECT_TRUE(p->Info->text().startsWith(c.info)) << c.title << ": " << p->Info->text().toStdString();
        c.check(*p);
        EXPECT_FALSE(rt.files.isOpen(handle::Preview)) << c.title << ": nothing stays open between events";
        EXPECT_TRUE(dialogs.boxes.empty()) << c.title << ": " << lastBox().text.toStdString();
    }
}

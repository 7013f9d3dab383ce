// The preview's views on real widgets: the group's palettes and their
// shade tables applied to the grid and the large tile, small tiles enlarged
// on a checkerboard, an animation stepped, the centre marked, the palette
// grid's hover text; the map zoomed, moved and named under the pointer.
#include "window_fixture.h"

#include "testkit/content_fixtures.h"

#include "ui/preview/drawings.h"
#include "ui/preview/preview.h"
#include "ui/preview/tile_views.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTest>
#include <QWheelEvent>
#include <QApplication>
#include <cmath>

using namespace morvex;
using namespace morvex::testkit;

namespace {

using content::expandComponent;

QColor colourOf(const std::array<std::uint8_t, 768>& six, int i)
{
    return QColor(expandComponent(six[3 * i]), expandComponent(six[3 * i + 1]), expandComponent(six[3 * i + 2]));
}

// Another palette: colour i is (63 - i % 64, i % 64, 63 - i / 4).
std::array<std::uint8_t, 768> otherColours()
{
    std::array<std::uint8_t, 768> c{};
    for (int i = 0; i < 256; ++i) {
        c[3 * i] = static_cast<std::uint8_t>(63 - i % 64);
        c[3 * i + 1] = static_cast<std::uint8_t>(i % 64);
        c[3 * i + 2] = static_cast<std::uint8_t>(63 - i / 4);
    }
    return c;
}

class PreviewViews : public WindowTest {
public:
    Preview* previewRow(int row)
    {
        f.show();
        f.List1->setListIndex(row);
        f.List1_DblClick();
        QCoreApplication::processEvents();
        return windows.preview();
    }
};

}  // namespace

// The grid and the large tile in the chosen palette, swap and shade: shade
// table r of the fixture maps every index to r; swap 4 of LOOKUP.DAT maps
// index i to i + 1.
TEST_F(PreviewViews, PalettesAndShadesColourTheGridAndTheLargeTile)
{
    const auto six = knownColours(), other = otherColours();
    const std::string bare(other.begin(), other.end());
    std::string lookup = "\x01\x04";
    for (int i = 0; i < 256; ++i)
        lookup += static_cast<char>(i == 255 ? 255 : i + 1);
    openGroup("g.grp", groupImage({{"OTHER.PAL", bare},
                                   {"TILES000.ART", twoTileArt()},
                                   {"PALETTE.DAT", paletteFile(six, 3, true)},
                                   {"LOOKUP.DAT", lookup}}));
    Preview* p = previewRow(1);
    ASSERT_NE(p, nullptr);
    p->resize(900, 600);
    QCoreApplication::processEvents();
    ASSERT_EQ(p->PaletteBox->count(), 2);
    EXPECT_EQ(p->PaletteBox->itemText(0), "PALETTE.DAT");
    EXPECT_EQ(p->PaletteBox->itemText(1), "OTHER.PAL");
    EXPECT_EQ(p->Shade->maximum(), 2);
    ASSERT_EQ(p->SwapBox->count(), 2);
    EXPECT_EQ(p->SwapBox->itemText(1), "Swap 4");
    p->Tiles_Click(0);

    // Pixel (1, 2) of tile 10 is index 6.
    auto gridAt = [&] {
        const QRect r = p->Tiles->thumbRect(0);
        const int f = r.width() / 2;
        return p->Tiles->viewport()->grab().toImage().pixelColor(r.topLeft() + QPoint(f + f / 2, 2 * f + f / 2));
    };
    auto largeAt = [&] {
        const QRect r = p->Tile->imageRect();
        const int z = p->Tile->zoom();
        return p->Tile->viewport()->grab().toImage().pixelColor(r.topLeft() + QPoint(z + z / 2, 2 * z + z / 2));
    };
    struct Case {
        int palette, swap, shade;
        QColor expected;
    } cases[] = {
        {0, 0, 0, colourOf(six, 6)}, {0, 0, 2, colourOf(six, 2)}, {1, 0, 0, colourOf(other, 6)},
        {0, 0, 1, colourOf(six, 1)}, {0, 1, 0, colourOf(six, 7)}, {1, 1, 0, colourOf(other, 7)},
        {0, 1, 2, colourOf(six, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "palette " << c.palette << ", swap " << c.swap << ", shade " << c.shade);
        p->PaletteBox->setCurrentIndex(c.palette);
        p->SwapBox->setCurrentIndex(c.swap);
        p->Shade->setValue(c.shade);
        EXPECT_EQ(gridAt(), c.expected);
        EXPECT_EQ(largeAt(), c.expected);
    }
    // A bare palette has no shade tables.
    p->PaletteBox->setCurrentIndex(1);
    EXPECT_FALSE(p->Shade->isEnabled());
    // A LOOKUP.DAT whose swaps run past its end: no swaps, and the tooltip
    // says why.
    openGroup("g.grp", groupImage({{"TILES000.ART", twoTileArt()}, {"LOOKUP.DAT", lookup.substr(0, 100)}}));
    p = previewRow(0);
    EXPECT_FALSE(p->SwapBox->isEnabled());
    EXPECT_TRUE(p->SwapBox->toolTip().startsWith("The group's LOOKUP.DAT cannot be used"))
        << p->SwapBox->toolTip().toStdString();
}

TEST_F(PreviewViews, SmallTilesEnlargedOnACheckerboard)
{
    openGroup("g.grp",
              groupImage({{"TILES000.ART", twoTileArt()}, {"PALETTE.DAT", paletteFile(knownColours(), 1, false)}}));
    Preview* p = previewRow(0);
    ASSERT_NE(p, nullptr);
    // 2 x 3 and 2 x 1 tiles drawn 21 and 32 times over: at least 32 pixels.
    EXPECT_EQ(p->Tiles->thumbRect(0).size(), QSize(42, 63));
    EXPECT_EQ(p->Tiles->thumbRect(1).size(), QSize(64, 32));
    const QImage shot = p->Tiles->viewport()->grab().toImage();
    const QRect clear = p->Tiles->thumbRect(1).adjusted(32, 0, 0, 0);  // the clear pixel
    QSet<QRgb> seen;
    for (int y = clear.top(); y <= clear.bottom(); ++y)
        for (int x = clear.left(); x <= clear.right(); ++x)
            seen.insert(shot.pixel(x, y));
    EXPECT_EQ(seen, QSet<QRgb>({qRgb(204, 204, 204), qRgb(255, 255, 255)}));
}

TEST_F(PreviewViews, AnimationStepsThroughItsFramesWithTheCentreMarked)
{
    EXPECT_EQ(animationOffsets({5, 2, 0, 0, 7, 0}), std::vector<int>({0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(animationOffsets({3, 3, 0, 0, 0, 0}), std::vector<int>({0, -1, -2, -3}));
    EXPECT_EQ(animationOffsets({3, 1, 0, 0, 0, 0}), std::vector<int>({0, 1, 2, 3, 2, 1}));
    EXPECT_EQ(animationOffsets({3, 0, 0, 0, 0, 0}), std::vector<int>({0}));
    EXPECT_EQ(animationInterval(0), 8);
    EXPECT_EQ(animationInterval(4), 133);

    openGroup("g.grp", groupImage({{"TILES000.ART", twoTileArt()}}));
    Preview* p = previewRow(0);
    ASSERT_NE(p, nullptr);
    p->Tiles_Click(0);
    // Tile 10: 5 frames forward, so tiles 10 to 15; this file holds 10 and 11.
    EXPECT_TRUE(p->NextFrame->isEnabled());
    EXPECT_EQ(p->FrameInfo->text(), "Frame 1 of 6: tile 10.");
    // Its centre offset (-2, 3) from the middle pixel (1, 1): pixel (-1, 4).
    const QImage large = p->Tile->viewport()->grab().toImage();
    const QRect r = p->Tile->imageRect();
    const int z = p->Tile->zoom();
    EXPECT_EQ(large.pixel(r.left() - z + z / 2, 0), TileView::kCrosshair);
    EXPECT_EQ(large.pixel(0, r.top() + 4 * z + z / 2), TileView::kCrosshair);
    p->NextFrame->click();
    EXPECT_EQ(p->FrameInfo->text(), "Frame 2 of 6: tile 11.");
    EXPECT_EQ(p->shownTile(), 1);
    p->NextFrame->click();
    EXPECT_EQ(p->FrameInfo->text(), "Frame 3 of 6: tile 12, which this file does not hold.");
    EXPECT_EQ(p->shownTile(), -1);
    p->PrevFrame->click();
    p->PrevFrame->click();
    p->PrevFrame->click();
    EXPECT_EQ(p->FrameInfo->text(), "Frame 6 of 6: tile 15, which this file does not hold.");
    // Tile 11 is not animated.
    p->Tiles_Click(1);
    EXPECT_FALSE(p->Animate->isEnabled());
    EXPECT_FALSE(p->FrameInfo->isVisible());
}

TEST_F(PreviewViews, PaletteGridNamesTheColourUnderThePointer)
{
    const auto six = knownColours();
    openGroup("g.grp", groupImage({{"PALETTE.DAT", paletteFile(six, 1, false)}}));
    Preview* p = previewRow(0);
    ASSERT_NE(p, nullptr);
    const QColor c = colourOf(six, 42);
    EXPECT_EQ(p->Colours->describeAt(p->Colours->cellRect(42).center()),
              QString("Index 42: red %1, green %2, blue %3 (%4)")
                  .arg(c.red())
                  .arg(c.green())
                  .arg(c.blue())
                  .arg(c.name().toUpper()));
    EXPECT_EQ(p->Colours->describeAt(p->Colours->cellRect(255).bottomRight() + QPoint(1, 1)), QString());
}

namespace {

// A wheel turned by `notches` (120 each) over `pos` of `w`.
void turnWheel(QWidget* w, QPointF pos, int notches)
{
    QWheelEvent e(pos, w->mapToGlobal(pos), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

// The pointer at `pos` of `w`, with `held` down; straight to the widget,
// so no other window under the same screen point takes it.
void pointerAt(QWidget* w, QPoint pos, Qt::MouseButtons held = Qt::NoButton)
{
    QMouseEvent e(QEvent::MouseMove, pos, w->mapToGlobal(pos), Qt::NoButton, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void leftButton(QWidget* w, QEvent::Type type, QPoint pos)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
    QMouseEvent e(type, pos, w->mapToGlobal(pos), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

}  // namespace

// The map zoomed by the wheel around the pointer, moved by a drag, fitted
// again by a double-click, and the name of what lies under the pointer.
TEST_F(PreviewViews, MapZoomsMovesAndNamesWhatLiesUnderThePointer)
{
    // squareMap's 1024-unit sector with one sprite, picnum 1405, off centre.
    openGroup("g.grp", groupImage({{"E1L1.MAP", mapFile(7, {{0, 0, 1}, {1024, 0, 2}, {1024, 1024, 3}, {0, 1024, 0}},
                                                        {{256, 256, 0, 1405}}, 1, 512, 512)}}));
    Preview* p = previewRow(0);
    ASSERT_NE(p, nullptr);
    p->resize(900, 700);
    QCoreApplication::processEvents();
    MapView* m = p->Drawing;
    ASSERT_EQ(p->Views->currentWidget(), m);
    ASSERT_TRUE(m->fitted());
    const double fitted = m->scale();
    auto widgetAt = [&](double x, double y) { return m->toWidget(x, y).toPoint(); };
    auto near = [](QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()) < 1e-6; };

    // One notch in keeps the map point under the pointer where it was.
    const QPointF anchor = m->toWidget(300, 700);
    turnWheel(m, anchor, 1);
    EXPECT_DOUBLE_EQ(m->scale(), fitted * MapView::kZoomStep);
    EXPECT_FALSE(m->fitted());
    EXPECT_TRUE(near(m->toMap(anchor), QPointF(300, 700)));
    QImage shot = m->grab().toImage();
    EXPECT_EQ(shot.pixelColor(widgetAt(1024, 600)), QColor(MapView::kWall)) << "walls drawn at the new scale";
    EXPECT_EQ(shot.pixelColor(widgetAt(256, 256)), QColor(MapView::kSprite));

    const struct {
        const char* what;
        QPoint at;
        const char* shown;
    } points[] = {
        {"beside the sprite", widgetAt(256, 256) + QPoint(3, 0), "sprite 0 (picnum 1405)"},
        {"beside a wall", widgetAt(1024, 600) + QPoint(4, 0), "wall 1 (sector 0)"},
        {"inside the sector", widgetAt(700, 600), "sector 0"},
    };
    for (const auto& c : points) {
        ASSERT_TRUE(m->rect().contains(c.at)) << c.what;
        pointerAt(m, c.at);
        EXPECT_EQ(p->MapPlace->text(), c.shown) << c.what;
    }
    ASSERT_TRUE(p->MapPlace->isVisible());

    // A drag moves the map with the pointer; the name follows what is now
    // under it.
    const QPoint from = widgetAt(700, 600), by(-60, 40);
    const QPointF under = m->toMap(from);
    leftButton(m, QEvent::MouseButtonPress, from);
    pointerAt(m, from + by, Qt::LeftButton);
    leftButton(m, QEvent::MouseButtonRelease, from + by);
    EXPECT_TRUE(near(m->toMap(from + by), under));
    pointerAt(m, widgetAt(256, 256));
    EXPECT_EQ(p->MapPlace->text(), "sprite 0 (picnum 1405)");

    // Zoomed all the way in, a few pixels still reach a wall and more do not.
    turnWheel(m, m->toWidget(1024, 512), 40);
    EXPECT_DOUBLE_EQ(m->scale(), 8.0) << "8 pixels a map unit at most";
    shot = m->grab().toImage();
    EXPECT_EQ(shot.pixelColor(widgetAt(1024, 500)), QColor(MapView::kWall));
    pointerAt(m, widgetAt(1024, 512) + QPoint(-3, 0));
    EXPECT_EQ(p->MapPlace->text(), "wall 1 (sector 0)");
    pointerAt(m, widgetAt(1024, 512) + QPoint(-12, 0));
    EXPECT_EQ(p->MapPlace->text(), "sector 0");

    // Out as far as it goes: half the fitted size; a double-click fits.
    turnWheel(m, QPointF(10, 10), -80);
    EXPECT_DOUBLE_EQ(m->scale(), fitted / 2);
    QTest::mouseDClick(m, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(m->fitted());
    EXPECT_DOUBLE_EQ(m->scale(), fitted);
    // + and 0 do the same from the window.
    p->ZoomInAct->trigger();
    EXPECT_DOUBLE_EQ(m->scale(), fitted * MapView::kZoomStep);
    p->FitAct->trigger();
    EXPECT_TRUE(m->fitted());
}

// A sound's frame f lies in column f * columns / frames, however the runs
// of frames read for the waveform fall: across columns, out of order, or
// past the sound's end. Only the first channel counts.
TEST(WavePeaks, EachFrameLandsInItsColumnHoweverItsRunsFall)
{
    struct Case {
        int columns;
        std::uint64_t frames;
        int bits, frameBytes;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;  // first frame, frames
    };
    const Case cases[] = {
        {7, 100, 8, 1, {{0, 100}}},                          // columns of 14 and 15 frames
        {7, 100, 8, 1, {{0, 33}, {33, 40}, {73, 27}}},       // runs that begin inside columns
        {2048, 5000, 16, 4, {{0, 5000}}},                    // 16-bit stereo
        {2048, 3000, 8, 2, {{0, 1}, {1500, 2}, {2999, 1}}},  // a window here and there
        {5, 5, 8, 1, {{4, 1}, {0, 4}}},                      // a frame a column, out of order
        {3, 10, 16, 2, {{8, 10}}},                           // a run past the end stops there
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + " columns over " + std::to_string(c.frames) + " frames");
        auto value = [&](std::uint64_t f) {
            return c.bits == 8 ? static_cast<int>(f * 37 % 256) : static_cast<int>(f * 1237 % 65536) - 32768;
        };
        auto level = [&](std::uint64_t f) {
            return c.bits == 8 ? (value(f) - 128) / 128.0f : static_cast<float>(value(f)) / 32768.0f;
        };
        WavePeaks peaks(c.columns, c.frames);
        QVector<float> low(c.columns, 1.0f), high(c.columns, -1.0f);
        for (const auto& [first, count] : c.runs) {
            std::vector<std::uint8_t> pcm;
            for (std::uint64_t f = first; f < first + count; ++f) {
                const auto v = static_cast<std::uint16_t>(value(f));
                pcm.push_back(static_cast<std::uint8_t>(v & 0xFF));
                if (c.bits == 16)
                    pcm.push_back(static_cast<std::uint8_t>(v >> 8));
                pcm.resize(pcm.size() + static_cast<std::size_t>(c.frameBytes - c.bits / 8), 0x7F);
                if (f < c.frames) {
                    const auto col = static_cast<qsizetype>(f * static_cast<std::uint64_t>(c.columns) / c.frames);
                    low[col] = std::min(low[col], level(f));
                    high[col] = std::max(high[col], level(f));
                }
            }
            peaks.add(pcm.data(), pcm.size(), c.bits, c.frameBytes, first);
        }
        EXPECT_EQ(peaks.low, low);
        EXPECT_EQ(peaks.high, high);
    }
}

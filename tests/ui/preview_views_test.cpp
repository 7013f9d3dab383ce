// The preview's tile views on real widgets: the group's palettes and their
// shade tables applied to the grid and the large tile, small tiles enlarged
// on a checkerboard, an animation stepped, the centre marked, the palette
// grid's hover text.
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

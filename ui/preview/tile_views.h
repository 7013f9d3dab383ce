// Tiles of an ART entry: a grid of every tile drawn small, each read only
// when its cell comes into view, and one tile large on a checkerboard.
#pragma once

#include "content/art.h"
#include "content/result.h"

#include <QAbstractScrollArea>
#include <QCache>
#include <QImage>
#include <QVector>
#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace morvex {

// A tile as an 8-bit indexed image with `colours` (index 255 transparent),
// scaled down by sampling to fit `fit` x `fit` when larger (0: own size).
// Only the sampled columns are read.
// A tile's size once fitted into `fit` x `fit` (0: its own size).
QSize fittedSize(const content::TileInfo& tile, int fit);
content::Result<QImage> tileImage(const content::ByteSource& src, const content::TileInfo& tile,
                                  const QVector<QRgb>& colours, int fit);

// The tile offsets an animation shows in turn from its first tile, as the
// games step them: forward 0 to n, backward 0 to -n, oscillating 0 to n and
// back; {0} for none.
std::vector<int> animationOffsets(const content::TileAttributes& a);
// Milliseconds a frame shows: the games' clock runs at 120 Hz and a frame
// lasts 2^speed of its ticks.
int animationInterval(int speed);

// The 256 colours of a palette as an image colour table, index 255 clear.
// With `swap`, index i shows as index swap[i] would; with `shade` above 0
// and below the palette's shade count, through that shade table (row 0 is
// the palette's own colours, as the games' table 0 leaves them).
QVector<QRgb> colourTable(const content::Palette& palette, int shade = 0,
                          const std::array<std::uint8_t, 256>* swap = nullptr);

class TileGrid : public QAbstractScrollArea {
public:
    static constexpr int kThumb = 64;
    // A tile whose longer side is below this is drawn enlarged by a whole
    // factor, so even an 8 x 8 tile reads.
    static constexpr int kMinThumb = 32;
    explicit TileGrid(QWidget* parent = nullptr);

    // The grid shows `art`'s tiles read from `src`; both outlive the grid's
    // use of them (until the next setTiles or clear).
    void setTiles(const content::ByteSource* src, const content::ArtFile* art, QVector<QRgb> colours);
    void clear();
    // New colours for the same tiles; the scroll position stays.
    void setColours(QVector<QRgb> colours);
    // The cell's rectangle in viewport coordinates, for tests and clicks.
    QRect cellRect(int index) const;
    // Where the tile itself is drawn in its cell.
    QRect thumbRect(int index) const;
    int tileAt(const QPoint& viewportPos) const;
    int columns() const;

    std::function<void(int index)> onTileClick;
    // The pointer pressed on a tile moved far enough to drag it away.
    std::function<void(int index)> onTileDrag;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    void updateRange();
    const QImage* thumb(int index);
    const content::ByteSource* src_ = nullptr;
    const content::ArtFile* art_ = nullptr;
    QVector<QRgb> colours_;
    QCache<int, QImage> thumbs_;
    int cellW_ = 0, cellH_ = 0;
    int pressed_ = -1;  // the tile the left button went down on
    QPoint pressAt_;
};

class TileView : public QAbstractScrollArea {
public:
    explicit TileView(QWidget* parent = nullptr);
    void setImage(QImage image);  // an empty image shows nothing
    // The crosshair at (x, y) in the image's pixels; none after setImage.
    void setCentre(QPointF centre);
    const QImage& image() const { return image_; }
    // Where the image is drawn in the viewport.
    QRect imageRect() const;
    int zoom() const { return zoom_; }
    static constexpr QRgb kCrosshair = 0xFFFF00FF;  // magenta, rare in the games' palettes
    static constexpr int kMaxZoom = 16;
    // One step larger (+1) or smaller (-1), from 1x to 16x; the zoom chosen
    // stays for the tiles shown after, until the view is told to fit again.
    void zoomBy(int steps);
    void fit();
    // The pointer pressed on the tile moved far enough to drag it away.
    std::function<void()> onDrag;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    void updateZoom();
    QImage image_;
    std::optional<QPointF> centre_;
    int zoom_ = 1;
    int chosen_ = 0;  // 0: the largest that fits
    std::optional<QPoint> pressAt_;
};

}  // namespace morvex

/*
 * Draws the tiles of an ART: free helpers turn a tile's column-by-column indexed pixels into a
 * scaled Indexed8 image under a colour table built from a palette, a shade and a swap. TileGrid
 * lays all tiles out in rows of captioned thumbnails, building each on first paint and caching it
 * until the tiles or colours change. TileView shows one image at a whole-number zoom, centred
 * where smaller than the view, with an optional crosshair. Both report clicks and drags through
 * callbacks, called only when set. TileGrid keeps only pointers to the source and ART it is given,
 * so these must outlive what it shows.
 */
#include "ui/preview/tile_views.h"

#include <QApplication>

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cmath>
#include <vector>

namespace morvex {

namespace {
constexpr int kGap = 6;
// Tiles of at most this many pixels, one byte each, are read in one go; larger ones are read one
// shown column at a time.
constexpr std::uint64_t kWholeTileBytes = 1u << 20;  // read smaller tiles in one go

// Grey with white squares, shifted by one square on every other row, clipped to `r` so squares at
// the edges do not spill; save and restore keep the caller's clip.
void paintCheckerboard(QPainter& p, const QRect& r, int square = 8)
{
    p.save();
    p.setClipRect(r);
    p.fillRect(r, QColor(204, 204, 204));
    // Each row starts at the left edge or one square in, alternately: with square 8, the row at
    // top+8 starts at left+8.
    for (int y = r.top(); y <= r.bottom(); y += square)
        for (int x = r.left() + (((y - r.top()) / square) % 2) * square; x <= r.right(); x += 2 * square)
            p.fillRect(QRect(x, y, square, square), QColor(255, 255, 255));
    p.restore();
}
}  // namespace

// Offsets from the base tile for each animation step, always starting with 0. For 3 frames, type 1
// gives 0,1,2,3,2,1; type 2 gives 0,1,2,3; type 3 gives 0,-1,-2,-3; any other type, or no frames,
// gives only 0.
std::vector<int> animationOffsets(const content::TileAttributes& a)
{
    const int n = a.frames;
    std::vector<int> out{0};
    if (n <= 0)
        return out;
    switch (a.animation) {
    case 1:  // oscillating
        for (int i = 1; i <= n; ++i)
            out.push_back(i);
        for (int i = n - 1; i >= 1; --i)
            out.push_back(i);
        break;
    case 2:
        for (int i = 1; i <= n; ++i)
            out.push_back(i);
        break;
    case 3:
        for (int i = 1; i <= n; ++i)
            out.push_back(-i);
        break;
    default: break;
    }
    return out;
}

int animationInterval(int speed) { return std::max(1, ((1 << std::clamp(speed, 0, 15)) * 1000 + 60) / 120); }

// Each index goes through the swap first, then through shade table `shade`, then to its palette
// colour, opaque. Shade 0, a shade out of range, or shade tables too short for shadeCount leave
// the palette colours as they are.
QVector<QRgb> colourTable(const content::Palette& palette, int shade, const std::array<std::uint8_t, 256>* swap)
{
    QVector<QRgb> t(256);
    const bool shaded = shade > 0 && shade < palette.shadeCount &&
                        palette.shades.size() >= static_cast<std::size_t>(palette.shadeCount) * 256;
    for (int i = 0; i < 256; ++i) {
        std::size_t j = swap ? (*swap)[static_cast<std::size_t>(i)] : static_cast<std::size_t>(i);
        if (shaded)
            j = palette.shades[static_cast<std::size_t>(shade) * 256 + j];
        const auto& c = palette.colours[j];
        t[i] = qRgba(c.r, c.g, c.b, 255);
    }
    // Set last, so neither swap nor shade can give the transparent index a colour.
    t[content::kTransparentIndex] = qRgba(0, 0, 0, 0);
    return t;
}

// Shrinks to fit a `fit` square, keeping the aspect, and never enlarges. For example, 128x32 with
// fit 64 gives s = 0.5 and 64x16; each side stays at least 1, so 1000x1 gives 64x1.
QSize fittedSize(const content::TileInfo& tile, int fit)
{
    const int w = tile.width, h = tile.height;
    if (w <= 0 || h <= 0)
        return QSize(0, 0);
    if (fit <= 0 || (w <= fit && h <= fit))
        return QSize(w, h);
    const double s = std::min(double(fit) / w, double(fit) / h);
    return QSize(std::max(1, int(w * s)), std::max(1, int(h * s)));
}

content::Result<QImage> tileImage(const content::ByteSource& src, const content::TileInfo& tile,
                                  const QVector<QRgb>& colours, int fit)
{
    const int w = tile.width, h = tile.height;
    if (w <= 0 || h <= 0)
        return QImage();
    // The pixel limit holds only for full-size images; a fitted image reads only the pixels it
    // samples.
    if (fit <= 0 && tile.pixels() > content::kMaxPixels)
        return content::Failure{"tile " + std::to_string(tile.number) + " is " + std::to_string(w) + " x " +
                                std::to_string(h) + " pixels, more than the 64 Mpixel a preview shows"};
    const QSize size = fittedSize(tile, fit);
    const int tw = size.width(), th = size.height();
    QImage img(tw, th, QImage::Format_Indexed8);
    if (img.isNull())
        return content::Failure{"out of memory for a tile of " + std::to_string(w) + " x " + std::to_string(h)};
    img.setColorTable(colours);
    // Pixels lie column by column: column x is h bytes at offset + x * h.
    std::vector<unsigned char> column(static_cast<std::size_t>(h));
    std::vector<unsigned char> whole;
    if (tile.pixels() <= kWholeTileBytes) {
        whole.resize(tile.pixels());
        if (auto f = src.read(tile.offset, whole))
            return *f;
    }
    // Nearest-neighbour sampling: output column x takes source column x*w/tw, and row y takes
    // y*h/th, both in 64 bits. With w 128 and tw 64, x 10 reads column 20.
    for (int x = 0; x < tw; ++x) {
        const int sx = static_cast<int>(static_cast<std::int64_t>(x) * w / tw);
        const unsigned char* col;
        if (!whole.empty()) {
            col = whole.data() + static_cast<std::size_t>(sx) * h;
        } else {
            // The one column buffer is reused for every shown column; a failed read ends the whole
            // image with its failure.
            if (auto f = src.read(tile.offset + static_cast<std::uint64_t>(sx) * h, column))
                return *f;
            col = column.data();
        }
        for (int y = 0; y < th; ++y)
            img.scanLine(y)[x] = col[static_cast<std::int64_t>(y) * h / th];
    }
    return img;
}

// ---- The grid ---------------------------------------------------------------

TileGrid::TileGrid(QWidget* parent) : QAbstractScrollArea(parent), thumbs_(8 * 1024 * 1024)
{
    viewport()->setAutoFillBackground(true);
    const QFontMetrics fm(font());
    // A cell is as wide as a thumbnail or the widest caption, whichever is wider. It is as tall as
    // the thumbnail plus two caption lines, the number and the size, with gaps.
    cellW_ = std::max(kThumb, fm.horizontalAdvance("32767x32767")) + kGap;
    cellH_ = kGap + kThumb + 2 * fm.height() + kGap;
    verticalScrollBar()->setSingleStep(cellH_ / 2);
}

// Drops every cached thumbnail and scrolls to the top; clear() passes nulls, after which paint
// draws nothing.
void TileGrid::setTiles(const content::ByteSource* src, const content::ArtFile* art, QVector<QRgb> colours)
{
    src_ = src;
    art_ = art;
    colours_ = std::move(colours);
    thumbs_.clear();
    verticalScrollBar()->setValue(0);
    updateRange();
    viewport()->update();
}

void TileGrid::clear() { setTiles(nullptr, nullptr, {}); }

// Emptying the cache makes each thumbnail rebuild in the new colours on its next paint.
void TileGrid::setColours(QVector<QRgb> colours)
{
    colours_ = std::move(colours);
    thumbs_.clear();
    viewport()->update();
}

int TileGrid::columns() const { return std::max(1, viewport()->width() / cellW_); }

void TileGrid::updateRange()
{
    const int n = art_ ? static_cast<int>(art_->tiles.size()) : 0;
    // Rows are rounded up (10 tiles in 4 columns make 3), and the range lets the last row's bottom
    // reach the viewport's bottom.
    const int rows = (n + columns() - 1) / columns();
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setRange(0, std::max(0, rows * cellH_ - viewport()->height()));
}

QRect TileGrid::cellRect(int index) const
{
    const int c = columns();
    return QRect((index % c) * cellW_, (index / c) * cellH_ - verticalScrollBar()->value(), cellW_, cellH_);
}

// Centred across the cell and standing on the thumbnail area's bottom, so captions line up. A tile
// whose longer side is under kMinThumb is enlarged by the whole factor kThumb/longer.
QRect TileGrid::thumbRect(int index) const
{
    const QRect cell = cellRect(index);
    QSize size = fittedSize(art_->tiles[static_cast<std::size_t>(index)], kThumb);
    if (const int longer = std::max(size.width(), size.height()); longer > 0 && longer < kMinThumb)
        size *= kThumb / longer;
    return QRect(QPoint(cell.left() + (cellW_ - size.width()) / 2, cell.top() + kGap + kThumb - size.height()), size);
}

// -1 beside the columns or past the last tile.
int TileGrid::tileAt(const QPoint& pos) const
{
    if (!art_ || pos.x() < 0 || pos.x() >= columns() * cellW_)
        return -1;
    const int row = (pos.y() + verticalScrollBar()->value()) / cellH_;
    const int index = row * columns() + pos.x() / cellW_;
    return index >= 0 && index < static_cast<int>(art_->tiles.size()) ? index : -1;
}

// On a miss the fitted image is built and inserted. The cache is looked up again rather than
// returning `kept`, because QCache deletes an object costing more than its limit at once, leaving
// null.
const QImage* TileGrid::thumb(int index)
{
    if (QImage* cached = thumbs_.object(index))
        return cached;
    auto img = tileImage(*src_, art_->tiles[static_cast<std::size_t>(index)], colours_, kThumb);
    auto* kept = new QImage(img ? std::move(*img) : QImage());
    // A tile that cannot be read is kept as an empty image: its cell shows
    // only its caption.
    thumbs_.insert(index, kept, std::max<qsizetype>(1, kept->sizeInBytes()));
    return thumbs_.object(index);
}

void TileGrid::paintEvent(QPaintEvent* e)
{
    QPainter p(viewport());
    if (!art_ || !src_)
        return;
    const int n = static_cast<int>(art_->tiles.size());
    const int c = columns();
    const int top = verticalScrollBar()->value();
    // Only rows crossing the damaged rectangle are drawn; the return at the first index past the
    // last tile ends both loops.
    const int firstRow = (top + e->rect().top()) / cellH_;
    const int lastRow = (top + e->rect().bottom()) / cellH_;
    const QFontMetrics fm(font());
    for (int row = firstRow; row <= lastRow; ++row)
        for (int col = 0; col < c; ++col) {
            const int i = row * c + col;
            if (i >= n)
                return;
            const auto& t = art_->tiles[static_cast<std::size_t>(i)];
            const QRect cell = cellRect(i);
            const QImage* img = thumb(i);
            if (img && !img->isNull()) {
                // Clear pixels show the checkerboard, so they differ from white.
                paintCheckerboard(p, thumbRect(i), 4);
                p.drawImage(thumbRect(i), *img);
            }
            const QRect text(cell.left(), cell.top() + kGap + kThumb + 1, cellW_, 2 * fm.height());
            p.drawText(text, Qt::AlignHCenter | Qt::AlignTop,
                       QString::number(t.number) + "\n" + QString::number(t.width) + "x" + QString::number(t.height));
        }
}

void TileGrid::resizeEvent(QResizeEvent* e)
{
    QAbstractScrollArea::resizeEvent(e);
    updateRange();
}

void TileGrid::mousePressEvent(QMouseEvent* e)
{
    const int i = tileAt(e->position().toPoint());
    // Only a left press arms a drag; the click is reported at once, before any drag starts.
    pressed_ = e->button() == Qt::LeftButton ? i : -1;
    pressAt_ = e->position().toPoint();
    if (e->button() == Qt::LeftButton && i >= 0 && onTileClick)
        onTileClick(i);
}

void TileGrid::mouseMoveEvent(QMouseEvent* e)
{
    // A drag starts once the pointer has moved the system drag distance with the left button held.
    // Clearing pressed_ allows one drag per press.
    if (pressed_ < 0 || !(e->buttons() & Qt::LeftButton) ||
        (e->position().toPoint() - pressAt_).manhattanLength() < QApplication::startDragDistance())
        return;
    const int i = pressed_;
    pressed_ = -1;
    if (onTileDrag)
        onTileDrag(i);
}

// ---- One tile large -----------------------------------------------------------

TileView::TileView(QWidget* parent) : QAbstractScrollArea(parent) {}

void TileView::mousePressEvent(QMouseEvent* e)
{
    pressAt_.reset();
    // A press counts toward a drag only on the drawn image.
    if (e->button() == Qt::LeftButton && imageRect().contains(e->position().toPoint()))
        pressAt_ = e->position().toPoint();
}

void TileView::mouseMoveEvent(QMouseEvent* e)
{
    if (!pressAt_ || !(e->buttons() & Qt::LeftButton) ||
        (e->position().toPoint() - *pressAt_).manhattanLength() < QApplication::startDragDistance())
        return;
    pressAt_.reset();
    if (onDrag)
        onDrag();
}

// A new image clears the crosshair and scrolls to the origin; the chosen zoom or fit mode is kept.
void TileView::setImage(QImage image)
{
    image_ = std::move(image);
    centre_.reset();
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    updateZoom();
    viewport()->update();
}

// Finds the largest step not above the current zoom. Zooming in takes the next step. Zooming out
// goes one step lower only when the zoom is exactly a step, else it snaps to that step. A fitted
// zoom of 5 gives 4 out and 6 in; 4 gives 3 out. It stays within 1 and 16.
void TileView::zoomBy(int steps)
{
    static constexpr int kSteps[] = {1, 2, 3, 4, 6, 8, 12, 16};
    const int now = zoom_;
    int at = 0;
    while (at + 1 < static_cast<int>(std::size(kSteps)) && kSteps[at + 1] <= now)
        ++at;
    if (steps < 0 && kSteps[at] == now)
        at = std::max(0, at - 1);
    else if (steps > 0)
        at = std::min(static_cast<int>(std::size(kSteps)) - 1, at + 1);
    chosen_ = kSteps[at];
    updateZoom();
    viewport()->update();
}

void TileView::fit()
{
    // chosen_ 0 is fit mode, recomputed on each resize.
    chosen_ = 0;
    updateZoom();
    viewport()->update();
}

// Fit mode takes the largest whole factor at which both sides fit, within 1..kMaxZoom: 32x16 in a
// 200x100 view gives min(6,6) = 6. The scroll ranges cover what exceeds the view.
void TileView::updateZoom()
{
    const QSize v = viewport()->size();
    zoom_ = 1;
    if (chosen_ > 0)
        zoom_ = chosen_;
    else if (!image_.isNull())
        zoom_ = std::clamp(std::min(v.width() / image_.width(), v.height() / image_.height()), 1, kMaxZoom);
    const QSize shown = image_.size() * zoom_;
    horizontalScrollBar()->setRange(0, std::max(0, shown.width() - v.width()));
    verticalScrollBar()->setRange(0, std::max(0, shown.height() - v.height()));
    horizontalScrollBar()->setPageStep(v.width());
    verticalScrollBar()->setPageStep(v.height());
}

void TileView::setCentre(QPointF centre)
{
    centre_ = centre;
    viewport()->update();
}

// On each axis the image is centred where it is smaller than the viewport, else shifted by the
// scroll value.
QRect TileView::imageRect() const
{
    const QSize shown = image_.size() * zoom_;
    const QSize v = viewport()->size();
    const QPoint at(shown.width() < v.width() ? (v.width() - shown.width()) / 2 : -horizontalScrollBar()->value(),
                    shown.height() < v.height() ? (v.height() - shown.height()) / 2 : -verticalScrollBar()->value());
    return QRect(at, shown);
}

void TileView::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    if (image_.isNull())
        return;
    const QRect r = imageRect();
    paintCheckerboard(p, r.intersected(viewport()->rect()));
    // Whole-number zoom with no smoothing keeps each pixel a sharp square.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(r, image_);
    if (centre_) {
        // Across the whole view, one pixel wide, on the centre pixel's middle.
        const int x = r.left() + static_cast<int>(std::floor(centre_->x() * zoom_)) + zoom_ / 2;
        const int y = r.top() + static_cast<int>(std::floor(centre_->y() * zoom_)) + zoom_ / 2;
        p.setPen(QPen(QColor::fromRgba(kCrosshair), 1));
        p.drawLine(0, y, viewport()->width(), y);
        p.drawLine(x, 0, x, viewport()->height());
    }
}

void TileView::resizeEvent(QResizeEvent* e)
{
    QAbstractScrollArea::resizeEvent(e);
    // Recomputes the zoom, so fit mode follows the window and the scroll ranges match the new
    // viewport.
    updateZoom();
}

}  // namespace morvex

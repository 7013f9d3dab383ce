/*
 * Draws three preview widgets with QPainter: a 16 by 16 grid of palette colours beside its shade
 * tables, a map's walls, sprites and start seen from above, and a sound's waveform. PaletteView
 * keeps the colours as a Qt colour table and the shade tables as an 8-bit indexed image, and
 * answers tooltips with the colour under the pointer. MapView keeps lines and points in map units
 * and maps them to the widget through one scale and offset; these follow the widget's size until a
 * zoom or drag sets them. Each pointer move names the place under the pointer through onPlace.
 * WavePeaks gathers the lowest and highest sample per column from runs of PCM, and WaveView draws
 * those peaks.
 */
#include "ui/preview/drawings.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <cmath>

namespace morvex {

// ---- Palette ----------------------------------------------------------------

PaletteView::PaletteView(QWidget* parent) : QWidget(parent) { setAutoFillBackground(true); }

void PaletteView::setPalette(const content::Palette& palette)
{
    // Exactly 256 entries are read from palette.colours. The same vector becomes the shade image's
    // colour table, so each shade byte shows as the palette colour it indexes.
    colours_.resize(256);
    for (int i = 0; i < 256; ++i) {
        const auto& c = palette.colours[static_cast<std::size_t>(i)];
        colours_[i] = qRgb(c.r, c.g, c.b);
    }
    // The old shade image is dropped first, so a palette with no shades, or with fewer than
    // shadeCount * 256 bytes of them, shows only the colour grid.
    shades_ = QImage();
    if (palette.shadeCount > 0 && palette.shades.size() >= static_cast<std::size_t>(palette.shadeCount) * 256) {
        shades_ = QImage(256, palette.shadeCount, QImage::Format_Indexed8);
        shades_.setColorTable(colours_);
        // Table y is bytes y*256 to y*256+255 of palette.shades and becomes row y of the image.
        for (int y = 0; y < palette.shadeCount; ++y)
            std::copy_n(palette.shades.data() + static_cast<std::size_t>(y) * 256, 256, shades_.scanLine(y));
    }
    update();
}

QRect PaletteView::cellRect(int index) const
{
    // Cells are square and sized so the grid fits both the left half of the width and the full
    // height, never below 4 pixels. A 600 by 250 widget gives min(300, 250) / 16 = 15 pixels, and
    // index 37 falls at column 5, row 2, which is (75, 30).
    const int side = std::max(4, std::min(width() / 2, height()) / 16);
    return QRect((index % 16) * side, (index / 16) * side, side, side);
}

int PaletteView::indexAt(const QPoint& pos) const
{
    const int side = cellRect(0).width();
    // Integer division truncates toward zero, so an x of -3 would still give column 0; that is why
    // negative coordinates are rejected separately below.
    const int col = pos.x() / side, row = pos.y() / side;
    // With no palette set yet there are no colours, so nothing counts as under the pointer.
    if (colours_.isEmpty() || pos.x() < 0 || pos.y() < 0 || col > 15 || row > 15)
        return -1;
    return row * 16 + col;
}

QString PaletteView::describeAt(const QPoint& pos) const
{
    const int i = indexAt(pos);
    if (i < 0)
        return {};
    // The hex name is upper-cased, for example #FF8000.
    const QColor c(colours_[i]);
    return QString("Index %1: red %2, green %3, blue %4 (%5)")
        .arg(i)
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.name(QColor::HexRgb).toUpper());
}

bool PaletteView::event(QEvent* e)
{
    // The tooltip text follows the cell under the pointer. Passing that cell's rect makes Qt hide
    // the tip once the pointer leaves the cell.
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        const QString text = describeAt(help->pos());
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, this, cellRect(indexAt(help->pos())));
        // The event counts as handled even when no text is shown, so the base class adds no
        // tooltip of its own.
        return true;
    }
    return QWidget::event(e);
}

void PaletteView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (colours_.isEmpty())
        return;
    for (int i = 0; i < 256; ++i)
        p.fillRect(cellRect(i), QColor(colours_[i]));
    if (shades_.isNull())
        return;
    // The shade tables go to the right of the grid's last column with a 12-pixel gap, and only if
    // at least 16 pixels of width remain.
    const int left = cellRect(15).right() + 12;
    const QRect room(left, 0, width() - left, height());
    if (room.width() < 16)
        return;
    // Each table a band across, each index a column; kept sharp.
    const int rowH = std::max(1, room.height() / shades_.height());
    // With smoothing off, each index stays a hard-edged block when the 256-pixel-wide image is
    // stretched.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // The height is a whole number of pixels per table. With 32 tables in 200 pixels, rowH is 6
    // and the image fills 192 pixels. With more tables than pixels, rowH is 1 and the height is
    // capped at the room's height.
    p.drawImage(QRect(left, 0, room.width(), std::min(room.height(), rowH * shades_.height())), shades_);
}

// ---- Map ----------------------------------------------------------------------

namespace {

// Cuts the segment a-b to `r` (Liang and Barsky); false when none of it lies
// inside.
bool clipTo(const QRectF& r, QPointF& a, QPointF& b)
{
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    double t0 = 0, t1 = 1;
    // Entries 0 to 3 stand for the left, right, top and bottom edges. The point a + t*(dx, dy) is
    // inside edge i when p[i]*t <= q[i].
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x() - r.left(), r.right() - a.x(), a.y() - r.top(), r.bottom() - a.y()};
    for (int i = 0; i < 4; ++i) {
        // A segment parallel to an edge either lies wholly outside it (q < 0) or is not cut by it.
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        const double t = q[i] / p[i];
        // Where p < 0 the segment enters across that edge, which raises the start parameter; where
        // p > 0 it leaves, which lowers the end.
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        // If the segment enters after it leaves, it misses the rectangle.
        if (t0 > t1)
            return false;
    }
    // Both new ends are measured from the old a. For example, a=(-10,0) and b=(10,0) against x
    // 0..5 give t0=0.5 and t1=0.75, which makes (0,0) and (5,0).
    const QPointF from = a;
    a = from + QPointF(dx, dy) * t0;
    b = from + QPointF(dx, dy) * t1;
    return true;
}

}  // namespace

MapView::MapView(QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(24, 24, 32));
    setPalette(pal);
    // Tracking sends move events with no button held, so the place under the pointer updates while
    // hovering.
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
}

void MapView::clear()
{
    walls_.clear();
    twoSided_.clear();
    sprites_.clear();
    bounds_ = QRectF();
    finder_ = {};
    fitted_ = true;
    dragFrom_.reset();
    showPlace({});
    update();
}

void MapView::setMap(const content::Map& map)
{
    // Starting from clear() drops the previous map's lines and zoom, so a newly set map opens
    // fitted.
    clear();
    const auto lines = content::mapLines(map);
    walls_.reserve(static_cast<qsizetype>(lines.size()));
    // The bounds start at the player's start, so the fitted view includes it even when no wall or
    // sprite lies near it.
    double x0 = map.startX, y0 = map.startY, x1 = map.startX, y1 = map.startY;
    auto grow = [&](double x, double y) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    };
    // Two-sided lines go to their own list so that they can be drawn in their own colour.
    for (const auto& l : lines) {
        (l.twoSided ? twoSided_ : walls_).push_back(QLineF(l.x1, l.y1, l.x2, l.y2));
        grow(l.x1, l.y1);
        grow(l.x2, l.y2);
    }
    sprites_.reserve(static_cast<qsizetype>(map.sprites.size()));
    for (const auto& s : map.sprites) {
        sprites_.push_back(QPointF(s.x, s.y));
        grow(s.x, s.y);
    }
    start_ = QPointF(map.startX, map.startY);
    // A full turn is 2048 units, and the mask keeps the low 11 bits. So 512 gives pi/2, and 2560
    // wraps to the same angle.
    angle_ = (map.startAngle & 2047) * (2 * M_PI / 2048);
    bounds_ = QRectF(QPointF(x0, y0), QPointF(x1, y1));
    finder_ = content::MapFinder(map);
    updateView();
    // When the pointer is already over the widget, its place is looked up in the new map at once
    // instead of waiting for the next move.
    if (pointer_)
        showPlace(*pointer_);
    update();
}

// widget = map * scale_ + offset_, and toMap below is its inverse. Both use the stored scale and
// offset, which updateView refreshes while fitted.
QPointF MapView::toWidget(double x, double y) const { return QPointF(x * scale_, y * scale_) + offset_; }

QPointF MapView::toMap(const QPointF& widget) const { return (widget - offset_) / scale_; }

double MapView::scale() const { return scale_; }

void MapView::fittedView(double& scale, QPointF& offset) const
{
    // Fitted with a margin; one map unit the same along both axes.
    constexpr int kMargin = 16;
    // A floor of 1 on width and height keeps a map whose points share one line, or one point, from
    // dividing by zero.
    const double w = std::max(1.0, bounds_.width()), h = std::max(1.0, bounds_.height());
    // The smaller ratio fits both axes. A 1000 by 500 map in a 532 by 532 widget gives
    // min(500/1000, 500/500) = 0.5.
    scale = std::min((width() - 2 * kMargin) / w, (height() - 2 * kMargin) / h);
    // A widget smaller than its margins gives a zero or negative scale, and NaN fails this test
    // too. A tiny positive scale keeps toMap's division finite.
    if (!(scale > 0))
        scale = 1e-6;
    // The offset centres the map's box. In the example above, the map is 500 by 250 pixels, so
    // bounds starting at (0,0) give an offset of (16, 141).
    offset =
        QPointF((width() - w * scale) / 2 - bounds_.left() * scale, (height() - h * scale) / 2 - bounds_.top() * scale);
}

void MapView::updateView()
{
    // Only a fitted view follows the size. Once zoomed or panned, the scale and offset stay where
    // the user left them.
    if (fitted_)
        fittedView(scale_, offset_);
}

void MapView::resizeEvent(QResizeEvent* e)
{
    updateView();
    QWidget::resizeEvent(e);
}

void MapView::zoomBy(double steps, QPointF at)
{
    // With no map loaded, meaning null bounds and no lines, zooming does nothing.
    if (bounds_.isNull() && walls_.isEmpty() && twoSided_.isEmpty())
        return;
    // A still-fitted view is refreshed first, so toMap below uses the scale that matches the
    // current size.
    updateView();
    double fitScale;
    QPointF fitOffset;
    fittedView(fitScale, fitOffset);
    // From half the fitted size to 8 pixels a map unit (at least 4 times
    // the fitted size, for a map smaller than the window).
    const double lowest = fitScale / 2, highest = std::max(fitScale * 4, 8.0);
    // Each notch multiplies the scale by kZoomStep, so two notches give 1.25^2 = 1.5625 times.
    // Past a limit the scale stops at that limit instead of the step being refused.
    const double target = std::clamp(scale_ * std::pow(kZoomStep, steps), lowest, highest);
    const QPointF under = toMap(at);
    scale_ = target;
    // The offset is solved from at = under * target + offset, so the map point that was under `at`
    // stays there.
    offset_ = at - under * target;
    fitted_ = false;
    if (pointer_)
        showPlace(*pointer_);
    update();
}

void MapView::fit()
{
    // fitted_ is set before updateView so that updateView recomputes the scale and offset from the
    // widget's size.
    fitted_ = true;
    updateView();
    if (pointer_)
        showPlace(*pointer_);
    update();
}

QString MapView::placeAt(const QPointF& pos) const
{
    const QPointF m = toMap(pos);
    // kReach pixels become kReach / scale_ map units, so the pick distance stays 5 screen pixels
    // at any zoom. At scale 0.5 it is 10 map units.
    return QString::fromStdString(content::describePlace(finder_.at(m.x(), m.y(), kReach / scale_)));
}

void MapView::showPlace(const QPointF& pos)
{
    const QString now = pointer_ ? placeAt(pos) : QString();
    // onPlace is called only when the name changes, not on every move.
    if (now == place_)
        return;
    place_ = now;
    if (onPlace)
        onPlace(place_);
}

void MapView::wheelEvent(QWheelEvent* e)
{
    // Qt reports angleDelta in eighths of a degree, 120 per standard notch, so finer wheels give
    // fractions of a step. Horizontal-only scrolling goes to the base class.
    const int notches = e->angleDelta().y();
    if (notches == 0)
        return QWidget::wheelEvent(e);
    zoomBy(notches / 120.0, e->position());
    e->accept();
}

void MapView::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(e);
    // A fitted view's scale and offset are fixed first, so the drag starts from what is shown.
    updateView();
    // Each move sets the offset from where the drag began, not by adding up small steps.
    dragFrom_ = e->position();
    dragOffset_ = offset_;
    setCursor(Qt::ClosedHandCursor);
}

void MapView::mouseMoveEvent(QMouseEvent* e)
{
    // Only real movement with the left button down pans. A click that does not move leaves a
    // fitted view fitted.
    if (dragFrom_ && (e->buttons() & Qt::LeftButton) && e->position() != *dragFrom_) {
        offset_ = dragOffset_ + (e->position() - *dragFrom_);
        fitted_ = false;
        update();
    }
    // The pointer is recorded on every move, dragging or not, so zoom, fit and setMap can name
    // again what lies under it.
    pointer_ = e->position();
    showPlace(e->position());
}

void MapView::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(e);
    dragFrom_.reset();
    setCursor(Qt::CrossCursor);
}

void MapView::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        fit();
}

void MapView::leaveEvent(QEvent* e)
{
    // With the pointer forgotten, showPlace reports an empty name.
    pointer_.reset();
    showPlace({});
    QWidget::leaveEvent(e);
}

void MapView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (bounds_.isNull() && walls_.isEmpty() && twoSided_.isEmpty())
        return;
    updateView();
    // Ends rounded to whole pixels, so a wall lies on the pixel its map
    // point rounds to whatever the scale. Zoomed in, a wall reaching far
    // outside is cut at a band around the window first, so its ends stay
    // within what whole pixels hold; the fitted map lies inside already.
    const QRectF band = QRectF(rect()).adjusted(-width() - 8, -height() - 8, width() + 8, height() + 8);
    auto shown = [&](const QVector<QLineF>& lines) {
        QVector<QLine> out;
        out.reserve(lines.size());
        for (const QLineF& l : lines) {
            QPointF a = toWidget(l.x1(), l.y1()), b = toWidget(l.x2(), l.y2());
            // Lines wholly inside the band skip clipping. clipTo drops lines that miss the band
            // and shortens the rest in place.
            if ((band.contains(a) && band.contains(b)) || clipTo(band, a, b))
                out.push_back(QLine(a.toPoint(), b.toPoint()));
        }
        return out;
    };
    // A pen width of 0 draws one-pixel cosmetic lines.
    p.setPen(QPen(QColor(kWall), 0));
    p.drawLines(shown(walls_));
    p.setPen(QPen(QColor(kTwoSided), 0));
    p.drawLines(shown(twoSided_));
    p.setPen(QPen(QColor(kSprite), 3));
    for (const QPointF& s : sprites_) {
        const QPointF at = toWidget(s.x(), s.y());
        // Sprites outside the band are skipped, not clipped.
        if (band.contains(at))
            p.drawPoint(at);
    }
    // The start: an arrow pointing where the player faces.
    const QPointF at = toWidget(start_.x(), start_.y());
    if (!band.contains(at))
        return;
    // With y pointing down, angle 0 points right and pi/2 points down the widget. side is dir
    // turned a quarter turn.
    const QPointF dir(std::cos(angle_), std::sin(angle_));
    const QPointF side(-dir.y(), dir.x());
    // The arrow is sized in pixels, not map units. The shaft runs from 8 behind the start to 12
    // ahead, and the barbs sit 6 back and 5 out from the tip.
    const QPointF tip = at + dir * 12, back = at - dir * 8;
    p.setPen(QPen(QColor(kStart), 2));
    p.drawLine(back, tip);
    p.drawLine(tip, tip - dir * 6 + side * 5);
    p.drawLine(tip, tip - dir * 6 - side * 5);
}

// ---- Waveform -------------------------------------------------------------------

WavePeaks::WavePeaks(int columns, std::uint64_t frames)
    : low(columns, 1.0f), high(columns, -1.0f), columns_(static_cast<std::uint64_t>(columns)), frames_(frames)
{
}

// With 4 columns over 10 frames, columnStart(1) = (10 + 3) / 4 = 3. Frame 3 gives 3*4/10 = 1,
// while frame 2 gives 0.
std::uint64_t WavePeaks::columnStart(std::uint64_t c) const
{
    // The least f with f * columns / frames >= c; the product stays far
    // below 2^64 (2,048 columns, frames under 2^32).
    return (c * frames_ + columns_ - 1) / columns_;
}

namespace {

// The least and greatest of `n` samples `stride` bytes apart, as raw values
// (unsigned for 8 bits, signed for 16): the float levels keep their order.
template <int Bits>
std::pair<int, int> extremes(const std::uint8_t* p, std::size_t n, std::size_t stride)
{
    // Both start at the opposite extreme, so the first sample replaces them.
    int lo = Bits == 8 ? 255 : 32767, hi = Bits == 8 ? 0 : -32768;
    for (std::size_t i = 0; i < n; ++i, p += stride) {
        // A 16-bit sample is put together low byte first and cast to int16_t to recover its sign.
        const int v = Bits == 8 ? *p : static_cast<std::int16_t>(p[0] | (p[1] << 8));
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    return {lo, hi};
}

}  // namespace

void WavePeaks::add(const std::uint8_t* pcm, std::size_t bytes, int bits, int frameBytes, std::uint64_t first)
{
    // When there are no columns, or the run starts at or past the last frame, nothing is added.
    if (columns_ == 0 || first >= frames_)
        return;
    const std::size_t stride = static_cast<std::size_t>(frameBytes);
    // Only whole frames count, and never beyond frames_. A trailing partial frame in `bytes` is
    // ignored.
    const std::uint64_t end = first + std::min<std::uint64_t>(bytes / stride, frames_ - first);
    // Column by column: the frames up to the next column's first.
    for (std::uint64_t frame = first, c = first * columns_ / frames_; frame < end; ++c) {
        // With 4 columns, 10 frames and first=2, the stops fall at 3, 5, 8 and 10. Column 0 takes
        // frame 2, column 1 frames 3-4, column 2 frames 5-7 and column 3 frames 8-9.
        const std::uint64_t stop = std::min(end, columnStart(c + 1));
        // A column with no frames is stepped over. With 10 columns over 4 frames, columnStart(1)
        // and columnStart(2) are both 1.
        if (stop == frame)
            continue;
        const std::uint8_t* p = pcm + (frame - first) * stride;
        const auto n = static_cast<std::size_t>(stop - frame);
        const auto [lo, hi] =
            bits == 8 ? (stride == 1 ? extremes<8>(p, n, 1) : extremes<8>(p, n, stride)) : extremes<16>(p, n, stride);
        // 8-bit samples centre on 128, so 0 maps to -1 and 255 to about 0.99. For 16-bit samples,
        // -32768 maps to -1.
        const float scale = bits == 8 ? 128.0f : 32768.0f, zero = bits == 8 ? 128.0f : 0.0f;
        // Merging with min and max lets runs arrive in any order. A column no run reached keeps
        // low 1 and high -1.
        low[c] = std::min(low[c], (lo - zero) / scale);
        high[c] = std::max(high[c], (hi - zero) / scale);
        frame = stop;
    }
}

WaveView::WaveView(QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(16, 24, 16));
    setPalette(pal);
}

void WaveView::setPeaks(QVector<float> low, QVector<float> high)
{
    low_ = std::move(low);
    high_ = std::move(high);
    update();
}

void WaveView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int mid = height() / 2;
    p.setPen(QColor(60, 90, 60));
    p.drawLine(0, mid, width(), mid);
    const qsizetype n = std::min(low_.size(), high_.size());
    if (n == 0)
        return;
    p.setPen(QColor(120, 230, 120));
    // One pixel of margin is kept at the top and bottom so that full-scale peaks stay inside.
    const double half = (height() - 2) / 2.0;
    for (int x = 0; x < width(); ++x) {
        // Columns of the view over the peaks: the widest swing they cover.
        const qsizetype a = static_cast<qsizetype>(static_cast<double>(x) * n / width());
        const qsizetype b = std::max(a + 1, static_cast<qsizetype>(static_cast<double>(x + 1) * n / width()));
        float lo = 1, hi = -1;
        for (qsizetype i = a; i < std::min(b, n); ++i) {
            lo = std::min(lo, low_[i]);
            hi = std::max(hi, high_[i]);
        }
        // A pixel whose columns never received samples keeps hi below lo and is left blank.
        if (hi < lo)
            continue;
        // Screen y grows downward, so the high peak is subtracted in order to draw above the
        // middle line.
        p.drawLine(x, mid - static_cast<int>(std::lround(hi * half)), x,
                   mid - static_cast<int>(std::lround(lo * half)));
    }
}

}  // namespace morvex

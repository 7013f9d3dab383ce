// The drawn views of the preview: a palette's colours and shade tables, a
// map's walls from above, a sound's waveform.
#pragma once

#include "content/map.h"
#include "content/map_place.h"
#include "content/palette.h"
#include "content/picture.h"

#include <QImage>
#include <QLineF>
#include <QPointF>
#include <QVector>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

namespace morvex {

class PaletteView : public QWidget {
public:
    explicit PaletteView(QWidget* parent = nullptr);
    void setPalette(const content::Palette& palette);
    // The colour grid's cell of index i, in widget coordinates.
    QRect cellRect(int index) const;
    // What lies under the pointer at `pos`: the index and its colour; empty
    // off the grid.
    QString describeAt(const QPoint& pos) const;
    int indexAt(const QPoint& pos) const;  // -1 off the grid

protected:
    void paintEvent(QPaintEvent* e) override;
    bool event(QEvent* e) override;

private:
    QVector<QRgb> colours_;
    QImage shades_;  // one row per shade table, one pixel per index
};

constexpr QRgb rgbOf(const std::uint8_t (&c)[4]) { return qRgb(c[0], c[1], c[2]); }

// A map from above, fitted to the view until the wheel or +/- zooms it
// around the pointer or a drag pans it; a double-click fits it again. What
// lies under the pointer is named through onPlace.
class MapView : public QWidget {
public:
    explicit MapView(QWidget* parent = nullptr);
    void setMap(const content::Map& map);
    void clear();
    // Map coordinates to widget coordinates and back, as last shown.
    QPointF toWidget(double x, double y) const;
    QPointF toMap(const QPointF& widget) const;
    // Widget pixels per map unit.
    double scale() const;
    bool fitted() const { return fitted_; }

    // `steps` wheel notches (fractions too) larger, or smaller below 0,
    // keeping the map point under `at` where it is.
    void zoomBy(double steps, QPointF at);
    void fit();
    // "sector 12", "wall 345 (sector 12)", "sprite 7 (picnum 1405)" at a
    // point of the widget; empty where nothing is.
    QString placeAt(const QPointF& pos) const;
    // The name under the pointer changed; empty when nothing is there.
    std::function<void(const QString&)> onPlace;

    static constexpr double kZoomStep = 1.25;  // per wheel notch or key press
    static constexpr int kReach = 5;           // pixels from a sprite or wall that still name it

    // The colours of the exported drawing, so the window and the PNG agree.
    static constexpr QRgb kWall = rgbOf(content::kWallColour);
    static constexpr QRgb kTwoSided = rgbOf(content::kTwoSidedColour);
    static constexpr QRgb kSprite = rgbOf(content::kSpriteColour);
    static constexpr QRgb kStart = rgbOf(content::kStartColour);

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    // The scale and offset that fit the whole map with a margin.
    void fittedView(double& scale, QPointF& offset) const;
    void updateView();  // follows the widget's size while fitted
    void showPlace(const QPointF& pos);
    QVector<QLineF> walls_, twoSided_;
    QVector<QPointF> sprites_;
    QPointF start_;
    double angle_ = 0;  // radians, y downwards as the map's
    QRectF bounds_;
    double scale_ = 1;
    QPointF offset_;
    bool fitted_ = true;
    content::MapFinder finder_;
    QString place_;
    std::optional<QPointF> pointer_;  // where the pointer last moved over the view
    std::optional<QPointF> dragFrom_;
    QPointF dragOffset_;
};

// A sound's lowest and highest sample in each of `columns` columns over its
// `frames` frames, the first channel standing for the sound; frame f falls
// in column f * columns / frames. Samples come in runs of frames, in any
// order; within a run the columns are walked, not divided for.
class WavePeaks {
public:
    WavePeaks(int columns, std::uint64_t frames);
    // `bytes` of PCM (8-bit unsigned or 16-bit signed little-endian,
    // `frameBytes` a frame) from frame `first` on.
    void add(const std::uint8_t* pcm, std::size_t bytes, int bits, int frameBytes, std::uint64_t first);

    QVector<float> low, high;

private:
    // The first frame of column `c`.
    std::uint64_t columnStart(std::uint64_t c) const;
    std::uint64_t columns_, frames_;
};

class WaveView : public QWidget {
public:
    explicit WaveView(QWidget* parent = nullptr);
    // Lowest and highest sample of each column, from -1 to 1.
    void setPeaks(QVector<float> low, QVector<float> high);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QVector<float> low_, high_;
};

}  // namespace morvex

// The drawn views of the preview: a palette's colours and shade tables, a
// map's walls from above, a sound's waveform.
#pragma once

#include "content/map.h"
#include "content/palette.h"
#include "content/picture.h"

#include <QImage>
#include <QLineF>
#include <QPointF>
#include <QVector>
#include <QWidget>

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

class MapView : public QWidget {
public:
    explicit MapView(QWidget* parent = nullptr);
    void setMap(const content::Map& map);
    void clear();
    // Map coordinates to widget coordinates, as last fitted.
    QPointF toWidget(double x, double y) const;

    // The colours of the exported drawing, so the window and the PNG agree.
    static constexpr QRgb kWall = rgbOf(content::kWallColour);
    static constexpr QRgb kTwoSided = rgbOf(content::kTwoSidedColour);
    static constexpr QRgb kSprite = rgbOf(content::kSpriteColour);
    static constexpr QRgb kStart = rgbOf(content::kStartColour);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QVector<QLineF> walls_, twoSided_;
    QVector<QPointF> sprites_;
    QPointF start_;
    double angle_ = 0;  // radians, y downwards as the map's
    QRectF bounds_;
    double scale_ = 1;
    QPointF offset_;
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

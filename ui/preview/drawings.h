// The drawn views of the preview: a palette's colours and shade tables, a
// map's walls from above, a sound's waveform.
#pragma once

#include "content/map.h"
#include "content/palette.h"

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

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QVector<QRgb> colours_;
    QImage shades_;  // one row per shade table, one pixel per index
};

class MapView : public QWidget {
public:
    explicit MapView(QWidget* parent = nullptr);
    void setMap(const content::Map& map);
    void clear();
    // Map coordinates to widget coordinates, as last fitted.
    QPointF toWidget(double x, double y) const;

    static constexpr QRgb kWall = 0xffe8e8e8;
    static constexpr QRgb kTwoSided = 0xffd04040;
    static constexpr QRgb kSprite = 0xff40c0ff;
    static constexpr QRgb kStart = 0xff40ff40;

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

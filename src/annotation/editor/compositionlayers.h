#pragma once

// The canvas's own layers: the styled background (a colour and an aspect-filled picture cut to
// its bounds), the soft shadow under the inset band, and the dimming of crop mode (black at 0.85
// wherever its even-odd mask path lets it through).

#include "annotation/shapes/imageshapes.h"
#include "annotation/shapes/shapelayer.h"

#include <QImage>

#include <array>

namespace qv::editor {

// A rounded rectangle of a layer's bounds with four radii: top-left (min-x, max-y), top-right,
// bottom-right, bottom-left, in y-up coordinates.
QPainterPath roundedRectPath(const QRectF &rect, const std::array<qreal, 4> &radii);

// The picture of the composition. Where it lands pixel for pixel on the device (the export at
// the picture's own density) it is copied straight, not resampled.
class PictureLayer : public shapes::ImageLayer
{
    Q_OBJECT

public:
    explicit PictureLayer(QGraphicsItem *parent = nullptr);

    // Draws the picture over the whole of the layer's frame, each side scaled on its own: the
    // full picture in place of a reduced working copy whose two sides were rounded to whole
    // pixels apart, so its sides are not quite in the frame's proportion.
    void setFillsFrame(bool fills);
    QRectF boundingRect() const override;

protected:
    void paintContents(QPainter *painter, const QRectF &exposed) override;

private:
    void paintStretched(QPainter *painter);
    bool m_fillsFrame = false;
};

class BackgroundLayer : public shapes::ClickThroughLayer
{
    Q_OBJECT

public:
    explicit BackgroundLayer(QGraphicsItem *parent = nullptr);

    const QImage &contents() const { return m_contents; }
    void setContents(const QImage &image);

protected:
    void paintContents(QPainter *painter, const QRectF &exposed) override;

private:
    QImage m_contents;
    // The picture reduced near the size it is drawn at, made when first needed.
    QImage m_scaled;
    QSizeF m_scaledFor;
};

// The drop shadow of the inset band: a blurred copy of the band's outline, offset down.
class BandShadowLayer : public shapes::ClickThroughLayer
{
    Q_OBJECT

public:
    explicit BandShadowLayer(QGraphicsItem *parent = nullptr);

    // The band's corner radii (its path's), which the blur grows with.
    std::array<qreal, 4> cornerRadii{0, 0, 0, 0};
    // The part of the band an opaque picture covers (layer coordinates): no shadow is drawn
    // there, as none of it could show.
    QRectF coveredRect;

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;
};

class CropFillLayer : public shapes::ClickThroughLayer
{
    Q_OBJECT

public:
    explicit CropFillLayer(QGraphicsItem *parent = nullptr);

    // The mask ("cropMask"): its path, in this layer's space, decides where the fill shows;
    // none shows nothing.
    shapes::ShapeLayer *mask() const { return m_mask.get(); }
    void setMaskPath(const std::optional<QPainterPath> &path);

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

private:
    std::unique_ptr<shapes::ShapeLayer> m_mask;
};

} // namespace qv::editor

/*
 * Paints the composition's picture, the backdrop behind it, the shadow of the inset band and the
 * dimming around a crop, each as a graphics item. The space is y-up, so image drawing here either
 * mirrors the painter or, for a straight copy, replaces its world transform. PictureLayer chooses
 * at each paint between a pixel copy, a stretch over its frame and the base class's painting.
 * BackgroundLayer keeps one reduced picture between paints, and BandShadowLayer builds its soft
 * edge from outlines made by roundedRectPath(). Clips and transforms are set between save() and
 * restore(), so they do not leak into what is painted next.
 */
#include "annotation/editor/compositionlayers.h"

#include <QPainter>
#include <QStyleOptionGraphicsItem>

#include <algorithm>
#include <cmath>

namespace qv::editor {

QPainterPath roundedRectPath(const QRectF &r, const std::array<qreal, 4> &radii)
{
    // No radius may exceed half the shorter side, or neighbouring arcs would overlap: a 100 by 40
    // rectangle asked for 30 gets 20. The floor of 0 keeps the range valid for std::clamp when a
    // side is negative.
    const qreal limit = std::max(qreal(0), std::min(r.width(), r.height()) / 2);
    auto clampR = [&](qreal v) { return std::clamp(v, qreal(0), limit); };
    // In y-up space the top edge is the larger y; Qt's path geometry reads numbers y-down, so
    // the corner at (minX, minY) is the bottom-left one.
    const qreal lowLeft = clampR(radii[3]);
    const qreal lowRight = clampR(radii[2]);
    const qreal highRight = clampR(radii[1]);
    const qreal highLeft = clampR(radii[0]);
    const qreal x = r.x(), y = r.y(), w = r.width(), h = r.height();
    QPainterPath p;
    p.moveTo(x + lowLeft, y);
    p.lineTo(x + w - lowRight, y);
    // Each arc starts where the line before it ends, at 90, 0, 270 and 180 degrees in turn, and
    // sweeps a quarter towards the next side. With radius 0 the two lines simply meet in a square
    // corner.
    if (lowRight > 0)
        p.arcTo(QRectF(x + w - 2 * lowRight, y, 2 * lowRight, 2 * lowRight), 90, -90);
    p.lineTo(x + w, y + h - highRight);
    if (highRight > 0)
        p.arcTo(QRectF(x + w - 2 * highRight, y + h - 2 * highRight, 2 * highRight, 2 * highRight),
                0, -90);
    p.lineTo(x + highLeft, y + h);
    if (highLeft > 0)
        p.arcTo(QRectF(x, y + h - 2 * highLeft, 2 * highLeft, 2 * highLeft), 270, -90);
    p.lineTo(x, y + lowLeft);
    if (lowLeft > 0)
        p.arcTo(QRectF(x, y, 2 * lowLeft, 2 * lowLeft), 180, -90);
    p.closeSubpath();
    return p;
}

PictureLayer::PictureLayer(QGraphicsItem *parent)
    : ImageLayer(parent)
{
    setName(QStringLiteral("image"));
}

void PictureLayer::setFillsFrame(bool fills)
{
    m_fillsFrame = fills;
    geometryChanged();
}

QRectF PictureLayer::boundingRect() const
{
    // This has to cover what paintContents() draws: the whole frame from the layer's origin in
    // fill mode, cut down to the mask's bounds when there is a mask.
    if (!m_fillsFrame)
        return ImageLayer::boundingRect();
    const QRectF whole(QPointF(0, 0), frame().size());
    return mask() ? (mask()->boundingRect() & whole) : whole;
}

void PictureLayer::paintContents(QPainter *painter, const QRectF &exposed)
{
    const QImage &img = image();
    const QTransform t = painter->deviceTransform();
    const bool fills = m_fillsFrame && !frame().isEmpty() && !img.isNull();
    // The straight copy needs a picture and a transform of moves and scaling only, since rotation,
    // shear and perspective rank above TxScale. A zoom other than 1 also goes to the base class,
    // except in fill mode, where the frame alone sets the size.
    if (img.isNull() || t.type() > QTransform::TxScale || (zoom() != 1 && !fills)) {
        ImageLayer::paintContents(painter, exposed);
        return;
    }
    // This space is y-up: the picture's top-left corner is (0, height).
    const QSizeF size = fills ? frame().size() : imageSize();
    const QRectF device = t.mapRect(QRectF(QPointF(0, 0), size));
    const QPointF topLeft = t.map(QPointF(0, size.height()));
    // A y-up space shown upright has a negative vertical scale on the device; other signs mean the
    // picture is mirrored, which a plain copy would lose.
    const bool upright = t.m22() < 0 && t.m11() > 0;
    // A copy is exact only if the picture covers as many device pixels as it has and starts on a
    // whole one. For example, 800 by 600 pixels in a 400 by 300 layer at a device scale of 2 pass;
    // the same layer moved by half a device pixel does not.
    if (!upright || std::abs(device.width() - img.width()) > 0.01
        || std::abs(device.height() - img.height()) > 0.01
        || std::abs(topLeft.x() - std::round(topLeft.x())) > 0.01
        || std::abs(topLeft.y() - std::round(topLeft.y())) > 0.01) {
        if (fills)
            paintStretched(painter);
        else
            ImageLayer::paintContents(painter, exposed);
        return;
    }
    painter->save();
    // The clip is set before the world transform is replaced, because the mask is in layer
    // coordinates.
    if (mask())
        painter->setClipPath(*mask(), Qt::IntersectClip);
    // The painter's device transform carries more than its world transform: the widget's place
    // in its window and the window's device pixel ratio. The world transform is set so that the
    // whole of it comes down to a move by whole device pixels.
    const QTransform toDevice
        = QTransform::fromTranslate(std::round(topLeft.x()), std::round(topLeft.y()));
    // Qt applies the left factor first, so with the part below the world transform appended,
    // t.inverted() cancels everything but toDevice. The inverse exists because the size test above
    // rules out a zero scale.
    painter->setWorldTransform(toDevice * t.inverted() * painter->worldTransform());
    // With a ratio of 2 drawImage() would draw at half size; at 1 each image pixel takes one
    // device pixel.
    QImage plain = img;
    plain.setDevicePixelRatio(1);
    painter->drawImage(QPoint(0, 0), plain);
    painter->restore();
}

void PictureLayer::paintStretched(QPainter *painter)
{
    const QSizeF size = frame().size();
    painter->save();
    if (mask())
        painter->setClipPath(*mask(), Qt::IntersectClip);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // The picture's rows run top down; this space runs bottom up.
    painter->translate(0, size.height());
    // Together with the move this sends y to height - y, so in a frame 300 high the picture's row
    // 0 lands at y = 300, the top edge.
    painter->scale(1, -1);
    QImage plain = image();
    plain.setDevicePixelRatio(1);
    painter->drawImage(QRectF(QPointF(0, 0), size), plain);
    painter->restore();
}

BackgroundLayer::BackgroundLayer(QGraphicsItem *parent)
    : ClickThroughLayer(parent)
{
    setName(QStringLiteral("background"));
}

void BackgroundLayer::setContents(const QImage &image)
{
    m_contents = image;
    // paintContents() checks the reduced copy by wanted size only, so a new picture drawn at the
    // same size would otherwise show the old one.
    m_scaled = QImage();
    update();
}

void BackgroundLayer::paintContents(QPainter *painter, const QRectF &)
{
    if (m_contents.isNull())
        return;
    const QRectF b = bounds();
    if (b.isEmpty())
        return;
    // Aspect fill, cut to the bounds.
    const QSizeF src = m_contents.size();
    // The larger ratio fills both directions: a 2000 by 1000 picture in 400 by 400 bounds gets k =
    // 0.4 and is drawn 800 by 400, with 200 cut off at each side by the clip.
    const qreal k = std::max(b.width() / src.width(), b.height() / src.height());
    const QSizeF drawn = src * k;
    const QRectF target(b.center().x() - drawn.width() / 2, b.center().y() - drawn.height() / 2,
                        drawn.width(), drawn.height());
    // Pixels per layer unit on the device: a picture far larger than that is reduced once.
    const qreal deviceScale
        = std::hypot(painter->deviceTransform().m11(), painter->deviceTransform().m12());
    const QSizeF want = drawn * std::max(deviceScale, qreal(0.01));
    QImage *img = &m_contents;
    // Continuing that example, at device scale 1 the width wanted is 800, and 1200 is below 2000,
    // so a reduced copy is used; at scale 2 it is 1600, and the original is drawn. The copy is
    // remade only when the wanted size changes.
    if (want.width() * 1.5 < src.width()) {
        if (m_scaled.isNull() || m_scaledFor != want) {
            m_scaled = m_contents.scaled(want.toSize().expandedTo(QSize(1, 1)),
                                         Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            m_scaledFor = want;
        }
        img = &m_scaled;
    }
    painter->save();
    painter->setClipRect(b, Qt::IntersectClip);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    // The picture's rows run top down; this space runs bottom up.
    painter->translate(0, target.top() + target.bottom());
    painter->scale(1, -1);
    painter->drawImage(target, *img);
    painter->restore();
}

BandShadowLayer::BandShadowLayer(QGraphicsItem *parent)
    : ClickThroughLayer(parent)
{
    setName(QStringLiteral("shadowInset"));
}

QRectF BandShadowLayer::boundingRect() const
{
    const qreal r = shadowRadius();
    const QPointF o = shadowOffset();
    const QRectF b = path() ? path()->boundingRect() : bounds();
    // Covers both the band and its offset shadow. The widest ring reaches r / 2 beyond the
    // outline, so the margin of r + 2 holds it.
    return b.united(b.translated(o)).adjusted(-r - 2, -r - 2, r + 2, r + 2);
}

void BandShadowLayer::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    if (!path())
        return;
    const QColor fill = fillColor();
    if (fill.alpha() == 0)
        return;
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::NoPen);
    QPainterPath hidden;
    // The hole is one unit smaller than the covered part on each side, so shadow and fill still
    // run a little way under the picture's edge.
    if (!coveredRect.isEmpty())
        hidden.addRect(coveredRect.adjusted(1, 1, -1, -1));
    const qreal r = shadowRadius();
    const qreal opacity = shadowOpacity();
    // A blur approximated by rings that fade outwards: each ring adds a share of the opacity.
    const int rings = r < 1 ? 1 : std::clamp(int(std::ceil(r / 2)), 2, 12);
    QColor c = shadowColor();
    // Rings overlap, so each carries only part of the strength: radius 20 gives 10 rings, and
    // opacity 0.5 then gives each an alpha of 0.08.
    c.setAlphaF(std::clamp(opacity / rings * 1.6, 0.0, 1.0));
    painter->save();
    painter->translate(shadowOffset());
    for (int i = rings; i >= 1; --i) {
        // The growth runs from r / 2 outside the outline to inside it: for radius 20 from 10 down
        // to -8. The middle lies under more rings than the rim, which makes the fade.
        const qreal grow = rings == 1 ? 0 : r * (qreal(i) / rings) - r / 2;
        const QRectF band = path()->boundingRect().adjusted(-grow, -grow, grow, grow);
        std::array<qreal, 4> radii = cornerRadii;
        for (qreal &v : radii)
            v = std::max(qreal(0), v + grow);
        QPainterPath ring = grow == 0 ? *path() : roundedRectPath(band, radii);
        // The painter is already moved by the shadow's offset, so the hole is moved back by it to
        // stay in place on the layer.
        if (!hidden.isEmpty())
            ring = ring.subtracted(hidden.translated(-shadowOffset()));
        painter->fillPath(ring, c);
    }
    painter->restore();
    // The band itself in the shadow's fill colour (under the band; it shows where the band is
    // not opaque).
    painter->fillPath(hidden.isEmpty() ? *path() : path()->subtracted(hidden), fill);
}

CropFillLayer::CropFillLayer(QGraphicsItem *parent)
    : ClickThroughLayer(parent)
    , m_mask(std::make_unique<shapes::ShapeLayer>())
{
    setName(QStringLiteral("OverlayCrop"));
    setBackgroundColor(Qt::black);
    setOpacity(0.85);
    m_mask->setName(QStringLiteral("cropMask"));
    m_mask->setFillColor(Qt::black);
    m_mask->setFillRule(Qt::OddEvenFill);
}

void CropFillLayer::setMaskPath(const std::optional<QPainterPath> &path)
{
    prepareGeometryChange();
    m_mask->setPath(path);
    update();
}

QRectF CropFillLayer::boundingRect() const
{
    return bounds();
}

void CropFillLayer::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    if (!m_mask->path() || bounds().isEmpty())
        return;
    // Under the odd-even rule an inner rectangle within an outer one is crossed twice and stays
    // clear. The rule is set on this copy, whatever rule the stored path carries.
    QPainterPath p = *m_mask->path();
    p.setFillRule(Qt::OddEvenFill);
    // Without antialiasing the edges of the dimming fall on whole pixels, with no half-dark line
    // along the crop.
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->save();
    painter->setClipRect(bounds(), Qt::IntersectClip);
    painter->fillPath(p, backgroundColor());
    painter->restore();
}

} // namespace qv::editor

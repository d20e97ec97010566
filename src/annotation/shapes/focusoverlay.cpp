/*
 * Turns lists of holes into one even-odd mask path and fills it with translucent black, over a
 * grey copy of the picture when one is shown. A change of holes, size or corners ends in
 * rebuildMask, which stores the path, asks for a repaint and settles the dim colour; paintContents
 * later only reads those stored results. updateFocus and the opacity and monochrome setters return
 * early when their input is unchanged, so repeated calls cost no repaint. The inset text layer at
 * the end is independent of the overlay.
 */
#include "annotation/shapes/focusoverlay.h"

#include "ui/geometry.h"

#include <QGraphicsScene>
#include <QPainter>
#include <QRegion>

namespace qv::shapes {

AnnotationFocusOverlay::AnnotationFocusOverlay(QGraphicsItem *parent)
    : ClickThroughLayer(parent)
{
    setAntialiased(false);
    setLineCap(Qt::SquareCap);
    setLineJoin(Qt::MiterJoin);
    setFillColor(Qt::transparent);
    setStrokeColor(Qt::transparent);
}

// While the overlay is monochrome the new value is only stored: updateDim then uses its fixed 0.6,
// and the stored opacity takes effect once monochrome is turned off.
void AnnotationFocusOverlay::setOverlayOpacity(qreal opacity)
{
    if (opacity == m_overlayOpacity)
        return;
    m_overlayOpacity = opacity;
    updateDim();
}

void AnnotationFocusOverlay::setMonochrome(bool on)
{
    if (on == m_isMonochrome)
        return;
    m_isMonochrome = on;
    layoutMonochrome();
    updateDim();
}

void AnnotationFocusOverlay::setContentsScale(qreal scale)
{
    m_contentsScale = std::max<qreal>(scale, 1);
}

// The optionals themselves are compared, so going from no list to an empty list counts as a change
// and rebuilds, though rebuildMask treats both as no holes.
void AnnotationFocusOverlay::updateFocus(const std::optional<std::vector<QRectF>> &rects,
                                         const std::optional<std::vector<QRectF>> &ellipses)
{
    if (rects == storedRects && ellipses == storedEllipses)
        return;
    storedRects = rects;
    storedEllipses = ellipses;
    rebuildMask();
}

// Changes frame and radii with a single rebuild. The flag keeps setFrame from building a mask of
// its own, and the explicit call is still needed because new radii on an unchanged frame would
// otherwise go unnoticed.
void AnnotationFocusOverlay::updateFrame(const QRectF &frame,
                                         const std::array<qreal, 4> &cornerRadii)
{
    skipsSelectionUpdate = true;
    storedCornerRadii = cornerRadii;
    setFrame(frame);
    rebuildMask();
    skipsSelectionUpdate = false;
}

void AnnotationFocusOverlay::setFrame(const QRectF &frame)
{
    const bool changed = frame.normalized() != this->frame();
    ClickThroughLayer::setFrame(frame);
    if (changed && !skipsSelectionUpdate)
        rebuildMask();
}

QPainterPath AnnotationFocusOverlay::outline() const
{
    // The geometry helper names corners in y-down terms; in this y-up space its "top left" is
    // the bottom-left corner.
    const std::array<qreal, 4> r = storedCornerRadii;
    // Radii {8, 0, 0, 0}, one round corner at (minX, maxY), become {0, 0, 0, 8}.
    const std::array<qreal, 4> yDown{r[3], r[2], r[1], r[0]};
    return qv::geometry::roundedRectPath(bounds(), yDown);
}

// Tests bounding boxes, not true shapes, so two ellipses whose boxes meet only at the corners
// count as overlapping; that merely selects the merged path. Rectangles are grown by 1 just as
// rebuildMask grows them: spans [0, 10] and [11.5, 20] become [-1, 11] and [10.5, 21] and do
// overlap.
bool AnnotationFocusOverlay::holesOverlap(const std::vector<QRectF> &rects,
                                          const std::vector<QRectF> &ellipses) const
{
    std::vector<QRectF> all;
    all.reserve(rects.size() + ellipses.size());
    for (const QRectF &r : rects)
        all.push_back(r.adjusted(-1, -1, 1, 1));
    all.insert(all.end(), ellipses.begin(), ellipses.end());
    if (all.size() < 2)
        return false;
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (std::size_t j = i + 1; j < all.size(); ++j) {
            if (all[i].intersects(all[j]))
                return true;
        }
    }
    return false;
}

void AnnotationFocusOverlay::rebuildMask()
{
    const QRectF b = bounds();
    // An overlay without area keeps its previous mask; the stored hole lists wait for the next
    // rebuild with a real size.
    if (!(b.width() > 0 && b.height() > 0))
        return;
    ++m_maskRebuilds;
    const std::vector<QRectF> rects = storedRects.value_or(std::vector<QRectF>{});
    const std::vector<QRectF> ellipses = storedEllipses.value_or(std::vector<QRectF>{});
    const QPainterPath edge = outline();
    QPainterPath mask;
    if (holesOverlap(rects, ellipses)) {
        // Overlapping holes: the even-odd rule would fill their shared part again, so the holes
        // are merged into one area first.
        QPainterPath holes;
        // Winding fill counts the shared part of two holes as inside, so simplified() yields their
        // union, which the even-odd rule then cuts once.
        holes.setFillRule(Qt::WindingFill);
        for (const QRectF &r : rects)
            holes.addRect(r.adjusted(-1, -1, 1, 1));
        for (const QRectF &e : ellipses)
            holes.addEllipse(e);
        mask = edge;
        mask.addPath(holes.simplified());
        mask.setFillRule(Qt::OddEvenFill);
        m_maskKind = MaskKind::merged;
    } else {
        mask = edge;
        for (const QRectF &r : rects)
            mask.addRect(r.adjusted(-1, -1, 1, 1));
        for (const QRectF &e : ellipses)
            mask.addEllipse(e);
        if (rects.empty() && ellipses.empty())
            mask.addPath(edge);
        mask.setFillRule(Qt::OddEvenFill);
        m_maskKind = MaskKind::evenOdd;
    }
    m_maskPath = mask;
    // Only the area the holes left or entered changes, unless the overlay had no hole before or
    // has none now (then all of it turns dim or clear): for rectangles exactly the bands between
    // the old and the new holes, for a changed ellipse its old and new rectangles.
    QRectF holeArea;
    for (const QRectF &r : rects)
        holeArea |= r.adjusted(-1, -1, 1, 1);
    for (const QRectF &e : ellipses)
        holeArea |= e;
    if (m_lastHoleArea.isEmpty() || holeArea.isEmpty() || m_lastMaskBounds != b || !scene()) {
        update();
    } else {
        auto region = [](const std::vector<QRectF> &list) {
            QRegion out;
            for (const QRectF &r : list)
                out += r.adjusted(-3, -3, 3, 3).toAlignedRect();
            return out;
        };
        QRegion changed = region(m_lastRects).xored(region(rects));
        if (m_lastEllipses != ellipses) {
            changed += region(m_lastEllipses);
            changed += region(ellipses);
        }
        const QTransform toScene = sceneTransform();
        for (const QRect &r : changed)
            scene()->update(toScene.mapRect(QRectF(r)));
    }
    m_lastHoleArea = holeArea;
    m_lastMaskBounds = b;
    m_lastRects = rects;
    m_lastEllipses = ellipses;
    if (m_isMonochrome)
        layoutMonochrome();
    // The first build also switches painting on: m_hasDim stays false until updateDim has run
    // once.
    updateDim();
}

void AnnotationFocusOverlay::updateDim()
{
    QColor dim(Qt::black);
    dim.setAlphaF(m_isMonochrome ? 0.6 : m_overlayOpacity);
    if (m_hasDim && dim == m_dimColor)
        return;
    m_hasDim = true;
    m_dimColor = dim;
    update();
}

// Shows the grey picture only while monochrome is on and a picture is present. setMonoImage merely
// stores the picture, so this has to run afterwards to make it appear; the cache key tells a
// swapped picture from the one already shown.
void AnnotationFocusOverlay::layoutMonochrome()
{
    const bool shown = m_isMonochrome && !m_monoImage.isNull();
    const qint64 key = shown ? m_monoImage.cacheKey() : 0;
    if (shown == m_monoShown && key == m_monoKey)
        return;
    m_monoShown = shown;
    m_monoKey = key;
    update();
}

std::optional<QImage> AnnotationFocusOverlay::monochromeImage(const QImage &image)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return std::nullopt;
    QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    if (grey.isNull())
        return std::nullopt;
    return grey.convertToFormat(QImage::Format_RGB32);
}

void AnnotationFocusOverlay::paintContents(QPainter *painter, const QRectF &)
{
    if (m_maskKind == MaskKind::none || !m_hasDim)
        return;
    // Without holes the mask is the outline twice, which the even-odd rule empties; filling it
    // would only leave antialiasing seams along rounded corners.
    if (m_lastRects.empty() && m_lastEllipses.empty())
        return;
    painter->setRenderHint(QPainter::Antialiasing, true);
    if (m_monoShown) {
        // The grey copy is stretched over the whole bounds. Save and restore confine the clip and
        // the flip to it, so the dim fill that follows runs in plain layer space and darkens the
        // copy too.
        painter->save();
        painter->setClipPath(m_maskPath, Qt::IntersectClip);
        // The picture's rows run top down; this space runs bottom up.
        const QRectF b = bounds();
        painter->translate(0, b.height());
        painter->scale(1, -1);
        painter->drawImage(b, m_monoImage);
        painter->restore();
    }
    painter->fillPath(m_maskPath, m_dimColor);
}

InsetTextLayer::InsetTextLayer(QGraphicsItem *parent)
    : ClickThroughLayer(parent)
{ }

// The area moves with the inset, because the text is painted shifted and would otherwise reach
// past the reported rectangle.
QRectF InsetTextLayer::contentsRect() const
{
    return bounds().translated(textInset.width(), textInset.height());
}

void InsetTextLayer::paintContents(QPainter *painter, const QRectF &)
{
    if (string.isEmpty())
        return;
    // With a height of 20 and an inset of (2, 3), text row t lands at y = 23 - t, so the text
    // block covers y 3 to 23, the span contentsRect reports.
    painter->save();
    const QRectF b = bounds();
    // Text is laid out top down from the layer's top edge (its maximum y).
    painter->translate(textInset.width(), b.height() + textInset.height());
    painter->scale(1, -1);
    QPen pen(foregroundColor);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter->setPen(pen);
    painter->setFont(font);
    painter->drawText(QRectF(QPointF(0, 0), b.size()),
                      static_cast<int>(alignment | (wrapped ? Qt::TextWordWrap : 0)), string);
    painter->restore();
}

} // namespace qv::shapes

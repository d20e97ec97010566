/*
 * Everything here is driven by what a subclass supplies: its anchorSets() and the frame or path it
 * sets. setFrame() fits the child layers to the new bounds and redraws the handles, while
 * setPath() derives the outline of the stroke. containsPoint() and shape() then answer from that
 * outline plus the handles, or from the bounds when there is no outline. A fade, started directly
 * or by autohide(), ends with the shape taking itself out of the scene and deleting itself.
 */
#include "annotation/shapes/annotationshape.h"

#include "ui/colors.h"
#include "ui/cursors.h"

#include <QGraphicsScene>
#include <QPainterPathStroker>
#include <QPointer>
#include <QPropertyAnimation>

#include <cmath>

namespace qv::shapes {

Anchor opposite(Anchor anchor)
{
    // Indexed by the numeric value of the anchor, so the entries have to follow the declaration
    // order of ShapeAnchor. A new anchor needs its opposite at the same position here.
    static constexpr Anchor table[] = {
        Anchor::centerBottom, Anchor::centerTop,  Anchor::rightCenter, Anchor::leftCenter,
        Anchor::bottomRight,  Anchor::bottomLeft, Anchor::center,      Anchor::topRight,
        Anchor::topLeft,      Anchor::end,        Anchor::start,
    };
    return table[static_cast<int>(anchor)];
}

std::vector<AnchorSet> cornerAnchorSets()
{
    return {
        {Anchor::topLeft, qv::cursors::resizeNorthWestSouthEast()},
        {Anchor::topRight, qv::cursors::resizeNorthEastSouthWest()},
        {Anchor::bottomLeft, qv::cursors::resizeNorthEastSouthWest()},
        {Anchor::bottomRight, qv::cursors::resizeNorthWestSouthEast()},
    };
}

AnnotationShape::AnnotationShape(QGraphicsItem *parent)
    : ShapeLayer(parent)
    , m_anchorsLayer(new ClickThroughLayer)
    , m_borderLayer(new ClickThroughLayer)
    , m_backgroundLayer(new ClickThroughLayer)
{
    setup();
}

AnnotationShape::~AnnotationShape()
{
    for (auto &timer : m_hideTimers)
        timer.cancel();
    // The spare layer is only a child when a subclass added it.
    if (!m_backgroundLayer->parentItem() && !m_backgroundLayer->scene())
        delete m_backgroundLayer;
}

std::optional<QPointF> AnnotationShape::point(Anchor anchor, const QRectF &r)
{
    // y-up: "top" is the larger y.
    const qreal minX = r.left(), maxX = r.right(), minY = r.top(), maxY = r.bottom();
    const qreal midX = (minX + maxX) / 2, midY = (minY + maxY) / 2;
    switch (anchor) {
    case Anchor::centerTop:
        return QPointF(midX, maxY);
    case Anchor::centerBottom:
        return QPointF(midX, minY);
    case Anchor::leftCenter:
        return QPointF(minX, midY);
    case Anchor::rightCenter:
        return QPointF(maxX, midY);
    case Anchor::topLeft:
        return QPointF(minX, maxY);
    case Anchor::topRight:
        return QPointF(maxX, maxY);
    case Anchor::bottomLeft:
        return QPointF(minX, minY);
    case Anchor::bottomRight:
        return QPointF(maxX, minY);
    case Anchor::center:
    case Anchor::start:
    case Anchor::end:
        break;
    }
    return std::nullopt;
}

void AnnotationShape::setup()
{
    setFillColor(Qt::transparent);
    m_borderLayer->setFillColor(Qt::transparent);
    m_borderLayer->setStrokeColor(qv::color::selectionBlue());
    m_borderLayer->setLineWidth(1);
    m_borderLayer->setHidden(true);
    m_anchorsLayer->setFillColor(qv::color::selectionBlue());
    m_anchorsLayer->setLineWidth(3);
    m_anchorsLayer->setStrokeColor(Qt::white);
    m_anchorsLayer->setHidden(true);
    QColor shadow(Qt::black);
    shadow.setAlphaF(0.4);
    setShadowColor(shadow);
    setShadowRadius(1);
    setShadowOpacity(1);
    setShadowOffset(QPointF(1.5, -1.5));
    // As children these two layers are deleted with the shape. The background layer gets no parent
    // here, which is why the destructor has to look after it.
    m_borderLayer->setParentItem(this);
    m_anchorsLayer->setParentItem(this);
}

void AnnotationShape::setSelected(bool selected)
{
    m_selected = selected;
    updateSelectionAppearance();
}

void AnnotationShape::updateSelectionAppearance()
{
    // A shape that can't be moved can't stay selected: setSelected(true) on it ends with
    // m_selected false and the outline and handles hidden.
    if (!isMovable && m_selected)
        m_selected = false;
    m_borderLayer->setHidden(!m_selected);
    m_anchorsLayer->setHidden(!m_selected);
    if (m_selected)
        setCursor(Qt::OpenHandCursor);
    else
        unsetCursor();
}

void AnnotationShape::setColor(const QColor &color)
{
    m_color = color;
    setStrokeColor(color);
}

AnnotationShapeProperties AnnotationShape::properties() const
{
    AnnotationShapeProperties p;
    p.name = name();
    p.color = color();
    p.lineWidth = lineWidth();
    p.frame = frame();
    return p;
}

std::optional<QPointF> AnnotationShape::anchorPoint(Anchor, const QRectF &) const
{
    return std::nullopt;
}

void AnnotationShape::mouseDown(const ShapeMouseEvent &)
{
    if (isMovable)
        setSelected(true);
}

std::vector<std::pair<AnchorSet, QPointF>> AnnotationShape::anchorPositions() const
{
    std::vector<std::pair<AnchorSet, QPointF>> out;
    const QRectF b = bounds();
    // The rectangle anchors are answered by point(); for the others the subclass is asked through
    // anchorPoint(). An anchor that neither can place is dropped, so it gets no handle and can't
    // be hit.
    for (const AnchorSet &set : anchorSets()) {
        std::optional<QPointF> p = point(set.anchor, b);
        if (!p)
            p = anchorPoint(set.anchor, b);
        if (p)
            out.emplace_back(set, *p);
    }
    return out;
}

std::optional<AnchorSet> AnnotationShape::anchorSet(const QPointF &point) const
{
    // The hit area is a square, edges included: with a radius of 6, a point 6 off in both x and y
    // still hits. Where handles overlap on a small shape, the first one in anchorSets() order
    // wins.
    for (const auto &[set, p] : anchorPositions()) {
        if (std::abs(p.x() - point.x()) <= anchorRadius
            && std::abs(p.y() - point.y()) <= anchorRadius)
            return set;
    }
    return std::nullopt;
}

QRectF AnnotationShape::frame(const QPointF &from, const QPointF &to)
{
    // The points may come in any order: (30, 10) and (10, 50) give origin (10, 10) and size 20 x
    // 40, never a negative size.
    return QRectF(QPointF(std::min(from.x(), to.x()), std::min(from.y(), to.y())),
                  QSizeF(std::abs(from.x() - to.x()), std::abs(from.y() - to.y())));
}

void AnnotationShape::moveBy(const QPointF &delta)
{
    setFrame(frame().translated(delta));
}

void AnnotationShape::setPath(const std::optional<QPainterPath> &path)
{
    ShapeLayer::setPath(path);
    if (!path)
        return;
    // The area covered by the stroke becomes the hit area, so a click in the hollow middle of an
    // outlined shape misses it.
    QPainterPathStroker stroker;
    stroker.setWidth(layerLineWidth());
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::MiterJoin);
    stroker.setMiterLimit(0);
    setStrokedPath(stroker.createStroke(*path));
}

void AnnotationShape::setStrokedPath(const std::optional<QPainterPath> &p)
{
    // Qt must be told before the outline changes, because shape() is built from it.
    prepareGeometryChange();
    m_strokedPath = p;
    // A stroke outline can overlap itself; with odd-even filling the overlaps would count as holes
    // and not be hit.
    if (m_strokedPath)
        m_strokedPath->setFillRule(Qt::WindingFill);
}

void AnnotationShape::setFrame(const QRectF &frame)
{
    ShapeLayer::setFrame(frame);
    // Both layers live in the shape's own space, so they take bounds(), read after the base has
    // the new frame. The handles come last as they are placed on those bounds.
    m_borderLayer->setFrame(bounds());
    m_anchorsLayer->setFrame(bounds());
    layoutAnchors();
}

void AnnotationShape::layoutAnchors()
{
    QPainterPath handles;
    for (const auto &[set, p] : anchorPositions())
        handles.addEllipse(p, anchorRadius, anchorRadius);
    m_anchorsLayer->setPath(handles);
}

bool AnnotationShape::containsPoint(const QPointF &p) const
{
    // Handles are tested first because they reach beyond the stroke and the bounds.
    if (anchorSet(p))
        return true;
    if (m_strokedPath)
        return m_strokedPath->contains(p);
    // Without an outline the whole rectangle counts, half-open: the minimum edges belong to it,
    // the maximum edges don't.
    const QRectF b = bounds();
    return p.x() >= b.left() && p.x() < b.right() && p.y() >= b.top() && p.y() < b.bottom();
}

bool AnnotationShape::contains(const QPointF &point) const
{
    return containsPoint(point);
}

QPainterPath AnnotationShape::shape() const
{
    QPainterPath s;
    if (m_strokedPath)
        s = *m_strokedPath;
    else
        s.addRect(bounds());
    // The same squares that anchorSet() tests, so Qt's idea of the shape agrees with
    // containsPoint() on the handles.
    for (const auto &[set, p] : anchorPositions())
        s.addRect(
            QRectF(p.x() - anchorRadius, p.y() - anchorRadius, anchorRadius * 2, anchorRadius * 2));
    s.setFillRule(Qt::WindingFill);
    return s;
}

void AnnotationShape::autohide(int seconds)
{
    if (seconds == 100)
        return;
    // The shape may be deleted before the timer fires, so the callbacks hold a weak pointer and
    // check it.
    QPointer<AnnotationShape> weak(this);
    // An earlier timer keeps running: the shape fades n seconds after the first call.
    m_hideTimers.push_back(DispatchQueue::main().asyncAfter(seconds, [weak] {
        // A second trip through the main queue, so the list holding the timer is cleared in a
        // separate block and not by the timer's own callback.
        DispatchQueue::main().async([weak] {
            if (!weak)
                return;
            weak->m_hideTimers.clear();
            weak->fadeOut();
        });
    }));
}

void AnnotationShape::fadeOut()
{
    // m_fade is not reset, so a shape fades at most once and later calls do nothing.
    if (m_fade)
        return;
    m_fade = new QPropertyAnimation(this, "opacity", this);
    m_fade->setDuration(500);
    m_fade->setStartValue(1.0);
    m_fade->setEndValue(0.0);
    m_fade->setEasingCurve(QEasingCurve::OutQuad);
    QPointer<AnnotationShape> weak(this);
    connect(m_fade, &QPropertyAnimation::finished, this, [weak] {
        if (!weak)
            return;
        weak->setOpacity(0);
        weak->removeFromSuperlayer();
        Q_EMIT weak->faded();
        // Deletion is deferred because this runs inside a signal of the animation, which is a
        // child of the shape.
        weak->deleteLater();
    });
    m_fade->start();
}

void AnnotationShape::removeFromSuperlayer()
{
    // Clearing the parent leaves the item in the scene as a top-level item, so it has to be
    // removed from there as well.
    setParentItem(nullptr);
    if (scene())
        scene()->removeItem(this);
    // A timer left running could fade and delete a shape that the caller now owns.
    for (auto &timer : m_hideTimers)
        timer.cancel();
    m_hideTimers.clear();
}

void giveAnchorsShadow(AnnotationShape *shape)
{
    // The same values setup() gives the shape itself.
    QColor shadow(Qt::black);
    shadow.setAlphaF(0.4);
    shape->anchorsLayer()->setShadowColor(shadow);
    shape->anchorsLayer()->setShadowRadius(1);
    shape->anchorsLayer()->setShadowOpacity(1);
    shape->anchorsLayer()->setShadowOffset(QPointF(1.5, -1.5));
}

} // namespace qv::shapes

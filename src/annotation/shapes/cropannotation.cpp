/*
 * Draws and hit-tests the crop rectangle, whose decoration is spread over several layers, some
 * inside the crop and some beside it in an outer holder. Each frame change goes through setFrame()
 * to layoutDecoration(), which recomputes the handle marks, grids and dashed line and asks for a
 * repaint of their strips. Since the outer layers are not children of the crop, it has to place
 * them, take them out and delete them itself. anchorSets() feeds both the drawn marks and the hit
 * test, so drawAnchors switches both off.
 */
#include "annotation/shapes/cropannotation.h"

#include "annotation/shapes/shapepaths.h"
#include "ui/colors.h"
#include "ui/cursors.h"

#include <QGraphicsScene>

#include <cmath>

namespace qv::shapes {

namespace {

QColor grey(qreal level, qreal alpha)
{
    QColor c = QColor::fromRgbF(level, level, level);
    c.setAlphaF(alpha);
    return c;
}

// Takes an item out of its parent and then out of the scene, accepting null. Nothing is deleted: a
// detached layer has no other owner, and the crop's destructor frees it.
void detach(QGraphicsItem *item)
{
    if (!item)
        return;
    item->setParentItem(nullptr);
    if (item->scene())
        item->scene()->removeItem(item);
}

} // namespace

CropAnnotation::CropAnnotation(bool buildGrid, bool buildLines, const QRectF &frame,
                               QGraphicsItem *parent)
    : AnnotationShape(parent)
    , m_gridLayer(new ClickThroughLayer)
    , m_dottedLineLayer(new ClickThroughLayer)
    , m_anchorBorderLayer(new ClickThroughLayer)
    , m_anchorFullLayer(new ClickThroughLayer)
    , m_anchorBorderInsideLayer(new ClickThroughLayer)
{
    setLineCap(Qt::SquareCap);
    borderLayer()->setFillColor(Qt::transparent);
    borderLayer()->setStrokeColor(qv::color::selectionBlue());
    borderLayer()->setLineWidth(1);
    QColor white(Qt::white);
    white.setAlphaF(0.9);
    // The inner and the outer handles share one look, 5 wide and nearly opaque white. The grey
    // layer below is 6 wide, which leaves a rim of 0.5 on each side that keeps the marks visible
    // on light images.
    for (ShapeLayer *l : {static_cast<ShapeLayer *>(anchorsLayer()),
                          static_cast<ShapeLayer *>(m_anchorFullLayer.data())}) {
        l->setFillColor(Qt::transparent);
        l->setLineWidth(5);
        l->setStrokeColor(white);
    }
    anchorsLayer()->setAntialiased(false);
    anchorsLayer()->setLineCap(Qt::SquareCap);
    anchorsLayer()->setLineJoin(Qt::MiterJoin);
    m_anchorBorderLayer->setFillColor(Qt::transparent);
    m_anchorBorderLayer->setLineWidth(6);
    m_anchorBorderLayer->setStrokeColor(grey(0.5, 0.5));
    m_anchorBorderLayer->setParentItem(this);
    // stackBefore() works only between siblings, so the parent has to be set first.
    m_anchorBorderLayer->stackBefore(anchorsLayer());
    setSelected(true);
    for (ShapeLayer *l : {static_cast<ShapeLayer *>(m_gridLayer.data()),
                          static_cast<ShapeLayer *>(m_dottedLineLayer.data()),
                          static_cast<ShapeLayer *>(m_anchorBorderInsideLayer.data())}) {
        l->setStrokeColor(grey(0.5, 0.5));
        l->setLineWidth(2);
        l->setFillColor(Qt::transparent);
    }
    m_anchorBorderInsideLayer->setParentItem(this);
    m_anchorBorderInsideLayer->stackBefore(anchorsLayer());
    setShadowOpacity(0);

    // Both flags must be set before the setFrame() call below, which lays out the decoration by
    // them.
    m_buildGrid = buildGrid;
    m_buildLines = buildLines;
    setName(QStringLiteral("crop"));
    if (m_buildLines) {
        if (!m_dottedLineLayer->parentItem()) {
            m_dottedLineLayer->setParentItem(this);
            m_dottedLineLayer->stackBefore(anchorsLayer());
        }
    } else {
        detach(m_dottedLineLayer);
    }
    setFrame(frame);
}

CropAnnotation::~CropAnnotation()
{
    // Decoration placed outside the crop (or taken out of every tree) is the crop's own.
    for (QPointer<ClickThroughLayer> *l : {&m_gridLayer, &m_dottedLineLayer, &m_anchorBorderLayer,
                                           &m_anchorFullLayer, &m_anchorBorderInsideLayer}) {
        // The guarded pointer is null if a holder has already deleted the layer, and deleting null
        // does nothing. A layer that is still a child of the crop leaves its parent as it is
        // deleted, so it isn't deleted twice.
        delete l->data();
    }
}

std::vector<AnchorSet> CropAnnotation::anchorSets() const
{
    // Without anchors there is nothing to hit in anchorSet() and nothing to draw in handleMarks().
    if (!drawAnchors)
        return {};
    return {
        {Anchor::topLeft, qv::cursors::resizeNorthWestSouthEast()},
        {Anchor::topRight, qv::cursors::resizeNorthEastSouthWest()},
        {Anchor::bottomLeft, qv::cursors::resizeNorthEastSouthWest()},
        {Anchor::bottomRight, qv::cursors::resizeNorthWestSouthEast()},
        {Anchor::centerTop, qv::cursors::resizeNorthSouth()},
        {Anchor::leftCenter, qv::cursors::resizeEastWest()},
        {Anchor::rightCenter, qv::cursors::resizeEastWest()},
        {Anchor::centerBottom, qv::cursors::resizeNorthSouth()},
    };
}

// Replaces the base's squares with zones along the outline: bands on the edges and L-shaped areas
// at the corners. The first match in anchorSets() order wins, and the corners come first there.
std::optional<AnchorSet> CropAnnotation::anchorSet(const QPointF &p) const
{
    const QRectF b = bounds();
    const qreal x = p.x(), y = p.y();
    const qreal minX = b.left(), maxX = b.right(), minY = b.top(), maxY = b.bottom();
    const qreal midX = b.center().x(), midY = b.center().y();
    for (const AnchorSet &set : anchorSets()) {
        bool hit = false;
        switch (set.anchor) {
        case Anchor::centerTop:
        case Anchor::centerBottom:
            // The band reaches just under 16 to either side of the edge and stops 36 short of each
            // corner. For a width of 200 the limit is 100 - 36 = 64, so x from 36 to 164 hits.
            // Below a width of 72 the limit is negative and the edge can't be hit; the side edges
            // do the same with the height.
            hit = std::abs(y - (set.anchor == Anchor::centerTop ? maxY : minY)) < 16
                && std::abs(x - midX) <= b.width() / 2 - 36;
            break;
        case Anchor::leftCenter:
        case Anchor::rightCenter:
            hit = std::abs(x - (set.anchor == Anchor::leftCenter ? minX : maxX)) < 16
                && std::abs(y - midY) <= b.height() / 2 - 36;
            break;
        case Anchor::topLeft: {
            // An L wrapped around the outside of the corner: nearly 6 outwards and nearly 14 along
            // each edge. With dx = -3 and dy = -10 the upright arm hits; dx = 3 and dy = -3 lies
            // inside the crop and misses both arms. The other corners mirror this.
            const qreal dx = x - minX, dy = y - maxY;
            hit = (dx > -6 && dx <= 0 && dy > -14 && dy < 6)
                || (dx > -6 && dx < 14 && dy >= 0 && dy < 6);
            break;
        }
        case Anchor::topRight: {
            const qreal dx = x - maxX, dy = y - maxY;
            hit = (dx >= 0 && dx < 6 && dy > -14 && dy < 6)
                || (dx > -14 && dx < 6 && dy >= 0 && dy < 6);
            break;
        }
        case Anchor::bottomLeft: {
            const qreal dx = x - minX, dy = y - minY;
            hit = (dx > -6 && dx <= 0 && dy > -6 && dy < 14)
                || (dx > -6 && dx < 14 && dy > -6 && dy <= 0);
            break;
        }
        case Anchor::bottomRight: {
            const qreal dx = x - maxX, dy = y - minY;
            hit = (dx >= 0 && dx < 6 && dy > -6 && dy < 14)
                || (dx > -14 && dx < 6 && dy > -6 && dy <= 0);
            break;
        }
        default:
            break;
        }
        if (hit)
            return set;
    }
    return std::nullopt;
}

QRectF CropAnnotation::frame(const QPointF &from, const QPointF &to)
{
    const QRectF f = frame();
    const qreal minX = f.left(), minY = f.top(), maxX = f.right(), maxY = f.bottom();
    // An edge drag uses only one coordinate of the target and starts from the current frame, so
    // the other three sides stay put. Corners, and a drag with no resize anchor, take the
    // rectangle spanned by the two points.
    switch (resizeAnchor.value_or(Anchor::center)) {
    case Anchor::centerTop:
        // With minY 10 and height 50, the top is at 60; dragging it to 75 gives 50 + 15 = 65, and
        // minY stays 10.
        return QRectF(minX, minY, f.width(), f.height() + (to.y() - maxY));
    case Anchor::centerBottom: {
        // Moving the lower edge shifts the origin and takes the same amount off the height. With
        // minY 10 and height 50, a drag to 20 gives minY 20 and height 40, so the top stays at 60.
        const qreal d = to.y() - minY;
        return QRectF(minX, minY + d, f.width(), f.height() - d);
    }
    case Anchor::leftCenter: {
        const qreal d = to.x() - minX;
        return QRectF(minX + d, minY, f.width() - d, f.height());
    }
    case Anchor::rightCenter:
        return QRectF(minX, minY, f.width() + (to.x() - maxX), f.height());
    default:
        return AnnotationShape::frame(from, to);
    }
}

void CropAnnotation::mouseDown(const ShapeMouseEvent &event)
{
    // The base isn't called, so a press leaves the selection alone. Only a click count of exactly
    // 2 crops, and only if a callback is set.
    if (event.clickCount == 2 && performCrop)
        performCrop();
}

// To be called after drawAnchors changes. Hiding the layers isn't enough: the marks are also
// rebuilt, as handleMarks() depends on the flag.
void CropAnnotation::updateAnchorsVisibility()
{
    anchorsLayer()->setHidden(!drawAnchors);
    m_anchorFullLayer->setHidden(!drawAnchors);
    m_anchorBorderLayer->setHidden(!drawAnchors);
    layoutDecoration();
}

void CropAnnotation::setFrame(const QRectF &frame)
{
    AnnotationShape::setFrame(frame);
    layoutDecoration();
}

// The item that stands for the crop among the holder's children: the parent if it is the layer
// named OverlayCrop and has a parent itself, otherwise the crop. A crop without a parent is
// covered too, because the cast of null gives null.
QGraphicsItem *CropAnnotation::outerSibling() const
{
    QGraphicsItem *parent = parentItem();
    auto *named = dynamic_cast<ShapeLayer *>(parent);
    if (named && named->name() == QLatin1String("OverlayCrop") && parent->parentItem())
        return parent;
    return const_cast<CropAnnotation *>(this);
}

QGraphicsItem *CropAnnotation::outerHolder() const
{
    return outerSibling()->parentItem();
}

QPainterPath CropAnnotation::handleMarks(const QRectF &r) const
{
    const qreal minX = r.left(), maxX = r.right(), minY = r.top(), maxY = r.bottom();
    const qreal midX = r.center().x(), midY = r.center().y(), s = size;
    QPainterPath p;
    // Each mark is three points. At a corner they form an L with arms of length s; at the middle
    // of an edge they lie on one line of length 2s.
    auto poly = [&p](QPointF a, QPointF b, QPointF c) {
        p.moveTo(a);
        p.lineTo(b);
        p.lineTo(c);
    };
    for (const AnchorSet &set : anchorSets()) {
        switch (set.anchor) {
        case Anchor::topLeft:
            poly({minX + s, maxY}, {minX, maxY}, {minX, maxY - s});
            break;
        case Anchor::topRight:
            poly({maxX - s, maxY}, {maxX, maxY}, {maxX, maxY - s});
            break;
        case Anchor::bottomLeft:
            poly({minX + s, minY}, {minX, minY}, {minX, minY + s});
            break;
        case Anchor::bottomRight:
            poly({maxX - s, minY}, {maxX, minY}, {maxX, minY + s});
            break;
        case Anchor::centerTop:
            poly({midX - s, maxY}, {midX, maxY}, {midX + s, maxY});
            break;
        case Anchor::centerBottom:
            poly({midX - s, minY}, {midX, minY}, {midX + s, minY});
            break;
        case Anchor::leftCenter:
            poly({minX, midY - s}, {minX, midY}, {minX, midY + s});
            break;
        case Anchor::rightCenter:
            poly({maxX, midY - s}, {maxX, midY}, {maxX, midY + s});
            break;
        default:
            break;
        }
    }
    return p;
}

// A closed rectangle with three lines each way at the quarters: a width of 200 puts them at 50,
// 100 and 150. These positions are counted from 0 and not from the left or top of r, so r has to
// start at (0, 0). The lines stop 1 short of the border.
QPainterPath CropAnnotation::quarterGrid(const QRectF &r)
{
    QPainterPath p = closedRect(r);
    const qreal w = r.width(), h = r.height();
    for (int i = 1; i <= 3; ++i) {
        p.moveTo(w * i / 4, r.top() + 1);
        p.lineTo(w * i / 4, r.bottom() - 1);
    }
    for (int i = 1; i <= 3; ++i) {
        p.moveTo(r.left() + 1, h * i / 4);
        p.lineTo(r.right() - 1, h * i / 4);
    }
    return p;
}

void CropAnnotation::placeGrid()
{
    // The grid's parent doubles as the mark that placing is done. Without a holder the grid stays
    // unparented, so the next layout tries again.
    if (m_gridLayer->parentItem())
        return;
    detach(m_anchorFullLayer);
    detach(m_anchorBorderLayer);
    QGraphicsItem *sibling = outerSibling();
    QGraphicsItem *holder = sibling->parentItem();
    if (!holder)
        return;
    for (ShapeLayer *l : {static_cast<ShapeLayer *>(m_gridLayer.data()),
                          static_cast<ShapeLayer *>(m_anchorBorderLayer.data()),
                          static_cast<ShapeLayer *>(m_anchorFullLayer.data())}) {
        l->setParentItem(holder);
        // Stacking order among siblings counts only at equal z, hence the copied z value. Each
        // layer goes directly below the crop's sibling, so the result from the bottom up is grid,
        // grey rim, white handles, crop.
        l->setZValue(sibling->zValue());
        l->stackBefore(sibling);
    }
}

void CropAnnotation::layoutDecoration()
{
    if (!m_gridLayer)
        return; // still constructing
    // Two rectangles describe the same crop: inner in the crop's own space and outer in the
    // holder's. They differ only when there is a grid, as only then do layers sit outside the
    // crop.
    QRectF outer = bounds();
    if (m_buildGrid) {
        outer = frame();
        QGraphicsItem *sibling = outerSibling();
        // frame() is in the space of the direct parent. If that parent stands in for the crop, one
        // more mapping is needed to reach the holder.
        if (sibling != this)
            outer = sibling->mapRectToParent(frame());
    }
    // One unit larger on every side: a frame of 100 x 50 at (10, 20) becomes 102 x 52 at (9, 19).
    outer.adjust(-1, -1, 1, 1);
    const QRectF inner = bounds().adjusted(-1, -1, 1, 1);

    const QRectF f = frame();
    // Both sides must exceed 40, so a frame of 40 x 100 shows no marks. This affects drawing only;
    // anchorSet() doesn't check it.
    if (f.width() > 40 && f.height() > 40) {
        for (ShapeLayer *l : {static_cast<ShapeLayer *>(anchorsLayer()),
                              static_cast<ShapeLayer *>(m_anchorBorderLayer.data()),
                              static_cast<ShapeLayer *>(m_anchorFullLayer.data()),
                              static_cast<ShapeLayer *>(m_anchorBorderInsideLayer.data())}) {
            l->setLineCap(Qt::RoundCap);
            l->setLineJoin(Qt::RoundJoin);
        }
        anchorsLayer()->setPath(handleMarks(inner));
        const QPainterPath outerMarks = handleMarks(outer);
        m_anchorBorderLayer->setPath(outerMarks);
        m_anchorFullLayer->setPath(outerMarks);
    } else {
        anchorsLayer()->setPath(QPainterPath());
        m_anchorBorderLayer->setPath(QPainterPath());
        m_anchorFullLayer->setPath(QPainterPath());
    }
    // The outer handle layers draw in their holder's space from (0, 0).
    m_anchorBorderLayer->setFrame(QRectF(0, 0, 0, 0));
    m_anchorFullLayer->setFrame(QRectF(0, 0, 0, 0));

    if (m_buildLines) {
        m_dottedLineLayer->setFrame(inner);
        m_dottedLineLayer->setPath(closedRect(m_dottedLineLayer->bounds()));
        m_dottedLineLayer->setStrokeColor(Qt::white);
        m_dottedLineLayer->setLineWidth(1);
        m_dottedLineLayer->setFillColor(Qt::transparent);
        m_dottedLineLayer->setLineDashPattern({3, 3});
    }
    if (m_buildGrid) {
        // Comes before the grid's frame is set, because outer has meaning only in the holder's
        // space.
        placeGrid();
        m_gridLayer->setFrame(outer);
        m_gridLayer->setPath(quarterGrid(m_gridLayer->bounds()));
        // A second grid inside the crop, on the same lines as the outer one.
        m_anchorBorderInsideLayer->setFrame(inner);
        m_anchorBorderInsideLayer->setPath(quarterGrid(m_anchorBorderInsideLayer->bounds()));
    }
    // The canvas paints the thin decoration, so a drag step repaints only the strips the edges
    // and handles left and entered, not the whole rectangle.
    for (ShapeLayer *l : decorationLayers()) {
        l->setPaintedByCanvas(true);
        l->repaintStrips();
    }
}

std::vector<ShapeLayer *> CropAnnotation::decorationLayers() const
{
    std::vector<ShapeLayer *> out{anchorsLayer(), borderLayer()};
    for (ShapeLayer *l : {static_cast<ShapeLayer *>(m_gridLayer.data()),
                          static_cast<ShapeLayer *>(m_dottedLineLayer.data()),
                          static_cast<ShapeLayer *>(m_anchorBorderLayer.data()),
                          static_cast<ShapeLayer *>(m_anchorFullLayer.data()),
                          static_cast<ShapeLayer *>(m_anchorBorderInsideLayer.data())}) {
        // A layer may already have been deleted along with its holder, so null pointers are left
        // out.
        if (l)
            out.push_back(l);
    }
    return out;
}

QRectF CropAnnotation::boundingRect() const
{
    // With no path, background or shadow the crop itself paints nothing. An empty rectangle keeps
    // Qt from repainting the whole area on every drag step, while the layers report their own
    // strips.
    if (!path() && backgroundColor().alpha() == 0 && !castsShadow())
        return {};
    return AnnotationShape::boundingRect();
}

void CropAnnotation::removeFromSuperlayer()
{
    // Done first, while the layers are still attached.
    for (ShapeLayer *l : decorationLayers())
        l->forgetStrips();
    AnnotationShape::removeFromSuperlayer();
    // The grid and the outer handles are children of the holder and would stay visible there after
    // the crop has gone. With its parent cleared, the grid is placed anew by the next layout under
    // a holder.
    detach(m_gridLayer);
    detach(m_dottedLineLayer);
    detach(m_anchorFullLayer);
    detach(m_anchorBorderLayer);
}

} // namespace qv::shapes

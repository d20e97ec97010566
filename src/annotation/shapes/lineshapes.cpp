/*
 * Builds the geometry of shapes spanned by two end points held in canvas space. A drag first calls
 * `frame(from, to)`, which stores the new ends and gives back the rectangle they span; `setFrame`
 * with that rectangle then places the item and rebuilds its path from the stored ends, so the two
 * calls belong together in that order. Arrows are filled outlines: their layer line width is held
 * at 0, their thickness lives in `width`, and each new path also renews a wider hit outline. The
 * highlighter is a plain stroked line with a widened, fainter stroke.
 */
#include "annotation/shapes/lineshapes.h"

#include "ui/cursors.h"

#include <QPainterPathStroker>

#include <cmath>
#include <numbers>

namespace qv::shapes {

namespace {

// A straight arrow's outline is built along the x axis from (0, 0) to (L, 0); this maps it onto
// the segment from s to e (y axis a quarter turn counter-clockwise from the x axis, y-up).
QTransform alongSegment(const QPointF &s, const QPointF &e)
{
    // The caller must rule out coinciding ends, since a length of 0 would divide by zero here;
    // `straightOutline` does so before it calls this.
    const qreal dx = e.x() - s.x(), dy = e.y() - s.y();
    const qreal l = std::hypot(dx, dy);
    return QTransform(dx / l, dy / l, -dy / l, dx / l, s.x(), s.y());
}

// The whole arrow when it is too short for a shaft: a head as long as the arrow and as wide at its
// base, so it shrinks evenly while the ends come together.
QPainterPath triangle(qreal l)
{
    QPainterPath p;
    p.moveTo(0, l / 2);
    p.lineTo(l, 0);
    p.lineTo(0, -l / 2);
    return p;
}

// Outline with a rounded tail: points of the upper half from the tail to the tip, mirrored below;
// the tail arc of radius r centred at (r, 0) passes through (0, 0) when drawn.
QPainterPath tailedOutline(const std::vector<QPointF> &upper, qreal r, bool tail)
{
    QPainterPath p;
    p.moveTo(upper.front());
    for (std::size_t i = 1; i < upper.size(); ++i)
        p.lineTo(upper[i]);
    // Starts one past the tip, which lies on the axis and would otherwise be added twice. The walk
    // ends at the mirror of the first point, (r, −r), which is where the tail arc begins.
    for (auto it = upper.rbegin() + 1; it != upper.rend(); ++it)
        p.lineTo(it->x(), -it->y());
    if (tail) {
        // From (r, −r) through (0, 0) to (r, r), clockwise in y-up terms.
        p.arcTo(QRectF(0, -r, 2 * r, 2 * r), 90, 180);
    }
    return p;
}

// Picks the form by length: a bare triangle below `headLimit`, the outline without its tail arc
// exactly at it, and the full outline above it. `upper` is computed by the callers even for short
// arrows, where its points may run behind the tail, but it is not used then.
QPainterPath straightOutline(const QPointF &s, const QPointF &e, qreal w, qreal headLimit,
                             const std::vector<QPointF> &upper, qreal tailRadius)
{
    const qreal l = std::hypot(e.x() - s.x(), e.y() - s.y());
    // Written as a negation so that a NaN length is turned away together with 0.
    if (!(l > 0))
        return {};
    QPainterPath local
        = l < headLimit ? triangle(l) : tailedOutline(upper, tailRadius, l > headLimit);
    return alongSegment(s, e).map(local);
}

// Two separate barbs of length h that run back from the tip, each 36° off the direction of travel
// `angle`. They are open lines, which only become an area once `strokedOutline` widens them.
QPainterPath headAt(const QPointF &tip, qreal angle, qreal h)
{
    QPainterPath p;
    constexpr qreal spread = std::numbers::pi / 5;
    p.moveTo(tip);
    p.lineTo(tip - h * QPointF(std::cos(angle - spread), std::sin(angle - spread)));
    p.moveTo(tip);
    p.lineTo(tip - h * QPointF(std::cos(angle + spread), std::sin(angle + spread)));
    return p;
}

// Sorts the coordinates, so width and height stay non-negative whichever way the ends were
// dragged: (30, 10) and (10, 40) give a 20 × 30 rectangle at (10, 10).
QRectF spanned(const QPointF &a, const QPointF &b)
{
    return QRectF(QPointF(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                  QSizeF(std::abs(a.x() - b.x()), std::abs(a.y() - b.y())));
}

// Turns a line drawing into an area that can be filled. Winding fill keeps places where the stroke
// overlaps itself, such as the barbs meeting the curve, from cancelling out into holes as they
// could under the odd-even rule.
QPainterPath strokedOutline(const QPainterPath &path, qreal width)
{
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    stroker.setMiterLimit(2);
    QPainterPath out = stroker.createStroke(path);
    out.setFillRule(Qt::WindingFill);
    return out;
}

} // namespace

// Line --------------------------------------------------------------------------------------

LineAnnotation::LineAnnotation(QGraphicsItem *parent)
    : AnnotationShape(parent)
{
    setName(QStringLiteral("line"));
    setLineCap(Qt::RoundCap);
    setLineJoin(Qt::RoundJoin);
}

std::vector<AnchorSet> LineAnnotation::anchorSets() const
{
    return {{Anchor::start, qv::cursors::move()}, {Anchor::end, qv::cursors::move()}};
}

// The ends are kept in canvas space while anchors are asked for in the shape's own, hence the
// mapping. The bounds are ignored because the handles sit on the ends, not on the corners of the
// frame.
std::optional<QPointF> LineAnnotation::anchorPoint(Anchor anchor, const QRectF &) const
{
    if (anchor == Anchor::start)
        return mapFromParent(start);
    if (anchor == Anchor::end)
        return mapFromParent(end);
    return std::nullopt;
}

AnnotationShapeProperties LineAnnotation::properties() const
{
    AnnotationShapeProperties p = AnnotationShape::properties();
    p.start = start;
    p.end = end;
    return p;
}

// Changes the shape as well as computing a rectangle: the ends are replaced here, but the drawn
// path stays old until `setFrame` runs.
QRectF LineAnnotation::frame(const QPointF &from, const QPointF &to)
{
    start = from;
    end = to;
    return spanned(from, to);
}

// The base call has to come first, because `mapFromParent` in the rebuild depends on where the
// item now stands. The rectangle itself does not alter the ends.
void LineAnnotation::setFrame(const QRectF &frame)
{
    AnnotationShape::setFrame(frame);
    rebuildLinePath();
}

// `setPath` is virtual, so for an arrow this goes through `ArrowAnnotation::setPath` and sets a
// plain line for a moment, until `updateArrowPath` replaces it.
void LineAnnotation::rebuildLinePath()
{
    QPainterPath p;
    p.moveTo(mapFromParent(start));
    p.lineTo(mapFromParent(end));
    setPath(p);
}

// The ends do not follow the item by themselves. Left behind, they would pull the line back to its
// old place at the next rebuild.
void LineAnnotation::moveBy(const QPointF &delta)
{
    start += delta;
    end += delta;
    AnnotationShape::moveBy(delta);
}

// Arrow -------------------------------------------------------------------------------------

QString rawValue(ArrowShapes shape)
{
    switch (shape) {
    case ArrowShapes::standard:
        return QStringLiteral("standard");
    case ArrowShapes::fancy:
        return QStringLiteral("fancy");
    case ArrowShapes::curved:
        return QStringLiteral("curved");
    case ArrowShapes::double_:
        return QStringLiteral("double");
    }
    // Reached only by a value outside the enumeration, for instance one made by a cast.
    return QStringLiteral("standard");
}

ArrowShapes arrowShapeFromRaw(const QString &raw)
{
    // `standard` is left out of the search because it is also the answer when nothing matches.
    for (ArrowShapes s : {ArrowShapes::fancy, ArrowShapes::curved, ArrowShapes::double_}) {
        if (raw == rawValue(s))
            return s;
    }
    return ArrowShapes::standard;
}

ArrowAnnotation::ArrowAnnotation(QGraphicsItem *parent)
    : LineAnnotation(parent)
{
    setName(QStringLiteral("arrow"));
    setBackgroundColor(Qt::transparent);
    // Names the base class on purpose: the arrow's own `setLineWidth` would also overwrite `width`
    // with 0.
    ShapeLayer::setLineWidth(0);
}

// The barbs reach back further than the point where the shaft meets the head, which gives the head
// its notch. With w = 5 and a length of 100, the upper half runs (2.5, 2.5), (85, 2.5), (80, 10),
// (100, 0), and arrows shorter than 20 become a triangle.
QPainterPath ArrowAnnotation::standardArrowOutline(const QPointF &s, const QPointF &e, qreal w)
{
    const qreal l = std::hypot(e.x() - s.x(), e.y() - s.y());
    return straightOutline(s, e, w, 4 * w,
                           {{w / 2, w / 2}, {l - 3 * w, w / 2}, {l - 4 * w, 2 * w}, {l, 0}}, w / 2);
}

// The shaft widens from w/3 at the tail to w at the head, measured from the axis. With w = 6 and a
// length of 100, the upper half runs (2, 2), (76, 6), (70, 15), (100, 0).
QPainterPath ArrowAnnotation::fancyArrowOutline(const QPointF &s, const QPointF &e, qreal w)
{
    const qreal l = std::hypot(e.x() - s.x(), e.y() - s.y());
    return straightOutline(s, e, w, 5 * w,
                           {{w / 3, w / 3}, {l - 4 * w, w}, {l - 5 * w, 2.5 * w}, {l, 0}}, w / 3);
}

// Half the shaft is 0.75 w here against w/2 as drawn, and the head is 5 w long against 4 w, so a
// near miss still hits. For lengths from 4 w up to 5 w the hit area is already a triangle although
// the drawn arrow has a shaft.
QPainterPath ArrowAnnotation::standardHitOutline(const QPointF &s, const QPointF &e, qreal w)
{
    const qreal l = std::hypot(e.x() - s.x(), e.y() - s.y());
    return straightOutline(
        s, e, w, 5 * w,
        {{0.75 * w, 0.75 * w}, {l - 3.5 * w, 0.75 * w}, {l - 5 * w, 2.5 * w}, {l, 0}}, 0.75 * w);
}

// Only the shaft is widened, from w/3 to w/2 at the tail; the head's points equal those of the
// drawn outline.
QPainterPath ArrowAnnotation::fancyHitOutline(const QPointF &s, const QPointF &e, qreal w)
{
    const qreal l = std::hypot(e.x() - s.x(), e.y() - s.y());
    return straightOutline(s, e, w, 5 * w,
                           {{0.5 * w, 0.5 * w}, {l - 3.5 * w, w}, {l - 5 * w, 2.5 * w}, {l, 0}},
                           0.5 * w);
}

std::vector<AnchorSet> ArrowAnnotation::anchorSets() const
{
    // Only the bent kinds can be pulled at the middle, since the straight outlines do not use
    // `center`.
    std::vector<AnchorSet> sets = LineAnnotation::anchorSets();
    if (arrowShape == ArrowShapes::curved || arrowShape == ArrowShapes::double_)
        sets.push_back({Anchor::center, qv::cursors::move()});
    return sets;
}

std::optional<QPointF> ArrowAnnotation::anchorPoint(Anchor anchor, const QRectF &bounds) const
{
    if (anchor == Anchor::center)
        return mapFromParent(center);
    return LineAnnotation::anchorPoint(anchor, bounds);
}

void ArrowAnnotation::setColor(const QColor &color)
{
    AnnotationShape::setColor(color);
    // The body is a filled area, so the colour has to reach the fill too.
    setFillColor(color);
}

AnnotationShapeProperties ArrowAnnotation::properties() const
{
    AnnotationShapeProperties p = LineAnnotation::properties();
    // The layer's own line width is held at 0, so the record takes the real thickness from
    // `width`.
    p.lineWidth = width;
    p.arrowShape = rawValue(arrowShape);
    p.center = center;
    return p;
}

QRectF ArrowAnnotation::frame(const QPointF &from, const QPointF &to)
{
    // While the middle handle is dragged, `from` is the new middle and `to` is ignored; ends and
    // frame stay as they are. This relies on `resizeAnchor` being cleared when the drag ends.
    if (resizeAnchor == Anchor::center) {
        center = from;
        return frame();
    }
    const QPointF oldStart = start, oldEnd = end;
    start = from;
    end = to;
    const QRectF r = spanned(from, to);
    const QPointF mid = r.center();
    const qreal dx = to.x() - from.x(), dy = to.y() - from.y();
    // Below about 14 points of length (√200) any bend is dropped: ends 10 by 9 apart give 181 and
    // straighten the arrow.
    if (dx * dx + dy * dy < 200) {
        center = mid;
    } else {
        const QPointF oldMid = spanned(oldStart, oldEnd).center();
        // A middle nobody has bent follows the ends; a bent one stays put. With ends (0, 0) and
        // (100, 0) and the middle at (50, 0), dragging the end to (100, 40) moves the middle to
        // (50, 20), whereas a middle at (50, 30) is kept.
        if (center == oldMid || center == QPointF(0, 0) || center == start || center == end)
            center = mid;
    }
    return r;
}

void ArrowAnnotation::setFrame(const QRectF &frame)
{
    LineAnnotation::setFrame(frame);
    updateArrowPath();
}

void ArrowAnnotation::setPath(const std::optional<QPainterPath> &path)
{
    setLayerPath(path);
    // Must follow the line above, because the hit outline of the bent kinds is derived from the
    // path just stored.
    updateHitOutline();
}

void ArrowAnnotation::setLineWidth(qreal w)
{
    ShapeLayer::setLineWidth(0);
    width = w;
    updateArrowPath();
}

void ArrowAnnotation::moveBy(const QPointF &delta)
{
    // The middle is in canvas space like the ends, and without the same shift a moved arrow would
    // change its bend.
    center += delta;
    LineAnnotation::moveBy(delta);
}

void ArrowAnnotation::updateArrowPath()
{
    const QPointF s = mapFromParent(start), e = mapFromParent(end), c = mapFromParent(center);
    const qreal w = width;
    switch (arrowShape) {
    case ArrowShapes::standard:
        setPath(standardArrowOutline(s, e, w));
        return;
    case ArrowShapes::fancy:
        setPath(fancyArrowOutline(s, e, w));
        return;
    case ArrowShapes::curved:
    case ArrowShapes::double_: {
        // Chooses the control point so that the curve passes through the middle handle at its
        // halfway parameter. With s = (0, 0), e = (100, 0) and c = (50, 20) it is (50, 40), and
        // half of that height is the wanted 20.
        const QPointF k = 2 * c - (s + e) / 2;
        const qreal h = 3 * w;
        QPainterPath p;
        p.moveTo(s);
        p.quadTo(k, e);
        // A quadratic curve arrives at its end along the line from the control point, so that
        // direction makes the head follow the bend.
        p.addPath(headAt(e, std::atan2(e.y() - k.y(), e.x() - k.x()), h));
        // The second head needs ends more than 6 w apart, room for both heads of 3 w: more than 30
        // points at w = 5.
        if (arrowShape == ArrowShapes::double_ && std::hypot(e.x() - s.x(), e.y() - s.y()) > 2 * h)
            p.addPath(headAt(s, std::atan2(s.y() - k.y(), s.x() - k.x()), h));
        setPath(strokedOutline(p, w));
        return;
    }
    }
}

void ArrowAnnotation::updateHitOutline()
{
    const QPointF s = mapFromParent(start), e = mapFromParent(end);
    const qreal w = width;
    QPainterPath hit;
    switch (arrowShape) {
    case ArrowShapes::standard:
        hit = standardHitOutline(s, e, w);
        break;
    case ArrowShapes::fancy:
        hit = fancyHitOutline(s, e, w);
        break;
    case ArrowShapes::curved:
    case ArrowShapes::double_:
        // The drawn outline stroked at 1.5 widths: the outline grown by three quarters of a
        // width on every side.
        if (!path() || path()->isEmpty()) {
            setStrokedPath(std::nullopt);
            return;
        }
        // The band also covers the inside of the body: a body w wide needs w/2 inwards from each
        // edge, and the band reaches 0.75 w.
        hit = strokedOutline(*path(), 1.5 * w);
        break;
    }
    // Coinciding ends give an empty outline; the old one is cleared so that it does not stay
    // behind.
    if (hit.isEmpty()) {
        setStrokedPath(std::nullopt);
        return;
    }
    hit.setFillRule(Qt::WindingFill);
    setStrokedPath(hit);
}

// Highlighter -------------------------------------------------------------------------------

HighlightAnnotation::HighlightAnnotation(QGraphicsItem *parent)
    : LineAnnotation(parent)
{
    setShadowOpacity(0);
    setName(QStringLiteral("highlighter"));
    ShapeLayer::setLineWidth(mappedWidth(width));
}

// Matches exact values only: 5 gives 32, 7 gives 48, and a value not listed, such as the default
// 24, gives 24. The result must not be fed back in: 32 would come out as 24.
qreal HighlightAnnotation::mappedWidth(qreal requested)
{
    if (requested == 5)
        return 32;
    if (requested == 7)
        return 48;
    if (requested == 9)
        return 62;
    if (requested == 11)
        return 78;
    return 24;
}

void HighlightAnnotation::setColor(const QColor &color)
{
    // The colour is kept as given and only the stroke is faded, so an alpha of 0.5 draws at 0.2
    // and the fading does not build up.
    m_color = color;
    QColor stroke = color;
    stroke.setAlphaF(color.alphaF() * 0.4);
    setStrokeColor(stroke);
}

AnnotationShapeProperties HighlightAnnotation::properties() const
{
    AnnotationShapeProperties p = LineAnnotation::properties();
    // Records the requested width, because the drawn one would not survive another pass through
    // `mappedWidth`.
    p.lineWidth = width;
    return p;
}

void HighlightAnnotation::setLineWidth(qreal w)
{
    width = w;
    ShapeLayer::setLineWidth(mappedWidth(w));
}

} // namespace qv::shapes

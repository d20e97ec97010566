/*
 * Computes new points, sizes, rectangles and corner paths from the values it is given, keeping no
 * state between calls. Grid rounding is built up from the scalar versions: points and sizes round
 * their components, and rectangles round their origin and size through those. The anchor functions
 * share one table of fractions, and the two path builders share the padding of the radius list.
 * Only flippedToPrimaryScreen() reads anything outside its arguments, namely the primary screen's
 * geometry.
 */
#include "ui/geometry.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace qv::geometry {

// Scales up, drops the fraction and scales back, so the scale must not be 0. At scale 2 the grid
// step is 0.5: 1.3 becomes floor(2.6) / 2 = 1.0, while rounded() gives 1.5.
qreal floored(qreal v, qreal scale)
{
    return std::floor(v * scale) / scale;
}
qreal rounded(qreal v, qreal scale)
{
    return std::round(v * scale) / scale;
}
qreal ceiled(qreal v, qreal scale)
{
    return std::ceil(v * scale) / scale;
}
QPointF floored(const QPointF &p, qreal s)
{
    return {floored(p.x(), s), floored(p.y(), s)};
}
QPointF rounded(const QPointF &p, qreal s)
{
    return {rounded(p.x(), s), rounded(p.y(), s)};
}
QPointF ceiled(const QPointF &p, qreal s)
{
    return {ceiled(p.x(), s), ceiled(p.y(), s)};
}
QSizeF floored(const QSizeF &z, qreal s)
{
    return {floored(z.width(), s), floored(z.height(), s)};
}
QSizeF rounded(const QSizeF &z, qreal s)
{
    return {rounded(z.width(), s), rounded(z.height(), s)};
}
QSizeF ceiled(const QSizeF &z, qreal s)
{
    return {ceiled(z.width(), s), ceiled(z.height(), s)};
}
QRectF floored(const QRectF &r, qreal s)
{
    return {floored(r.topLeft(), s), floored(r.size(), s)};
}
QRectF rounded(const QRectF &r, qreal s)
{
    return {rounded(r.topLeft(), s), rounded(r.size(), s)};
}
QRectF ceiled(const QRectF &r, qreal s)
{
    return {ceiled(r.topLeft(), s), ceiled(r.size(), s)};
}

qreal rounded(qreal v, RoundingRule rule)
{
    switch (rule) {
    case RoundingRule::toNearestOrAwayFromZero:
        return std::round(v);
    case RoundingRule::toNearestOrEven:
        return std::nearbyint(v); // default floating-point rounding mode: halves to even
    case RoundingRule::up:
        return std::ceil(v);
    case RoundingRule::down:
        return std::floor(v);
    case RoundingRule::towardZero:
        return std::trunc(v);
    case RoundingRule::awayFromZero:
        // Picks floor or ceil by sign: -1.2 goes to -2 and 1.2 to 2.
        return v < 0 ? std::floor(v) : std::ceil(v);
    }
    // Reached only by a value that matches no enumerator; the number then passes through
    // unrounded.
    return v;
}

QPointF rounded(const QPointF &p, RoundingRule rule)
{
    return {rounded(p.x(), rule), rounded(p.y(), rule)};
}

// Rounds the edges, so rectangles that share an edge still share it afterwards. With x = 0.6 and
// width 0.6 the edges 0.6 and 1.2 both round to 1, giving width 0, whereas rounded() at scale 1
// gives x = 1 and width 1.
QRectF roundedEdges(const QRectF &r)
{
    const qreal x1 = std::round(r.x());
    const qreal x2 = std::round(r.x() + r.width());
    const qreal y1 = std::round(r.y());
    const qreal y2 = std::round(r.y() + r.height());
    // A negative width or height puts the second edge before the first; min and abs restore the
    // order. For x = 10.4 and width -4 the edges are 10 and 6, so the result has x = 6 and width
    // 4.
    return {std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1), std::abs(y2 - y1)};
}

QRectF scaled(const QRectF &r, qreal f)
{
    return {r.x() * f, r.y() * f, r.width() * f, r.height() * f};
}

QRectF scaledSize(const QRectF &r, qreal f)
{
    return {r.x(), r.y(), r.width() * f, r.height() * f};
}

QRectF expanded(const QRectF &r, const QSizeF &by)
{
    return {r.x(), r.y(), r.width() + by.width(), r.height() + by.height()};
}

qreal area(const QRectF &r)
{
    return r.width() * r.height();
}

QRectF trimmedToPositiveQuadrant(const QRectF &r)
{
    const QRectF n = r.normalized();
    // The test uses the normalized copy, but an untouched rectangle goes back exactly as it came,
    // negative sizes included. For (-10, -5, 30, 20) the right edge is 20 and the bottom edge 15,
    // so the result is (0, 0, 20, 15).
    if (!(n.left() < 0 && n.top() < 0))
        return r;
    return {0, 0, std::max<qreal>(n.right(), 0), std::max<qreal>(n.bottom(), 0)};
}

QPointF offset(const QPointF &a, const QPointF &b)
{
    return a + b;
}
QPointF midpoint(const QPointF &a, const QPointF &b)
{
    return (a + b) * 0.5;
}
QPointF scaled(const QPointF &p, qreal f)
{
    return p * f;
}

qreal aspectRatio(const QSizeF &s)
{
    return (s.width() == 0 || s.height() == 0) ? 1.0 : s.width() / s.height();
}

qreal inverseAspectRatio(const QSizeF &s)
{
    return (s.width() == 0 || s.height() == 0) ? 1.0 : s.height() / s.width();
}

QSizeF negated(const QSizeF &s)
{
    return {-s.width(), -s.height()};
}
bool isLandscape(const QSizeF &s)
{
    return s.width() > s.height();
}

namespace {
// Fractions of the width and height at which each anchor sits, measured from the top left.
QPointF anchorFraction(RectAnchor a)
{
    switch (a) {
    case RectAnchor::topLeft:
        return {0, 0};
    case RectAnchor::topCenter:
        return {0.5, 0};
    case RectAnchor::topRight:
        return {1, 0};
    case RectAnchor::centerLeft:
        return {0, 0.5};
    case RectAnchor::center:
        return {0.5, 0.5};
    case RectAnchor::centerRight:
        return {1, 0.5};
    case RectAnchor::bottomLeft:
        return {0, 1};
    case RectAnchor::bottomCenter:
        return {0.5, 1};
    case RectAnchor::bottomRight:
        return {1, 1};
    }
    return {0, 0};
}
} // namespace

QPointF anchorPoint(const QRectF &r, RectAnchor anchor)
{
    // Normalized first, so that "top left" means the smaller x and y even when the size is
    // negative.
    const QRectF n = r.normalized();
    const QPointF f = anchorFraction(anchor);
    return {n.x() + f.x() * n.width(), n.y() + f.y() * n.height()};
}

QRectF withAnchor(const QRectF &r, RectAnchor anchor, const QPointF &point)
{
    const qreal w = std::abs(r.width());
    const qreal h = std::abs(r.height());
    const QPointF f = anchorFraction(anchor);
    // Steps back from the point by the anchor's share of the size: a 40 × 20 rectangle with its
    // centre put at (100, 50) starts at (80, 40).
    return {point.x() - f.x() * w, point.y() - f.y() * h, r.width(), r.height()};
}

QRectF constrainedToAspectRatio(const QRectF &s, std::optional<qreal> ratio, ShapeAnchor anchor,
                                const QRectF &b)
{
    if (!ratio || !std::isfinite(*ratio) || *ratio <= 0)
        return s;
    const qreal r = *ratio;
    // The origin is pulled into the bounds before any size is worked out; the default branch below
    // replaces x again.
    qreal x = std::min(std::max(s.x(), b.left()), b.x() + b.width());
    const qreal y = std::min(std::max(s.y(), b.top()), b.y() + b.height());
    qreal w = s.width();
    qreal h = s.height();
    switch (anchor) {
    case ShapeAnchor::leftCenter:
    case ShapeAnchor::rightCenter:
        // A side handle changes the width, so the height follows from it. The top and bottom
        // handles work the other way round.
        h = s.width() / r;
        break;
    case ShapeAnchor::centerTop:
    case ShapeAnchor::centerBottom:
        w = s.height() * r;
        break;
    default:
        w = s.height() * r;
        // Corners and the remaining handles take the height as given and keep the selection's
        // horizontal centre.
        x = s.center().x() - w / 2;
        break;
    }
    const qreal wp = std::min(b.width(), w);
    const qreal hp = std::min(b.height(), h);
    // What one side loses to the bounds is taken off the other through the ratio. With ratio 2, a
    // 400 × 200 shape in 300 × 300 bounds first gives W = 400 and H = 200 - 100 / 2 = 150; the cap
    // below then brings W to 300, and the ratio holds again.
    qreal W = w + (hp - h) * r;
    qreal H = h + (wp - w) / r;
    W = std::min(b.width(), W);
    H = std::min(b.height(), H);
    const QRectF c(x, y, W, H);
    // The size no longer exceeds the bounds, so the shape can stick out on one side of an axis at
    // most, and a single push per axis brings it inside.
    qreal dx = c.left() < b.left() ? b.left() - c.left() : 0;
    if (c.x() + c.width() > b.x() + b.width())
        dx += (b.x() + b.width()) - (c.x() + c.width());
    qreal dy = c.top() < b.top() ? b.top() - c.top() : 0;
    if (c.y() + c.height() > b.y() + b.height())
        dy += (b.y() + b.height()) - (c.y() + c.height());
    return c.translated(dx, dy);
}

QRectF flipVertically(const QRectF &r, qreal height)
{
    // With height 1000, a rectangle at y = 100 that is 50 high moves to 850, and a second call
    // computes 1000 - 900 = 100 again.
    return {r.x(), height - (r.y() + r.height()), r.width(), r.height()};
}

QRectF flippedToPrimaryScreen(const QRectF &r)
{
    const QScreen *primary = QGuiApplication::primaryScreen();
    // Adds the screen's own y, as the primary screen need not start at 0 in the virtual desktop.
    const qreal top = primary ? primary->geometry().y() + primary->geometry().height() : 0;
    return flipVertically(r, top);
}

namespace {

// Pads a short list with zeros and ignores anything after the fourth radius.
std::array<qreal, 4> fourRadii(std::span<const qreal> radii)
{
    std::array<qreal, 4> out{0, 0, 0, 0};
    for (size_t i = 0; i < 4 && i < radii.size(); ++i)
        out[i] = radii[i];
    return out;
}

// The circular corner of a right angle: a line to the first tangent point, then a quarter
// circle (as a cubic) to the second, the tangent points lying `r` from the corner.
void cornerArc(QPainterPath &path, const QPointF &corner, const QPointF &towardsFrom,
               const QPointF &towardsTo, qreal r)
{
    // 4/3 × (√2 - 1), the usual control-point distance for drawing a quarter circle of radius 1 as
    // one cubic.
    constexpr qreal kappa = 0.5522847498307936;
    const QPointF t1 = corner + towardsFrom * r;
    const QPointF t2 = corner + towardsTo * r;
    path.lineTo(t1);
    // With no radius both tangent points are the corner itself, which the line has just reached.
    if (r == 0)
        return;
    path.cubicTo(t1 + (corner - t1) * kappa, t2 + (corner - t2) * kappa, t2);
}

} // namespace

QPainterPath roundedRectPath(const QRectF &r, std::span<const qreal> cornerRadii)
{
    const auto [tl, tr, br, bl] = fourRadii(cornerRadii);
    const qreal minX = r.left();
    const qreal maxX = r.right();
    const qreal minY = r.top();
    const qreal maxY = r.bottom();
    QPainterPath p;
    // Clockwise on screen from the bottom edge, as the shapes of the editor expect.
    p.moveTo(minX + bl, maxY);
    // The two unit vectors lead from the corner back along the side just drawn and on along the
    // next one. Their order sets the direction of travel, so it must match the order of the four
    // calls.
    cornerArc(p, {minX, maxY}, {1, 0}, {0, -1}, bl);
    cornerArc(p, {minX, minY}, {0, 1}, {1, 0}, tl);
    cornerArc(p, {maxX, minY}, {-1, 0}, {0, 1}, tr);
    cornerArc(p, {maxX, maxY}, {0, -1}, {-1, 0}, br);
    p.lineTo(minX + bl, maxY);
    p.closeSubpath();
    return p;
}

// Runs anticlockwise on screen, the opposite way to roundedRectPath(). With both control points on
// the corner the curve stays closer to it: for radius 8 its middle lies 1 unit from each side,
// against about 2.3 for a circular corner.
QPainterPath curvedRectPath(const QRectF &r, std::span<const qreal> cornerRadii)
{
    const auto [tl, tr, br, bl] = fourRadii(cornerRadii);
    const qreal minX = r.left();
    const qreal maxX = r.right();
    const qreal minY = r.top();
    const qreal maxY = r.bottom();
    QPainterPath p;
    p.moveTo(minX + bl, maxY);
    p.lineTo(maxX - br, maxY);
    p.cubicTo({maxX, maxY}, {maxX, maxY}, {maxX, maxY - br});
    p.lineTo(maxX, minY + tr);
    p.cubicTo({maxX, minY}, {maxX, minY}, {maxX - tr, minY});
    p.lineTo(minX + tl, minY);
    p.cubicTo({minX, minY}, {minX, minY}, {minX, minY + tl});
    p.lineTo(minX, maxY - bl);
    p.cubicTo({minX, maxY}, {minX, maxY}, {minX + bl, maxY});
    p.closeSubpath();
    return p;
}

} // namespace qv::geometry

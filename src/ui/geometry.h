#pragma once

// Geometry helpers. Everything uses Qt's coordinates (origin top left, y down): "top" is the
// smaller y. Where a caller holds a rectangle with the origin at the bottom left (a rectangle
// from another program's window list or an older screen convention), flipVertically() converts
// it once at the edge.

#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <array>
#include <optional>
#include <span>

namespace qv::geometry {

// Pixel-grid rounding: every component lands on the 1/scale grid. Rounding to nearest takes
// halves away from zero.
qreal floored(qreal v, qreal scale);
qreal rounded(qreal v, qreal scale);
qreal ceiled(qreal v, qreal scale);
QPointF floored(const QPointF &p, qreal scale);
QPointF rounded(const QPointF &p, qreal scale);
QPointF ceiled(const QPointF &p, qreal scale);
QSizeF floored(const QSizeF &s, qreal scale);
QSizeF rounded(const QSizeF &s, qreal scale);
QSizeF ceiled(const QSizeF &s, qreal scale);
// Origin and size are rounded independently (not the edges).
QRectF floored(const QRectF &r, qreal scale);
QRectF rounded(const QRectF &r, qreal scale);
QRectF ceiled(const QRectF &r, qreal scale);

enum class RoundingRule {
    toNearestOrAwayFromZero,
    toNearestOrEven,
    up,
    down,
    towardZero,
    awayFromZero,
};
qreal rounded(qreal v, RoundingRule rule);
QPointF rounded(const QPointF &p, RoundingRule rule);

// The rectangle spanned by its four edges rounded to whole points; always standardized.
QRectF roundedEdges(const QRectF &r);
QRectF scaled(const QRectF &r, qreal factor);
QRectF scaledSize(const QRectF &r, qreal factor);
QRectF expanded(const QRectF &r, const QSizeF &by);
qreal area(const QRectF &r);
// Moves the origin to (0, 0) keeping the right and bottom edges, when both minX and minY are
// negative; otherwise the rectangle is returned unchanged. Edges that are themselves negative
// give an empty extent at 0.
QRectF trimmedToPositiveQuadrant(const QRectF &r);

QPointF offset(const QPointF &a, const QPointF &b);
QPointF midpoint(const QPointF &a, const QPointF &b);
QPointF scaled(const QPointF &p, qreal factor);

// width ÷ height (1 when either is 0), its inverse, the negated size, and width > height.
qreal aspectRatio(const QSizeF &s);
qreal inverseAspectRatio(const QSizeF &s);
QSizeF negated(const QSizeF &s);
bool isLandscape(const QSizeF &s);

// The nine anchors of a rectangle. Setting one moves the rectangle (size kept) so that the
// anchor lands on the point.
enum class RectAnchor {
    topLeft,
    topCenter,
    topRight,
    centerLeft,
    center,
    centerRight,
    bottomLeft,
    bottomCenter,
    bottomRight,
};
QPointF anchorPoint(const QRectF &r, RectAnchor anchor);
QRectF withAnchor(const QRectF &r, RectAnchor anchor, const QPointF &point);

// Which corners of a panel are rounded.
struct Corners
{
    int rawValue = 0;
    static constexpr int topLeft = 1;
    static constexpr int bottomLeft = 2;
    static constexpr int topRight = 4;
    static constexpr int bottomRight = 8;
    static constexpr int all = 15;
    bool contains(int corner) const { return (rawValue & corner) == corner; }
    bool operator==(const Corners &) const = default;
};

// The handle being dragged, as the annotation shapes name them.
enum class ShapeAnchor {
    centerTop,
    centerBottom,
    leftCenter,
    rightCenter,
    topLeft,
    topRight,
    center,
    bottomLeft,
    bottomRight,
    start,
    end,
};

// Keeps `selection` at width ÷ height = ratio inside `bounds`. No ratio — or one that is 0,
// negative or not finite — returns the selection unchanged.
QRectF constrainedToAspectRatio(const QRectF &selection, std::optional<qreal> ratio,
                                ShapeAnchor anchor, const QRectF &bounds);

// Mirrors a rectangle between a top-left and a bottom-left origin in a space whose far edge is
// at `height`: (x, height − maxY, w, h). Applying it twice gives the input back.
QRectF flipVertically(const QRectF &r, qreal height);
// The same about the bottom edge of the primary screen (0 without a screen).
QRectF flippedToPrimaryScreen(const QRectF &r);

// A closed rectangle path with four corner radii, in the order top left, top right, bottom
// right, bottom left; missing radii count as 0, radii are used as given (not limited to half a
// side). The rounded form has circular corners, the curved form one cubic per corner with both
// control points on the corner.
QPainterPath roundedRectPath(const QRectF &r, std::span<const qreal> cornerRadii);
QPainterPath curvedRectPath(const QRectF &r, std::span<const qreal> cornerRadii);

} // namespace qv::geometry

/*
 * Checks the geometry helpers against values worked out by hand: rounding to a pixel grid,
 * arithmetic on rectangles, moving by an anchor, fitting an aspect ratio and building paths with
 * rounded corners. The functions are called with literal input and the tests share no state, so
 * they can run in any order. Rectangles follow Qt's convention, with y growing downwards;
 * flipVertically() converts from a space whose origin is at the bottom left.
 */
#include "ui/geometry.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

using namespace qv::geometry;

TEST(Geometry, GridRounding)
{
    // The second argument is the scale, so 2.0 means a grid of half units. 0.25 * 2 = 0.5 goes
    // away from zero to 1, which is 0.5 again after dividing; 0.2 * 2 = 0.4 goes to 0.
    EXPECT_DOUBLE_EQ(rounded(0.25, 2.0), 0.5);
    EXPECT_DOUBLE_EQ(rounded(-0.25, 2.0), -0.5);
    EXPECT_DOUBLE_EQ(rounded(0.2, 2.0), 0.0);
    EXPECT_DOUBLE_EQ(floored(0.9, 2.0), 0.5);
    EXPECT_DOUBLE_EQ(ceiled(0.1, 2.0), 0.5);
    // Origin and size are rounded separately. The height 0.3 becomes 0.6 on the grid, then 1, so
    // 0.5; rounding the bottom edge 1.05 instead would have given a height of 0.
    EXPECT_EQ(rounded(QRectF(0.25, 0.75, 1.2, 0.3), 2.0), QRectF(0.5, 1.0, 1.0, 0.5));
    // Here the edges are rounded and the size follows from them: left 0.5 to 1, right 1.5 to 2,
    // top 0.4 to 0, bottom 1.4 to 1.
    EXPECT_EQ(roundedEdges(QRectF(0.5, 0.4, 1.0, 1.0)), QRectF(1, 0, 1, 1));
    // A negative size is turned round first: the rectangle spans 1.4 to 2.4, whose edges round to
    // 1 and 2.
    EXPECT_EQ(roundedEdges(QRectF(2.4, 2.4, -1.0, -1.0)), QRectF(1, 1, 1, 1));

    EXPECT_EQ(rounded(QPointF(0.5, -0.5), RoundingRule::toNearestOrAwayFromZero), QPointF(1, -1));
    const QPointF even = rounded(QPointF(0.5, -0.5), RoundingRule::toNearestOrEven);
    EXPECT_EQ(even.x(), 0.0);
    EXPECT_EQ(even.y(), 0.0);
    // -0.5 rounds to negative zero, which compares equal to 0.0, so only the sign bit shows that
    // the sign was kept.
    EXPECT_TRUE(std::signbit(even.y()));
    EXPECT_EQ(rounded(QPointF(-1.2, 1.2), RoundingRule::awayFromZero), QPointF(-2, 2));
    EXPECT_EQ(rounded(QPointF(-1.8, 1.8), RoundingRule::towardZero), QPointF(-1, 1));
}

TEST(Geometry, ArithmeticAndSizes)
{
    EXPECT_EQ(scaled(QRectF(1, 2, 3, 4), 2), QRectF(2, 4, 6, 8));
    EXPECT_EQ(scaledSize(QRectF(1, 2, 3, 4), 2), QRectF(1, 2, 6, 8));
    EXPECT_EQ(expanded(QRectF(1, 2, 3, 4), QSizeF(1, 1)), QRectF(1, 2, 4, 5));
    EXPECT_EQ(area(QRectF(0, 0, 3, 4)), 12);
    EXPECT_EQ(midpoint(QPointF(0, 0), QPointF(2, 4)), QPointF(1, 2));
    // A size without width gives 1, not 0 / 10 = 0.
    EXPECT_EQ(aspectRatio(QSizeF(0, 10)), 1);
    EXPECT_EQ(aspectRatio(QSizeF(20, 10)), 2);
    EXPECT_EQ(inverseAspectRatio(QSizeF(20, 10)), 0.5);
    EXPECT_FALSE(isLandscape(QSizeF(10, 10)));
    // What lies left of and above the origin is cut off: 100 - 10 = 90 and 100 - 20 = 80. In the
    // next case a negative x alone leaves the rectangle untouched.
    EXPECT_EQ(trimmedToPositiveQuadrant(QRectF(-10, -20, 100, 100)), QRectF(0, 0, 90, 80));
    EXPECT_EQ(trimmedToPositiveQuadrant(QRectF(-10, 5, 100, 100)), QRectF(-10, 5, 100, 100));
    // Too small to keep any area: an empty extent at the origin, never an infinite one.
    EXPECT_EQ(trimmedToPositiveQuadrant(QRectF(-10, -10, 15, 5)), QRectF(0, 0, 5, 0));
}

TEST(Geometry, AnchorsInTopLeftCoordinates)
{
    // With the origin at the bottom left, moving the top-right anchor of (0, 0, 10, 20) to
    // (100, 100) gives (90, 80, 10, 20). The same move in a top-left space of height H:
    const qreal H = 500;
    // The flip computes H - y - height, here 500 - 0 - 20 = 480. The expected result lands at 500
    // - 80 - 20 = 400, which is also the y of p.
    const QRectF r = flipVertically(QRectF(0, 0, 10, 20), H);
    const QPointF p(100, H - 100);
    EXPECT_EQ(anchorPoint(r, RectAnchor::topRight), QPointF(10, H - 20));
    EXPECT_EQ(withAnchor(r, RectAnchor::topRight, p), flipVertically(QRectF(90, 80, 10, 20), H));

    const QRectF box(0, 0, 10, 20);
    EXPECT_EQ(anchorPoint(box, RectAnchor::center), QPointF(5, 10));
    EXPECT_EQ(anchorPoint(box, RectAnchor::bottomCenter), QPointF(5, 20));
    EXPECT_EQ(withAnchor(box, RectAnchor::center, QPointF(0, 0)), QRectF(-5, -10, 10, 20));
    EXPECT_EQ(withAnchor(box, RectAnchor::bottomLeft, QPointF(0, 0)), QRectF(0, -20, 10, 20));
    EXPECT_EQ(flipVertically(flipVertically(QRectF(3, 4, 5, 6), 900), 900), QRectF(3, 4, 5, 6));
    EXPECT_EQ(flipVertically(QRectF(0, 0, 100, 100), 900), QRectF(0, 800, 100, 100));
}

TEST(Geometry, AspectRatioConstraint)
{
    const QRectF bounds(0, 0, 1000, 1000);
    struct Case
    {
        QRectF selection;
        std::optional<qreal> ratio;
        ShapeAnchor anchor;
        QRectF bounds;
        QRectF expected;
    };
    // The ratio is width over height. A side anchor keeps the width (100 / 2 = 50 high), while the
    // centre and bottom anchors keep the height. The centre one also keeps the middle in place, so
    // a width of 200 moves x from 100 to 50. A result too large for the bounds shrinks, and one
    // that sticks out slides back: 950 + 100 passes 1000, so x becomes 900. Without a ratio even a
    // selection outside the bounds is returned as it is.
    const Case cases[] = {
        {QRectF(-50, 10, 100, 100), std::nullopt, ShapeAnchor::rightCenter, bounds,
         QRectF(-50, 10, 100, 100)},
        {QRectF(10, 10, 100, 100), 2.0, ShapeAnchor::rightCenter, bounds, QRectF(10, 10, 100, 50)},
        {QRectF(100, 100, 100, 100), 2.0, ShapeAnchor::center, bounds, QRectF(50, 100, 200, 100)},
        {QRectF(100, 100, 100, 100), 0.5, ShapeAnchor::centerBottom, bounds,
         QRectF(100, 100, 50, 100)},
        {QRectF(0, 0, 300, 300), 2.0, ShapeAnchor::rightCenter, QRectF(0, 0, 100, 100),
         QRectF(0, 0, 100, 50)},
        {QRectF(950, 10, 100, 100), 1.0, ShapeAnchor::rightCenter, bounds,
         QRectF(900, 10, 100, 100)},
        // Ratios that cannot constrain anything act as no ratio.
        {QRectF(1, 2, 3, 4), 0.0, ShapeAnchor::center, bounds, QRectF(1, 2, 3, 4)},
        {QRectF(1, 2, 3, 4), -2.0, ShapeAnchor::center, bounds, QRectF(1, 2, 3, 4)},
        {QRectF(1, 2, 3, 4), std::nan(""), ShapeAnchor::center, bounds, QRectF(1, 2, 3, 4)},
        {QRectF(1, 2, 3, 4), INFINITY, ShapeAnchor::center, bounds, QRectF(1, 2, 3, 4)},
    };
    for (const Case &c : cases) {
        // EXPECT lets the loop go on after a failure, and the printed origin helps to find the
        // failing row.
        EXPECT_EQ(constrainedToAspectRatio(c.selection, c.ratio, c.anchor, c.bounds), c.expected)
            << c.selection.x() << "," << c.selection.y();
    }
}

TEST(Geometry, CornerPaths)
{
    const QRectF r(0, 0, 100, 50);
    const std::array<qreal, 4> none{0, 0, 0, 0};
    const QPainterPath plain = roundedRectPath(r, none);
    EXPECT_EQ(plain.boundingRect(), r);
    EXPECT_TRUE(plain.contains(QPointF(0.5, 0.5)));

    // Only the top-left corner rounded: its corner point is outside, the others inside.
    const std::array<qreal, 4> topLeft{10, 0, 0, 0};
    const QPainterPath p = roundedRectPath(r, topLeft);
    // The arc has its centre at (10, 10) and radius 10. The point (1, 1) is about 12.7 away and so
    // outside, while (5, 5) is about 7.1 away and inside.
    EXPECT_FALSE(p.contains(QPointF(1, 1)));
    EXPECT_TRUE(p.contains(QPointF(99, 1)));
    EXPECT_TRUE(p.contains(QPointF(1, 49)));
    EXPECT_TRUE(p.contains(QPointF(5, 5))); // inside the arc
    const QPainterPath curved = curvedRectPath(r, topLeft);
    EXPECT_FALSE(curved.contains(QPointF(1, 1)));
    EXPECT_TRUE(curved.contains(QPointF(99, 49)));
    // A short radius list counts the missing ones as 0.
    const std::array<qreal, 1> one{10};
    EXPECT_EQ(roundedRectPath(r, one).boundingRect(), r);

    Corners c{Corners::topLeft | Corners::bottomRight};
    EXPECT_TRUE(c.contains(Corners::topLeft));
    EXPECT_FALSE(c.contains(Corners::topRight));
    // contains() takes a mask, so one call can ask about two corners.
    EXPECT_TRUE(Corners{Corners::all}.contains(Corners::bottomLeft | Corners::topRight));
}

// The geometry of choosing what to record: drags, moves, the minimum size, ratios and the width
// a recording is made with.

#include "recording/controller/screencastcontroller.h"
#include "recording/controls/selectiongeometry.h"

#include <gtest/gtest.h>

using SelectionGeometry::SelectionDrag;

namespace {

SelectionDrag onDisplay(const QRectF &selection = QRectF())
{
    SelectionDrag d;
    d.bounds = QRectF(0, 0, 1920, 1080);
    d.recordingRect = selection;
    return d;
}

} // namespace

TEST(SelectionGeometryTest, DrawingANewSelection)
{
    struct Case
    {
        const char *name;
        QPointF press;
        QPointF to;
        std::optional<qreal> ratio;
        bool lock;
        bool shift;
        QRectF expected;
    };
    const Case cases[] = {
        // The pointer is rounded down, the press point is not; edges go to whole points.
        {"rounding", {100.7, 200.2}, {300.9, 400.6}, {}, false, false, {101, 200, 199, 200}},
        {"clamped below the origin", {300, 300}, {-50, -80}, {}, false, false, {0, 0, 300, 300}},
        {"clamped past the far edges",
         {1800, 1000},
         {2500, 1500},
         {},
         false,
         false,
         {1800, 1000, 120, 80}},
        {"ratio 16:9 grows the short side",
         {100, 100},
         {260, 150},
         16.0 / 9,
         true,
         false,
         {100, 100, 160, 90}},
        {"shift without a ratio makes a square",
         {100, 100},
         {300, 150},
         {},
         true,
         true,
         {100, 100, 200, 200}},
        {"no shift, no ratio: free", {100, 100}, {300, 150}, {}, true, false, {100, 100, 200, 50}},
        {"a ratio of 0 is no ratio", {100, 100}, {300, 150}, 0.0, true, false, {100, 100, 200, 50}},
        {"a NaN ratio is no ratio",
         {100, 100},
         {300, 150},
         std::nan(""),
         true,
         false,
         {100, 100, 200, 50}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SelectionDrag d = onDisplay();
        d.aspectRatio = c.ratio;
        d.lockAspectRatio = c.lock;
        d.press(c.press);
        const auto first = d.drag(c.to, c.shift);
        EXPECT_TRUE(first.dragBegan);
        EXPECT_EQ(first.rect, c.expected);
        EXPECT_TRUE(std::isfinite(first.rect.width()) && std::isfinite(first.rect.height()));
    }
}

TEST(SelectionGeometryTest, ThresholdClickAndRelease)
{
    // Inside the 5-point square nothing happens and the release is a click.
    SelectionDrag d = onDisplay();
    d.press({500, 500});
    EXPECT_TRUE(d.drag({504, 496}, false).ignored);
    EXPECT_TRUE(d.release().clicked);
    // Exactly 5 points on one axis is a drag.
    d.press({500, 500});
    EXPECT_TRUE(d.drag({505, 500}, false).dragBegan);

    // The release widens a selection below 100 points and keeps it on the display.
    SelectionDrag narrow = onDisplay({1900, 100, 40, 300});
    narrow.didDrag = true;
    const auto r = narrow.release();
    EXPECT_FALSE(r.clicked);
    EXPECT_EQ(r.rect, QRectF(1820, 100, 100, 300));
    SelectionDrag exact = onDisplay({10, 10, 100, 100});
    exact.didDrag = true;
    EXPECT_EQ(exact.release().rect, QRectF(10, 10, 100, 100));
}

TEST(SelectionGeometryTest, MovingAndResizingAnExistingSelection)
{
    // A press inside the selection away from its handles moves it; the display stops it flush.
    SelectionDrag d = onDisplay({100, 100, 400, 300});
    d.press({300, 250});
    d.drag({50, 250}, false);
    EXPECT_EQ(d.recordingRect, QRectF(0, 100, 400, 300));

    // An edge handle moves that edge only; dragging the top below the bottom flips it.
    SelectionDrag edge = onDisplay({100, 100, 400, 300});
    edge.press({300, 100}); // top centre
    edge.drag({300, 500}, false);
    EXPECT_EQ(edge.recordingRect, QRectF(100, 400, 400, 100));

    // With a ratio, an edge drag keeps the ratio.
    SelectionDrag fixed = onDisplay({100, 100, 400, 300});
    fixed.aspectRatio = 4.0 / 3.0;
    fixed.lockAspectRatio = true;
    fixed.press({500, 250}); // right centre
    fixed.drag({600, 250}, false);
    EXPECT_EQ(fixed.recordingRect.width(), 500);
    EXPECT_NEAR(fixed.recordingRect.width() / fixed.recordingRect.height(), 4.0 / 3.0, 0.01);
}

TEST(SelectionGeometryTest, RecordedWidthsAreEven)
{
    const std::pair<qreal, qreal> widths[] = {{641.5, 642}, {642.2, 642}, {643, 642}, {644, 644}};
    for (const auto &[in, out] : widths)
        EXPECT_EQ(SelectionGeometry::recordedWidth(in), out) << in;
}

TEST(SelectionGeometryTest, BlurBoxesBecomePixelRegionsOfTheRecordedPicture)
{
    // A 600 x 400 area at (100, 50) recorded at 1200 x 800: a box half outside is cut to the
    // area, a box outside it is left out.
    const auto regions = ScreencastController::blurRegionsInPicture(
        {QRectF(150, 100, 100, 50), QRectF(650, 400, 100, 100), QRectF(0, 0, 50, 50)},
        QRectF(100, 50, 600, 400), QSize(1200, 800));
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0], QRect(100, 100, 200, 100));
    EXPECT_EQ(regions[1], QRect(1100, 700, 100, 100));
}

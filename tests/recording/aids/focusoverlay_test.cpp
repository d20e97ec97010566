// The dimming around a recording's selection: which points are dimmed for each set of holes,
// and the animated move of the first hole.

#include "recording/aids/focusoverlay.h"

#include <QVariantAnimation>

#include <gtest/gtest.h>

namespace {

using Rects = std::optional<std::vector<QRectF>>;

// The sample points lie inside this area, except the one that checks a larger frame.
const QRectF kFocusBounds(0, 0, 400, 300);

} // namespace

TEST(FocusOverlayTest, HolesLeaveTheirInsideClearUnderTheEvenOddRule)
{
    struct Row
    {
        const char *name;
        // nullopt stands for no list at all, which is not the same thing as a list with an empty
        // rectangle in it.
        Rects rects;
        Rects ellipses;
        std::vector<std::pair<QPointF, bool>> dimmed; // point, dimmed
    };
    // Under the even-odd rule a point inside the bounds and one hole lies within two outlines and
    // is clear; inside two holes it lies within three and is dimmed, as (75, 75) is. The rectangle
    // 100, 100, 100 x 50 grown by one reaches from 99 to 201 across and 99 to 151 down, so 99.5 is
    // clear and 98.5 dimmed. The ellipse is not grown: (99.5, 150) is 50.5 from its centre with a
    // radius of 50.
    const Row rows[] = {
        {"no holes at all: nothing dimmed",
         std::nullopt,
         std::nullopt,
         {{{5, 5}, false}, {{200, 150}, false}}},
        {"empty lists: nothing dimmed",
         std::vector<QRectF>{},
         std::vector<QRectF>{},
         {{{5, 5}, false}}},
        {"only the zero rectangle: all dimmed",
         std::vector<QRectF>{QRectF()},
         std::nullopt,
         {{{5, 5}, true}, {{200, 150}, true}}},
        {"a rectangle grown by one point",
         std::vector<QRectF>{{100, 100, 100, 50}},
         std::nullopt,
         {{{150, 125}, false},
          {{99.5, 125}, false},
          {{98.5, 125}, true},
          {{150, 150.5}, false},
          {{150, 151.5}, true}}},
        {"an ellipse cut exactly",
         std::nullopt,
         std::vector<QRectF>{{100, 100, 100, 100}},
         {{{150, 150}, false}, {{101, 101}, true}, {{99.5, 150}, true}}},
        {"overlapping holes dim their common part again",
         std::vector<QRectF>{{0, 0, 100, 100}, {50, 50, 100, 100}},
         std::nullopt,
         {{{25, 25}, false}, {{120, 120}, false}, {{75, 75}, true}}},
        {"a zero width hole is skipped",
         std::vector<QRectF>{{100, 100, 0, 50}},
         std::nullopt,
         {{{100, 120}, true}}},
    };
    for (const Row &row : rows) {
        ScreencastFocusOverlay focus;
        focus.rects = row.rects;
        focus.ellipses = row.ellipses;
        // Comes after the holes, because setting the frame is what builds the mask from them.
        focus.setFrame(kFocusBounds);
        for (const auto &[point, dimmed] : row.dimmed)
            EXPECT_EQ(focus.isDimmed(point), dimmed)
                << row.name << " at " << point.x() << "," << point.y();
    }
}

TEST(FocusOverlayTest, OpacityShowsAtTheNextUpdateAndAFrameRebuildsAtOnce)
{
    ScreencastFocusOverlay focus;
    EXPECT_DOUBLE_EQ(focus.overlayOpacity, 0.52);
    focus.rects = std::vector<QRectF>{{10, 10, 20, 20}};
    focus.setFrame(kFocusBounds);
    focus.overlayOpacity = 0.45;
    // The tolerance allows for rounding in the colour's alpha, yet is far smaller than the 0.07
    // between the two opacities.
    EXPECT_NEAR(focus.fillColor().alphaF(), 0.52, 0.01);
    focus.updateMask();
    EXPECT_NEAR(focus.fillColor().alphaF(), 0.45, 0.01);
    // The first hole is remembered as it was given, without the one point of growth.
    EXPECT_EQ(focus.prevRect, QRectF(10, 10, 20, 20));

    focus.setFrame(QRectF(0, 0, 800, 600));
    // This point lies outside the old 400 x 300 frame, so it is dimmed only if the mask was
    // rebuilt for the new one.
    EXPECT_TRUE(focus.isDimmed({700, 500}));
    EXPECT_FALSE(focus.isAnimating());
}

TEST(FocusOverlayTest, AnAnimatedUpdateMovesOnlyTheFirstHoleFromWhereItWas)
{
    ScreencastFocusOverlay focus;
    focus.rects = std::vector<QRectF>{{100, 100, 100, 100}};
    // Puts the first hole on screen without animation; the move below starts from it.
    focus.setFrame(kFocusBounds);

    focus.rects = std::vector<QRectF>{{50, 50, 200, 100}, {300, 200, 50, 50}};
    focus.ellipses = std::vector<QRectF>{{0, 250, 40, 40}};
    focus.animated = true;
    focus.updateMask();
    ASSERT_TRUE(focus.isAnimating());
    EXPECT_EQ(focus.animation()->duration(), 200);
    EXPECT_EQ(focus.animation()->easingCurve().type(), QEasingCurve::InOutQuad);
    // It starts from the hole on screen.
    EXPECT_FALSE(focus.isDimmed({150, 150}));
    // (60, 60) is inside the new first hole but outside the old one, so it shows which of the two
    // is drawn.
    EXPECT_TRUE(focus.isDimmed({60, 60}));
    // Cut short, it lands on the new first hole; the others stay dimmed.
    focus.animation()->setCurrentTime(focus.animation()->duration());
    // Setting the time to the full duration ends the animation directly, with no event loop and no
    // real waiting.
    EXPECT_FALSE(focus.isAnimating());
    EXPECT_FALSE(focus.isDimmed({60, 60}));
    // These two points lie in the second rectangle and in the ellipse of the request; an animated
    // update cuts neither of them out.
    EXPECT_TRUE(focus.isDimmed({320, 220}));
    EXPECT_TRUE(focus.isDimmed({20, 270}));

    // A request whose first hole is empty does not animate and shows the plain dimming.
    focus.rects = std::vector<QRectF>{QRectF(), {300, 200, 50, 50}};
    focus.ellipses.reset();
    focus.animated = true;
    focus.updateMask();
    EXPECT_FALSE(focus.isAnimating());
    // Without animation the whole list counts again, so the second rectangle is clear now, while
    // the hole that the animation left at (60, 60) is gone.
    EXPECT_FALSE(focus.isDimmed({320, 220}));
    EXPECT_TRUE(focus.isDimmed({60, 60}));
}

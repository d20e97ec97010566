/*
 * Checks cursor hot spots, mouse tracking over a rectangle of a widget, and a colour that animates
 * towards a target. Tracking is driven by a mouse event sent straight to the widget, so no real
 * pointer is needed. The colour test runs in real time, with a two second limit on its wait.
 */
#include "testsupport.h"
#include "ui/cursors.h"

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

TEST(Cursors, HotSpotsAndMissingImages)
{
    EXPECT_EQ(qv::cursors::screenshotSelection().hotSpot(), QPoint(15, 15));
    for (const QCursor *c :
         {&qv::cursors::resizeNorthEastSouthWest(), &qv::cursors::resizeNorthWestSouthEast(),
          &qv::cursors::resizeEastWest(), &qv::cursors::resizeNorthSouth(), &qv::cursors::move(),
          &qv::cursors::screenshotWindow(), &qv::cursors::camera()}) {
        EXPECT_EQ(c->hotSpot(), QPoint(12, 8));
        EXPECT_FALSE(c->pixmap().isNull());
    }
    // An unknown image name still yields a usable cursor, but one whose pixels are all
    // transparent.
    const QCursor missing = qv::cursors::make(QStringLiteral("no-such-cursor"), QPoint(3, 4));
    QWidget w;
    w.setCursor(missing); // exists and can be set; shows nothing
    const QImage img = missing.pixmap().toImage();
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            EXPECT_EQ(qAlpha(img.pixel(x, y)), 0);
}

TEST(TrackingArea, OneAreaAndItsRectangle)
{
    QWidget w;
    w.resize(100, 100);
    TrackingArea area(&w, QRect(0, 0, 50, 50), TrackingArea::mouseEnteredAndExited);
    int entered = 0;
    area.onEntered = [&] { ++entered; };
    // Updating twice must replace the area and not add a second one, which would count the same
    // entry twice.
    area.update();
    area.update();
    EXPECT_TRUE(area.isInstalled());
    QMouseEvent move(QEvent::MouseMove, QPointF(10, 10), QPointF(10, 10), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &move);
    EXPECT_EQ(entered, 1); // one area, so one report
    // Without the visible-rect option the rectangle captured at creation stays.
    w.resize(300, 300);
    EXPECT_EQ(area.trackedRect(), QRect(0, 0, 50, 50));
    // With inVisibleRect the rectangle passed in is ignored and the widget's current size of 300
    // by 300 is used.
    TrackingArea visible(&w, QRect(0, 0, 50, 50), TrackingArea::inVisibleRect);
    w.show();
    EXPECT_EQ(visible.trackedRect(), QRect(0, 0, 300, 300));

    // Without a widget there is nothing to track, so update leaves the area uninstalled.
    TrackingArea orphan(nullptr, QRect(), 0);
    orphan.update();
    EXPECT_FALSE(orphan.isInstalled());
}

TEST(AnimatedColor, LaterAnimationWinsAndFinishLeavesTarget)
{
    AnimatedColor c;
    c.set(Qt::black);
    c.animate(Qt::red, 0.3);
    // Replaces the running animation to red. If that one carried on, it would end later, at 0.3 s,
    // and leave red behind.
    c.animate(Qt::blue, 0.05);
    EXPECT_TRUE(qvtest::waitUntil([&] { return !c.isAnimating(); }, 2000));
    EXPECT_EQ(c.value(), QColor(Qt::blue));
    c.animate(Qt::green, 5);
    // Jumps straight to the target without waiting out the 5 s.
    c.finish();
    EXPECT_EQ(c.value(), QColor(Qt::green));
}

/*
 * Checks a capsule progress bar with a fixed and a sweeping mode, a clickable tinted bar, and
 * several small views. Computed values such as the filled width and the sweep counter are compared
 * exactly, and the drawing is then sampled at a few pixels to show that it follows them. The sweep
 * is mostly stepped by hand through updateBounds, with one test on the real timer. For mouse
 * handling a recording parent sits under the tested view and counts what gets through to it.
 */
#include "testsupport.h"
#include "ui/progressviews.h"

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

namespace {

// grab() includes the widget's background, unlike ownPixels below, so it suits checks on colour
// but not on transparency.
QImage shot(QWidget &w)
{
    return w.grab().toImage();
}

// The widget's own drawing on a transparent ground.
QImage ownPixels(QWidget &w)
{
    QImage image(w.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Compares each colour channel on its own and ignores alpha; the tolerance absorbs rounding and
// antialiasing.
bool near(const QColor &a, const QColor &b, int tolerance = 6)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

// Records the mouse events that reach it.
class Recorder : public QWidget
{
public:
    int presses = 0;
    int wheels = 0;

protected:
    void mousePressEvent(QMouseEvent *) override { ++presses; }
    void wheelEvent(QWheelEvent *) override { ++wheels; }
};

} // namespace

TEST(ProgressIndicator, DeterminateFillCutsTheFullCapsule)
{
    QVProgressIndicator bar;
    bar.resize(100, 10);
    struct Case
    {
        double min, max, value, width;
    };
    // Widths are whole numbers with halves going up: 50.5 of 100 gives 51, and (12.25 - 10) / 10 *
    // 100 = 22.5 gives 23. The last two cases have an empty range, which must give 0 instead of a
    // division by zero, even for a value outside it.
    for (const Case &c : {Case{0, 100, 0, 0}, Case{0, 100, 100, 100}, Case{0, 100, 50.5, 51},
                          Case{10, 20, 12.25, 23}, Case{5, 5, 5, 0}, Case{5, 5, 9, 0}}) {
        bar.setMinValue(c.min);
        bar.setMaxValue(c.max);
        bar.setDoubleValue(c.value);
        EXPECT_DOUBLE_EQ(bar.filledWidth(), c.width) << c.min << " " << c.max << " " << c.value;
    }
    bar.setMinValue(0);
    bar.setMaxValue(100);
    bar.setDoubleValue(50);
    const QImage image = shot(bar);
    // At half fill the boundary lies at x 50, so 25 is inside the bar and 75 is bare track.
    EXPECT_TRUE(near(image.pixelColor(25, 5), QVProgressIndicator::barFill));
    EXPECT_TRUE(near(image.pixelColor(75, 5), QVProgressIndicator::trackFill));
    // An empty range shows only the track.
    bar.setMaxValue(0);
    bar.setMinValue(0);
    EXPECT_TRUE(near(shot(bar).pixelColor(25, 5), QVProgressIndicator::trackFill));
}

TEST(ProgressIndicator, TheSweepStartsHiddenMovesAPointATickAndWraps)
{
    QWidget window;
    auto *bar = new QVProgressIndicator;
    bar->resize(100, 10);
    // The width must be set before the parent, because entering a window takes the starting
    // counter from it: 20 for a width of 100, and 40 for 200 at the end of this test.
    bar->setParent(&window);
    EXPECT_DOUBLE_EQ(bar->counter(), 20);

    bar->startAnimating(); // determinate: nothing
    EXPECT_FALSE(bar->isAnimating());
    bar->setIndeterminate(true);
    bar->startAnimating();
    bar->startAnimating();
    EXPECT_TRUE(bar->isAnimating());
    // The second start must not add a second timer, which would double the speed of the sweep.
    EXPECT_EQ(bar->findChildren<QTimer *>().size(), 1);
    bar->stopAnimating();
    bar->stopAnimating();
    EXPECT_FALSE(bar->isAnimating());
    // No event loop runs in between, so stopAnimating has to remove the timer at once and not by a
    // deferred delete.
    EXPECT_TRUE(bar->findChildren<QTimer *>().isEmpty());

    // The sweep is a 20-wide capsule ending at the counter.
    for (int i = 0; i < 30; ++i)
        bar->updateBounds();
    EXPECT_DOUBLE_EQ(bar->counter(), 50);
    const QImage image = shot(*bar);
    // The counter went from 20 to 50, so the capsule covers 30 to 50: x 40 is inside, 20 and 60
    // are outside.
    EXPECT_TRUE(near(image.pixelColor(40, 5), QVProgressIndicator::barFill));
    EXPECT_TRUE(near(image.pixelColor(60, 5), QVProgressIndicator::trackFill));
    EXPECT_TRUE(near(image.pixelColor(20, 5), QVProgressIndicator::trackFill));

    for (int i = 0; i < 69; ++i)
        bar->updateBounds();
    EXPECT_DOUBLE_EQ(bar->counter(), 119);
    // 50 + 69 = 119 is the last position; the next step would reach 120, the width plus the
    // 20-wide capsule, when the sweep has fully left the bar, and it starts again at 0.
    bar->updateBounds();
    EXPECT_DOUBLE_EQ(bar->counter(), 0);

    // Resizing keeps the counter; moving to another window resets it.
    bar->resize(200, 10);
    EXPECT_DOUBLE_EQ(bar->counter(), 0);
    QWidget other;
    // The bar now belongs to the second window and is destroyed with it.
    bar->setParent(&other);
    EXPECT_DOUBLE_EQ(bar->counter(), 40);
}

TEST(ProgressIndicator, TheTimerSweepsAboutAHundredPointsASecond)
{
    QVProgressIndicator bar;
    bar.resize(1000, 10);
    bar.setIndeterminate(true);
    bar.startAnimating();
    // 205 lies well inside the width of 1000, so the sweep cannot wrap before the wait ends. The
    // check afterwards repeats the condition, so a wait that ends without reaching it still fails.
    qvtest::waitUntil([&] { return bar.counter() >= 205; });
    EXPECT_GE(bar.counter(), 205);
}

TEST(ActionableProgress, DrawsEveryPixelInTheTintAndKeepsItsAlpha)
{
    ActionableProgress bar;
    bar.resize(120, 20);
    bar.setRange(0, 100);
    bar.setValue(60);
    bar.setTintColor(QColor(200, 30, 60));
    const QImage image = ownPixels(bar);
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Faint edge pixels lose a little to premultiplication.
            if (c.alpha() > 32) {
                ++drawn;
                EXPECT_TRUE(near(c, QColor(200, 30, 60), 3)) << x << "," << y;
            }
        }
    }
    // Without this the loop would also pass on an image in which nothing was drawn.
    EXPECT_GT(drawn, 100);

    // An invalid QColor switches the tint off; one pixel of another colour in the middle row is
    // enough to prove it.
    bar.setTintColor(QColor()); // no tint: the style's own colours
    const QImage plain = ownPixels(bar);
    bool other = false;
    for (int x = 0; x < plain.width(); ++x)
        other |= plain.pixelColor(x, 10).rgb() != QColor(200, 30, 60).rgb();
    EXPECT_TRUE(other);
}

TEST(ActionableProgress, ClicksOnlyWhenEnabledAndLeavingCancels)
{
    Recorder parent;
    auto *bar = new ActionableProgress(&parent);
    bar->resize(100, 20);
    QSignalSpy spy(bar, &ActionableProgress::triggered);
    QTest::mouseClick(bar, Qt::LeftButton);
    EXPECT_EQ(spy.count(), 1);

    QTest::mousePress(bar, Qt::LeftButton);
    EXPECT_TRUE(bar->isMouseDown());
    QEvent leave(QEvent::Leave);
    // Leaving between press and release drops the click, so the release adds nothing to the count.
    QApplication::sendEvent(bar, &leave);
    QTest::mouseRelease(bar, Qt::LeftButton);
    EXPECT_EQ(spy.count(), 1);

    bar->setClickEnabled(false);
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(10, 10), 300);
    EXPECT_EQ(spy.count(), 1);
    // The total is 1, so the earlier clicks on the enabled bar were kept from the parent.
    EXPECT_EQ(parent.presses, 1); // the press went on to the view beneath

    // The cursor changes one main-loop turn after entering and leaving, enabled or not.
    bar->setCursorOverride(QCursor(Qt::PointingHandCursor));
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(bar, &enter);
    // Still the old cursor: the change is queued and not made inside the event handler, so the
    // test has to let the loop run.
    EXPECT_NE(bar->cursor().shape(), Qt::PointingHandCursor);
    qvtest::waitUntil([&] { return bar->cursor().shape() == Qt::PointingHandCursor; });
    EXPECT_EQ(bar->cursor().shape(), Qt::PointingHandCursor);
    QApplication::sendEvent(bar, &leave);
    qvtest::waitUntil([&] { return bar->cursor().shape() == Qt::ArrowCursor; });
    EXPECT_EQ(bar->cursor().shape(), Qt::ArrowCursor);
}

TEST(SimpleViews, LoaderCellStartsItsSpinnerAndCircleInsetsByOne)
{
    ItemLoaderCell cell;
    auto *spinner = new QVProgressIndicator(&cell);
    cell.setSpinner(spinner);
    // A determinate indicator ignores startAnimating, as tested above, so setSpinner must also
    // switch the spinner to the indeterminate mode.
    EXPECT_TRUE(spinner->isAnimating());
    cell.setSpinner(nullptr);
    EXPECT_EQ(cell.spinner(), nullptr);
    // Detaching leaves the old spinner running; it is still a child of the cell and lives as long
    // as the cell does.
    EXPECT_TRUE(spinner->isAnimating());

    CircleView circle;
    circle.resize(40, 40);
    circle.setFillColor(Qt::green);
    circle.setStrokeColor(Qt::red);
    circle.setLineWidth(2);
    const QImage image = shot(circle);
    EXPECT_EQ(image.pixelColor(20, 20).rgb(), QColor(Qt::green).rgb());
    // A 2-wide stroke centred on the inset 1 covers y 0 to 2, so row 1 lies within it.
    EXPECT_GT(image.pixelColor(20, 1).red(), 200); // the ring on the 1-point inset
    EXPECT_EQ(ownPixels(circle).pixelColor(1, 1).alpha(), 0); // outside the oval
}

TEST(SimpleViews, MidPointSliderMarksTheMiddleAndFillsToTheValue)
{
    MidPointSliderCell slider;
    slider.resize(208, 24);
    slider.setRange(0, 10);
    slider.trackFillColor = QColor(Qt::red);
    slider.trackStrokeColor = QColor(Qt::blue);
    slider.setValue(0);
    EXPECT_DOUBLE_EQ(slider.filledWidth(), 0);
    slider.setValue(5);
    // The full bar is 200 wide, 8 less than the slider, so value 5 of 10 fills 100.
    EXPECT_DOUBLE_EQ(slider.filledWidth(), 100);
    slider.setRange(3, 3);
    // Equal ends leave nothing to divide by and count as unfilled.
    EXPECT_DOUBLE_EQ(slider.filledWidth(), 0);
    slider.setRange(0, 10);
    slider.setValue(10);
    EXPECT_DOUBLE_EQ(slider.filledWidth(), 200);

    slider.setValue(0); // the knob sits at the left; the mark shows at the middle
    const QRectF bar = slider.barRect();
    const QImage image = shot(slider);
    const QPointF mark(bar.center().x(), bar.center().y() - 4.5);
    EXPECT_GT(image.pixelColor(mark.toPoint()).blue(), 200);
}

TEST(SimpleViews, BlockMouseViewKeepsEventsFromTheViewsBeneath)
{
    Recorder parent;
    parent.resize(100, 100);
    auto *blocker = new QVBlockMouseView(&parent);
    blocker->resize(100, 100);
    // Qt passes a mouse or wheel event that a widget does not accept on to its parent, so the
    // parent's zero counts show that the blocker accepted them.
    QTest::mouseClick(blocker, Qt::LeftButton);
    QTest::mouseClick(blocker, Qt::RightButton, {}, QPoint(5, 5), 300);
    // An angle delta of 120 is one notch of an ordinary wheel.
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(blocker, &wheel);
    EXPECT_EQ(parent.presses, 0);
    EXPECT_EQ(parent.wheels, 0);
}

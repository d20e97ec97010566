/*
 * Drives a row of page knobs through its setters and through events sent to the knobs, then checks
 * frames, states, the selection, calls of the action and pixels of a grabbed picture. Changing the
 * page count rebuilds the knobs, so the tests look a knob up by index each time and do not keep a
 * pointer across a rebuild. The selected page and the marked knob are separate values that can
 * disagree until a rebuild, and several tests pin down that gap.
 */
#include "testsupport.h"
#include "ui/pagecontrol.h"

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QTest>

namespace {

// Each test gets a new control of 100 by 20, the size from which the expected frames are worked
// out. It is never shown: grab() renders it all the same.
struct PageControl : ::testing::Test
{
    PGPageControlView control;
    void SetUp() override { control.resize(100, 20); }

    QImage shot() { return control.grab().toImage(); }
    PGPageControlKnobView *knob(int i) { return control.pages().at(static_cast<size_t>(i)); }
    QPoint centreOf(int i) { return knob(i)->frame().center().toPoint(); }
};

} // namespace

TEST_F(PageControl, KnobsAppearOnlyAtTheFirstRebuildAndFollowTheLayout)
{
    EXPECT_TRUE(control.pages().empty());
    struct Case
    {
        bool spread;
        std::vector<double> xs;
    };
    // A knob is 15 wide in a height of 20, which puts it at y = 2.5. Spread out, the free 100 - 4
    // * 15 = 40 is split into five gaps of 8, so the steps are 23. Otherwise the gaps are 6 and
    // the group of 78 is centred, starting at (100 - 78) / 2 = 11.
    for (const Case &c : {Case{true, {8, 31, 54, 77}}, Case{false, {11, 32, 53, 74}}}) {
        control.setDistributeHorizontaly(c.spread);
        control.setNumberOfPages(4);
        ASSERT_EQ(control.pages().size(), 4u);
        for (int i = 0; i < 4; ++i) {
            EXPECT_DOUBLE_EQ(knob(i)->frame().x(), c.xs[static_cast<size_t>(i)]);
            EXPECT_DOUBLE_EQ(knob(i)->frame().y(), 2.5);
            EXPECT_DOUBLE_EQ(knob(i)->frame().width(), 15);
            EXPECT_EQ(knob(i)->id, i);
        }
    }
    EXPECT_EQ(knob(0)->currentStatus(), PGPageControlKnobView::Status::selected);
    EXPECT_EQ(knob(1)->currentStatus(), PGPageControlKnobView::Status::inactive);

    // A rebuild removes every child, including one a caller added.
    auto *extra = new QWidget(&control);
    control.setInsetKnobHeight(25);
    // Reading the pointer after the rebuild relies on the removed child being detached, not
    // deleted at once.
    EXPECT_EQ(extra->parent(), nullptr);
    EXPECT_EQ(control.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).size(), 4);
}

TEST_F(PageControl, SelectionIsTakenModuloThePageCount)
{
    control.setNumberOfPages(5);
    control.setSelectedPage(7);
    EXPECT_EQ(control.selectedPage(), 2);
    // Nothing changes on screen until a rebuild.
    EXPECT_EQ(control.indexOfSelectedItem(), 0);
    // The same getter returned 2 before indexOfSelectedItem() was called, so the order of these
    // reads matters.
    EXPECT_EQ(control.selectedPage(), 0); // reading follows the marked knob

    control.setIndexOfSelectedItem(7);
    EXPECT_EQ(control.selectedPage(), 2);
    // The page is stored as 7 % 5 = 2, but the knob is looked up by the number as given.
    EXPECT_EQ(control.indexOfSelectedItem(), -1); // no knob has id 7

    control.setIndexOfSelectedItem(3);
    EXPECT_EQ(control.indexOfSelectedItem(), 3);
    EXPECT_EQ(knob(3)->currentStatus(), PGPageControlKnobView::Status::selected);

    // In C++ -6 % 5 is -1, so a negative page is not wrapped round to the end.
    control.setSelectedPage(-6);
    EXPECT_EQ(control.selectedPage(), -1); // remainder keeps the sign

    control.setSelectedPage(4);
    control.setNumberOfPages(3);
    // A smaller page count does not pull the selection back into range: page 4 has no knob among 0
    // to 2, so none is marked.
    EXPECT_EQ(control.indexOfSelectedItem(), -1);
}

TEST_F(PageControl, NoPagesShowNoKnobsAndIgnoreSelection)
{
    // A count of zero or less leaves nothing to take a remainder by, and a remainder by zero is
    // undefined. The selection must therefore stay at 0.
    for (int pages : {0, -2}) {
        control.setNumberOfPages(pages);
        EXPECT_TRUE(control.pages().empty());
        control.setSelectedPage(3);
        control.setIndexOfSelectedItem(3);
        EXPECT_EQ(control.selectedPage(), 0);
        EXPECT_EQ(control.indexOfSelectedItem(), -1);
        control.grab(); // draws without a knob
    }
}

TEST_F(PageControl, AClickSelectsThePageBeforeTheActionArrives)
{
    control.setNumberOfPages(4);
    int calls = 0;
    int seen = -1;
    int seenPage = -1;
    control.setAction([&](PGPageControlView *c) {
        ++calls;
        // The page is read before the index because reading the index can change the page. This
        // order shows that the page was already set when the action ran.
        seenPage = c->selectedPage();
        seen = c->indexOfSelectedItem();
    });
    EXPECT_TRUE(knob(2)->isClickable());
    EXPECT_EQ(knob(2)->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(knob(2), Qt::LeftButton);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(seenPage, 2);
    EXPECT_EQ(knob(0)->currentStatus(), PGPageControlKnobView::Status::inactive);

    // Knobs built after the action was set are not clickable (no hand) but still work.
    control.setNumberOfPages(3);
    EXPECT_FALSE(knob(1)->isClickable());
    QTest::mouseClick(knob(1), Qt::LeftButton);
    EXPECT_EQ(calls, 2);
}

TEST_F(PageControl, AClickWithoutAnActionOnlyWarns)
{
    control.setNumberOfPages(3);
    // Capturing has to begin before the click and be closed by GetCapturedStdout(). The whole
    // output is compared, so any other print to stdout during the click would fail the test.
    testing::internal::CaptureStdout();
    QTest::mouseClick(knob(1), Qt::LeftButton);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Are you sure you didn't forget to connect an action to this control?\n");
    // Without an action the click does not move the selection either.
    EXPECT_EQ(control.indexOfSelectedItem(), 0);
}

TEST_F(PageControl, ADisabledControlIgnoresClicksAndShowsDimmed)
{
    control.setNumberOfPages(3);
    int calls = 0;
    control.setAction([&](PGPageControlView *) { ++calls; });
    control.setEnabled(false);
    EXPECT_DOUBLE_EQ(control.alphaValue(), 0.7);
    EXPECT_FALSE(knob(1)->isEnabled());
    // Qt does not pass mouse clicks to a disabled widget, so emitting the signal by hand is what
    // reaches the control's own check.
    Q_EMIT knob(1)->pressed(knob(1)); // even a press that reached the knob
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(control.indexOfSelectedItem(), 0);
    // The selected dot is drawn in the disabled colour.
    const QColor dot = shot().pixelColor(centreOf(0));
    // Red and green close together mean a greyish dot. The enabled one has about 78 red against
    // 210 green, far beyond the limit of 20.
    EXPECT_LT(qAbs(dot.red() - dot.green()), 20);
}

TEST_F(PageControl, KnobsDrawTheirStates)
{
    control.resize(200, 40);
    control.setNumberOfPages(3); // diameter 30
    const QImage image = shot();
    // Selected: the green inner dot; inactive: the light fill.
    const QColor selected = image.pixelColor(centreOf(0));
    EXPECT_NEAR(selected.greenF(), 0.824, 0.02);
    EXPECT_NEAR(selected.redF(), 0.306, 0.02);
    EXPECT_NEAR(image.pixelColor(centreOf(1)).redF(), 0.92, 0.02);

    // Hover rings only an unselected knob, in the control's hover colour.
    control.setCircleHoverBorderColor(Qt::blue);
    control.setCircleBorderWidth(3);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(knob(1), &enter);
    // Both knobs get the same event, which shows that the selected one keeps its state under the
    // pointer.
    QApplication::sendEvent(knob(0), &enter);
    EXPECT_EQ(knob(1)->currentStatus(), PGPageControlKnobView::Status::hover);
    EXPECT_EQ(knob(0)->currentStatus(), PGPageControlKnobView::Status::selected);
    const QRectF f = knob(1)->frame();
    const QImage hovered = shot();
    // Samples just inside the top of the knob, on its vertical middle line, where the ring crosses
    // it. The loose limits allow for smoothed edges.
    const QColor ring = hovered.pixelColor(QPointF(f.center().x(), f.top() + 3).toPoint());
    EXPECT_GT(ring.blue(), 200);
    EXPECT_LT(ring.red(), 60);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(knob(1), &leave);
    EXPECT_EQ(knob(1)->currentStatus(), PGPageControlKnobView::Status::inactive);
}

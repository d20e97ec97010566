/*
 * Checks small widgets by sending them clicks, reading their geometry and sampling pixels of what
 * they paint. The two window-aware views report through callbacks into vectors, which are declared
 * before the views so that they outlive them. Parent changes are part of those tests: showing,
 * moving and detaching a view decides what it reports. The debounce test runs on the manual
 * dispatch clock and puts the real one back at the end.
 */
#include "testsupport.h"
#include "ui/colors.h"
#include "ui/declarativeviews.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

TEST(DeclarativeViews, CheckRowFlipsOnAnyClickUnlessDisabled)
{
    SidebarCheckmarkView row(QStringLiteral("Shadow"));
    row.resize(120, 20);
    EXPECT_EQ(row.font().pointSizeF(), 11);
    EXPECT_EQ(row.accessibleDescription(), QStringLiteral("Unchecked"));
    // x = 80 is well to the right of the box, so this shows that the whole row reacts.
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(80, 10)); // on the label
    EXPECT_TRUE(row.isChecked());
    EXPECT_EQ(row.accessibleDescription(), QStringLiteral("Checked"));
    // The ticked box is drawn in the selection blue.
    const QImage image = row.grab().toImage();
    const QPoint inBox = row.boxRect().topLeft().toPoint() + QPoint(9, 10);
    EXPECT_EQ(image.pixelColor(inBox), qv::color::selectionBlue());
    // The last argument waits 300 ms before the click, which sets it apart from the previous one.
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(5, 10), 300); // on the box
    EXPECT_FALSE(row.isChecked());

    row.setDisabled(true);
    // Disabling dims the label and, as the next click shows, also blocks the toggle.
    EXPECT_DOUBLE_EQ(row.labelOpacity(), 0.7);
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(5, 10), 300);
    EXPECT_FALSE(row.isChecked());
}

TEST(DeclarativeViews, SeparatorReachesSevenPointsPastItsContainer)
{
    QWidget container;
    auto *layout = new QVBoxLayout(&container);
    // Margins of 20 leave 160 of the 200 for the layout. The line reaches 7 past that on both
    // sides, so it starts at 20 - 7 = 13 and is 174 wide.
    layout->setContentsMargins(20, 0, 20, 0);
    auto *line = new SeperatorView(Qt::red, 4);
    layout->addWidget(line);
    layout->addStretch(1);
    container.resize(200, 100);
    container.show();
    // Lets the layout run, since the geometry is not final before that.
    QApplication::processEvents();
    EXPECT_EQ(line->geometry().x(), 13);
    EXPECT_EQ(line->width(), 160 + 14);
    // 4 of padding plus 1 for the line itself, which is why only the last pixel row, y = 4, is
    // red.
    EXPECT_EQ(line->height(), 5);
    const QImage image = line->grab().toImage();
    EXPECT_EQ(image.pixelColor(0, 4), QColor(Qt::red));
    EXPECT_NE(image.pixelColor(0, 2), QColor(Qt::red));
}

TEST(DeclarativeViews, PressEffectGrowsAndDimsWhilePressed)
{
    auto *button = ExitButtonView::makeButton();
    // The button has no parent to delete it, so the test takes ownership.
    std::unique_ptr<QWidget> owner(button);
    button->resize(20, 20);
    EXPECT_DOUBLE_EQ(button->pressScale(), 1.0);
    QTest::mousePress(button, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(button->pressScale(), 1.1);
    EXPECT_DOUBLE_EQ(button->pressOpacity(), 0.8);
    QTest::mouseRelease(button, Qt::LeftButton);
    // With false as the first argument the button grows to 1.2 when pressed, against 1.1 for the
    // exit button. setDown gives the pressed state without a mouse event.
    PressEffectButton square(false, nullptr);
    square.setDown(true);
    EXPECT_DOUBLE_EQ(square.pressScale(), 1.2);

    // The light glyph: a 0.93 grey disc with a 0.3 grey cross through its centre.
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    ExitButtonView::paint(p, QRectF(0, 0, 40, 40), false);
    p.end();
    // (12, 20) lies 8 to the left of the centre, between the diagonal arms, and so shows the bare
    // disc; (19, 19) is on the cross.
    EXPECT_NEAR(image.pixelColor(12, 20).redF(), 0.93, 0.02);
    EXPECT_NEAR(image.pixelColor(19, 19).redF(), 0.3, 0.08);
}

TEST(DeclarativeViews, WindowAccessorReportsOnlyTheFirstWindow)
{
    std::vector<QWidget *> reports;
    auto *accessor = new WindowAccessor([&](QWidget *w) { reports.push_back(w); });
    QWidget first;
    // From here on the parent owns the accessor, so the test never deletes it.
    accessor->setParent(&first); // not shown yet: no window to report
    EXPECT_TRUE(reports.empty());
    first.show();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], &first);
    QWidget second;
    accessor->setParent(&second);
    second.show();
    // Qt hides a widget when its parent changes, so it has to be shown again before it could
    // report the second window.
    accessor->show();
    first.hide();
    EXPECT_EQ(reports.size(), 1u);
}

TEST(DeclarativeViews, DraggingKeepsTheGrabOffsetAndReportsEveryWindowChange)
{
    std::vector<QWidget *> windows;
    std::vector<bool> drags;
    QWidget window;
    window.move(100, 200);
    auto *view = new DraggableTrackingView([&](QWidget *w) { windows.push_back(w); },
                                           [&](bool on) { drags.push_back(on); }, &window);
    // The window is not shown yet, so the start of a drag is ignored, while its end is reported
    // regardless.
    view->dragStarted(QPoint(150, 250)); // no window yet: nothing
    EXPECT_TRUE(drags.empty());
    view->dragEnded(); // every release reports the end
    EXPECT_EQ(drags, std::vector<bool>{false});

    window.show();
    ASSERT_FALSE(windows.empty());
    EXPECT_EQ(windows.back(), &window);
    // Grabbing 10, 5 inside the window fixes that offset for the whole drag: a pointer at (400,
    // 300) puts the window at (400 - 10, 300 - 5) = (390, 295).
    view->dragStarted(window.pos() + QPoint(10, 5));
    EXPECT_EQ(view->initialLocation(), QPoint(10, 5));
    // Anything printed during the move is captured and dropped, which keeps it out of the test
    // log.
    testing::internal::CaptureStdout();
    view->dragMoved(QPoint(400, 300));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(window.pos(), QPoint(390, 295));
    view->dragEnded();
    EXPECT_EQ(drags, (std::vector<bool>{false, true, false}));

    // Detaching also ends the parent's ownership, hence the delete below.
    view->setParent(nullptr); // leaving the window reports none
    EXPECT_EQ(windows.back(), nullptr);
    delete view;
}

TEST(DeclarativeViews, DebouncedValueSettlesAfterTheLastChange)
{
    qv::DispatchClock::useManualClock();
    DebouncedState state(QString(), 0.3);
    std::vector<QVariant> settled;
    QObject::connect(&state, &DebouncedState::debouncedValueChanged,
                     [&](const QVariant &v) { settled.push_back(v); });
    // Every change restarts the 0.3 s wait. The changes come at 0, 0.1 and 0.2 s, so at 0.49 s
    // only 0.29 s have passed since the last one and nothing has settled; at 0.51 s the wait is
    // over and only "cat" is reported.
    state.setCurrentValue(QStringLiteral("c"));
    qv::DispatchClock::advance(0.1);
    state.setCurrentValue(QStringLiteral("ca"));
    qv::DispatchClock::advance(0.1);
    state.setCurrentValue(QStringLiteral("cat"));
    qv::DispatchClock::advance(0.29);
    qvtest::spin();
    EXPECT_TRUE(settled.empty());
    EXPECT_EQ(state.debouncedValue(), QString());
    qv::DispatchClock::advance(0.02);
    qvtest::waitUntil([&] { return !settled.empty(); });
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(state.debouncedValue(), QStringLiteral("cat"));
    qv::DispatchClock::useRealClock();
}

TEST(DeclarativeViews, TitleAndFontHelpers)
{
    TitleTextView title(Qt::darkGray, QStringLiteral("Background"), 8);
    EXPECT_EQ(title.label()->text(), QStringLiteral("Background"));
    EXPECT_EQ(title.label()->font().pointSizeF(), 11);
    // The 8 passed to the constructor becomes the top margin.
    EXPECT_EQ(title.layout()->contentsMargins(), QMargins(0, 8, 0, 1));
    QWidget w;
    applyCustomAccentColor(&w, Qt::magenta);
    // The accent colour is applied through the palette's Highlight role.
    EXPECT_EQ(w.palette().color(QPalette::Highlight), QColor(Qt::magenta));
}

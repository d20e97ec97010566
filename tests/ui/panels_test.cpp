/*
 * Checks rounded and bordered backgrounds, a frameless window with its own title bar, the
 * controller that splits such a window, and a tinted blur panel. Widgets are built on the stack,
 * set up through their setters and then read back as geometry or as single pixels of an off-screen
 * image. Pointer entry, pointer exit and full-screen changes are driven by hand, so those checks
 * need no real pointer. Where a window has not been shown, a layout call has to come before its
 * button geometry is read.
 */
#include "testsupport.h"
#include "ui/panels.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QTest>

using qv::geometry::Corners;

namespace {

// DrawChildren without DrawWindowBackground leaves out the ground Qt would fill in itself, so a
// pixel the widget did not paint keeps alpha 0 and can be told from a painted one.
QImage ownPixels(QWidget &w)
{
    QImage image(w.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

} // namespace

TEST(BackgroundView, CornersAreRoundedOneByOne)
{
    BackgroundView view;
    view.resize(100, 60);
    view.setBackground(Qt::red);
    view.setCornerRadius(20);
    struct Case
    {
        // Bits of Corners; 0 rounds nothing and leaves the plain rectangle.
        int corners;
        bool topLeft, bottomLeft, topRight, bottomRight; // filled at the very corner pixel
    };
    for (const Case &c :
         {Case{Corners::all, false, false, false, false}, Case{0, true, true, true, true},
          Case{Corners::topLeft | Corners::topRight, false, true, false, true},
          Case{Corners::bottomRight, true, true, true, false}}) {
        view.setCorners(Corners{c.corners});
        const QImage image = ownPixels(view);
        // With radius 20 the arc's centre lies at (20, 20). The middle of pixel (1, 1) is about
        // 18.5 * 1.41 = 26 away from it, so a rounded corner leaves that pixel clear. The other
        // three samples mirror it at 58 and 98.
        EXPECT_EQ(image.pixelColor(1, 1).alpha() > 0, c.topLeft) << c.corners;
        EXPECT_EQ(image.pixelColor(1, 58).alpha() > 0, c.bottomLeft) << c.corners;
        EXPECT_EQ(image.pixelColor(98, 1).alpha() > 0, c.topRight) << c.corners;
        EXPECT_EQ(image.pixelColor(98, 58).alpha() > 0, c.bottomRight) << c.corners;
        EXPECT_EQ(image.pixelColor(50, 30), QColor(Qt::red));
    }
    // Radius 0: a plain rectangle whatever the corners say.
    view.setCornerRadius(0);
    view.setCorners(Corners{Corners::all});
    EXPECT_EQ(ownPixels(view).pixelColor(0, 0), QColor(Qt::red));
}

TEST(BackgroundView, BorderIsASquareFrameAndTheCursorFollowsThePointer)
{
    BackgroundView view;
    view.resize(50, 50);
    view.setBackground(Qt::white);
    view.setBorderWidth(2);
    view.setBorderColor(Qt::blue);
    const QImage image = ownPixels(view);
    // Width 2 covers columns 0 and 1; column 3 must already show the background.
    EXPECT_EQ(image.pixelColor(0, 25), QColor(Qt::blue));
    EXPECT_EQ(image.pixelColor(1, 25), QColor(Qt::blue));
    EXPECT_EQ(image.pixelColor(3, 25), QColor(Qt::white));

    view.setCursorType(QCursor(Qt::OpenHandCursor));
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    // sendEvent delivers at once, so the cursor can be read without running the event loop.
    QApplication::sendEvent(&view, &enter);
    EXPECT_EQ(view.cursor().shape(), Qt::OpenHandCursor);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&view, &leave);
    EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
}

TEST(CustomTitleWindow, ATallerBarGetsAStripAndCentredButtonsAtTheOffset)
{
    CustomTitleWindow window(QRect(100, 100, 900, 500), 52, 10.0);
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // The window's own bar is 28 high, as the next window test shows, so a 52 bar needs a strip of
    // 52 - 28 = 24.
    EXPECT_EQ(window.accessoryView()->height(), 24);
    EXPECT_DOUBLE_EQ(window.titleBarHeight(), 52);
    window.layoutIfNeeded();
    ASSERT_EQ(window.buttons().size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const QRect g = window.buttons()[static_cast<size_t>(i)]->geometry();
        EXPECT_EQ(g.size(), QSize(14, 14));
        // Centred in the bar: (52 - 14) / 2 = 19.
        EXPECT_EQ(g.y(), 19);
        // The first button sits at the offset 10 passed in; the step of 20 is 14 of button and 6
        // of gap, giving 10, 30, 50.
        EXPECT_EQ(g.x(), 10 + 20 * i);
    }
    // From the first button's left edge to the last one's right edge, 50 + 14 - 10 = 54, over the
    // full bar height.
    EXPECT_EQ(window.systemButtonsFrame(), QRectF(10, 0, 54, 52));
    EXPECT_TRUE(window.isTitleVisible());

    // A positive offset lifts the buttons.
    window.setSystemButtonOffset(5);
    // y grows downwards, so lifting by 5 gives 19 - 5 = 14.
    EXPECT_EQ(window.buttons()[0]->y(), 14);

    // Full screen: a 20-high bar and no title; back in a window the larger height returns.
    window.setWindowState(Qt::WindowFullScreen);
    window.layoutIfNeeded();
    EXPECT_DOUBLE_EQ(window.titleBarHeight(), 20);
    EXPECT_FALSE(window.isTitleVisible());
    window.setWindowState(Qt::WindowNoState);
    window.layoutIfNeeded();
    EXPECT_DOUBLE_EQ(window.titleBarHeight(), 52);
}

TEST(CustomTitleWindow, ABarNoTallerThanTheOwnOneAddsNoStripAndKeepsTheButtons)
{
    CustomTitleWindow window(QRect(0, 0, 900, 500), 20, 10.0);
    window.layoutIfNeeded();
    EXPECT_FALSE(window.accessoryView()->isVisible());
    // The requested 20 is below the window's own 28, so 28 wins. The buttons then stay at 7 = (28
    // - 14) / 2 from the top and ignore the offset 10 passed in.
    EXPECT_DOUBLE_EQ(window.titleBarHeight(), 28);
    EXPECT_EQ(window.buttons()[0]->pos(), QPoint(7, 7));
    EXPECT_EQ(window.buttons()[2]->pos(), QPoint(47, 7));
}

TEST(CustomTitleWindowController, ContainersSplitTheWindowAndFullScreenMovesTheTitle)
{
    CustomTitleWindowController controller(QRect(0, 0, 900, 500), 52);
    CustomTitleWindow *window = controller.fullContentWindow();
    EXPECT_EQ(window->minimumSize(), QSize(850, 400));
    EXPECT_EQ(controller.contentWindow(), window);
    EXPECT_EQ(controller.titleBarContentContainer()->geometry(), QRect(0, 0, 900, 52));
    // The content gets what the title bar leaves: 500 - 52 = 448.
    EXPECT_EQ(controller.contentContainer()->geometry(), QRect(0, 52, 900, 448));

    auto *content = new QWidget;
    controller.embedContent(content);
    window->show();
    window->resize(1000, 600);
    QApplication::processEvents();
    // A layout still pending would leave the old size in place; activate() applies it before the
    // size is read, 600 - 52 = 548.
    controller.contentContainer()->layout()->activate();
    EXPECT_EQ(content->size(), QSize(1000, 548));

    // The window itself does not change state here; the test plays the two notifications in the
    // order enter, exit.
    controller.windowWillEnterFullScreen();
    EXPECT_TRUE(window->isAccessoryHidden());
    EXPECT_DOUBLE_EQ(controller.titleOffset(), 0);
    controller.windowWillExitFullScreen();
    EXPECT_FALSE(window->isAccessoryHidden());
    EXPECT_DOUBLE_EQ(controller.titleOffset(), 64); // right of the window buttons
    // The container began at x 0; after full screen it starts where the buttons end, 10 + 54 = 64
    // with the button frame measured above.
    EXPECT_EQ(controller.titleBarContentContainer()->x(), 64);
}

TEST(CustomTitleWindowController, TheKeyHandlerSeesKeysOnlyOfTheActiveWindow)
{
    CustomTitleWindowController controller(QRect(0, 0, 900, 500), 52);
    auto *field = new QLineEdit;
    controller.embedContent(field);
    int calls = 0;
    controller.keydown = [&](QKeyEvent *e) {
        ++calls;
        // Returning false lets the key go on to the field, which is why A still ends up in the
        // text.
        return e->key() == Qt::Key_Escape;
    };
    CustomTitleWindow *window = controller.fullContentWindow();
    window->show();
    QApplication::setActiveWindow(window);
    // Whether the handler is called depends on the active window, so the counts below mean nothing
    // without activation; hence ASSERT.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(field->text(), QStringLiteral("a"));
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(calls, 2);

    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    // keyClick addresses the field directly although its window is inactive: the text grows to
    // "ab" while the count stays at 2.
    QTest::keyClick(field, Qt::Key_B);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(field->text(), QStringLiteral("ab"));
}

TEST(CustomVisualEffectView, ATintedPanelOverABlurredBackdrop)
{
    CustomVisualEffectView view;
    view.resize(40, 40);
    view.setTintColor(QColor(0, 0, 0, 128));
    QImage backdrop(40, 40, QImage::Format_ARGB32_Premultiplied);
    backdrop.fill(Qt::white);
    // Columns 20 to 39 turn black, which leaves one hard vertical edge between 19 and 20.
    for (int y = 0; y < 40; ++y)
        for (int x = 20; x < 40; ++x)
            backdrop.setPixelColor(x, y, Qt::black);
    view.setBackdrop(backdrop);
    const QImage blurred = view.blurredBackdrop();
    // The hard edge is softened, the far sides keep their colours.
    EXPECT_GT(blurred.pixelColor(20, 20).red(), 20);
    EXPECT_LT(blurred.pixelColor(19, 20).red(), 235);
    EXPECT_EQ(blurred.pixelColor(0, 20).red(), 255);
    const QImage shown = ownPixels(view);
    // Black at alpha 128 over white leaves 255 * (1 - 128 / 255) = 127; the opaque backdrop below
    // keeps the result opaque.
    EXPECT_NEAR(shown.pixelColor(0, 20).red(), 127, 2);
    EXPECT_EQ(shown.pixelColor(0, 20).alpha(), 255);
}

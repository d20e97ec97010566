// At scale 2 on a 1920x1080 screen. The list window, driven with the real pointer: it opens
// inside the screen beside the icon, and a press on its header's buttons (More, the bell, the
// avatar) reaches them instead of being taken for a click outside that closes the window. The
// screenshot overlay tells the size of the picture it will take in the picture's own pixels.

#include "capture/screenoverlay.h"
#include "library/libraryservices.h"
#include "library/window/mainviewcontroller.h"
#include "shell/menubarwindow.h"
#include "shell/statusiconbackend.h"
#include "testsupport.h"
#include "xtestinput.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Records the pages the window opens instead of starting a browser.
class PageSink : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    // QDesktopServices calls this by its name through the meta-object, so it has to stay a slot
    // taking one QUrl, in a class with Q_OBJECT.
    void open(const QUrl &url) { opened.append(url); }
};

// Scans the top-level widgets because an open QMenu is a window of its own; gives null when none
// is visible, which the waits below use to tell that a press has not yet opened one.
QMenu *visibleMenu()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *menu = qobject_cast<QMenu *>(w); menu && menu->isVisible())
            return menu;
    }
    return nullptr;
}

} // namespace

TEST(ListWindowScaled, FitsTheScreenAndItsHeaderButtonsAct)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X display";
    QScreen *screen = QGuiApplication::primaryScreen();
    // The factor 2 in `press` is fixed, so at another scale the pointer would land beside the
    // buttons; the test stops here instead.
    ASSERT_DOUBLE_EQ(screen->devicePixelRatio(), 2.0);
    const QRect area = screen->availableGeometry();

    PageSink pages;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &pages, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &pages, "open");
    Library::setWorkspaceProvider([] {
        return LibraryWorkspace{QStringLiteral("w1"), QStringLiteral("/w/one"), true};
    });

    ButtonStatusIcon icon;
    MenuBarWindowController controller(&icon);
    MainViewController list;
    list.setUserProfile(QStringLiteral("ada lovelace"), QStringLiteral("ada@standin.invalid"));
    list.setWorkspaces({MenuWorkspace{QStringLiteral("w1"), QStringLiteral("One")}});
    controller.setContentViewController(&list);
    controller.showWindow();
    MenuBarWindow *window = controller.window();
    ASSERT_TRUE(qvtest::waitUntil([&] { return window->isVisible(); }));
    qvtest::spin(300);
    // Both rectangles are in Qt's points, so they compare without scaling; the frame counts too,
    // not just the contents.
    EXPECT_TRUE(area.contains(window->frameGeometry()))
        << window->frameGeometry().width() << "x" << window->frameGeometry().height() << " in "
        << area.width() << "x" << area.height();

    qvtest::XTestInput input;
    ASSERT_TRUE(input.isValid());
    // The X server counts device pixels: twice Qt's.
    const auto press = [&](const char *name) {
        auto *button = list.findChild<QPushButton *>(QString::fromLatin1(name));
        EXPECT_NE(button, nullptr) << name;
        // EXPECT_NE records the failure but does not stop, so a missing button has to be caught
        // before it is used.
        if (!button)
            return;
        // A button centred at 700,20 in Qt's global points is pressed at 1400,40.
        const QPoint at = button->mapToGlobal(button->rect().center()) * 2;
        input.move(at);
        input.button(true);
        input.button(false);
    };

    press("tool-more");
    EXPECT_TRUE(qvtest::waitUntil([] { return visibleMenu() != nullptr; }));
    // The menu shows that the press has arrived; waiting longer than the fade then gives a close
    // begun by it time to finish, and `isClosing` catches one still running.
    qvtest::spin(MenuBarWindowController::fadeMs + 200);
    EXPECT_TRUE(window->isVisible() && !controller.isClosing()) << "More closed the window";
    // An open menu would satisfy the next wait for a menu at once, and as a popup it could take
    // the next press for itself.
    if (QMenu *menu = visibleMenu())
        menu->hide();

    press("user-menu");
    EXPECT_TRUE(qvtest::waitUntil([] { return visibleMenu() != nullptr; }));
    qvtest::spin(MenuBarWindowController::fadeMs + 200);
    EXPECT_TRUE(window->isVisible() && !controller.isClosing()) << "the avatar closed the window";
    if (QMenu *menu = visibleMenu())
        menu->hide();

    press("activities");
    EXPECT_TRUE(qvtest::waitUntil([&] { return !pages.opened.isEmpty(); }));
    // The wait may have timed out with nothing recorded, and `last()` must not be called on an
    // empty list.
    EXPECT_TRUE(!pages.opened.isEmpty()
                && pages.opened.last().path().endsWith(QLatin1String("/activities")));
    qvtest::spin(MenuBarWindowController::fadeMs + 200);
    EXPECT_TRUE(window->isVisible() && !controller.isClosing()) << "the bell closed the window";

    // The list is declared after the controller and so is destroyed first; it is taken out while
    // both still exist.
    controller.setContentViewController(nullptr);
    // The URL handlers and the workspace provider are process-wide and would otherwise outlast
    // this test.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    Library::setWorkspaceProvider({});
}

TEST(ScreenOverlayScaled, TheSizeShownIsThatOfThePictureTaken)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X display";
    ASSERT_DOUBLE_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0);
    ScreenOverlay overlay(QGuiApplication::primaryScreen());
    overlay.didSelectMode = [](ScreenOverlay::SelectionMode) {};
    // Stays empty until the callback runs, which lets the wait below tell that an area was
    // delivered.
    std::optional<ScreenOverlay::Area> taken;
    overlay.didSelectArea = [&](const ScreenOverlay::Area &area) { taken = area; };
    // 345x150 points are 690x300 pixels on this screen.
    overlay.press(QPointF(100, 100));
    // From 100,100 to 445,250 is 345 across and 150 down; the label is read before the release,
    // while the drag is still on.
    overlay.drag(QPointF(445, 250));
    EXPECT_EQ(overlay.pointerText(), QStringLiteral("690x300"));
    ASSERT_TRUE(overlay.release());
    overlay.finishSelection();
    ASSERT_TRUE(qvtest::waitUntil([&] { return taken.has_value(); }));
    // Rectangle and scale are each optional, so both are checked before they are dereferenced.
    ASSERT_TRUE(taken->rect && taken->scale);
    // The rectangle is in points: 345x150 times a scale of 2 gives the 690x300 of the label, while
    // a scale of 1 would fail here even with the label right.
    EXPECT_EQ(taken->rect->size() * *taken->scale, QSizeF(690, 300));
}

#include "listwindow_scaled_test.moc"

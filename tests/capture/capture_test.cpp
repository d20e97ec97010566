// The whole screenshot capture under a real X server: the capture controller opens the overlay,
// XTest drives the pointer and the keyboard, and the finish callback receives the cut-out of the
// frozen screen.

#include "busprobe.h"
#include "capture/earlymousepress.h"
#include "capture/highlightwindow.h"
#include "capture/screenshotmanager.h"
#include "core/log.h"
#include "foreignpage.h"
#include "platform/foundation/userdefaults.h"
#include "platform/screen/screengrabber.h"
#include "testsupport.h"
#include "ui/screenhelpers.h"
#include "xtestinput.h"

#include <QApplication>
#include <QBackingStore>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>

namespace {

// A window with a pattern in which every pixel differs from its neighbours, so a cut-out that
// is off by one pixel shows.
class SceneWindow : public QWidget
{
public:
    SceneWindow()
    {
        setWindowTitle(QStringLiteral("Scene window"));
        setGeometry(300, 200, 500, 300);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QImage pattern(size(), QImage::Format_RGB32);
        for (int y = 0; y < height(); ++y)
            for (int x = 0; x < width(); ++x)
                pattern.setPixel(x, y, qRgb((x * 7) & 255, (y * 5) & 255, (x + y) & 255));
        QPainter(this).drawImage(0, 0, pattern);
    }
};

// Synthetic input through XTest, on a connection of its own.
using Input = qvtest::XTestInput;

// What the finish callback received.
struct Results
{
    QList<QImage> images;
    QStringList paths;
    QList<qreal> scales;
    int count() const { return int(scales.size()); }
};

class CaptureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        scene.show();
        ASSERT_TRUE(qvtest::waitUntil([&] { return scene.windowHandle()->isExposed(); }));
        qvtest::spin(300);
        ASSERT_TRUE(grabber.isValid());
        reference = grabber.grabRoot();
        auto &defaults = qv::UserDefaults::standard();
        defaults.setBool(QStringLiteral("screenshot.windowtitlename"), true);
        defaults.setBool(QStringLiteral("screenshotcapturesound"), true);
        ScreenshotManager &manager = ScreenshotManager::shared();
        manager.didFinish = [this](const QImage &image, const QString &path, qreal scale) {
            results.images.append(image);
            results.paths.append(path);
            results.scales.append(scale);
        };
        manager.playSound = [this] { ++sounds; };
    }
    void TearDown() override { ScreenshotManager::shared().didFinish = nullptr; }

    // The overlay is up, frozen and holding the grabs.
    ScreenOverlay *waitForOverlay()
    {
        ScreenOverlay *overlay = nullptr;
        qvtest::waitUntil([&] {
            const auto &list = ScreenshotManager::shared().overlays();
            overlay = list.isEmpty() ? nullptr : list.first().data();
            return overlay && overlay->hasGrabs();
        });
        qvtest::spin(100);
        return overlay;
    }
    bool waitForResult(int ms = 5000)
    {
        return qvtest::waitUntil([&] { return results.count() >= 1; }, ms);
    }
    bool waitUntilIdle()
    {
        return qvtest::waitUntil([&] { return ScreenshotManager::shared().overlays().isEmpty(); });
    }

    SceneWindow scene;
    qv::ScreenGrabber grabber;
    QImage reference;
    Input input;
    Results results;
    int sounds = 0;
};

TEST_F(CaptureTest, ADragSelectsExactlyThatRegionOfTheFrozenScreen)
{
    ScreenshotManager::shared().start();
    ScreenOverlay *overlay = waitForOverlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->background, reference);
    EXPECT_FALSE(input.displayIsFree());

    input.drag(QPoint(400, 300), QPoint(560, 410));
    ASSERT_TRUE(waitForResult());
    ASSERT_TRUE(waitUntilIdle());
    const QImage image = results.images.first();
    EXPECT_EQ(image.size(), QSize(160, 110));
    EXPECT_EQ(image.convertToFormat(QImage::Format_RGB32),
              reference.copy(400, 300, 160, 110).convertToFormat(QImage::Format_RGB32));
    EXPECT_DOUBLE_EQ(results.scales.first(), 1.0);
    // Named after the window under the region; nothing written yet.
    const QString name = QFileInfo(results.paths.first()).fileName();
    EXPECT_TRUE(name.startsWith(QStringLiteral("Scene window "))) << name.toStdString();
    EXPECT_TRUE(name.endsWith(QStringLiteral(".png")));
    EXPECT_FALSE(QFile::exists(results.paths.first()));
    EXPECT_EQ(sounds, 1);
    EXPECT_TRUE(input.displayIsFree());
}

// The frames a window painted, each as its window's memory held it once painted.
class FrameRecorder : public QObject
{
public:
    explicit FrameRecorder(QWidget *window)
        : m_window(window)
    {
        window->installEventFilter(this);
    }
    // The frame last painted.
    QImage frame() const
    {
        QBackingStore *store = m_window->backingStore();
        QPaintDevice *device = store ? store->paintDevice() : nullptr;
        return device && device->devType() == QInternal::Image
            ? static_cast<QImage *>(device)->copy()
            : QImage();
    }
    // The first frame, also once later frames have covered it.
    QImage first() const { return m_paints > 1 ? m_first : frame(); }
    int paints() const { return m_paints; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::Paint) {
            if (m_paints == 1)
                m_first = frame();
            ++m_paints;
        }
        return false;
    }

private:
    QWidget *m_window;
    QImage m_first;
    int m_paints = 0;
};

// The first frame's dimmed screen is painted while the screen is grabbed, every later frame from
// the frozen picture: the two are the same pixels.
TEST_F(CaptureTest, TheFirstFrameShowsTheFrozenScreenDimmedAsEveryLaterFrameDoes)
{
    ScreenshotManager::shared().start();
    ASSERT_EQ(ScreenshotManager::shared().overlays().size(), 1);
    ScreenOverlay *overlay = ScreenshotManager::shared().overlays().first();
    ASSERT_FALSE(overlay->isPainted());
    const FrameRecorder frames(overlay);
    ASSERT_EQ(waitForOverlay(), overlay);
    ASSERT_TRUE(qvtest::waitUntil([&] { return overlay->isPainted(); }));
    const QImage first = frames.first().convertToFormat(QImage::Format_RGB32);
    overlay->repaint();
    const QImage repainted = frames.frame().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(first.size(), reference.size());
    // The box by the pointer may have come after the first frame.
    const QRect box = overlay->pointerBoxRect().toAlignedRect().adjusted(-2, -2, 2, 2);
    EXPECT_EQ(qvtest::differingPixels(first, repainted,
                                      [&box](int x, int y) { return box.contains(x, y); }),
              0);
    // Dimmed, the scene's pixels among the rest.
    for (const QPoint at : {QPoint(320, 220), QPoint(700, 450)}) {
        EXPECT_LT(qGray(first.pixel(at)) + 8, qGray(reference.pixel(at)))
            << at.x() << "," << at.y();
    }
    input.key(XK_Escape);
    ASSERT_TRUE(waitUntilIdle());
}

TEST_F(CaptureTest, SpaceEntersWindowModeAndAClickTakesThatWindowsBounds)
{
    ScreenshotManager::shared().start();
    ScreenOverlay *overlay = waitForOverlay();
    ASSERT_NE(overlay, nullptr);
    input.move(450, 320);
    input.key(XK_space);
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return overlay->mode() == ScreenOverlay::SelectionMode::window; }));
    input.move(460, 330);
    input.button(true);
    input.button(false);
    ASSERT_TRUE(waitForResult());
    ASSERT_TRUE(waitUntilIdle());

    const QImage image = results.images.first();
    const QRect frame(scene.mapToGlobal(QPoint(0, 0)), scene.size());
    ASSERT_EQ(image.size(), frame.size());
    // Rounded corners: outside transparent, inside the window's own pixels.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    const QPoint mid(250, 150);
    EXPECT_EQ(image.pixel(mid), reference.pixel(frame.topLeft() + mid));
    EXPECT_TRUE(
        QFileInfo(results.paths.first()).fileName().startsWith(QStringLiteral("Scene window")));
    EXPECT_TRUE(input.displayIsFree());
}

// The cut the overlay hands over, as it hands it over, from a real overlay on the frozen screen:
// a cut with nothing in it, or one wholly off the picture (a window that left the screen between
// its highlight and the click), gives no picture and a notice, never the whole screen in its
// place; any other cut gives exactly its own pixels.
TEST_F(CaptureTest, ACutWithNothingInItGivesNoPictureAndSaysSoAnyOtherItsOwnPixels)
{
    auto notices
        = std::make_shared<qvtest::BusProbe>(QStringList{QStringLiteral("MSG_SHOW_NOTIFICATION")});
    QVMessageManager::sharedManager().addMessageListener(notices);
    const auto nothingCaptured = [&] {
        int count = 0;
        for (const auto &m : notices->named(QStringLiteral("MSG_SHOW_NOTIFICATION")))
            count += m->data().toMap().value(QStringLiteral("title")) == "Nothing captured";
        return count;
    };
    // The scene window's number, as the highlight knows it.
    std::optional<quint32> sceneNumber;
    for (const HighlightWindow &w : HighlightWindow::onScreenWindows())
        if (w.windowTitle == QStringLiteral("Scene window"))
            sceneNumber = w.windowNumber;
    ASSERT_TRUE(sceneNumber);
    const QRect screen = reference.rect();
    const QRectF sceneFrame(scene.mapToGlobal(QPoint(0, 0)), scene.size());

    struct Case
    {
        const char *name;
        QRectF rect;
        bool windowGone = false; // the scene window picked, then moved off the screen
        QRect expected = {}; // the pixels delivered; empty: no picture
    };
    const Case cases[] = {
        {"an empty cut", QRectF(400, 300, 0, 0)},
        {"a cut of no height", QRectF(400, 300, 120, 0)},
        {"a cut wholly off the picture", QRectF(screen.width() + 10, 40, 100, 80)},
        {"a cut above and left of the picture", QRectF(-200, -150, 100, 80)},
        {"a drag", QRectF(400, 300, 160, 110), false, QRect(400, 300, 160, 110)},
        {"a cut partly off the picture", QRectF(screen.width() - 50, screen.height() - 40, 100, 80),
         false, QRect(screen.width() - 50, screen.height() - 40, 50, 40)},
        // Last: the scene window is away from here on.
        {"a window that left the screen", sceneFrame, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        results = {};
        const int noticesBefore = nothingCaptured();
        ScreenshotManager::shared().start();
        ScreenOverlay *overlay = waitForOverlay();
        ASSERT_NE(overlay, nullptr);
        const QImage frozen = overlay->background;
        ASSERT_FALSE(frozen.isNull());
        ScreenOverlay::Area area;
        area.image = overlay->background;
        area.scale = overlay->overlayScreen()->devicePixelRatio();
        area.rect = c.rect;
        if (c.windowGone) {
            input.move(450, 320);
            input.key(XK_space);
            ASSERT_TRUE(qvtest::waitUntil(
                [&] { return overlay->mode() == ScreenOverlay::SelectionMode::window; }));
            scene.move(5000, 5000);
            ASSERT_TRUE(qvtest::waitUntil([&] {
                const auto frame
                    = HighlightWindow::frameOfWindow(*sceneNumber, overlay->overlayScreen());
                return frame && !frame->intersects(QRectF(screen));
            }));
            area.windowTitle = QStringLiteral("Scene window");
            area.windowNumber = *sceneNumber;
            area.displayNumber = qv::screen::displayID(overlay->overlayScreen());
        }
        overlay->didSelectArea(area);
        ASSERT_TRUE(waitForResult());
        ASSERT_TRUE(waitUntilIdle());
        const QImage image = results.images.first();
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(image.isNull()) << image.width() << "x" << image.height();
            EXPECT_TRUE(qvtest::waitUntil([&] { return nothingCaptured() > noticesBefore; }));
        } else {
            ASSERT_EQ(image.size(), c.expected.size());
            EXPECT_EQ(image.convertToFormat(QImage::Format_RGB32),
                      frozen.copy(c.expected).convertToFormat(QImage::Format_RGB32));
            qvtest::spin(200);
            EXPECT_EQ(nothingCaptured(), noticesBefore);
        }
        // The grabs go with the overlay.
        EXPECT_TRUE(qvtest::waitUntil([&] { return input.displayIsFree(); }));
    }
    QVMessageManager::sharedManager().removeMessageListener(
        notices, {QStringLiteral("MSG_SHOW_NOTIFICATION")});
}

TEST_F(CaptureTest, AClickTakesTheWholeScreen)
{
    ScreenshotManager::shared().start();
    ASSERT_NE(waitForOverlay(), nullptr);
    input.move(700, 600);
    input.button(true);
    input.button(false);
    ASSERT_TRUE(waitForResult());
    const QImage image = results.images.first();
    EXPECT_EQ(image.convertToFormat(QImage::Format_RGB32), reference);
    EXPECT_EQ(QFileInfo(results.paths.first()).fileName().left(12), QStringLiteral("Screen Shot "));
}

TEST_F(CaptureTest, EscapeCancelsOnceAndReleasesTheDisplay)
{
    ScreenshotManager::shared().start();
    ASSERT_NE(waitForOverlay(), nullptr);
    // A second start while the overlay is up opens nothing more.
    ScreenshotManager::shared().startWithTimed(true);
    qvtest::spin(300);
    EXPECT_EQ(ScreenshotManager::shared().overlays().size(), 1);

    input.move(500, 500);
    input.key(XK_Escape);
    ASSERT_TRUE(waitUntilIdle());
    qvtest::spin(200);
    // One empty result, no sound.
    ASSERT_EQ(results.count(), 1);
    EXPECT_TRUE(results.images.first().isNull());
    EXPECT_TRUE(results.paths.first().isEmpty());
    EXPECT_EQ(sounds, 0);
    EXPECT_TRUE(input.displayIsFree());

    // And the next command opens a new overlay.
    ScreenshotManager::shared().start();
    ASSERT_NE(waitForOverlay(), nullptr);
    input.key(XK_Escape);
    ASSERT_TRUE(waitUntilIdle());
}

TEST_F(CaptureTest, TimedCaptureCountsDownThenDelivers)
{
    ScreenshotManager::shared().startWithTimed(true);
    ScreenOverlay *overlay = waitForOverlay();
    ASSERT_NE(overlay, nullptr);
    input.drag(QPoint(320, 220), QPoint(420, 300));
    // Each number the overlay shows while no picture has come yet: the count goes 3, 2, 1 and
    // the picture is taken after the last.
    QStringList seen;
    qvtest::waitUntil(
        [&] {
            if (results.count() == 0) {
                const QString text = overlay->countdownText();
                if (!text.isEmpty() && (seen.isEmpty() || seen.last() != text))
                    seen.append(text);
                return false;
            }
            return true;
        },
        8000);
    ASSERT_TRUE(waitForResult());
    EXPECT_EQ(seen, (QStringList{QStringLiteral("3"), QStringLiteral("2"), QStringLiteral("1")}));
    EXPECT_EQ(results.images.first().convertToFormat(QImage::Format_RGB32),
              reference.copy(320, 220, 100, 80).convertToFormat(QImage::Format_RGB32));
    EXPECT_TRUE(waitUntilIdle());
}

// Another X client (a password prompt, say) holding the keyboard or the pointer while a capture
// window opens, and letting go only well after the first second: the window takes the grabs
// then, and Escape reaches it.
class HeldElsewhere
{
public:
    enum Kind { keyboard, pointer };
    explicit HeldElsewhere(Kind kind)
        : m_display(XOpenDisplay(nullptr))
        , m_kind(kind)
    {
        if (!m_display)
            return;
        const Window root = DefaultRootWindow(m_display);
        const int status = kind == keyboard
            ? XGrabKeyboard(m_display, root, False, GrabModeAsync, GrabModeAsync, CurrentTime)
            : XGrabPointer(m_display, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync,
                           None, None, CurrentTime);
        m_held = status == GrabSuccess;
        XSync(m_display, False);
    }
    ~HeldElsewhere()
    {
        letGo();
        if (m_display)
            XCloseDisplay(m_display);
    }
    HeldElsewhere(const HeldElsewhere &) = delete;
    HeldElsewhere &operator=(const HeldElsewhere &) = delete;
    bool isHeld() const { return m_held; }
    void letGo()
    {
        if (!m_held)
            return;
        m_held = false;
        if (m_kind == keyboard)
            XUngrabKeyboard(m_display, CurrentTime);
        else
            XUngrabPointer(m_display, CurrentTime);
        XSync(m_display, False);
    }

private:
    Display *m_display = nullptr;
    Kind m_kind;
    bool m_held = false;
};

TEST_F(CaptureTest, AGrabHeldByAnotherClientIsTakenOnceItLetsGo)
{
    for (const auto kind : {HeldElsewhere::keyboard, HeldElsewhere::pointer}) {
        SCOPED_TRACE(kind == HeldElsewhere::keyboard ? "keyboard held" : "pointer held");
        results = {};
        auto holder = std::make_unique<HeldElsewhere>(kind);
        ASSERT_TRUE(holder->isHeld());
        ScreenshotManager::shared().start();
        ScreenOverlay *overlay = nullptr;
        ASSERT_TRUE(qvtest::waitUntil([&] {
            const auto &list = ScreenshotManager::shared().overlays();
            overlay = list.isEmpty() ? nullptr : list.first().data();
            return overlay && overlay->isVisible();
        }));
        // Held past the first second of quick requests.
        qvtest::spin(1700);
        EXPECT_FALSE(overlay->hasGrabs());
        holder->letGo();
        ASSERT_TRUE(qvtest::waitUntil([&] { return overlay->hasGrabs(); }));
        EXPECT_FALSE(input.displayIsFree());
        input.move(500, 500);
        input.key(XK_Escape);
        ASSERT_TRUE(waitUntilIdle());
        ASSERT_EQ(results.count(), 1);
        EXPECT_TRUE(results.images.first().isNull());
        EXPECT_TRUE(input.displayIsFree());
    }

    // The timed capture's view asks the same way.
    auto holder = std::make_unique<HeldElsewhere>(HeldElsewhere::keyboard);
    ASSERT_TRUE(holder->isHeld());
    TimedScreenshotView view(QGuiApplication::primaryScreen());
    int cancelled = 0;
    view.finished = [&](std::optional<quint32>, std::optional<QImage> image) {
        EXPECT_FALSE(image.has_value());
        ++cancelled;
    };
    view.present();
    qvtest::spin(1700);
    EXPECT_FALSE(view.hasGrabs());
    holder->letGo();
    ASSERT_TRUE(qvtest::waitUntil([&] { return view.hasGrabs(); }));
    input.move(500, 500);
    input.key(XK_Escape);
    EXPECT_TRUE(qvtest::waitUntil([&] { return cancelled == 1; }));
    EXPECT_TRUE(qvtest::waitUntil([&] { return input.displayIsFree(); }));
}

// The timed view's rules, on a view driven directly with the capture replaced.
TEST(TimedScreenshotViewGesture, DragsStayInsideAndEveryEndReportsOnce)
{
    TimedScreenshotView view(QGuiApplication::primaryScreen());
    view.screenId = 7;
    int starts = 0;
    QList<std::optional<QImage>> ends;
    QList<QRect> captured;
    view.started = [&](std::optional<quint32> id) {
        EXPECT_EQ(id, std::optional<quint32>(7));
        ++starts;
    };
    view.finished = [&](std::optional<quint32> id, std::optional<QImage> image) {
        EXPECT_EQ(id, std::optional<quint32>(7));
        ends.append(image);
    };
    view.capture = [&](const QRect &rect, QScreen *, const TimedScreenshotView::Done &done) {
        captured.append(rect);
        done(QImage(rect.size(), QImage::Format_RGB32), {});
    };
    view.press(QPointF(-20, 40)); // a press left of the view starts at its edge
    EXPECT_EQ(view.square(), QRectF(0, 40, 0, 0));
    view.drag(QPointF(5000, 100.6)); // a drag out of the view stops at its edge
    EXPECT_EQ(view.square(), QRectF(0, 40, 1920, 60.6));
    EXPECT_EQ(view.coordinatesText(), QStringLiteral("1920\n61"));
    view.drag(QPointF(200.5, 300.5));
    view.release();
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(view.isCountingDown());
    EXPECT_TRUE(view.digitVisible());
    EXPECT_EQ(view.counter(), 5);
    // The countdown's five seconds, then one capture of the rounded rectangle.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !ends.isEmpty(); }, 10000));
    EXPECT_EQ(view.counter(), 0);
    EXPECT_EQ(captured, QList<QRect>{QRect(0, 40, 201, 261)});
    ASSERT_EQ(ends.size(), 1);
    EXPECT_TRUE(ends.first().has_value());
    view.cancel(); // nothing more after the end
    EXPECT_EQ(ends.size(), 1);

    // A rectangle of 10 points or less either way, and Escape, cancel with no picture.
    for (const QPointF &to : {QPointF(110, 500), QPointF(500, 110)}) {
        TimedScreenshotView small(QGuiApplication::primaryScreen());
        int reported = 0;
        small.finished = [&](std::optional<quint32>, std::optional<QImage> image) {
            EXPECT_FALSE(image.has_value());
            ++reported;
        };
        small.press(QPointF(100, 100));
        small.drag(to);
        small.release();
        EXPECT_FALSE(small.isCountingDown());
        EXPECT_EQ(reported, 1);
    }
}

TEST(TimedScreenshotViewGesture, TheCaptureRectangleIsRoundedAndOnTheViewsScreen)
{
    // A square on a screen to the right of and below the first one.
    EXPECT_EQ(TimedScreenshotView::captureRectangle(QRectF(10.5, 20.4, 100.5, 50.49),
                                                    QRect(1920, 200, 1280, 1024)),
              QRect(1931, 220, 101, 50));
    EXPECT_EQ(TimedScreenshotView::captureRectangle(QRectF(0, 0, 11, 11), QRect(0, 0, 800, 600)),
              QRect(0, 0, 11, 11));
}

// The gesture rules, on an overlay driven directly.
TEST(ScreenOverlayGesture, DragRoundsCornersAndTinyDragsChangeNothing)
{
    ScreenOverlay overlay(QGuiApplication::primaryScreen());
    QList<ScreenOverlay::SelectionMode> modes;
    overlay.didSelectMode = [&](ScreenOverlay::SelectionMode m) { modes.append(m); };
    overlay.didSelectArea = [](const ScreenOverlay::Area &) {};
    overlay.press(QPointF(100, 100));
    overlay.drag(QPointF(101, 100.4)); // under 2 points: nothing
    EXPECT_TRUE(overlay.recordingRect().isNull());
    EXPECT_TRUE(modes.isEmpty());
    overlay.drag(QPointF(300.4, 250.6));
    EXPECT_EQ(overlay.recordingRect(), QRectF(100, 100, 200, 151));
    EXPECT_EQ(modes, QList<ScreenOverlay::SelectionMode>{ScreenOverlay::SelectionMode::partial});
    // The size label shows the rectangle of this very move.
    EXPECT_EQ(overlay.pointerText(), QStringLiteral("200x151"));
    overlay.drag(QPointF(350, 300));
    EXPECT_EQ(overlay.pointerText(), QStringLiteral("250x200"));
    EXPECT_TRUE(overlay.release());
    // A second release has no press.
    EXPECT_FALSE(overlay.release());
}

// The pointer's label goes beside the pointer, and never over the instructions.
TEST(ScreenOverlayGesture, ThePointerLabelKeepsClearOfTheInstructions)
{
    ScreenOverlay overlay(QGuiApplication::primaryScreen());
    overlay.didSelectMode = [](ScreenOverlay::SelectionMode) {};
    overlay.didSelectArea = [](const ScreenOverlay::Area &) {};
    ASSERT_TRUE(overlay.instructionsShown());
    const QRectF panel = overlay.instructionsRect();
    const QRectF bounds(overlay.rect());
    for (const QPointF &at :
         {panel.center(), panel.topLeft(), panel.bottomRight(), panel.topLeft() - QPointF(30, 20),
          QPointF(panel.right() - 5, 0), bounds.bottomRight() - QPointF(2, 2), QPointF(100, 100)}) {
        SCOPED_TRACE(qPrintable(QStringLiteral("%1,%2").arg(at.x()).arg(at.y())));
        QMouseEvent move(QEvent::MouseMove, at, overlay.mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&overlay, &move);
        const QRectF box = overlay.pointerBoxRect();
        EXPECT_FALSE(box.intersects(panel));
        EXPECT_TRUE(bounds.contains(box));
    }
    // Away from the panel the label sits below right of the pointer.
    EXPECT_EQ(overlay.pointerBoxRect().topLeft(), QPointF(110, 110));
}

TEST(EarlyMousePressPlan, ReplaysDragsOfSixPointsAndContinuesAHeldButton)
{
    using Plan = EarlyMousePress::Plan;
    struct Case
    {
        std::optional<EarlyMousePress> press;
        bool buttonDown;
        Plan expected;
    };
    const QPointF s(100, 100);
    const Case cases[] = {
        {std::nullopt, true, Plan{}},
        {EarlyMousePress{s, QPointF(105, 100)}, false, Plan{}},
        {EarlyMousePress{s, QPointF(106, 100)}, false, Plan{Plan::complete, s, QPointF(106, 100)}},
        {EarlyMousePress{s, std::nullopt}, true, Plan{Plan::resume, s, {}}},
        {EarlyMousePress{s, std::nullopt}, false, Plan{}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(EarlyMousePress::plan(c.press, c.buttonDown), c.expected);
    EXPECT_EQ((Plan{Plan::resume, QPointF(812, 433.5), {}}).description(),
              QStringLiteral("resume(from: (812.0, 433.5))"));
}

// A capture command first asks for the manager on whichever thread it arrives: the manager's
// timers (the early press it replays, the watch it ends) still run, on the main thread.
TEST(ScreenshotManagerThread, ItsTimersRunOnTheMainThreadWhicheverThreadMadeIt)
{
    ScreenshotManager *manager = nullptr;
    std::thread([&] { manager = &ScreenshotManager::shared(); }).join();
    bool onMain = false;
    QTimer::singleShot(0, manager, [&] { onMain = QThread::currentThread() == qApp->thread(); });
    EXPECT_TRUE(qvtest::waitUntil([&] { return onMain; }));
}

TEST(HighlightWindowTitle, FallsBackToScreenShotForTitlesTheSanitizerEmpties)
{
    EXPECT_EQ(sanitizedFileName(QStringLiteral(" a/b:c ")), QStringLiteral("abc"));
    QWidget blank;
    blank.setWindowTitle(QStringLiteral("//:"));
    blank.setGeometry(1500, 800, 100, 100);
    blank.show();
    qvtest::waitUntil([&] { return blank.windowHandle()->isExposed(); });
    qvtest::spin(200);
    EXPECT_EQ(HighlightWindow::title(QRectF(1510, 810, 5, 5)), QStringLiteral("Screen Shot"));
    EXPECT_EQ(HighlightWindow::title(QRectF(10, 1000, 5, 5)), std::nullopt);
}

} // namespace

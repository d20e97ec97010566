// The click-highlight program: its command line, and the real program under Xvfb drawing the
// circle where a button goes down and ending when the main program is gone or when terminated.

#include "companions/tapglimmer/tapglimmer.h"
#include "platform/screen/screeninfo.h"
#include "privatebus.h"
#include "testsupport.h"
#include "xtestinput.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QWidget>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

using namespace tapglimmer;

namespace {

// The colour of the root window's pixel at a global point, as 0xRRGGBB. One connection serves
// every look, so a wait may look as often as it likes.
unsigned long rootPixel(QPoint p)
{
    static const std::unique_ptr<Display, int (*)(Display *)> display(XOpenDisplay(nullptr),
                                                                      &XCloseDisplay);
    if (!display)
        return 0;
    XImage *image = XGetImage(display.get(), DefaultRootWindow(display.get()), p.x(), p.y(), 1, 1,
                              AllPlanes, ZPixmap);
    const unsigned long pixel = image ? XGetPixel(image, 0, 0) & 0xFFFFFF : 0;
    if (image)
        XDestroyImage(image);
    return pixel;
}

QString programPath()
{
    return QStringLiteral(QV_PROGRAM_DIR "/ClickTracker/Tapglimmer");
}

quint32 primaryDisplayNumber()
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    QScreen *primary = QGuiApplication::primaryScreen();
    return qv::randrOutputs().value(primary->name(), quint32(screens.indexOf(primary) + 1));
}

// The part of the overlay left uncut: a circle of the given size about the given centre (the
// ellipse region is rounded to whole pixels).
void expectCircle(const ClickOverlay &overlay, QPoint centre, int diameter)
{
    const QRect bounds = overlay.mask().boundingRect();
    EXPECT_NEAR(bounds.center().x(), centre.x(), 1);
    EXPECT_NEAR(bounds.center().y(), centre.y(), 1);
    EXPECT_NEAR(bounds.width(), diameter, 1);
    EXPECT_NEAR(bounds.height(), diameter, 1);
}

} // namespace

TEST(TapglimmerArguments, DisplayNumbersAndColoursAreReadOrRefused)
{
    const std::vector<std::pair<QString, std::optional<quint32>>> numbers{
        {"0", 0u},
        {"+5", 5u},
        {"4294967295", 4294967295u},
        {"-0", 0u},
        {"-1", std::nullopt},
        {"12a", std::nullopt},
        {"4294967296", std::nullopt},
        {"", std::nullopt},
        {" 7", std::nullopt},
        {"+", std::nullopt},
    };
    for (const auto &[text, expected] : numbers)
        EXPECT_EQ(displayNumber(text), expected) << text.toStdString();

    const std::vector<std::pair<QString, std::optional<QColor>>> colours{
        {"#FEE333A8", QColor(254, 227, 51, 168)},
        {"#fee333a8", QColor(254, 227, 51, 168)},
        {"#FEE333", std::nullopt},
        {"#FEE333A80", std::nullopt},
        {"FEE333A8", std::nullopt},
        {"#ZZZZZZZZ", std::nullopt},
        // Only the leading digits count, as a smaller number.
        {"#ABCDxxxx", QColor(0, 0, 0xAB, 0xCD)},
        // A "0x" prefix is skipped: the six digits fill green, blue and alpha.
        {"#0x123456", QColor(0, 0x12, 0x34, 0x56)},
    };
    for (const auto &[text, expected] : colours)
        EXPECT_EQ(colourFromHex(text), expected) << text.toStdString();

    EXPECT_EQ(defaultColour(), QColor(254, 227, 51, 168));
    const Arguments onlyScreen = parseArguments({"3"});
    EXPECT_EQ(onlyScreen.screenID, 3u);
    EXPECT_FALSE(onlyScreen.colour);
    const Arguments extra = parseArguments({"3", "#00000000", "ignored"});
    EXPECT_EQ(extra.colour, QColor(0, 0, 0, 0));
    EXPECT_FALSE(parseArguments({}).screenID);
}

TEST(TapglimmerOverlay, PressShowsReleaseGrowsAndHidesOtherScreensAreIgnored)
{
    ClickOverlay overlay(QRect(100, 100, 400, 300), Qt::red);
    overlay.handleEvent(QPoint(50, 50), MouseEvent::press); // not on the covered screen
    EXPECT_FALSE(overlay.clickAnimationActive());
    EXPECT_FALSE(overlay.isVisible());

    overlay.handleEvent(QPoint(200, 200), MouseEvent::press);
    EXPECT_TRUE(overlay.clickAnimationActive());
    ASSERT_TRUE(qvtest::waitUntil([&] { return overlay.circleOpacity() == 1.0; }, 20000));
    // Only the circle, centred on the press, is left of the window.
    expectCircle(overlay, QPoint(100, 100), 50);

    overlay.handleEvent(QPoint(250, 220), MouseEvent::drag);
    EXPECT_EQ(overlay.circleOpacity(), 1.0);
    expectCircle(overlay, QPoint(150, 120), 50);
    EXPECT_TRUE(overlay.clickAnimationActive());

    overlay.handleEvent(QPoint(250, 220), MouseEvent::release);
    EXPECT_FALSE(overlay.clickAnimationActive());
    // Half-way through the fade the circle has grown by half about the same centre.
    overlay.effect().pause();
    overlay.effect().setCurrentTime(150);
    expectCircle(overlay, QPoint(150, 120), 75);
    EXPECT_GT(overlay.circleOpacity(), 0.0);
    EXPECT_LT(overlay.circleOpacity(), 1.0);
    overlay.effect().resume();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !overlay.isVisible(); }, 20000));
    EXPECT_EQ(overlay.circleOpacity(), 0.0);

    // A release without a press still shows, then fades.
    overlay.handleEvent(QPoint(300, 300), MouseEvent::release);
    EXPECT_TRUE(overlay.isVisible());
    EXPECT_TRUE(qvtest::waitUntil([&] { return !overlay.isVisible(); }, 20000));
}

class TapglimmerProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (bus.address.isEmpty())
            GTEST_SKIP() << "no dbus-daemon";
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address);
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        process.setProcessEnvironment(env);
    }
    void TearDown() override
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
    // The main program's presence on the bus, as a stand-in holds it.
    QDBusConnection standIn()
    {
        return QDBusConnection::connectToBus(bus.address, QStringLiteral("main-program"));
    }

    qvtest::PrivateBus bus;
    QProcess process;
};

TEST_F(TapglimmerProgram, EndsAtOnceWhenTheMainProgramIsNotRunning)
{
    process.start(programPath(), {QString::number(primaryDisplayNumber()), "#FF0000FF"});
    ASSERT_TRUE(process.waitForStarted(20000));
    EXPECT_TRUE(process.waitForFinished(30000));
}

TEST_F(TapglimmerProgram, DrawsTheCircleAtAClickAndEndsWhenTheMainProgramGoesOrWhenTerminated)
{
    QDBusConnection mainProgram = standIn();
    ASSERT_TRUE(mainProgram.isConnected());
    ASSERT_TRUE(mainProgram.registerService(Program::mainProgramBusName()));

    qvtest::XTestInput input;
    ASSERT_TRUE(input.isValid());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // An ordinary window under the clicks: a press on it grabs the pointer until the release.
    QWidget window;
    window.setWindowFlags(Qt::FramelessWindowHint);
    window.setGeometry(screen);
    window.setAutoFillBackground(true);
    window.setPalette(QPalette(QColor(0, 0, 255)));
    window.show();
    ASSERT_TRUE(qvtest::waitUntil([&] { return rootPixel(screen.center()) == 0x0000FFul; }, 20000));
    const QPoint click = screen.center();

    process.start(programPath(), {QString::number(primaryDisplayNumber()), "#FF0000FF"});
    ASSERT_TRUE(process.waitForStarted(20000));

    // Until the program watches the buttons a press shows nothing: press again until it does.
    input.move(click);
    bool shown = false;
    QDeadlineTimer deadline(60000);
    while (!shown && !deadline.hasExpired() && process.state() == QProcess::Running) {
        input.button(true);
        shown = qvtest::waitUntil([&] { return rootPixel(click) == 0xFF0000ul; }, 2000);
        if (!shown)
            input.button(false);
    }
    ASSERT_TRUE(shown);
    // Only the circle covers the screen.
    EXPECT_NE(rootPixel(click + QPoint(40, 0)), 0xFF0000ul);

    // Dragging carries it along; the release lets it go.
    const QPoint dragged = click + QPoint(100, 0);
    input.move(dragged);
    EXPECT_TRUE(qvtest::waitUntil([&] { return rootPixel(dragged) == 0xFF0000ul; }, 20000));
    input.button(false);
    EXPECT_TRUE(qvtest::waitUntil([&] { return rootPixel(dragged) != 0xFF0000ul; }, 20000));
    EXPECT_EQ(process.state(), QProcess::Running);

    // The main program going away ends it within about a second.
    ASSERT_TRUE(mainProgram.unregisterService(Program::mainProgramBusName()));
    EXPECT_TRUE(process.waitForFinished(30000));

    // The recording's end terminates it.
    ASSERT_TRUE(mainProgram.registerService(Program::mainProgramBusName()));
    process.start(programPath(), {QString::number(primaryDisplayNumber())});
    ASSERT_TRUE(process.waitForStarted(20000));
    process.terminate();
    EXPECT_TRUE(process.waitForFinished(30000));
    QDBusConnection::disconnectFromBus(QStringLiteral("main-program"));
}

// Which application is in front, as a window manager announces it: the active window's id on
// the root window, and that window's process.
class ActiveWindow
{
public:
    ActiveWindow()
        : m_display(XOpenDisplay(nullptr))
    {
        if (!m_display)
            return;
        m_window
            = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 10, 10, 0, 0, 0);
        const long pid = ::getpid(); // the stand-in main program is this process
        XChangeProperty(m_display, m_window, XInternAtom(m_display, "_NET_WM_PID", False),
                        XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(&pid), 1);
        XSync(m_display, False);
    }
    ~ActiveWindow()
    {
        if (!m_display)
            return;
        setMainProgramInFront(false);
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }
    bool isValid() const { return m_display; }
    void setMainProgramInFront(bool inFront)
    {
        const Atom active = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
        if (inFront) {
            const long window = long(m_window);
            XChangeProperty(m_display, DefaultRootWindow(m_display), active, XA_WINDOW, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char *>(&window), 1);
        } else {
            XDeleteProperty(m_display, DefaultRootWindow(m_display), active);
        }
        XSync(m_display, False);
    }

private:
    Display *m_display = nullptr;
    Window m_window = 0;
};

TEST_F(TapglimmerProgram, WhileTheMainProgramIsInFrontOnlyWhatFollowsAShownPressIsDrawn)
{
    QDBusConnection mainProgram = standIn();
    ASSERT_TRUE(mainProgram.registerService(Program::mainProgramBusName()));
    ActiveWindow front;
    ASSERT_TRUE(front.isValid());
    qvtest::XTestInput input;
    ASSERT_TRUE(input.isValid());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QPoint inProgram = screen.center() - QPoint(200, 0);
    const QPoint elsewhere = screen.center();
    const QPoint overProgram = screen.center() + QPoint(200, 0);
    ASSERT_NE(rootPixel(inProgram), 0xFF0000ul);

    process.start(programPath(), {QString::number(primaryDisplayNumber()), "#FF0000FF"});
    ASSERT_TRUE(process.waitForStarted(20000));
    // Ready once a click elsewhere shows (pressed again until the program watches the buttons).
    input.move(elsewhere);
    bool shown = false;
    QDeadlineTimer deadline(60000);
    while (!shown && !deadline.hasExpired() && process.state() == QProcess::Running) {
        input.button(true);
        shown = qvtest::waitUntil([&] { return rootPixel(elsewhere) == 0xFF0000ul; }, 2000);
        input.button(false);
    }
    ASSERT_TRUE(shown);
    ASSERT_TRUE(qvtest::waitUntil([&] { return rootPixel(elsewhere) != 0xFF0000ul; }, 20000));

    // A click in the main program while it is in front: nothing shows.
    front.setMainProgramInFront(true);
    input.move(inProgram);
    input.button(true);
    EXPECT_FALSE(qvtest::waitUntil([&] { return rootPixel(inProgram) == 0xFF0000ul; }, 1500));
    input.button(false);

    // A press in another application, then the main program comes to the front: the drag and
    // the release over it are still drawn.
    front.setMainProgramInFront(false);
    input.move(elsewhere);
    input.button(true);
    ASSERT_TRUE(qvtest::waitUntil([&] { return rootPixel(elsewhere) == 0xFF0000ul; }, 20000));
    front.setMainProgramInFront(true);
    input.move(overProgram);
    EXPECT_TRUE(qvtest::waitUntil([&] { return rootPixel(overProgram) == 0xFF0000ul; }, 20000));
    input.button(false);
    EXPECT_TRUE(qvtest::waitUntil([&] { return rootPixel(overProgram) != 0xFF0000ul; }, 20000));
    EXPECT_EQ(process.state(), QProcess::Running);
    process.terminate();
    EXPECT_TRUE(process.waitForFinished(30000));
    QDBusConnection::disconnectFromBus(QStringLiteral("main-program"));
}

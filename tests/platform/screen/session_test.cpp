// Which road the program takes to the screen, how a desktop picture is cut to one screen, and
// what the user is told when the desktop offers no screenshot portal.

#include "platform/screen/displaysession.h"
#include "platform/screen/portalrequest.h"
#include "platform/screen/portalscreenshot.h"
#include "privatebus.h"
#include "testsupport.h"

#include <QDBusConnection>

#include <gtest/gtest.h>

#include <optional>

namespace {

using qv::DisplayBackend;

TEST(DisplaySession, TheSettingWinsElseTheSessionDecides)
{
    struct Case
    {
        const char *setting;
        const char *type;
        const char *wayland;
        const char *x11;
        DisplayBackend expected;
    };
    const Case cases[] = {
        {"", "wayland", "wayland-0", ":0", DisplayBackend::wayland},
        {"", "x11", "", ":0", DisplayBackend::x11},
        {"", "x11", "wayland-0", ":0", DisplayBackend::x11},
        // No session type: a compositor alone means Wayland, an X display means X11.
        {"", "", "wayland-0", "", DisplayBackend::wayland},
        {"", "", "wayland-0", ":1", DisplayBackend::x11},
        {"", "tty", "", "", DisplayBackend::x11},
        {"auto", "Wayland", "", "", DisplayBackend::wayland},
        {"x11", "wayland", "wayland-0", ":0", DisplayBackend::x11},
        {" Wayland ", "x11", "", ":0", DisplayBackend::wayland},
        {"nonsense", "x11", "", ":0", DisplayBackend::x11},
    };
    for (const Case &c : cases) {
        const qv::DisplaySessionEnvironment env{QString::fromLatin1(c.type),
                                                QString::fromLatin1(c.wayland),
                                                QString::fromLatin1(c.x11)};
        EXPECT_EQ(qv::chooseDisplayBackend(QString::fromLatin1(c.setting), env), c.expected)
            << c.setting << "|" << c.type << "|" << c.wayland << "|" << c.x11;
    }
}

TEST(PortalScreenshot, TheDesktopPictureIsCutToTheScreenAtThePicturesScale)
{
    // Two screens side by side, the picture at twice their size in points.
    QImage desktop(2 * 300, 2 * 100, QImage::Format_RGB32);
    desktop.fill(Qt::red);
    for (int y = 0; y < desktop.height(); ++y)
        for (int x = 2 * 100; x < desktop.width(); ++x)
            desktop.setPixel(x, y, qRgb(0, 0, 255));
    const QRect all(0, 0, 300, 100);
    const QImage right = qv::cropToScreen(desktop, all, QRect(100, 0, 200, 100));
    ASSERT_EQ(right.size(), QSize(400, 200));
    EXPECT_EQ(right.pixel(0, 0), qRgb(0, 0, 255));
    EXPECT_EQ(right.pixel(399, 199), qRgb(0, 0, 255));
    const QImage left = qv::cropToScreen(desktop, all, QRect(0, 0, 100, 100));
    ASSERT_EQ(left.size(), QSize(200, 200));
    EXPECT_EQ(left.pixel(199, 0), qRgb(255, 0, 0));
    EXPECT_EQ(qv::cropToScreen(desktop, all, all).size(), desktop.size());
    EXPECT_TRUE(qv::cropToScreen(desktop, all, QRect(500, 0, 10, 10)).isNull());
    EXPECT_TRUE(qv::cropToScreen(QImage(), all, all).isNull());
}

TEST(PortalScreenshot, ADesktopWithoutTheScreenshotPortalIsToldPlainly)
{
    // A bus that starts nothing on demand: no portal can answer on it.
    qvtest::PrivateBus bus(QStringLiteral(QV_QUIET_BUS_CONFIG));
    if (bus.address.isEmpty())
        GTEST_SKIP() << "no dbus-daemon";
    QDBusConnection connection
        = QDBusConnection::connectToBus(bus.address, QStringLiteral("no-portal"));
    ASSERT_TRUE(connection.isConnected());
    qv::PortalRequest::setBusForTesting(connection);
    std::optional<qv::PortalScreenshotResult> result;
    qv::takePortalScreenshot([&](const qv::PortalScreenshotResult &r) { result = r; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return result.has_value(); }, 20000));
    EXPECT_TRUE(result->image.isNull());
    EXPECT_FALSE(result->cancelled);
    EXPECT_EQ(result->error, QStringLiteral("The desktop offers no Screenshot portal."));
    qv::PortalRequest::setBusForTesting(QDBusConnection::sessionBus());
}

} // namespace

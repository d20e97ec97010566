// The desktop portals of a real Wayland desktop (tests/wayland/session.sh: a red background and a
// blue 640x360 window at 100,100, a small window whose text changes every 10 ms): the Screenshot
// portal's picture, and frames of the ScreenCast portal's PipeWire stream.

#include "letgocheck.h"
#include "platform/foundation/userdefaults.h"
#include "platform/screen/capturesource.h"
#include "platform/screen/displaysession.h"
#include "platform/screen/portalscreencast.h"
#include "platform/screen/portalscreenshot.h"
#include "testsupport.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>

namespace {

const QRgb red = qRgb(255, 0, 0);
const QRgb blue = qRgb(0, 0, 255);

class PortalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsEmpty("QV_WAYLAND_UNAVAILABLE"))
            GTEST_SKIP() << qPrintable(qEnvironmentVariable("QV_WAYLAND_UNAVAILABLE"));
        qv::setDisplayBackend(
            qv::chooseDisplayBackend({}, qv::DisplaySessionEnvironment::current()));
        ASSERT_TRUE(qv::runsOnWayland());
    }
    void TearDown() override { qv::setDisplayBackend(qv::DisplayBackend::x11); }
};

TEST_F(PortalTest, TheScreenshotPortalGivesTheWholeDesktopWithoutADialog)
{
    std::optional<qv::PortalScreenshotResult> result;
    qv::takePortalScreenshot([&](const qv::PortalScreenshotResult &r) { result = r; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return result.has_value(); }, 30000));
    ASSERT_TRUE(result->error.isEmpty()) << qPrintable(result->error);
    const QImage &image = result->image;
    ASSERT_EQ(image.size(), QSize(1280, 720));
    EXPECT_EQ(image.format(), QImage::Format_RGB32);
    EXPECT_EQ(image.pixel(10, 10), red);
    EXPECT_EQ(image.pixel(400, 300), blue);
    EXPECT_EQ(image.pixel(739, 459), blue);
    EXPECT_EQ(image.pixel(740, 460), red);
}

TEST_F(PortalTest, TheScreenCastSourceDeliversTheRegionAtItsRateAndKeepsTheRestoreToken)
{
    EXPECT_EQ(qv::captureScreenSize(), QSize(1280, 720));
    qv::CaptureSource::Configuration config;
    config.rect = QRect(700, 400, 100, 80); // across the window's lower right corner
    config.framesPerSecond = 30;
    config.showCursor = false;
    std::unique_ptr<qv::CaptureSource> source = qv::createScreenCaptureSource(config);
    ASSERT_NE(source, nullptr);
    // PipeWire is opened by the first stream, not with the program.
    EXPECT_FALSE(qvtest::processMaps(QStringLiteral("libpipewire-0.3.so")));
    std::mutex mutex;
    qv::CapturedFramePtr firstComplete;
    std::atomic<int> ticks{0};
    std::atomic<int> complete{0};
    std::atomic<int> errors{0};
    QString why;
    ASSERT_TRUE(source->start(
        [&](const qv::CapturedFramePtr &frame) {
            ++ticks;
            if (frame->status != qv::CapturedFrame::Status::complete)
                return;
            ++complete;
            std::lock_guard lock(mutex);
            if (!firstComplete)
                firstComplete = frame;
        },
        [&](const qv::CaptureError &error) {
            std::printf("capture error: %s\n", qPrintable(error.description));
            ++errors;
        },
        &why))
        << qPrintable(why);
    ASSERT_TRUE(qvtest::waitUntil([&] { return complete.load() >= 1; }, 15000));
    EXPECT_TRUE(qvtest::processMaps(QStringLiteral("libpipewire-0.3.so")));
    QElapsedTimer clock;
    clock.start();
    const int ticksAtFirst = ticks.load();
    // The ticks go on, and the moving window keeps sending new pictures: however long a loaded
    // machine takes for them, the ticks never come faster than 30 a second (a starved machine
    // may skip late ticks, never add any).
    EXPECT_TRUE(qvtest::waitUntil(
        [&] { return ticks.load() - ticksAtFirst >= 60 && complete.load() >= 10; }, 15000))
        << ticks.load() - ticksAtFirst << " ticks, " << complete.load() << " pictures";
    const int ticked = ticks.load() - ticksAtFirst;
    const qint64 elapsed = clock.elapsed();
    source->stop();
    EXPECT_EQ(errors.load(), 0);
    EXPECT_LE(ticked, elapsed * 30 / 1000 + 2) << elapsed << " ms";

    std::lock_guard lock(mutex);
    ASSERT_TRUE(firstComplete);
    ASSERT_EQ(firstComplete->width, 100);
    ASSERT_EQ(firstComplete->height, 80);
    const QImage frame(firstComplete->pixels.get(), 100, 80, firstComplete->stride,
                       QImage::Format_RGB32);
    EXPECT_EQ(frame.pixel(0, 0), blue);
    EXPECT_EQ(frame.pixel(39, 59), blue);
    EXPECT_EQ(frame.pixel(40, 0), red);
    EXPECT_EQ(frame.pixel(0, 60), red);
    const QString token = qv::UserDefaults::standard().stringForKey(
        QString::fromLatin1(qv::screencastRestoreTokenKey));
    EXPECT_FALSE(token.isEmpty());
}

// A capture let go of inside its frame handler ends on its own (see letgocheck.h).
TEST_F(PortalTest, ACaptureLetGoInsideItsFrameHandlerEndsWithoutWaitingForItself)
{
    qv::CaptureSource::Configuration config;
    config.rect = QRect(700, 400, 100, 80);
    config.framesPerSecond = 30;
    qvtest::expectALetGoInsideTheFrameHandlerEndsTheCapture(qv::createPortalCaptureSource(config),
                                                            15000);
}

} // namespace

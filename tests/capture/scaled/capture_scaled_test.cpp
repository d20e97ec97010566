// A region capture with the program's windows at a scale above 1 (the scale comes from the build
// of this program): the overlay shows the frozen screen pixel for pixel, and the picture it hands
// on is the screen's own device pixels of the region dragged. A GIF recording of a selection
// captures the selection's device pixels. The timed capture shows the pointer's place and the
// size dragged in the screen's pixels, as the picture will be.

#include "capture/screenshotmanager.h"
#include "foreignpage.h"
#include "platform/screen/screengrabber.h"
#include "platform/screen/screeninfo.h"
#include "recording/engine/gifrecorder.h"
#include "testsupport.h"
#include "xtestinput.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

namespace {

// Before the application starts: every window of this program at the scale under test.
const bool scaled = [] {
    qputenv("QT_SCALE_FACTOR", QV_TEST_SCALE);
    return true;
}();

// A pattern in which every pixel differs from its neighbours: a blurred or shifted copy shows.
QImage pattern(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb((x * 37) & 255, (y * 23) & 255, ((x + y) * 11) & 255));
    return image;
}

TEST(CaptureAtScale, TheOverlayIsPixelSharpAndTheRegionKeepsTheDevicePixels)
{
    ASSERT_TRUE(scaled);
    QScreen *screen = QGuiApplication::primaryScreen();
    const qreal scale = screen->devicePixelRatio();
    ASSERT_DOUBLE_EQ(scale, QByteArray(QV_TEST_SCALE).toDouble());

    // Device pixels throughout; multiples of 6 are whole points at 1.5 and at 2.
    const QRect pageArea(600, 360, 720, 480);
    qvtest::ForeignPage page(QStringLiteral(QV_XPAGE), pattern(pageArea.size()), pageArea, 0,
                             QStringLiteral("Pattern page"));
    ASSERT_TRUE(page.waitUntilShown());
    qv::ScreenGrabber grabber;
    const QImage source = grabber.grab(pageArea);

    QList<QImage> images;
    QList<qreal> scales;
    ScreenshotManager &manager = ScreenshotManager::shared();
    manager.didFinish = [&](const QImage &image, const QString &, qreal s) {
        images.append(image);
        scales.append(s);
    };
    manager.start();
    ScreenOverlay *overlay = nullptr;
    ASSERT_TRUE(qvtest::waitUntil([&] {
        const auto &list = manager.overlays();
        overlay = list.isEmpty() ? nullptr : list.first().data();
        return overlay && overlay->hasGrabs();
    }));
    EXPECT_EQ(overlay->background.size(), QSize(1920, 1080));
    EXPECT_DOUBLE_EQ(overlay->background.devicePixelRatio(), scale);

    // While the button is held the region shows the frozen screen undimmed: pixel for pixel.
    const QRect region(pageArea.x() + 96, pageArea.y() + 60, 480, 300);
    qvtest::XTestInput input;
    input.move(region.topLeft());
    input.button(true);
    input.move(region.center());
    input.move(region.topLeft() + QPoint(region.width(), region.height()));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !overlay->recordingRect().isEmpty(); }));
    const QRect inside = region.adjusted(6, 6, -6, -6);
    const QImage expectedInside = source.copy(inside.translated(-pageArea.topLeft()));
    qint64 differing = -1;
    EXPECT_TRUE(qvtest::waitUntil([&] {
        differing = qvtest::differingPixels(grabber.grab(inside), expectedInside);
        return differing == 0;
    })) << differing
        << " pixels of the overlay differ from the frozen screen";
    input.button(false);

    ASSERT_TRUE(qvtest::waitUntil([&] { return images.size() == 1; }));
    ASSERT_TRUE(qvtest::waitUntil([&] { return manager.overlays().isEmpty(); }));
    manager.didFinish = nullptr;
    const QImage image = images.first();
    EXPECT_DOUBLE_EQ(scales.first(), scale);
    EXPECT_DOUBLE_EQ(image.devicePixelRatio(), scale);
    ASSERT_EQ(image.size(), region.size());
    EXPECT_EQ(qvtest::differingPixels(image, source.copy(region.translated(-pageArea.topLeft()))),
              0);
}

TEST(CaptureAtScale, TheTimedCaptureShowsPlaceAndSizeInTheScreensPixels)
{
    ScreenshotManager &manager = ScreenshotManager::shared();
    int finished = 0;
    manager.didFinish = [&finished](const QImage &, const QString &, qreal) { ++finished; };
    manager.startTimedRegion();
    TimedScreenshotView *view = nullptr;
    ASSERT_TRUE(qvtest::waitUntil([&] {
        view = manager.timedView();
        return view && view->hasGrabs();
    }));
    // Device pixels; multiples of 6 are whole points at 1.5 and at 2.
    const QPoint from(600, 360);
    const QSize dragged(480, 300);
    qvtest::XTestInput input;
    input.move(from);
    EXPECT_TRUE(qvtest::waitUntil([&] { return view->coordinatesText() == "600\n360"; }))
        << view->coordinatesText().toStdString();
    input.button(true);
    input.move(from + QPoint(dragged.width() / 2, dragged.height() / 2));
    input.move(from + QPoint(dragged.width(), dragged.height()));
    EXPECT_TRUE(qvtest::waitUntil([&] { return view->coordinatesText() == "480\n300"; }))
        << view->coordinatesText().toStdString();
    input.button(false);
    ASSERT_TRUE(qvtest::waitUntil([&] { return view->isCountingDown(); }));
    view->cancel();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !manager.timedView() && finished == 1; }));
    manager.didFinish = nullptr;
}

TEST(CaptureAtScale, AGifRecordingCapturesTheSelectionsDevicePixels)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    const qreal scale = screen->devicePixelRatio();
    const quint32 display = qv::randrOutputs().value(screen->name(), 0);
    ASSERT_NE(display, 0U);
    std::optional<QRect> captured;
    GifRecorder::Seams seams;
    seams.makeCaptureSource = [&captured](const qv::CaptureSource::Configuration &config) {
        captured = config.rect;
        return std::unique_ptr<qv::CaptureSource>();
    };
    const auto gif = GifRecorder::create(qvtest::testHome() + QStringLiteral("/take.gif"),
                                         QRect(100, 60, 240, 120), false, display, seams);
    EXPECT_THROW(gif->setupSession(), RecordingError);
    ASSERT_TRUE(captured);
    EXPECT_EQ(
        *captured,
        QRect(qRound(100 * scale), qRound(60 * scale), qRound(240 * scale), qRound(120 * scale)));
}

} // namespace

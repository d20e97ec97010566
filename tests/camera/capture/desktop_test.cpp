// The camera window under a real X server: a switch of virtual desktop, made by another client as
// a window manager does, puts the camera picture that is shown back in place, and only that one.

#include "camera/capture/cameradisplay.h"
#include "camera/capture/camerapreview.h"
#include "camera/window/screencastwebcam.h"
#include "platform/camera/cameradevices.h"
#include "platform/foundation/userdefaults.h"
#include "testsupport.h"
#include "xdesktop.h"

#include <QWindow>

#include <gtest/gtest.h>

using namespace qv::camera;

namespace {

TEST(CameraDesktops, ASwitchOfDesktopPutsTheShownCameraPictureBackInPlace)
{
    qv::UserDefaults::standard().removeObject(QStringLiteral("defaultCameraStyle"));
    SyntheticCameraOptions options;
    options.sizes = {QSize(320, 180)};
    options.framesPerSecond = 15;
    auto camera = SyntheticCamera::add(QStringLiteral("test:desktops"), QStringLiteral("Desktops"),
                                       options);
    auto webcam = std::make_unique<ScreencastWebcam>();
    webcam->setFrame(QRect(0, 0, 800, 600));
    webcam->orderFront();
    // In view before the camera comes: coming into view is no switch of desktop.
    ASSERT_TRUE(qvtest::waitUntil([&] { return webcam->window()->windowHandle()->isExposed(); }));
    webcam->setPositionUpdatesEnabled(true, true);
    webcam->setSource(ScreencastWebcam::Source{camera->uniqueID(), QStringLiteral("Desktops")});
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return webcam->readyCameraSourceID().has_value(); }, 15000));

    int raw = 0;
    int processed = 0;
    CameraDisplay *rawDisplay = webcam->preview()->previewLayer();
    CameraDisplay *processedDisplay = webcam->preview()->displayLayer();
    QObject::connect(rawDisplay, &CameraDisplay::reattachRequested, rawDisplay, [&raw] { ++raw; });
    QObject::connect(processedDisplay, &CameraDisplay::reattachRequested, processedDisplay,
                     [&processed] { ++processed; });
    ASSERT_TRUE(qvtest::setCurrentDesktop(1));
    EXPECT_TRUE(qvtest::waitUntil([&] { return raw >= 1; }));
    EXPECT_EQ(processed, 0) << "not shown: left alone";
    webcam->setSource(std::nullopt);
    auto preview = webcam->preview();
    webcam.reset();
    qvtest::waitUntil([&] { return !preview->isRunning(); });
}

} // namespace

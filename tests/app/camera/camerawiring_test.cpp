// The camera seam the program gives each recording controller: which camera a recording gets,
// the stored touch-up and lighting settings applied to its frames, the camera let go afterwards,
// and what the user is told when there is no camera or it cannot start.

#include "app/camerawiring.h"
#include "app/recordingwiring.h"
#include "camera/capture/camerapreview.h"
#include "core/messagebus.h"
#include "platform/camera/cameradevices.h"
#include "platform/foundation/userdefaults.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace qv::camera;

namespace {

class NoticeListener : public QVMessageListener
{
public:
    NoticeListener() { setListenTo({QStringLiteral("MSG_SHOW_NOTIFICATION")}); }
    void receiveMessage(const QVMessagePtr &message) override
    {
        std::lock_guard lock(mutex);
        titles << message->data().toMap().value(QStringLiteral("title")).toString();
    }
    QStringList seen()
    {
        std::lock_guard lock(mutex);
        return titles;
    }
    std::mutex mutex;
    QStringList titles;
};

std::shared_ptr<NoticeListener> listen()
{
    auto listener = std::make_shared<NoticeListener>();
    QVMessageManager::sharedManager().addMessageListener(listener);
    return listener;
}

} // namespace

TEST(CameraWiring, ARecordingGetsTheSavedCameraElseTheFirstAndIsToldWhenThereIsNone)
{
    auto &defaults = qv::UserDefaults::standard();
    defaults.removeObject(QStringLiteral("screencast.video"));
    auto notices = listen();

    // No camera at all: a camera recording says so; a screen recording does not want one.
    EXPECT_EQ(CameraWiring::chosenCamera(0), std::nullopt);
    EXPECT_TRUE(notices->seen().isEmpty());
    EXPECT_EQ(CameraWiring::chosenCamera(2), std::nullopt);
    EXPECT_TRUE(qvtest::waitUntil([&] { return notices->seen().size() == 1; }));
    EXPECT_EQ(notices->seen().front(), QStringLiteral("No camera found"));

    auto first = SyntheticCamera::add(QStringLiteral("test:first"), QStringLiteral("First"));
    auto second = SyntheticCamera::add(QStringLiteral("test:second"), QStringLiteral("Second"));
    EXPECT_EQ(CameraWiring::chosenCamera(2),
              (VideoDevice{QStringLiteral("test:first"), QStringLiteral("First")}));
    EXPECT_EQ(CameraWiring::chosenCamera(0), std::nullopt);
    defaults.setObject(QStringLiteral("screencast.video"), QStringLiteral("test:second"));
    EXPECT_EQ(CameraWiring::chosenCamera(0)->id, QStringLiteral("test:second"));
    EXPECT_EQ(CameraWiring::chosenCamera(3), std::nullopt); // voice notes show no camera
    second.reset(); // the saved camera was unplugged
    EXPECT_EQ(CameraWiring::chosenCamera(2), std::nullopt);
    EXPECT_TRUE(qvtest::waitUntil([&] { return notices->seen().size() == 2; }));
    defaults.removeObject(QStringLiteral("screencast.video"));
}

TEST(CameraWiring, TheRecordingsCameraRunsWithTheStoredEffectsAndIsReleasedAfter)
{
    SyntheticCameraOptions options;
    options.sizes = {QSize(320, 180)};
    options.framesPerSecond = 30;
    options.brightness = 0.4;
    auto camera
        = SyntheticCamera::add(QStringLiteral("test:take"), QStringLiteral("Take"), options);
    qv::UserDefaults::standard().setObject(
        QStringLiteral("cam_background_settings"),
        QVariantMap{{QStringLiteral("touchUpEnabled"), true},
                    {QStringLiteral("touchUpLevel"), 0.3},
                    {QStringLiteral("autoLightingEnabled"), true}});

    // The services the program gives a recording controller carry the camera seam.
    auto services = RecordingWiring::services();
    ASSERT_TRUE(services.prepareWebcam && services.chosenCamera && services.setWebcamSource);
    services.prepareWebcam();
    services.setWebcamSource(VideoDevice{camera->uniqueID(), QStringLiteral("Take")});
    auto preview = CameraWiring::activePreview();
    ASSERT_TRUE(preview);
    EXPECT_TRUE(preview->useProcessedVideo());
    EXPECT_DOUBLE_EQ(preview->imageVisuals().inputRadius.load(), 3.0);
    EXPECT_TRUE(preview->imageVisuals().shouldAutoLight.load());
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return preview->displayLayer()->framesShown() >= 5; }, 15000));
    // Lit: the processed frames are brighter than the dark camera's own.
    const QImage shown = preview->displayLayer()->currentFrame();
    const QImage raw = preview->previewLayer()->currentFrame();
    ASSERT_FALSE(shown.isNull());
    EXPECT_GT(qRed(shown.pixel(4, 4)), qRed(raw.pixel(4, 4)));

    services.setWebcamSource(std::nullopt);
    EXPECT_EQ(CameraWiring::activePreview(), nullptr);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !preview->isRunning(); }));
    const auto delivered = camera->framesDelivered();
    qvtest::spin(200);
    EXPECT_EQ(camera->framesDelivered(), delivered); // the camera is closed
    qv::UserDefaults::standard().removeObject(QStringLiteral("cam_background_settings"));
}

TEST(CameraWiring, ACameraThatCannotStartIsReportedNotWaitedFor)
{
    SyntheticCameraOptions options;
    options.busy = true;
    auto camera
        = SyntheticCamera::add(QStringLiteral("test:taken"), QStringLiteral("Taken"), options);
    auto notices = listen();
    auto services = RecordingWiring::services();
    services.prepareWebcam();
    services.setWebcamSource(VideoDevice{camera->uniqueID(), QStringLiteral("Taken")});
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return notices->seen().contains(QStringLiteral("Camera unavailable")); }));
    services.setWebcamSource(std::nullopt);
}

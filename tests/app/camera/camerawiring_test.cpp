// The camera seam the program gives each recording controller: which camera a recording gets,
// the stored touch-up and lighting settings applied to its frames, the camera let go afterwards,
// and what the user is told when there is no camera, it cannot start, or its person model cannot
// be read.

#include "app/appearancewiring.h"
#include "app/camerawiring.h"
#include "app/recordingwiring.h"
#include "camera/capture/camerapreview.h"
#include "camera/capture/effectsengine.h"
#include "camera/window/screencastwebcam.h"
#include "core/messagebus.h"
#include "platform/camera/cameradevices.h"
#include "platform/foundation/userdefaults.h"
#include "testsupport.h"

#include <QBuffer>
#include <QFile>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <filesystem>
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
    // In the words of the bar's camera menu when it lists no camera.
    EXPECT_EQ(notices->seen().front(), QStringLiteral("No webcam detected"));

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
    EXPECT_EQ(notices->seen().back(), QStringLiteral("No webcam detected"));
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

namespace {

bool inModelChild()
{
    return !qEnvironmentVariableIsEmpty("QV_PERSON_MODEL_CHILD");
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(PersonModelChild, NoBackgroundIsOfferedOrAppliedAndTheUserIsToldOnce)
{
    if (!inModelChild())
        GTEST_SKIP() << "run by CameraWiring.AnUnreadablePersonModelTurnsBackgroundsOffAndSaysSo";
    // Blur chosen in an earlier run.
    qv::UserDefaults::standard().setObject(QStringLiteral("cam_background_settings"),
                                           QVariantMap{{QStringLiteral("noneSelected"), false},
                                                       {QStringLiteral("blurSelected"), true}});
    auto notices = listen();
    SyntheticCameraOptions options;
    options.sizes = {QSize(320, 180)};
    options.framesPerSecond = 30;
    auto camera
        = SyntheticCamera::add(QStringLiteral("test:model"), QStringLiteral("Model"), options);
    auto services = RecordingWiring::services();
    services.prepareWebcam();
    services.setWebcamSource(VideoDevice{camera->uniqueID(), QStringLiteral("Model")});
    // Shown in an 800 x 600 container, as a recording window shows it.
    ScreencastWebcam *webcam = CameraWiring::sharedWebcam();
    webcam->setFrame(QRect(0, 0, 800, 600));
    webcam->setSuppressVisibilityRestores(false);
    webcam->setPositionUpdatesEnabled(true, true);
    webcam->orderFront();
    EXPECT_FALSE(webcam->backgroundsAvailable());
    auto preview = CameraWiring::activePreview();
    ASSERT_TRUE(preview);

    // The camera's own picture is shown: the model, which would find nobody, blurs nothing.
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return preview->previewLayer()->framesShown() >= 5; }, 15000));
    EXPECT_FALSE(webcam->backgroundEffectActive());
    EXPECT_FALSE(preview->useProcessedVideo());
    EXPECT_EQ(preview->displayLayer()->framesShown(), 0u);

    // Asked for the backgrounds, the camera says they are unavailable instead.
    AppearanceWiring::openEffectsPanel(CameraEffectsTab::backgrounds);
    EXPECT_FALSE(webcam->isBackgroundOpen());
    EXPECT_TRUE(qvtest::waitUntil([&] {
        return webcam->window()->findChild<QMessageBox *>(
                   QStringLiteral("cameraBackgroundUnavailable"))
            != nullptr;
    }));

    // Told once, not at every recording.
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return notices->seen().contains(QStringLiteral("Camera Background is Unavailable"));
    }));
    services.setWebcamSource(std::nullopt);
    services.prepareWebcam();
    services.setWebcamSource(VideoDevice{camera->uniqueID(), QStringLiteral("Model")});
    qvtest::spin(300);
    EXPECT_EQ(notices->seen().count(QStringLiteral("Camera Background is Unavailable")), 1)
        << notices->seen().join(QStringLiteral(", ")).toStdString();
    services.setWebcamSource(std::nullopt);
    EXPECT_TRUE(qvtest::waitUntil([&] { return !preview->isRunning(); }));
}

// A person model that cannot be read found nobody, so a chosen blur blurred the whole picture,
// face included, and nothing told the user: each kind of damage, in a program of its own.
TEST(CameraWiring, AnUnreadablePersonModelTurnsBackgroundsOffAndSaysSo)
{
    if (inModelChild())
        GTEST_SKIP();
    const QString installed = qv::camera::personModelPath();
    const QByteArray model = fileBytes(installed);
    ASSERT_GT(model.size(), 100000) << "scripts/setup.sh installs the person model";
    ASSERT_TRUE(qv::camera::personModelProblem(installed).isEmpty());
    QByteArray random(model.size(), 0);
    QRandomGenerator generator(89);
    for (char &byte : random)
        byte = char(generator.bounded(256));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImage(64, 64, QImage::Format_RGB32).save(&buffer, "PNG");
    const QString seeds = QStringLiteral(QV_PERSON_MODEL_SEEDS);
    struct Case
    {
        const char *what;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"cut in half", model.left(model.size() / 2)},
        {"random bytes", random},
        {"a picture", png},
        {"a program", fileBytes(QStandardPaths::findExecutable(QStringLiteral("true")))},
        {"a model of another kind", fileBytes(seeds + QStringLiteral("/classifier.tflite"))},
        {"too much work a frame", fileBytes(seeds + QStringLiteral("/heavy.tflite"))},
        {"too much memory a frame", fileBytes(seeds + QStringLiteral("/roomy.tflite"))},
        {"3 GiB", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = qvtest::testHome() + QStringLiteral("/models/") + QLatin1String(c.what)
            + QStringLiteral(".tflite");
        qvtest::writeFile(path, c.bytes);
        if (c.bytes.isEmpty())
            std::filesystem::resize_file(QFile::encodeName(path).toStdString(), uint64_t(3) << 30);
        EXPECT_FALSE(qv::camera::personModelProblem(path).isEmpty());
        qvtest::runTestInChild(
            QStringLiteral("PersonModelChild.NoBackgroundIsOfferedOrAppliedAndTheUserIsToldOnce"),
            "QV_PERSON_MODEL_CHILD", {QStringLiteral("QUORVELLA_SEGMENTER_MODEL=") + path}, 120000);
    }
}

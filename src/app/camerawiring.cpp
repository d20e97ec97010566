#include "app/camerawiring.h"

#include "camera/capture/camerapreview.h"
#include "camera/window/screencastwebcam.h"
#include "core/log.h"
#include "core/messagebus.h"
#include "platform/camera/cameradevices.h"
#include "platform/foundation/userdefaults.h"

#include <QVariantMap>

namespace CameraWiring {

namespace {

void log(const QString &message)
{
    Logger::log(message, LogType::Recording);
}

void notify(const QString &title, const QString &message)
{
    QVMessageManager::sharedManager().send(
        QStringLiteral("MSG_SHOW_NOTIFICATION"),
        QVariantMap{{QStringLiteral("title"), title}, {QStringLiteral("message"), message}});
}

// The appearance the camera window starts with: the stored settings of the camera, the last
// window size and the corner lock.
qv::camera::CameraWindowAppearance storedAppearance()
{
    auto &defaults = qv::UserDefaults::standard();
    const QVariantMap settings
        = defaults.dictionaryForKey(QStringLiteral("cam_background_settings"));
    qv::camera::CameraWindowAppearance appearance;
    appearance.touchUpEnabled = settings.value(QStringLiteral("touchUpEnabled")).toBool();
    appearance.touchUpLevel = settings.value(QStringLiteral("touchUpLevel"), 0.5).toDouble();
    appearance.autoLightingEnabled = settings.value(QStringLiteral("autoLightingEnabled")).toBool();
    appearance.sizeRaw = defaults.integerForKey(QStringLiteral("defaultCamera")) == 3 ? 3 : 2;
    appearance.snapToCorner = defaults.boolForKey(QStringLiteral("screencast.snaptocorner"));
    return appearance;
}

qv::camera::ScreencastWebcam *&shared()
{
    static qv::camera::ScreencastWebcam *webcam = nullptr;
    return webcam;
}

// The camera window before a recording's windows appear: hidden, placement off, nothing of it
// may show until a recording window shows it.
void prepare()
{
    auto *webcam = sharedWebcam();
    const auto stored = storedAppearance();
    const auto &shown = webcam->appearance();
    if (shown.touchUpEnabled != stored.touchUpEnabled || shown.touchUpLevel != stored.touchUpLevel)
        webcam->applyTouchUp(stored.touchUpEnabled, stored.touchUpLevel);
    if (shown.autoLightingEnabled != stored.autoLightingEnabled)
        webcam->applyAutoLighting(stored.autoLightingEnabled);
    webcam->setPositionUpdatesEnabled(false, false);
    webcam->setSuppressVisibilityRestores(true);
    webcam->setAlpha(0);
    webcam->orderOut();
}

void setSource(const std::optional<VideoDevice> &source)
{
    auto *webcam = sharedWebcam();
    if (!source) {
        // The recording is over (or the camera was turned off): the camera goes, and so does
        // its window.
        webcam->setPositionUpdatesEnabled(false, false);
        webcam->setSource(std::nullopt);
        webcam->orderOut();
        return;
    }
    webcam->setSource(qv::camera::ScreencastWebcam::Source{source->id, source->name});
}

} // namespace

std::optional<VideoDevice> chosenCamera(int recordingType)
{
    if (recordingType == 3) {
        return std::nullopt; // voice notes show no camera
    }
    const QString saved
        = qv::UserDefaults::standard().stringForKey(QStringLiteral("screencast.video"));
    const bool wanted = !saved.isEmpty() || recordingType == 2;
    if (!wanted) {
        return std::nullopt;
    }
    const auto cameras = qv::camera::CameraDevices::list();
    for (const auto &camera : cameras) {
        if (saved.isEmpty() || camera.uniqueID == saved) {
            return VideoDevice{camera.uniqueID, camera.name};
        }
    }
    log(QStringLiteral("WebcamCapture: no camera found")
        + (saved.isEmpty() ? QString() : QStringLiteral(" for ") + saved));
    notify(QStringLiteral("No camera found"),
           saved.isEmpty() || cameras.empty()
               ? QStringLiteral("Connect a camera to show yourself in the recording.")
               : QStringLiteral("The chosen camera is not connected. Connect it, or choose "
                                "another camera."));
    return std::nullopt;
}

void install(ScreencastController::Services &services)
{
    services.prepareWebcam = &prepare;
    services.chosenCamera = &chosenCamera;
    services.setWebcamSource = &setSource;
}

qv::camera::ScreencastWebcam *sharedWebcam()
{
    auto *&webcam = shared();
    if (!webcam) {
        webcam = new qv::camera::ScreencastWebcam(storedAppearance());
        webcam->cameraFailedToStart = [](const qv::camera::ScreencastWebcam::Source &source) {
            notify(QStringLiteral("Camera unavailable"),
                   QStringLiteral("The camera \"") + source.name
                       + QStringLiteral("\" could not be started. Another program may be using "
                                        "it, or it was disconnected."));
        };
        webcam->writeCameraSize = [](int size) {
            qv::UserDefaults::standard().setInteger(QStringLiteral("defaultCamera"), size);
        };
    }
    return webcam;
}

std::shared_ptr<qv::camera::CameraPreview> activePreview()
{
    const auto *webcam = shared();
    return webcam && webcam->source() ? webcam->preview() : nullptr;
}

void addTestCameraFromEnvironment()
{
    if (qEnvironmentVariableIsEmpty("QUORVELLA_TEST_CAMERA")) {
        return;
    }
    static const auto camera = qv::camera::SyntheticCamera::add(QStringLiteral("test:camera"),
                                                                QStringLiteral("Test Camera"));
    log(QStringLiteral("WebcamCapture: generated test camera listed as ") + camera->uniqueID());
}

} // namespace CameraWiring

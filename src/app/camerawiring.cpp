#include "app/camerawiring.h"

#include "camera/capture/camerapreview.h"
#include "core/log.h"
#include "core/messagebus.h"
#include "platform/camera/cameradevices.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/userdefaults.h"

#include <QVariantMap>

#include <mutex>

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

std::mutex &activeMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::weak_ptr<qv::camera::CameraPreview> &active()
{
    static std::weak_ptr<qv::camera::CameraPreview> preview;
    return preview;
}

// The camera window's part until the floating window exists: one preview, started for the
// chosen camera and stopped (camera released) when the recording lets it go.
class SharedWebcam
{
public:
    void prepare()
    {
        if (!m_preview) {
            m_preview = qv::camera::CameraPreview::create();
        }
    }

    void setSource(const std::optional<VideoDevice> &source)
    {
        prepare();
        if (!source) {
            m_preview->stop(true);
            std::lock_guard lock(activeMutex());
            if (active().lock() == m_preview) {
                active().reset();
            }
            return;
        }
        // The appearance stored with the camera settings: touch-up and studio lighting.
        const QVariantMap settings = qv::UserDefaults::standard().dictionaryForKey(
            QStringLiteral("cam_background_settings"));
        const bool touchUp = settings.value(QStringLiteral("touchUpEnabled")).toBool();
        const bool lighting = settings.value(QStringLiteral("autoLightingEnabled")).toBool();
        const double level = settings.value(QStringLiteral("touchUpLevel"), 0.5).toDouble();
        if (touchUp) {
            m_preview->setTouchUp(true, level);
        }
        if (lighting) {
            m_preview->setAutoLighting(true);
        }
        {
            std::lock_guard lock(activeMutex());
            active() = m_preview;
        }
        m_preview->setFirstVideoFrameReadyHandler(
            [] { log(QStringLiteral("WebcamCapture: first camera frame arrived")); });
        m_preview->attachVideoOutput();
        const QString name = source->name;
        m_preview->configureAndStart(source->id, 0, [name](bool running) {
            if (running) {
                return;
            }
            qv::DispatchQueue::main().async([name] {
                notify(QStringLiteral("Camera unavailable"),
                       QStringLiteral("The camera \"") + name
                           + QStringLiteral("\" could not be started. Another program may be using "
                                            "it, or it was disconnected."));
            });
        });
    }

private:
    std::shared_ptr<qv::camera::CameraPreview> m_preview;
};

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
    auto webcam = std::make_shared<SharedWebcam>();
    services.prepareWebcam = [webcam] { webcam->prepare(); };
    services.chosenCamera = &chosenCamera;
    services.setWebcamSource
        = [webcam](const std::optional<VideoDevice> &source) { webcam->setSource(source); };
}

std::shared_ptr<qv::camera::CameraPreview> activePreview()
{
    std::lock_guard lock(activeMutex());
    return active().lock();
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

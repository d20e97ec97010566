#include "app/camerawiring.h"

#include "camera/appearance/cambackgroundsviewmodel.h"
#include "camera/appearance/effectspanel.h"
#include "camera/appearance/framechrome.h"
#include "camera/appearance/profilepicture.h"
#include "camera/capture/camerapreview.h"
#include "camera/capture/effectsengine.h"
#include "camera/window/screencastwebcam.h"
#include "core/log.h"
#include "core/messagebus.h"
#include "platform/camera/cameradevices.h"
#include "platform/foundation/notificationcenter.h"
#include "platform/foundation/userdefaults.h"

#include <QFrame>
#include <QPointer>
#include <QTimer>
#include <QVariantMap>

#include <type_traits>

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

using qv::camera::CamBackgroundsViewModel;
using qv::camera::CameraLayout;
using qv::camera::ScreencastWebcam;

// The appearance the camera window starts with: the settings model's values.
qv::camera::CameraWindowAppearance appearanceOf(CamBackgroundsViewModel &model)
{
    qv::camera::CameraWindowAppearance appearance;
    appearance.layout = model.cameraLayout();
    appearance.sizeRaw = static_cast<int>(model.cameraSize());
    appearance.stageDockSideRaw = static_cast<int>(model.stageDockSide());
    appearance.flip = model.flipCameraEnabled();
    appearance.snapToCorner = model.snapToCornerEnabled();
    appearance.showFrame = model.showFrame();
    appearance.enableGlow = model.enableGlow();
    appearance.frameColorHex = model.resolvedFrameColorHex();
    appearance.frameIsRainbow = model.resolvedFrameColorIsRainbow();
    appearance.touchUpEnabled = model.touchUpEnabled();
    appearance.touchUpLevel = model.touchUpLevel();
    appearance.autoLightingEnabled = model.autoLightingEnabled();
    appearance.showProfilePicture = model.showProfilePicture();
    appearance.profilePicture = model.reconcileProfilePicture();
    return appearance;
}

// Whether the stored appearance asks for the person model: a blur, a background or the cut-out.
bool backgroundChosen(const CamBackgroundsViewModel &model)
{
    return model.cameraLayout() == CameraLayout::cutout
        || (!model.none() && (model.blur() || model.selectedBackground()));
}

// Runs `action` on a later turn of the main loop while the window lives, so a window operation
// runs after the change that caused it has completed.
void later(ScreencastWebcam *webcam, std::function<void()> action)
{
    QMetaObject::invokeMethod(webcam, std::move(action), Qt::QueuedConnection);
}

struct Delivery
{
    bool removeDuplicates = true;
    bool skipFirst = true;
};

// Hands each value of one of the model's settings to the window: every emission (or only real
// changes), the value current at set-up too unless skipped.
template<typename Signal, typename Get, typename Act>
void observe(CamBackgroundsViewModel *model, ScreencastWebcam *webcam, Signal signal, Get get,
             Delivery delivery, Act act)
{
    using Value = std::decay_t<decltype(get())>;
    auto last = std::make_shared<Value>(get());
    QObject::connect(model, signal, webcam, [webcam, get, delivery, act, last] {
        Value value = get();
        if (delivery.removeDuplicates && value == *last)
            return;
        *last = value;
        later(webcam, [act, value] { act(value); });
    });
    if (!delivery.skipFirst) {
        const Value value = *last;
        later(webcam, [act, value] { act(value); });
    }
}

// The window follows every choice of the settings model (the effects panel's tabs write it),
// and the window's own size, stage side and full-size choices go back into it.
void bindAppearance(ScreencastWebcam *webcam, CamBackgroundsViewModel *model)
{
    Logger::log(QStringLiteral("Setting Observers for Cam Background"), LogType::Recording);
    using M = CamBackgroundsViewModel;
    const Delivery every{false, false};
    const Delivery current{true, false};
    const Delivery changes{true, true};
    const auto frameChrome = [webcam, model] {
        webcam->setFrameChrome(model->showFrame(), model->enableGlow(),
                               model->resolvedFrameColorHex(),
                               model->resolvedFrameColorIsRainbow());
    };
    const auto profilePicture = [webcam, model] {
        webcam->setProfilePicture(model->showProfilePicture(), model->reconcileProfilePicture());
    };

    observe(
        model, webcam, &M::stageDockSideChanged, [model] { return model->stageDockSide(); }, every,
        [webcam](auto side) { webcam->setStageDockSide(static_cast<int>(side)); });
    observe(
        model, webcam, &M::flipCameraEnabledChanged, [model] { return model->flipCameraEnabled(); },
        current, [webcam](bool flip) { webcam->setFlipped(flip); });
    observe(
        model, webcam, &M::snapToCornerEnabledChanged,
        [model] { return model->snapToCornerEnabled(); }, current,
        [webcam](bool snap) { webcam->setSnapToCorner(snap); });
    observe(
        model, webcam, &M::cameraLayoutChanged, [model] { return model->cameraLayout(); }, changes,
        [webcam, model](CameraLayout layout) {
            const CameraLayout from = webcam->appearance().layout;
            webcam->setCameraLayout(static_cast<int>(layout));
            // Entering or leaving the cut-out applied the background properties at once.
            if (from == CameraLayout::cutout || layout == CameraLayout::cutout)
                model->setHasChanges(false);
        });
    observe(
        model, webcam, &M::cameraSizeChanged, [model] { return model->cameraSize(); }, changes,
        [webcam](auto size) { webcam->setCameraSize(static_cast<int>(size)); });
    observe(
        model, webcam, &M::showFrameChanged, [model] { return model->showFrame(); }, changes,
        [frameChrome](bool) { frameChrome(); });
    observe(
        model, webcam, &M::enableGlowChanged, [model] { return model->enableGlow(); }, changes,
        [frameChrome](bool) { frameChrome(); });
    observe(
        model, webcam, &M::selectedFrameColorChanged,
        [model] { return model->selectedFrameColor(); }, changes,
        [frameChrome](const auto &) { frameChrome(); });
    observe(
        model, webcam, &M::frameColorSourceChanged, [model] { return model->frameColorSource(); },
        changes, [frameChrome](auto) { frameChrome(); });
    observe(
        model, webcam, &M::customFrameColorHexChanged,
        [model] { return model->customFrameColorHex(); }, changes,
        [frameChrome](quint32) { frameChrome(); });
    observe(
        model, webcam, &M::touchUpEnabledChanged, [model] { return model->touchUpEnabled(); },
        changes, [webcam, model](bool on) { webcam->applyTouchUp(on, model->touchUpLevel()); });
    // A level moved while touch-up is off waits until touch-up is turned on.
    observe(
        model, webcam, &M::touchUpLevelChanged, [model] { return model->touchUpLevel(); }, changes,
        [webcam, model](double level) {
            if (model->touchUpEnabled())
                webcam->applyTouchUp(true, level);
        });
    observe(
        model, webcam, &M::autoLightingEnabledChanged,
        [model] { return model->autoLightingEnabled(); }, changes,
        [webcam](bool on) { webcam->applyAutoLighting(on); });
    observe(
        model, webcam, &M::showProfilePictureChanged,
        [model] { return model->showProfilePicture(); }, current,
        [profilePicture](bool) { profilePicture(); });
    observe(
        model, webcam, &M::profileImagePathChanged, [model] { return model->profileImagePath(); },
        every, [profilePicture](const auto &) { profilePicture(); });
    observe(
        model, webcam, &M::profilePictureSourceChanged,
        [model] { return model->profilePictureSource(); }, current,
        [profilePicture](auto) { profilePicture(); });

    // The account's name or picture changed: the picture (or the initials disc) is drawn anew.
    auto &center = qv::NotificationCenter::defaultCenter();
    const QPointer<ScreencastWebcam> weak(webcam);
    center.addObserver(
        QStringLiteral("userInfoUpdated"),
        [weak, profilePicture](const qv::Notification &) {
            if (!weak)
                return;
            qv::camera::ProfilePicture::clearInitialsCache();
            profilePicture();
        },
        &qv::DispatchQueue::main());
    center.addObserver(
        QStringLiteral("userAvatarImageUpdated"),
        [weak, profilePicture](const qv::Notification &) {
            if (weak)
                profilePicture();
        },
        &qv::DispatchQueue::main());

    later(webcam, [webcam] { webcam->applyBackgroundProperties(); });
    // Live colours from the colour dialog are not saved, so they come without a signal.
    model->frameChromeLiveUpdateHandler = [weak, frameChrome] {
        if (weak)
            frameChrome();
    };
    // Changes the background depends on are applied once a burst of them has settled.
    auto *debounce = new QTimer(webcam);
    debounce->setSingleShot(true);
    debounce->setInterval(300);
    auto pending = std::make_shared<bool>(model->hasChanges());
    QObject::connect(debounce, &QTimer::timeout, webcam, [webcam, model, pending] {
        if (!*pending)
            return;
        webcam->applyBackgroundProperties();
        model->setHasChanges(false);
    });
    QObject::connect(model, &M::hasChangesChanged, webcam, [webcam, debounce, pending](bool v) {
        later(webcam, [debounce, pending, v] {
            *pending = v;
            debounce->start();
        });
    });
    later(webcam, [debounce] { debounce->start(); });

    // The window's own choices go into the settings.
    webcam->writeCameraSize = [model](int raw) {
        model->setCameraSize(static_cast<qv::camera::CameraSizeVariant>(raw));
    };
    webcam->writeStageDockSide = [model](int raw) {
        model->setStageDockSide(static_cast<qv::camera::StageDockSide>(raw));
    };
    webcam->writeFullscreenPresentation
        = [model](bool on) { model->setIsFullscreenPresentation(on); };
}

// The frame outline over the camera, below the control strip, and the effects panel in the
// window's pop-over.
void installFrameChromeAndPanel(ScreencastWebcam *webcam, CamBackgroundsViewModel *model)
{
    auto *chrome = new qv::camera::FrameChromeOverlayController(webcam);
    QWidget *outline = chrome->hostingView();
    outline->setParent(webcam->window());
    outline->stackUnder(webcam->controlStrip());
    webcam->frameChromeUpdate
        = [chrome](const ScreencastWebcam::FrameChromeState &state, bool dragging) {
              if (dragging)
                  chrome->follow(state.cameraHidden, state.showFrame, state.enableGlow, state.frame,
                                 state.glowOutset);
              else
                  chrome->update(state.cameraHidden, state.enableGlow, state.showFrame,
                                 state.colorHex, state.isRainbow, state.shape, state.frame,
                                 state.outlineInset, state.glowOutset);
          };
    auto *panel = new qv::camera::CameraEffectsView(*model, [weak = QPointer(webcam)] {
        if (weak)
            weak->closeEffectsPopover();
    });
    webcam->setEffectsPanel(panel);
    model->modalParentWindow = webcam->popoverWindow();
    webcam->effectsPopoverClosed
        = [] { qv::camera::FrameCustomColorPanelController::shared().dismiss(true); };
}

QPointer<CamBackgroundsViewModel> &sharedModel()
{
    static QPointer<CamBackgroundsViewModel> model;
    return model;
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

std::optional<VideoDevice> cameraFor(int recordingType)
{
    if (recordingType == 3) {
        return std::nullopt; // voice notes show no camera
    }
    const QString saved
        = qv::UserDefaults::standard().stringForKey(QStringLiteral("screencast.video"));
    if (saved.isEmpty() && recordingType != 2) {
        return std::nullopt;
    }
    for (const auto &camera : qv::camera::CameraDevices::list()) {
        if (saved.isEmpty() || camera.uniqueID == saved) {
            return VideoDevice{camera.uniqueID, camera.name};
        }
    }
    return std::nullopt;
}

std::optional<VideoDevice> chosenCamera(int recordingType)
{
    if (auto camera = cameraFor(recordingType)) {
        return camera;
    }
    const QString saved
        = qv::UserDefaults::standard().stringForKey(QStringLiteral("screencast.video"));
    if (recordingType == 3 || (saved.isEmpty() && recordingType != 2)) {
        return std::nullopt;
    }
    const bool noCameras = qv::camera::CameraDevices::list().empty();
    log(QStringLiteral("WebcamCapture: no camera found")
        + (saved.isEmpty() ? QString() : QStringLiteral(" for ") + saved));
    // In the words of the bar's camera menu, which lists no camera the same way.
    notify(QStringLiteral("No webcam detected"),
           saved.isEmpty() || noCameras
               ? QStringLiteral("Connect a webcam to show yourself in the recording.")
               : QStringLiteral("The chosen webcam is not connected. Connect it, or choose "
                                "another webcam."));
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
        auto *model = new CamBackgroundsViewModel();
        // The person model makes blur, backgrounds and the cut-out possible; without one that
        // can be read the effects button says they are unavailable, and a background chosen
        // before is not applied (a model that finds nobody would blur the whole picture).
        // The effect engine reads the model again when the camera first shows an effect.
        const QString personModel = qv::camera::personModelPath();
        bool modelUsable = false;
        if (personModel.isEmpty()) {
            Logger::log(QStringLiteral("Cam Background: no person segmentation model installed"),
                        LogType::Recording);
        } else if (const QString problem = qv::camera::personModelProblem(personModel);
                   !problem.isEmpty()) {
            Logger::log(QStringLiteral("Cam Background: cannot read the person segmentation "
                                       "model ")
                            + personModel + QStringLiteral(": ") + problem,
                        LogType::Recording);
            if (backgroundChosen(*model)) {
                notify(QStringLiteral("Camera Background is Unavailable"),
                       QStringLiteral("The camera's person model could not be read, so the camera "
                                      "is shown without its background. Installing Quorvella "
                                      "again restores it."));
            }
        } else {
            modelUsable = true;
        }
        webcam = new qv::camera::ScreencastWebcam(
            appearanceOf(*model), qv::camera::CameraPreview::create({}, personModel));
        webcam->setBackgroundsAvailable(modelUsable);
        webcam->backgroundChoice = [model] {
            ScreencastWebcam::BackgroundChoice choice;
            if (model->none())
                return choice;
            choice.blur = model->blur();
            if (const auto selected = model->selectedBackground(); selected && !choice.blur) {
                if (selected->isSolidColor())
                    choice.color = selected->color();
                else
                    choice.image = QImage(selected->imagePath());
            }
            return choice;
        };
        model->setParent(webcam);
        sharedModel() = model;
        installFrameChromeAndPanel(webcam, model);
        bindAppearance(webcam, model);
        webcam->cameraFailedToStart = [](const qv::camera::ScreencastWebcam::Source &source) {
            notify(QStringLiteral("Camera unavailable"),
                   QStringLiteral("The camera \"") + source.name
                       + QStringLiteral("\" could not be started. Another program may be using "
                                        "it, or it was disconnected."));
        };
    }
    return webcam;
}

qv::camera::CamBackgroundsViewModel *appearanceModel()
{
    sharedWebcam();
    return sharedModel();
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
    // A picture file named by the variable is what the camera sees; anything else gives the
    // drawn scene.
    qv::camera::SyntheticCameraOptions options;
    options.picture = QImage(qEnvironmentVariable("QUORVELLA_TEST_CAMERA"));
    static const auto camera = qv::camera::SyntheticCamera::add(
        QStringLiteral("test:camera"), QStringLiteral("Test Camera"), options);
    log(QStringLiteral("WebcamCapture: generated test camera listed as ") + camera->uniqueID());
}

} // namespace CameraWiring

#include "app/recordingwiring.h"

#include "app/appearancewiring.h"
#include "app/camerawiring.h"
#include "app/idlememory.h"
#include "app/pendingrecordingwiring.h"
#include "capture/highlightwindow.h"
#include "core/appstate.h"
#include "core/datahelper.h"
#include "core/log.h"
#include "core/messagebus.h"
#include "core/questionbox.h"
#include "platform/audio/soundserver.h"
#include "platform/camera/cameradevices.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/leakcheck.h"
#include "platform/foundation/userdefaults.h"
#include "prefs/coreutils.h"
#include "recording/aids/desktopcover.h"
#include "recording/aids/donotdisturb.h"
#include "recording/aids/windowhighlighter.h"
#include "recording/controls/controlbar.h"
#include "recording/controls/optionmenus.h"
#include "recording/controls/screencastwindow.h"
#include "recording/engine/gifrecorder.h"
#include "recording/engine/lumicord.h"
#include "recording/engine/microphonecaptureservice.h"
#include "shell/permissiongate.h"
#include "ui/screenhelpers.h"
#include "upload/newer/uploadmanager.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

namespace {

std::vector<AudioDevice> attachedMicrophones()
{
    std::vector<AudioDevice> out;
    for (const auto &device : Lumicord::Devices::audio())
        out.push_back({device.id, device.name});
    return out;
}

// The microphone a take uses when the user chose none in a control bar: the one saved for the
// recording type ("screencast.audiorecord" for voice notes, "screencast.audio" otherwise; the
// empty text means none), else the sound server's default input; none when neither is attached.
std::optional<AudioDevice> savedMicrophone(int recordingType)
{
    const QString key = recordingType == static_cast<int>(Screencast::RecordingType::audio)
        ? QStringLiteral("screencast.audiorecord")
        : QStringLiteral("screencast.audio");
    auto &defaults = qv::UserDefaults::standard();
    const QString saved = defaults.stringForKey(key);
    if (defaults.contains(key) && saved.isEmpty())
        return std::nullopt;
    const auto microphones = attachedMicrophones();
    const auto find = [&](const QString &id) -> std::optional<AudioDevice> {
        for (const auto &device : microphones)
            if (!id.isEmpty() && device.id == id)
                return device;
        return std::nullopt;
    };
    if (auto device = find(saved))
        return device;
    auto server = qv::SoundServer::shared();
    return server ? find(server->defaultSource()) : std::nullopt;
}

// The dispatcher's port over one controller.
class ScreencastAdapter : public ScreencastPort,
                          public std::enable_shared_from_this<ScreencastAdapter>
{
public:
    explicit ScreencastAdapter(std::shared_ptr<ScreencastController> controller)
        : m_controller(std::move(controller))
    { }

    ~ScreencastAdapter() override
    {
        if (m_deviceObserver != 0)
            Lumicord::Devices::removeAudioDeviceObserver(m_deviceObserver);
    }

    void connect()
    {
        // A microphone that goes away during the take is reported to the controller, which
        // pauses the take and asks what to do.
        m_devices
            = std::make_shared<std::vector<Lumicord::Devices::Audio>>(Lumicord::Devices::audio());
        const std::weak_ptr<ScreencastController> controller = m_controller;
        m_deviceObserver
            = Lumicord::Devices::addAudioDeviceObserver([controller, devices = m_devices] {
                  auto now = Lumicord::Devices::audio();
                  std::vector<Lumicord::Devices::Audio> gone;
                  for (const auto &device : *devices)
                      if (std::find(now.begin(), now.end(), device) == now.end())
                          gone.push_back(device);
                  *devices = std::move(now);
                  for (const auto &device : gone)
                      qv::DispatchQueue::main().async([controller, device] {
                          if (auto c = controller.lock())
                              c->microphoneDisconnected(device.id, device.name);
                      });
              });
        // The dispatcher may drop the port inside one of these calls; each keeps it until the
        // call returns.
        const std::weak_ptr<ScreencastAdapter> weak = weak_from_this();
        m_controller->onError = [weak](const QString &error) {
            if (auto port = weak.lock(); port && port->onError)
                port->onError(error);
        };
        m_controller->recordingFinished = [weak](const std::optional<QString> &path, int action) {
            if (auto port = weak.lock(); port && port->recordingFinished)
                port->recordingFinished(path.value_or(QString()), action);
        };
        // Called on the recorder's segment thread.
        m_controller->streamUpload = [weak](const std::optional<QString> &path, int action) {
            if (auto port = weak.lock(); port && port->streamUpload)
                port->streamUpload(path.value_or(QString()), action);
        };
        m_controller->didStartRecording = [weak](bool started) {
            if (auto port = weak.lock(); port && port->didStartRecording)
                port->didStartRecording(started);
        };
    }

    void start() override { m_controller->start(); }
    bool isRecording() const override { return m_controller->isRecording(); }
    void setIsRecording(bool recording) override { m_controller->setIsRecording(recording); }
    void finish() override { m_controller->finish(); }
    bool waitsForRetry() const override { return m_controller->waitsForRetry(); }
    void discardKeptFramesNow() override { m_controller->discardKeptFramesNow(); }
    bool isStreaming() const override { return m_controller->isStreaming(); }
    void setupListItem(const QVariant &item) override
    {
        if (item.canConvert<ListItemPtr>())
            m_controller->setupListItem(item.value<ListItemPtr>());
    }
    void markStreamingItemStopped() override
    {
        if (auto item = m_controller->streamingListItem())
            item->setIsRecording(false);
        UploadManager::shared()->markStreamingRecordingStopped();
    }
    void clearCallbacks() override
    {
        m_controller->onError = nullptr;
        m_controller->recordingFinished = nullptr;
        m_controller->streamUpload = nullptr;
        m_controller->didStartRecording = nullptr;
        onError = nullptr;
        recordingFinished = nullptr;
        streamUpload = nullptr;
        didStartRecording = nullptr;
    }
    void control(const QString &name) override
    {
        auto &c = *m_controller;
        if (name == QLatin1String("toggleRecording"))
            c.toggleRecording();
        else if (name == QLatin1String("pauseResume"))
            c.pauseResume();
        else if (name == QLatin1String("restartRecording"))
            c.restartRecording();
        else if (name == QLatin1String("discardRecording"))
            c.discardRecording();
        else if (name == QLatin1String("toggleConfetti"))
            c.toggleConfetti();
        else if (name == QLatin1String("playPauseNotes"))
            c.playPauseNotes();
        else if (name == QLatin1String("toggleNotes"))
            c.toggleNotes();
        else if (name == QLatin1String("toggleBlur"))
            c.toggleBlur();
        else if (name == QLatin1String("toggleAnnotation"))
            c.toggleAnnotation();
    }

private:
    std::shared_ptr<ScreencastController> m_controller;
    // Touched only on the device observer's own queue after connect().
    std::shared_ptr<std::vector<Lumicord::Devices::Audio>> m_devices;
    int m_deviceObserver = 0;
};

} // namespace

namespace RecordingWiring {

ScreencastController::Services services()
{
    ScreencastController::Services s;
    s.permissionGate = [](int tool, std::function<void()> proceed, std::function<void()> blocked) {
        PermissionGate::ensure(tool, std::move(proceed), std::move(blocked));
    };
    s.screens = [] {
        std::vector<RecordingScreen> out;
        const QScreen *primary = QGuiApplication::primaryScreen();
        for (const QScreen *screen : QGuiApplication::screens())
            out.push_back({qv::screen::displayID(screen), screen->geometry(), screen == primary});
        return out;
    };
    s.makeWindow
        = [](const RecordingScreen &screen, int recordingType) -> std::shared_ptr<RecordingWindow> {
        ScreencastWindow::Services window;
        window.defaultMicrophone = [recordingType] { return savedMicrophone(recordingType); };
        window.requestPermission = [](const QString &permission) {
            QVMessageManager::sharedManager().send(QStringLiteral("MSG_TOUR_PERMISSION"),
                                                   permission);
        };
        window.windowAt = [](const QPointF &at) -> std::optional<QRectF> {
            const auto picked = HighlightWindow::window(at, 0);
            return picked ? std::optional<QRectF>(picked->frame) : std::nullopt;
        };
        window.microphones = &attachedMicrophones;
        window.cameras = [] {
            std::vector<VideoDevice> out;
            for (const auto &camera : qv::camera::CameraDevices::list())
                out.push_back({camera.uniqueID, camera.name});
            return out;
        };
        // The camera the recording shows: a camera recording shows the first camera when none
        // was chosen, and its menu ticks it.
        window.chosenCamera = [recordingType] { return CameraWiring::cameraFor(recordingType); };
        window.webcam = &CameraWiring::sharedWebcam;
        auto recording
            = std::make_shared<ScreencastWindow>(screen, recordingType, std::move(window));
        // "Camera Settings" with a camera on: the camera effects panel on its Shapes tab.
        recording->controls()->menus()->openCameraEffects
            = [] { AppearanceWiring::openEffectsPanel(qv::camera::CameraEffectsTab::shapes); };
        return recording;
    };
    // A saved single-file recording (GIF, voice note, or a take without streaming) is copied to
    // the folder the user chose.
    s.saveRecordingToUserFolder = &CoreUtils::saveRecordingToUserFolder;
    auto &microphone = MicrophoneCaptureService::shared();
    s.beginSpeechWindow = [&microphone] { microphone.beginSpeechWindow(); };
    s.endSpeechWindow = [&microphone] { microphone.endSpeechWindow(); };
    s.hasDetectedSpeech = [&microphone] { return microphone.hasDetectedActivity(); };
    s.currentMicrophoneID = [&microphone] { return microphone.currentDeviceID(); };
    s.stopMicrophoneCapture = [&microphone] {
        microphone.clearSampleBufferHandler();
        microphone.stopCapture(false);
    };
    s.microphones = &attachedMicrophones;
    s.addMicrophoneObserver = [](std::function<void()> observer) {
        return Lumicord::Devices::addAudioDeviceObserver(std::move(observer));
    };
    s.removeMicrophoneObserver
        = [](int token) { Lumicord::Devices::removeAudioDeviceObserver(token); };
    s.ingestStreamingChunk
        = [](const ChunkData &chunk) { UploadManager::shared()->ingestStreamingChunk(chunk); };
    s.attachStreamingListItem
        = [](const ListItemPtr &item) { UploadManager::shared()->attachStreamingListItem(item); };
    s.resetStreamingSession = [] { UploadManager::shared()->beginStreamingRecordingSession(); };
    s.firstStreamingItem = []() -> ListItemPtr {
        for (const auto &item : UploadManager::shared()->listItems())
            if (item && item->uploadType() == 56)
                return item;
        return nullptr;
    };
    s.showUploadingState = [] {
        AppStateManager::shared().updateComponent(
            std::make_shared<UploadingState>(0.0, UploadStatus::InProgress), true);
    };
    s.showFailedUploadAlert = [](const ListItemPtr &item) {
        DataHelper::showFailedUploadAlertWithListItem(QVariant::fromValue(item));
    };
    // Once the take's writer and capture are freed, what they used goes back to the system:
    // the encoder's libraries' pages and the allocator's free pages.
    s.wentIdle = [] { IdleMemory::giveBackAfter(3.0, QStringLiteral("a recording")); };
    s.pendingStore = PendingRecordingWiring::storePort();
    s.userEmail = &PendingRecordingWiring::currentEmail;
    s.currentWorkspace = &PendingRecordingWiring::currentWorkspace;
    CameraWiring::install(s);
    // One desktop cover per recording; it lives on the main thread and goes there. A last
    // reference dropped while the application itself is being torn down (a queued call thrown
    // away with its event list) must post nothing: the list is locked then, and posting would
    // wait on that lock for ever. The process is ending; the cover goes with it (and the leak
    // checker of the sanitizer builds is told so).
    const std::shared_ptr<DesktopCoverController> cover(new DesktopCoverController(),
                                                        [](DesktopCoverController *c) {
                                                            if (!QCoreApplication::closingDown())
                                                                c->deleteLater();
                                                            else
                                                                qv::leftForTheProcessEnd(c);
                                                        });
    const auto onMain = [cover](void (DesktopCoverController::*step)()) {
        if (qv::DispatchQueue::isMainThread())
            (cover.get()->*step)();
        else
            qv::DispatchQueue::main().async([cover, step] { (cover.get()->*step)(); });
    };
    s.activateDesktopCover = [onMain] { onMain(&DesktopCoverController::activate); };
    s.deactivateDesktopCover = [onMain] { onMain(&DesktopCoverController::deactivate); };
    // Window mode's highlighter: one at a time, made when the mode is chosen, gone after the
    // pick or when the recording is cleaned up.
    const auto highlighter = std::make_shared<std::unique_ptr<HighlighterWindowController>>();
    s.startWindowHighlighter
        = [highlighter](std::function<void(const QRectF &, const std::optional<QRectF> &)> picked) {
              auto controller = std::make_unique<HighlighterWindowController>();
              controller->startMonitoring();
              controller->didSelectFrame = std::move(picked);
              *highlighter = std::move(controller);
          };
    s.stopWindowHighlighter = [highlighter] {
        if (!*highlighter)
            return;
        (*highlighter)->stop();
        // The pick reaches here from inside the controller: it goes on the next turn.
        highlighter->release()->deleteLater();
    };
    s.enableDoNotDisturb = [] { DNDHelper::shared().enable(); };
    s.disableDoNotDisturb = [] { DNDHelper::shared().disable(); };
    s.showStoppedAlert = [](const QString &message, const QString &informative) {
        auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quorvella"), message);
        box->setInformativeText(informative);
        box->addButton(QStringLiteral("Ok"), QMessageBox::AcceptRole);
        QuestionBox::ask(box, nullptr);
    };
    s.showNotice = [](const QString &title, const QString &message) {
        QVMessageManager::sharedManager().send(
            QStringLiteral("MSG_SHOW_NOTIFICATION"),
            QVariantMap{{QStringLiteral("title"), title}, {QStringLiteral("message"), message}});
    };
    s.askToRetry = [](const QString &message, const QString &informative,
                      std::function<void(bool)> answered) {
        auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quorvella"), message);
        box->setInformativeText(informative);
        QPushButton *again = box->addButton(QStringLiteral("Try Again"), QMessageBox::AcceptRole);
        box->addButton(QStringLiteral("Discard"), QMessageBox::DestructiveRole);
        box->setDefaultButton(again);
        QuestionBox::ask(box, nullptr,
                         [again, answered = std::move(answered)](QAbstractButton *clicked) {
                             answered(clicked == again);
                         });
    };
    return s;
}

std::shared_ptr<ScreencastPort> makeScreencast(int type, ScreencastController::Services services)
{
    const auto recordingType = Screencast::recordingTypeFromRaw(type);
    if (!recordingType)
        return nullptr;
    auto adapter = std::make_shared<ScreencastAdapter>(
        ScreencastController::create(*recordingType, std::move(services)));
    adapter->connect();
    return adapter;
}

void install(QVUIManager::Components &components)
{
    CameraWiring::addTestCameraFromEnvironment();
    components.makeScreencast = [](int type) { return makeScreencast(type, services()); };
}

void launched()
{
    // A run that ended during a recording may have left notifications silenced.
    DNDHelper::shared().restoreAfterCrash();
    // A run that ended while a GIF's frames waited for another try leaves them nowhere else.
    GifRecorder::removeLeftFrames();
}

} // namespace RecordingWiring

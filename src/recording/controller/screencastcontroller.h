#pragma once

// The controller of one recording. The dispatcher makes one per recording request with its
// recording type, sets the four callbacks and calls start(); from then on the controller owns
// everything of that recording: the permission check, one recording window per screen while
// the user chooses, the countdown, the pending record that gives the output folder, the
// recorder front, the one-second timer, the click-highlight companion, the hand-off of every
// streamed segment to the upload road, and the end of the take (save, discard or restart).
//
// Threads: every field is touched on the main thread. Entries that may be called elsewhere
// (start, the control actions, finish requests, the recorder's callbacks) hop to the main queue
// first and hold the controller weakly. Segments arrive on the recorder's segment thread and
// reach the pending record and the upload road from there.

#include "recording/controller/recordingwindow.h"
#include "recording/engine/recordersetup.h"
#include "recording/engine/takeclock.h"
#include "upload/newer/chunkdata.h"
#include "upload/newer/listitem.h"
#include "upload/streaming/pendingrecording.h"

#include <QDateTime>
#include <QRect>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QObject;
class QTimer;
class QVRecorder;
namespace qv {
class DispatchQueue;
}

// One attached screen: its display number (none when the platform gives none), its frame in
// global coordinates and whether it is the main screen.
struct RecordingScreen
{
    std::optional<quint32> displayID;
    QRect frame;
    bool isMain = false;
};

// The pending-recording store as the controller uses it: records are made before a take, every
// streamed segment is journalled in its record, and the record is completed or removed when the
// take ends.
class PendingRecordingStorePort
{
public:
    virtual ~PendingRecordingStorePort() = default;
    virtual QString rootFolder() = 0;
    // Both throw std::runtime_error when the record cannot be written.
    virtual void createRecord(const QString &directory, const PendingRecordingManifest &m) = 0;
    virtual void writeManifest(const PendingRecordingManifest &m, const QString &directory) = 0;
    // Synchronous; a failure is the store's to note in the record.
    virtual void appendChunk(const ChunkData &chunk, const QString &directory,
                             const QString &recordID)
        = 0;
    virtual bool markCaptureComplete(const QString &recordID) = 0;
    // The id sets: a take in progress, and a record in use.
    virtual void setRecording(const QString &recordID, bool recording) = 0;
    virtual void setActive(const QString &recordID, bool active) = 0;
    virtual void deactivate(const QString &recordID) = 0;
    virtual void removeRecord(const QString &recordID) = 0;
    virtual void notifyChange() = 0;
    virtual bool isInUploadList(const QString &recordID) = 0;
    // A saved single-file take whose two sounds could not be mixed: kept in its record for a
    // later mix instead of being uploaded now (PendingRecordingStore::keepUnmixedTake). False
    // when it could not be kept; the take is then uploaded as it is.
    virtual bool keepUnmixedTake(const QString &recordID, const QString &why)
    {
        Q_UNUSED(recordID);
        Q_UNUSED(why);
        return false;
    }
};

class ScreencastController : public std::enable_shared_from_this<ScreencastController>
{
public:
    // What the controller uses of the rest of the program. Every member may be left empty: the
    // step it serves is then skipped.
    struct Services
    {
        // Runs exactly one of the two on the main queue.
        std::function<void(int tool, std::function<void()> proceed, std::function<void()> blocked)>
            permissionGate;
        std::function<std::vector<RecordingScreen>()> screens;
        std::function<std::shared_ptr<RecordingWindow>(const RecordingScreen &, int recordingType)>
            makeWindow;
        // Builds the recorder; default: the screen recorder set-up.
        std::function<RecorderSetupResult(const RecorderSetupRequest &)> setupRecorder;
        // Makes the capture of a take beforehand, while the countdown runs; the
        // set-up of that take uses them. Default (with the default set-up): the screen
        // recorder's.
        std::function<std::shared_ptr<PreparedScreenStream>(const RecorderSetupRequest &)>
            prepareRecorder;
        std::shared_ptr<PendingRecordingStorePort> pendingStore;
        // The signed-in user's e-mail address and current workspace (id, name); none when
        // nobody is signed in.
        std::function<std::optional<QString>()> userEmail;
        std::function<std::pair<QString, QString>()> currentWorkspace;
        // The upload road of streamed recordings.
        std::function<void(const ChunkData &)> ingestStreamingChunk;
        std::function<void(const ListItemPtr &)> attachStreamingListItem;
        std::function<void()> resetStreamingSession;
        // The first listed item of a streamed recording (upload type 56), or none.
        std::function<ListItemPtr()> firstStreamingItem;
        std::function<void()> showUploadingState;
        std::function<void(const ListItemPtr &)> showFailedUploadAlert;
        std::function<void(const QString &path)> saveRecordingToUserFolder;
        // The microphone service: its speech window, what it heard, its device, its stop.
        std::function<void()> beginSpeechWindow;
        std::function<void()> endSpeechWindow;
        std::function<bool()> hasDetectedSpeech;
        std::function<std::optional<QString>()> currentMicrophoneID;
        std::function<void()> stopMicrophoneCapture;
        // The microphones attached now, and a listener for their coming and going (called on
        // any thread; returns a token, 0 when nothing can be followed).
        std::function<std::vector<AudioDevice>()> microphones;
        std::function<int(std::function<void()>)> addMicrophoneObserver;
        std::function<void(int)> removeMicrophoneObserver;
        // The desktop cover and do-not-disturb.
        std::function<void()> activateDesktopCover;
        std::function<void()> deactivateDesktopCover;
        std::function<void()> enableDoNotDisturb;
        std::function<void()> disableDoNotDisturb;
        // The window highlighter of window mode: started with the handler of its one pick (the
        // picked rectangle, the zero rectangle for a bare screen, and the frame of the screen
        // holding most of it), stopped without a pick. Unset: the recording window picks.
        std::function<void(
            std::function<void(const QRectF &rect, const std::optional<QRectF> &screen)>)>
            startWindowHighlighter;
        std::function<void()> stopWindowHighlighter;
        // A warning with one button; returns at once.
        std::function<void(const QString &message, const QString &informative)> showStoppedAlert;
        // A desktop notification (title, message).
        std::function<void(const QString &title, const QString &message)> showNotice;
        // A question that returns at once: `answered` gets true for "Try Again", false for
        // "Discard", once the user chooses.
        std::function<void(const QString &message, const QString &informative,
                           std::function<void(bool again)> answered)>
            askToRetry;
        // The camera window shared by this controller's recordings: prepared before the
        // recording windows appear, handed the camera the recording shows (none lets the camera
        // go). `chosenCamera` names that camera for a recording type, or none when the recording
        // shows no camera.
        std::function<void()> prepareWebcam;
        std::function<std::optional<VideoDevice>(int recordingType)> chosenCamera;
        std::function<void(const std::optional<VideoDevice> &)> setWebcamSource;
        // The click-highlight companion's executable; default: beside the program.
        QString clickTrackerPath;
        // The recording has ended and let go of its windows, recorder and capture: the program
        // is idle again.
        std::function<void()> wentIdle;
    };

    static std::shared_ptr<ScreencastController> create(Screencast::RecordingType type,
                                                        Services services);
    ~ScreencastController();
    ScreencastController(const ScreencastController &) = delete;
    ScreencastController &operator=(const ScreencastController &) = delete;

    // ---- The dispatcher's side -----------------------------------------------------------------
    std::function<void(const std::optional<QString> &path, int uploadAction)> recordingFinished;
    std::function<void(const std::optional<QString> &path, int uploadAction)> streamUpload;
    std::function<void(const QString &error)> onError;
    std::function<void(bool)> didStartRecording;

    void start();
    bool isRecording() const { return m_isRecording; }
    void setIsRecording(bool recording);
    bool isStreaming() const { return m_isStreaming; }
    ListItemPtr streamingListItem() const { return m_streamingListItem; }
    Screencast::RecordingType recordingType() const { return m_recordingType; }

    // Control actions (any thread).
    void toggleRecording();
    void pauseResume();
    void restartRecording();
    void discardRecording();
    void finish();
    // While the question after a GIF the tool could not make waits for its answer: the take's
    // frames are kept for another try (main thread).
    bool waitsForRetry() const { return m_retryAnswer != nullptr; }
    // The program ends meanwhile: the kept frames are removed before this returns, and the take
    // ends as by the question's Discard (main thread).
    void discardKeptFramesNow();
    void toggleNotes();
    void toggleBlur();
    void toggleConfetti();
    void playPauseNotes();
    void toggleAnnotation();
    void pause(bool paused);
    void setupListItem(const ListItemPtr &item);

    // Screens were attached, removed or rearranged (main thread).
    void screenConnections();

    // ---- Flows, public so the windows' callbacks and tests reach them ---------------------------
    void showRecordingWindows();
    // Prepares the camera window and hands it the camera the recording shows.
    // Gives the camera window the chosen camera; false when none is found.
    bool prepareWebcam();
    // The user chose another camera (none: no camera) in a control bar.
    void switchWebcamSource(const std::optional<VideoDevice> &camera);
    void dismissOtherWindows(RecordingWindow *keeping);
    void handleRecordRequest(RecordingWindow *window, quint32 displayID, const QRectF &rect,
                             const std::optional<AudioDevice> &microphone,
                             const QVariantMap &options);
    void handleModeSelection(SelectionMode mode);
    // The highlighter's pick: the recording window of the screen holding most of it records it.
    void windowPicked(const QRectF &rect, const std::optional<QRectF> &screen);
    void stopHighlighter();
    void reuseSavedArea();
    void selectArea(const QRectF &rect, const RecordingScreen &screen);
    // A finish the user asked for at `askedAt` (the monotonic clock; unset: now): a take that
    // stops ends there.
    void handleFinishRequest(Screencast::FinishResponse response,
                             std::optional<int64_t> askedAt = std::nullopt);
    void recordProgress();
    void checkMicrophoneActivity();
    void pauseForMicrophoneAlert();
    void resumeAfterMicrophoneAlert();
    void restartAfterMicrophoneAlert();
    void microphoneDisconnected(const QString &deviceID, const QString &name);
    // The attached microphones changed: a take whose microphone is gone asks what to do.
    void microphonesChanged();

    // The recording windows' blur boxes (screen rectangles), blurred into every later frame of
    // the take; kept for a recorder that starts later.
    void setBlurRegions(const std::vector<QRectF> &screenRects);
    // Screen rectangles as pixel regions of a picture that shows `recorded` at `encoded` size;
    // parts outside the recorded area are cut off, empty results left out.
    static std::vector<QRect> blurRegionsInPicture(const std::vector<QRectF> &screenRects,
                                                   const QRectF &recorded, const QSize &encoded);

    // The colour argument of the click-highlight companion for a setting value, or none.
    static std::optional<QString> clickHighlightColour(const QString &setting);

    // ---- Observation (tests) -------------------------------------------------------------------
    const std::vector<std::shared_ptr<RecordingWindow>> &windows() const { return m_windows; }
    bool hasActiveRecorder() const { return static_cast<bool>(m_activeRecorder); }
    std::optional<QString> outputPath() const { return m_outputPath; }
    std::optional<QString> pendingRecordID() const { return m_pendingRecordID; }
    int seconds() const { return m_seconds; }
    bool isTimerRunning() const { return m_timer != nullptr; }
    std::optional<SelectionMode> mode() const { return m_mode; }
    // The companion's process id while one was launched, else 0.
    qint64 clickTrackerProcess() const;

private:
    ScreencastController(Screencast::RecordingType type, Services services);

    std::weak_ptr<ScreencastController> weak() { return weak_from_this(); }
    void setTimerRunning(bool running);
    void installWindowCallbacks(const std::shared_ptr<RecordingWindow> &window);
    void startCountdown(RecordingWindow *window, quint32 displayID, const QRectF &rect,
                        const std::optional<AudioDevice> &microphone, const QVariantMap &options,
                        bool proceededWithoutMicrophone);
    void prepareRecording(RecordingWindow *window, quint32 displayID, const QRectF &rect,
                          const std::optional<AudioDevice> &microphone, const QVariantMap &options);
    // The recorder's settings for a take of this area with these options.
    RecorderSetupRequest setupRequest(quint32 displayID, const QRectF &rect,
                                      const std::optional<AudioDevice> &microphone,
                                      const QVariantMap &options) const;
    // Makes the take's writer and capture on the set-up queue, replacing any made before; the
    // next set-up takes them. Dropping frees them.
    void prepareTake(const RecorderSetupRequest &request);
    void dropPreparedTake();
    // The take begins: what was made ready for it starts grabbing, ahead of the rest of its
    // set-up.
    void startPreparedCapture(const RecorderSetupRequest &request);
    // The recorder's set-up has returned (main thread): the take starts, or fails, or ends at
    // once when it was stopped or cancelled meanwhile.
    void recorderSetUpDidFinish(const RecorderSetupResult &result,
                                const std::optional<QString> &failure);
    void wireRecorderCallbacks();
    std::optional<QString> createPendingRecording();
    static void handleStreamingChunk(const std::weak_ptr<ScreencastController> &weak,
                                     const ChunkData &chunk, const std::optional<QString> &recordID,
                                     const std::shared_ptr<PendingRecordingStorePort> &store,
                                     const std::function<void(const ChunkData &)> &ingest);
    void completePendingRecord();
    void removePendingRecord();
    void recorderDidStart();
    // A saved take that ended with an error (its sound not mixed, its playlist not written) is
    // still saved; the user hears what went wrong once.
    void handleRecorderFinish(Screencast::FinishResponse response, const QString &url,
                              const std::optional<RecorderError> &error = std::nullopt);
    void handleRecorderError(const RecorderError &error);
    // The take's end after a recorder's error, once nothing more is to be made of it.
    void endAfterRecorderError(const RecorderError &error);
    void recorderDidStop();
    void handleRecorderInterruption(const QString &message);
    void hideRecordingUI();
    void cleanUp();
    // Switches do-not-disturb off when this controller switched it on.
    void endDoNotDisturb();
    void endSpeechWindowIfOpen();
    void startClickTracker(quint32 displayID);
    void stopClickTracker();
    std::shared_ptr<RecordingWindow> firstWindow() const;
    std::shared_ptr<RecordingWindow> windowFor(RecordingWindow *raw) const;

    Services m_services;
    std::optional<VideoDevice> m_webcamSource; // the camera handed to the camera window
    Screencast::RecordingType m_recordingType;
    std::shared_ptr<QVRecorder> m_activeRecorder;
    ListItemPtr m_streamingListItem;
    bool m_isStreaming = false;
    bool m_isRecording = false;
    bool m_isStopping = false; // a save, discard or restart was asked of the recorder
    bool m_isRestarting = false; // … a restart: the windows stay for the next take
    // Asked for while a restarted take's recorder still finishes: the next take's set-up, or
    // the end of the recording (save or discard). Either runs once the recorder has reported.
    std::function<void()> m_setUpAfterRestart;
    // The next take's clock: when it began (its countdown's end, or the Record press without
    // one), and from when it records, set by its window once the screen is clear.
    std::shared_ptr<TakeClock> m_takeClock;
    std::optional<Screencast::FinishResponse> m_endAfterRestart;
    // The answer the waiting retry question will give, while it waits.
    std::function<void(bool again)> m_retryAnswer;
    const QString m_defaultTime = QStringLiteral("0:00");
    std::shared_ptr<qv::DispatchQueue> m_taskQueue;
    std::shared_ptr<qv::DispatchQueue> m_recorderStartQueue;
    // The area and settings prepareTake last made the take ready for.
    struct PreparedFor
    {
        quint32 displayID = 0;
        QRectF rect;
        QSizeF maxSize;
        int64_t fps = 0;
        bool operator==(const PreparedFor &) const = default;
    };
    std::optional<PreparedFor> m_preparedFor;
    // What prepareTake made: touched on the set-up queue only.
    std::shared_ptr<std::shared_ptr<PreparedScreenStream>> m_preparedTake
        = std::make_shared<std::shared_ptr<PreparedScreenStream>>();
    // Counts prepareTake's requests: only the latest one still queued is carried out.
    std::shared_ptr<std::atomic<quint64>> m_prepareGeneration
        = std::make_shared<std::atomic<quint64>>(0);
    std::optional<SelectionMode> m_mode;
    bool m_isCompletingWindowSelection = false;
    bool m_highlighterRunning = false;
    std::optional<QString> m_outputPath;
    std::optional<QString> m_pendingRecordID;
    bool m_isStartingRecorder = false; // the recorder is being built on its set-up queue
    // A stop or cancel pressed while the recorder was being built: the take ends, unrecorded,
    // as soon as the set-up returns.
    bool m_endAfterStart = false;
    bool m_doNotDisturbOn = false;
    QTimer *m_timer = nullptr;
    int m_seconds = 0;
    std::vector<std::shared_ptr<RecordingWindow>> m_windows;
    bool m_recordingHasMicrophone = false;
    std::optional<QString> m_recordingMicrophoneDeviceID;
    QString m_recordingMicrophoneName;
    int m_microphoneObserver = 0;
    bool m_micActivityMonitorActive = false;
    bool m_didShowMutedMicAlert = false;
    bool m_didShowMicDisconnectedAlert = false;
    bool m_isMicrophoneAlertShowing = false;
    // The companion's process id; touched on the task queue only.
    std::shared_ptr<std::atomic<qint64>> m_clickCapture;
    std::unique_ptr<QObject> m_context; // the timer's and the screen observers' owner
    std::vector<QRectF> m_blurRegions; // screen rectangles
    QRectF m_recordedRect; // the screen area the recorder captures
    void applyBlurRegions();
};

// The recording controller driven as the dispatcher and the recording windows drive it, with a
// recorder that reports like the real one and a pending-record store on disk: the saved, the
// discarded and the restarted take, a set-up that fails, the control actions' gating, the timer,
// the silent-microphone question, vanished screens and the click-highlight companion.

#include "core/datahelper.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/userdefaults.h"
#include "recording/controller/screencastcontroller.h"
#include "recording/engine/qvrecorder.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTimer>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <set>

using Screencast::FinishResponse;
using Screencast::RecordingType;

namespace {

// Reports like the segment recorder: the start once capture runs, one finish per take on its
// own thread with the recording folder.
class FakeRecorder : public ContentRecorder
{
public:
    explicit FakeRecorder(const QString &destination)
        : ContentRecorder(destination, ContentVideoSettings{}, std::nullopt)
    { }
    void start() override
    {
        ++starts;
        if (onStart)
            onStart();
    }
    void stop(FinishResponse response, const std::optional<RecorderError> &) override
    {
        stops.push_back(response);
        stoppedAt = stopMoment();
        auto report = [this, response] {
            if (onFinish)
                onFinish(response, m_destination, finishError);
        };
        if (holdFinish)
            heldFinish = report;
        else
            qv::DispatchQueue::global().async(report);
    }
    void pause() override { ++pauses; }
    void resume() override { ++resumes; }
    std::atomic<int> starts{0};
    std::atomic<int> pauses{0};
    std::atomic<int> resumes{0};
    std::vector<FinishResponse> stops;
    int64_t stoppedAt = 0; // where the last stop ends the take (monotonic)
    // What the finish reports went wrong while the take was saved.
    std::optional<RecorderError> finishError;
    // A writer still finishing: the finish report waits until the test sends it.
    bool holdFinish = false;
    std::function<void()> heldFinish;
};

// A recording window as the controls will make it, without anything on screen.
class FakeWindow : public RecordingWindow
{
public:
    explicit FakeWindow(std::optional<quint32> id, bool withWindow = true)
        : m_id(id)
        , m_withWindow(withWindow)
    { }
    std::optional<quint32> screenId() const override { return m_id; }
    bool hasWindow() const override { return m_withWindow; }
    QRectF toScreen(const QRectF &rect) const override { return rect.translated(1000, 0); }
    void setRecordTime(const QString &text) override { time = text; }
    QString recordTime() const override { return time; }
    ControlsState state() const override { return controls; }
    void setState(ControlsState s) override { controls = s; }
    bool isPaused() const override { return paused; }
    void setPaused(bool p) override
    {
        paused = p;
        if (pause)
            pause(p);
    }
    bool blurOn() const override { return blur; }
    void startRecording() override { ++startRecordingCalls; }
    void exitBlurIfActive() override { blur = false; }
    void setBlur(bool on) override { blur = on; }
    void toggleDrawing() override { ++drawingToggles; }
    void requestDiscard() override { finishRecording(FinishResponse::discard); }
    void confirmRestart() override { finishRecording(FinishResponse::restart); }
    void resetControls() override
    {
        paused = false;
        controls = ControlsState::ready;
    }
    void startObservingMicrophoneLevel() override { }
    bool isConfettiEnabled() const override { return confetti; }
    void showConfetti() override
    {
        confetti = true;
        ++bursts;
    }
    void startCountdown() override { ++countdowns; }
    void pauseRecording() override { setPaused(true); }
    void finishRecording(FinishResponse response) override
    {
        if (!blur && finished)
            finished(response, pressedAt != 0 ? pressedAt : qv::monotonicNanos());
    }
    void reset(bool) override { ++resets; }
    void orderOut() override { ++ordersOut; }
    void setAlpha(double a) override { alpha = a; }
    void toggleNotes() override { }
    void playPauseNotes() override { }
    void toggleWebCam(bool) override { }
    void bringToFront() override { }
    void selectFullscreen() override { ++fullscreens; }
    void setRecordingFrame(const QRectF &r) override { frame = r; }
    void showSheet(const QString &message, const QString &, const QStringList &buttons,
                   std::function<void(int)> completion) override
    {
        sheets << message;
        sheetButtons = buttons;
        answer = std::move(completion);
    }

    // The user presses Record: the fullscreen choice, then the request.
    void record(QRectF rect, std::optional<AudioDevice> mic = std::nullopt)
    {
        if (didSelectMode)
            didSelectMode(SelectionMode::fullscreen);
        RecordingWindow::record(this, m_id.value_or(0), rect, mic, {});
    }
    void endCountdown()
    {
        auto elapsed = countdownElapsed;
        if (elapsed)
            elapsed(pressedAt != 0 ? pressedAt : qv::monotonicNanos());
    }

    std::optional<quint32> m_id;
    bool m_withWindow;
    // When the user pressed what ends the countdown or finishes the take (0: as it is handled).
    int64_t pressedAt = 0;
    QString time;
    ControlsState controls = ControlsState::ready;
    bool paused = false;
    bool blur = false;
    bool confetti = false;
    int startRecordingCalls = 0, drawingToggles = 0, bursts = 0, countdowns = 0, resets = 0,
        ordersOut = 0, fullscreens = 0;
    double alpha = 1;
    QRectF frame;
    QStringList sheets;
    QStringList sheetButtons;
    std::function<void(int)> answer;
};

// Records on disk like the recovery subsystem's store: a folder per record with its journal.
class DiskStore : public PendingRecordingStorePort
{
public:
    QString root = qvtest::testHome() + QStringLiteral("/pending-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces);
    bool failCreate = false;
    std::mutex mutex;
    QStringList journal, removed, completed, deactivated;
    std::set<QString> recording, active;

    QString rootFolder() override { return root; }
    void createRecord(const QString &directory, const PendingRecordingManifest &m) override
    {
        if (failCreate)
            throw std::runtime_error("disk full");
        QDir().mkpath(directory);
        manifests.push_back(m);
    }
    void writeManifest(const PendingRecordingManifest &m, const QString &directory) override
    {
        QDir().mkpath(directory);
        manifests.push_back(m);
    }
    void appendChunk(const ChunkData &chunk, const QString &, const QString &id) override
    {
        std::lock_guard lock(mutex);
        journal << id + QLatin1Char(':') + QString::number(chunk.index);
    }
    bool markCaptureComplete(const QString &id) override
    {
        completed << id;
        recording.erase(id);
        return true;
    }
    void setRecording(const QString &id, bool on) override
    {
        on ? void(recording.insert(id)) : void(recording.erase(id));
    }
    void setActive(const QString &id, bool on) override
    {
        on ? void(active.insert(id)) : void(active.erase(id));
    }
    void deactivate(const QString &id) override { deactivated << id; }
    void removeRecord(const QString &id) override
    {
        removed << id;
        recording.erase(id);
        active.erase(id);
        QDir(root + QLatin1Char('/') + id).removeRecursively();
    }
    void notifyChange() override { }
    bool isInUploadList(const QString &) override { return false; }
    bool keepUnmixedTake(const QString &id, const QString &why) override
    {
        unmixed << id + QStringLiteral(": ") + why;
        recording.erase(id);
        active.erase(id);
        return true;
    }
    std::vector<PendingRecordingManifest> manifests;
    QStringList unmixed; // "id: why" of the takes kept for a later mix
};

struct Fixture
{
    std::vector<RecordingScreen> screens{{1u, QRect(0, 0, 1920, 1080), true},
                                         {2u, QRect(1920, 0, 1280, 1024), false}};
    std::vector<std::shared_ptr<FakeWindow>> made;
    std::shared_ptr<DiskStore> store = std::make_shared<DiskStore>();
    // Filled on the controller's set-up queue: read them once the set-up has returned.
    std::vector<RecorderSetupRequest> requests;
    std::vector<std::shared_ptr<FakeRecorder>> recorders;
    std::function<void(const RecorderSetupRequest &)> setupThrows;
    // Runs first in every set-up, on its queue (a slow set-up holds it there).
    std::function<void()> setupWaits;
    // What the take was made ready for beforehand, in order, and what was made (set-up queue).
    std::vector<QRectF> preparedFor;
    std::vector<std::weak_ptr<PreparedScreenStream>> preparedMade;
    // The capture in what is made beforehand (none when unset).
    std::function<std::unique_ptr<qv::CaptureSource>()> preparedSource;
    bool gateBlocks = false;
    int coverOn = 0, coverOff = 0;
    int dndOn = 0, dndOff = 0;
    std::mutex mutex;
    QStringList events; // callbacks and hand-offs in order
    std::vector<ListItemPtr> attached;
    std::vector<std::pair<std::optional<QString>, int>> finishedWith;
    QStringList errors;
    QStringList notices; // title | message
    QString soundProblem; // what the set-up says of the take's sound
    bool speechHeard = false;
    int speechWindows = 0;
    std::vector<AudioDevice> mics{{QStringLiteral("mic-1"), QStringLiteral("Desk mic")},
                                  {QStringLiteral("mic-2"), QStringLiteral("Headset")}};
    std::function<void()> micObserver;
    bool streamed = true;
    std::optional<VideoDevice> camera{{QStringLiteral("/dev/video0"), QStringLiteral("Cam")}};
    QStringList webcam; // what the camera window was told, in order (main thread)
    bool withHighlighter = false;
    int highlighterStarts = 0, highlighterStops = 0;
    std::function<void(const QRectF &, const std::optional<QRectF> &)> pick;

    std::shared_ptr<ScreencastController> make(RecordingType type = RecordingType::video)
    {
        ScreencastController::Services s;
        s.permissionGate = [this](int, std::function<void()> go, std::function<void()> stop) {
            qv::DispatchQueue::main().async(gateBlocks ? stop : go);
        };
        s.screens = [this] { return screens; };
        s.makeWindow = [this](const RecordingScreen &screen, int) {
            made.push_back(std::make_shared<FakeWindow>(screen.displayID));
            return made.back();
        };
        s.setupRecorder = [this](const RecorderSetupRequest &r) {
            if (setupWaits)
                setupWaits();
            {
                std::lock_guard lock(mutex);
                requests.push_back(r);
            }
            if (setupThrows)
                setupThrows(r);
            RecorderSetupResult result;
            if (r.rect.isEmpty())
                return result;
            result.outputPath = *r.outputPath;
            result.isStreaming = streamed;
            result.soundProblem = soundProblem;
            auto recorder = std::make_shared<FakeRecorder>(*r.outputPath);
            {
                std::lock_guard lock(mutex);
                recorders.push_back(recorder);
            }
            result.recorder = QVRecorder::create(recorder);
            return result;
        };
        s.prepareRecorder = [this](const RecorderSetupRequest &r) {
            auto made = std::make_shared<PreparedScreenStream>();
            if (preparedSource)
                made->source = preparedSource();
            std::lock_guard lock(mutex);
            preparedFor.push_back(r.rect);
            preparedMade.push_back(made);
            return made;
        };
        s.pendingStore = store;
        s.userEmail = [] { return std::optional<QString>(QStringLiteral("  Ann@Example.COM \n")); };
        s.currentWorkspace = [] { return std::pair{QStringLiteral("w1"), QStringLiteral("Team")}; };
        s.ingestStreamingChunk
            = [this](const ChunkData &c) { note(QStringLiteral("ingest %1").arg(c.index)); };
        s.attachStreamingListItem = [this](const ListItemPtr &item) { attached.push_back(item); };
        s.resetStreamingSession = [this] { note(QStringLiteral("reset session")); };
        s.showNotice = [this](const QString &title, const QString &message) {
            notices << title + QStringLiteral(" | ") + message;
        };
        s.activateDesktopCover = [this] { ++coverOn; };
        s.deactivateDesktopCover = [this] { ++coverOff; };
        s.enableDoNotDisturb = [this] { ++dndOn; };
        s.disableDoNotDisturb = [this] { ++dndOff; };
        s.beginSpeechWindow = [this] { ++speechWindows; };
        s.hasDetectedSpeech = [this] { return speechHeard; };
        s.microphones = [this] { return mics; };
        s.addMicrophoneObserver = [this](std::function<void()> observer) {
            micObserver = std::move(observer);
            return 7;
        };
        s.prepareWebcam
            = [this] { webcam << QStringLiteral("prepared, windows %1").arg(made.size()); };
        s.chosenCamera = [this](int recordingType) {
            webcam << QStringLiteral("camera for %1").arg(recordingType);
            return camera;
        };
        s.setWebcamSource = [this](const std::optional<VideoDevice> &source) {
            webcam << QStringLiteral("source ") + (source ? source->id : QStringLiteral("none"));
        };
        if (withHighlighter) {
            s.startWindowHighlighter
                = [this](std::function<void(const QRectF &, const std::optional<QRectF> &)> p) {
                      ++highlighterStarts;
                      pick = std::move(p);
                  };
            s.stopWindowHighlighter = [this] { ++highlighterStops; };
        }
        auto c = ScreencastController::create(type, s);
        c->recordingFinished = [this](const std::optional<QString> &path, int action) {
            finishedWith.emplace_back(path, action);
        };
        c->streamUpload = [this](const std::optional<QString> &path, int) {
            note(QStringLiteral("streamUpload ") + path.value_or(QStringLiteral("nil")));
        };
        c->onError = [this](const QString &e) { errors << e; };
        c->didStartRecording
            = [this](bool on) { note(on ? QStringLiteral("started") : QStringLiteral("stopped")); };
        return c;
    }
    size_t setUps()
    {
        std::lock_guard lock(mutex);
        return requests.size();
    }
    void note(const QString &e)
    {
        std::lock_guard lock(mutex);
        events << e;
    }
    int count(const QString &e)
    {
        std::lock_guard lock(mutex);
        return int(events.count(e));
    }
    // Start, windows shown, the window on the screen given records the whole screen, the
    // countdown ends and the recorder reports its start.
    std::shared_ptr<FakeWindow> recordOn(const std::shared_ptr<ScreencastController> &c,
                                         size_t screen = 0,
                                         std::optional<AudioDevice> mic = std::nullopt)
    {
        c->start();
        const size_t windows = c->recordingType() == RecordingType::audio ? 1 : screens.size();
        EXPECT_TRUE(qvtest::waitUntil([&] { return made.size() == windows; }));
        auto w = made.at(screen);
        w->m_withWindow = false; // no microphone question
        w->record(QRectF(screens[screen].frame), mic);
        w->endCountdown();
        EXPECT_TRUE(qvtest::waitUntil([&] { return count(QStringLiteral("started")) == 1; }));
        return w;
    }
};

TEST(ScreencastControllerTest, SavedTakeStreamsItsSegmentsAndReportsTheFolderOnce)
{
    Fixture f;
    auto c = f.make();
    auto w = f.recordOn(c, 1);

    // The other screen's window went; the take records screen 2 into a new record's folder.
    ASSERT_EQ(c->windows().size(), 1u);
    EXPECT_EQ(f.made[0]->ordersOut, 1);
    ASSERT_EQ(f.requests.size(), 1u);
    const RecorderSetupRequest &r = f.requests[0];
    EXPECT_EQ(r.displayID, 2u);
    EXPECT_EQ(r.rect, QRectF(1920, 0, 1280, 1024));
    EXPECT_EQ(r.maxSize, QSizeF(1280, 720));
    EXPECT_EQ(r.fps, 30);
    ASSERT_TRUE(c->pendingRecordID().has_value());
    EXPECT_TRUE(r.outputPath->startsWith(f.store->root + QLatin1Char('/') + *c->pendingRecordID()
                                         + QStringLiteral("/Screen Recording")));
    ASSERT_EQ(f.store->manifests.size(), 1u);
    const auto &m = f.store->manifests[0];
    EXPECT_EQ(m.ownerEmail.value_or(QString()), QStringLiteral("ann@example.com"));
    EXPECT_EQ(m.workspaceName.value_or(QString()), QStringLiteral("Team"));
    EXPECT_EQ(m.recordingType, QStringLiteral("video"));
    EXPECT_FALSE(m.singleFile.has_value()); // streamed: a journal, no single file
    EXPECT_EQ(f.coverOn, 1);
    EXPECT_TRUE(c->isTimerRunning());
    EXPECT_EQ(w->controls, ControlsState::recording);

    // Segments: journalled, segment 0 to the dispatcher before the upload road, the list item
    // made from it comes back and is attached; the last one clears its recording flag.
    auto item = ListItem::create();
    c->streamUpload = [&](const std::optional<QString> &path, int) {
        f.note(QStringLiteral("streamUpload ") + path.value_or(QStringLiteral("nil")));
        c->setupListItem(item);
    };
    for (int i = 0; i < 3; ++i)
        r.onChunk({i, QStringLiteral("/seg%1").arg(i), i ? 4.0 : 0.0, i == 2});
    EXPECT_EQ(f.events.mid(1),
              QStringList({QStringLiteral("streamUpload /seg0"), QStringLiteral("ingest 0"),
                           QStringLiteral("ingest 1"), QStringLiteral("ingest 2")}));
    ASSERT_EQ(f.attached.size(), 1u);
    EXPECT_EQ(item->fileTypeD(), 1);
    EXPECT_FALSE(item->isRecording());
    EXPECT_EQ(f.store->journal.size(), 3);

    // Saved: a double-pressed stop saves once.
    c->finish();
    c->finish();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !f.finishedWith.empty(); }));
    qvtest::spin(100);
    EXPECT_EQ(f.recorders[0]->stops, std::vector{FinishResponse::save});
    ASSERT_EQ(f.finishedWith.size(), 1u);
    EXPECT_EQ(f.finishedWith[0].first.value_or(QString()), *r.outputPath);
    EXPECT_EQ(f.store->completed, QStringList{m.id});
    EXPECT_TRUE(c->windows().empty());
    EXPECT_FALSE(c->isTimerRunning());
    EXPECT_FALSE(c->hasActiveRecorder());
    EXPECT_GE(f.coverOff, 1);
}

// A take whose recorder saved it with a problem (its sounds not mixed, its playlist not written)
// is still saved and handed on whole; the user is told what went wrong once.
// The take is made ready for the area the bar shows for while the user still chooses: again
// only when the area changes (the old one freed first), not again for Record or its countdown,
// and the set-up takes what was made. Cancelling while choosing frees it.
// The take begins where its countdown ended (the Record press, without one) and ends at the Stop
// press, however late the controller gets either; a stop asked without a press (the menu-bar
// icon, a key) ends it as it is handled.
TEST(ScreencastControllerTest, ATakeBeginsAndEndsAtItsPresses)
{
    Fixture f;
    auto c = f.make();
    c->start();
    ASSERT_TRUE(qvtest::waitUntil([&] { return f.made.size() == f.screens.size(); }));
    auto w = f.made.at(0);
    w->m_withWindow = false;
    const int64_t recordPressed = qv::monotonicNanos() - 300'000'000;
    w->pressedAt = recordPressed;
    w->record(QRectF(f.screens[0].frame));
    w->endCountdown();
    ASSERT_TRUE(qvtest::waitUntil([&] { return f.count(QStringLiteral("started")) == 1; }));
    ASSERT_EQ(f.setUps(), 1u);
    ASSERT_TRUE(f.requests[0].seams.clock);
    EXPECT_EQ(f.requests[0].seams.clock->beganAt(), recordPressed);

    const int64_t stopPressed = qv::monotonicNanos() - 100'000'000;
    w->pressedAt = stopPressed;
    w->finishRecording(FinishResponse::save);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !f.finishedWith.empty(); }));
    ASSERT_EQ(f.recorders.size(), 1u);
    EXPECT_EQ(f.recorders[0]->stops, std::vector<FinishResponse>{FinishResponse::save});
    EXPECT_EQ(f.recorders[0]->stoppedAt, stopPressed);

    auto again = f.make();
    f.made.clear();
    auto second = f.recordOn(again);
    const int64_t before = qv::monotonicNanos();
    again->finish();
    ASSERT_TRUE(qvtest::waitUntil([&] { return f.finishedWith.size() == 2; }));
    ASSERT_EQ(f.recorders.size(), 2u);
    EXPECT_GE(f.recorders[1]->stoppedAt, before);
}

TEST(ScreencastControllerTest, TheTakeIsMadeReadyWhileTheUserChoosesAndItsSetUpUsesIt)
{
    Fixture f;
    auto c = f.make();
    c->start();
    ASSERT_TRUE(qvtest::waitUntil([&] { return f.made.size() == 2; }));
    auto w = f.made[0];
    w->m_withWindow = false; // no microphone question
    const QRectF first(100, 100, 640, 480);
    const QRectF chosen(QRectF(f.screens[0].frame));
    const auto madeCount = [&f] {
        std::lock_guard lock(f.mutex);
        return f.preparedMade.size();
    };
    w->areaChosen(w.get(), 1, first, {});
    ASSERT_TRUE(qvtest::waitUntil([&] { return madeCount() == 1; }));
    w->areaChosen(w.get(), 1, first, {});
    w->areaChosen(w.get(), 1, chosen, {});
    ASSERT_TRUE(qvtest::waitUntil([&] { return madeCount() == 2; }));
    ASSERT_TRUE(qvtest::waitUntil([&] { return f.preparedMade[0].expired(); }));
    w->record(chosen);
    w->endCountdown();
    ASSERT_TRUE(qvtest::waitUntil([&] { return f.count(QStringLiteral("started")) == 1; }));
    EXPECT_EQ(f.preparedFor, (std::vector<QRectF>{first, chosen}));
    ASSERT_EQ(f.requests.size(), 1u);
    EXPECT_EQ(f.requests[0].prepared, f.preparedMade[1].lock());
    EXPECT_NE(f.requests[0].prepared, nullptr);

    Fixture g;
    auto d = g.make();
    d->start();
    ASSERT_TRUE(qvtest::waitUntil([&] { return g.made.size() == 2; }));
    g.made[0]->areaChosen(g.made[0].get(), 1, first, {});
    ASSERT_TRUE(qvtest::waitUntil([&] {
        std::lock_guard lock(g.mutex);
        return g.preparedMade.size() == 1;
    }));
    g.made[0]->finishRecording(FinishResponse::discard);
    EXPECT_TRUE(qvtest::waitUntil([&] { return g.preparedMade[0].expired(); }));
    EXPECT_TRUE(d->windows().empty());
}

// A capture that notes when it starts and stops.
class NotedCapture : public qv::CaptureSource
{
public:
    explicit NotedCapture(std::function<void(const QString &)> note)
        : m_note(std::move(note))
    { }
    bool start(FrameHandler, ErrorHandler, QString *) override
    {
        m_note(QStringLiteral("capture started"));
        return true;
    }
    void stop() override { }

private:
    std::function<void(const QString &)> m_note;
};

// The capture made ready while the user chose starts grabbing the moment the take begins, ahead
// of the rest of the take's set-up (the microphone, the sound, the encoder), which then takes
// it.
TEST(ScreencastControllerTest, TheReadyCaptureStartsBeforeTheRestOfTheTakeIsSetUp)
{
    Fixture f;
    f.preparedSource
        = [&f] { return std::make_unique<NotedCapture>([&f](const QString &e) { f.note(e); }); };
    f.setupWaits = [&f] { f.note(QStringLiteral("set-up")); };
    auto c = f.make();
    c->start();
    ASSERT_TRUE(qvtest::waitUntil([&] { return f.made.size() == 2; }));
    auto w = f.made[0];
    w->m_withWindow = false; // no microphone question
    const QRectF chosen(QRectF(f.screens[0].frame));
    w->areaChosen(w.get(), 1, chosen, {});
    ASSERT_TRUE(qvtest::waitUntil([&f] {
        std::lock_guard lock(f.mutex);
        return f.preparedMade.size() == 1;
    }));
    w->record(chosen);
    w->endCountdown();
    ASSERT_TRUE(qvtest::waitUntil([&] { return f.count(QStringLiteral("started")) == 1; }));
    {
        std::lock_guard lock(f.mutex);
        QStringList setUp;
        for (const QString &e : f.events)
            if (e == QStringLiteral("capture started") || e == QStringLiteral("set-up"))
                setUp << e;
        EXPECT_EQ(setUp,
                  (QStringList{QStringLiteral("capture started"), QStringLiteral("set-up")}));
        ASSERT_EQ(f.requests.size(), 1u);
        EXPECT_EQ(f.requests[0].prepared, f.preparedMade[0].lock()) << "the take takes it";
    }
}

TEST(ScreencastControllerTest, ATakeSavedWithAProblemIsKeptAndTheUserToldOnce)
{
    Fixture f;
    f.streamed = false;
    auto c = f.make();
    f.recordOn(c);
    f.recorders[0]->finishError = RecorderError{QStringLiteral("The sounds were not mixed."), {}};
    c->finish();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !f.finishedWith.empty(); }));
    qvtest::spin(100);
    ASSERT_EQ(f.finishedWith.size(), 1u);
    EXPECT_EQ(f.finishedWith[0].first.value_or(QString()), *f.requests[0].outputPath);
    EXPECT_EQ(f.store->completed.size(), 1);
    EXPECT_TRUE(f.errors.isEmpty());
    EXPECT_EQ(
        f.notices,
        QStringList{QStringLiteral("Recording saved with a problem | The sounds were not mixed.")});
    EXPECT_TRUE(f.store->unmixed.isEmpty());
}

TEST(ScreencastControllerTest, ATakeThatStartsWithoutItsSoundTellsTheUserOnce)
{
    Fixture f;
    f.soundProblem = QStringLiteral("The computer\u2019s sound did not answer.");
    auto c = f.make();
    f.recordOn(c);
    qvtest::spin(100);
    EXPECT_EQ(f.notices,
              QStringList{QStringLiteral("Recording without sound | ") + f.soundProblem});
    EXPECT_TRUE(f.errors.isEmpty());
    EXPECT_TRUE(c->isRecording());
}

// A single-file take whose two sounds the recorder could not mix after Stop is not uploaded with
// them on two tracks: its record keeps it for the next start's mix, and the user is told where
// it waits.
TEST(ScreencastControllerTest, ATakeWhoseSoundsWereNotMixedWaitsForTheNextStartsMix)
{
    Fixture f;
    f.streamed = false;
    auto c = f.make();
    f.recordOn(c);
    f.recorders[0]->finishError
        = RecorderError{QStringLiteral("The sounds could not be mixed (disk full)."),
                        VideoRecorderError::exportFailed};
    c->finish();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !f.finishedWith.empty(); }));
    qvtest::spin(100);
    ASSERT_EQ(f.finishedWith.size(), 1u);
    EXPECT_FALSE(f.finishedWith[0].first) << "uploaded at once";
    ASSERT_EQ(f.store->manifests.size(), 1u);
    EXPECT_EQ(f.store->unmixed,
              QStringList{f.store->manifests[0].id
                          + QStringLiteral(": The sounds could not be mixed (disk full).")});
    EXPECT_TRUE(f.store->completed.isEmpty());
    EXPECT_TRUE(f.store->removed.isEmpty());
    EXPECT_TRUE(f.store->active.empty());
    ASSERT_EQ(f.notices.size(), 1);
    EXPECT_TRUE(f.notices[0].contains(QStringLiteral("failed uploads")))
        << f.notices[0].toStdString();
    EXPECT_TRUE(f.errors.isEmpty());
}

TEST(ScreencastControllerTest, DiscardAndRestartRemoveTheTakeAndOnlyRestartKeepsTheWindow)
{
    struct Case
    {
        FinishResponse response;
        bool withItem;
    };
    for (const Case &k : {Case{FinishResponse::discard, true}, Case{FinishResponse::discard, false},
                          Case{FinishResponse::restart, true}}) {
        SCOPED_TRACE(Screencast::finishResponseName(k.response).toStdString());
        Fixture f;
        auto c = f.make();
        auto w = f.recordOn(c);
        const QString firstID = c->pendingRecordID().value();
        const QString folder = f.store->root + QLatin1Char('/') + firstID;
        ASSERT_TRUE(QFileInfo(folder).isDir());
        if (k.withItem)
            c->setupListItem(ListItem::create());
        w->finishRecording(k.response);
        ASSERT_TRUE(qvtest::waitUntil([&] { return !c->hasActiveRecorder(); }));
        qvtest::spin(50);
        EXPECT_EQ(f.store->removed, QStringList{firstID});
        EXPECT_FALSE(QFileInfo::exists(folder));
        EXPECT_TRUE(f.store->completed.isEmpty());
        if (k.response == FinishResponse::discard) {
            ASSERT_EQ(f.finishedWith.size(), 1u);
            EXPECT_FALSE(f.finishedWith[0].first.has_value());
            EXPECT_TRUE(c->windows().empty());
            continue;
        }
        // Restart: the window stays for the next take, which gets a record of its own.
        EXPECT_TRUE(f.finishedWith.empty());
        EXPECT_EQ(f.count(QStringLiteral("reset session")), 1);
        ASSERT_EQ(c->windows().size(), 1u);
        EXPECT_EQ(w->time, QStringLiteral("0:00"));
        EXPECT_FALSE(c->outputPath().has_value());
        EXPECT_EQ(c->streamingListItem(), nullptr);
        w->record(QRectF(f.screens[0].frame));
        w->endCountdown();
        // Until the new take reports its start, its set-up still runs on the controller's
        // queue with this fixture's services: the test may not end before.
        ASSERT_TRUE(qvtest::waitUntil([&] { return f.count(QStringLiteral("started")) == 2; }));
        EXPECT_NE(c->pendingRecordID().value_or(firstID), firstID);
        EXPECT_NE(f.requests[1].outputPath, f.requests[0].outputPath);
    }
}

// A restart drops the take at once for the user, but its recorder reports only once it has
// finished writing. What is pressed meanwhile is not lost: a Record whose countdown ends first
// starts the new take as soon as the report arrives, and a cancel ends the recording then.
TEST(ScreencastControllerTest, WhatIsPressedWhileARestartedTakeStillFinishesIsCarriedOutAfter)
{
    enum class Then { record, discard, recordThenDiscard };
    for (const Then then : {Then::record, Then::discard, Then::recordThenDiscard}) {
        SCOPED_TRACE(static_cast<int>(then));
        Fixture f;
        auto c = f.make();
        auto w = f.recordOn(c);
        const QString firstID = c->pendingRecordID().value();
        f.recorders[0]->holdFinish = true;
        w->finishRecording(FinishResponse::restart);
        ASSERT_TRUE(qvtest::waitUntil([&] { return !f.recorders[0]->stops.empty(); }));
        w->controls = ControlsState::ready; // the bar, as the confirmed restart left it
        if (then == Then::record || then == Then::recordThenDiscard) {
            w->record(QRectF(f.screens[0].frame));
            w->endCountdown();
            EXPECT_EQ(f.requests.size(), 1u) << "no set-up while the dropped take finishes";
            EXPECT_EQ(w->controls, ControlsState::starting);
        }
        if (then == Then::discard || then == Then::recordThenDiscard)
            w->finishRecording(FinishResponse::discard);
        qvtest::spin(50);
        EXPECT_EQ(f.recorders[0]->stops, std::vector{FinishResponse::restart});
        EXPECT_TRUE(f.finishedWith.empty());

        f.recorders[0]->heldFinish();
        ASSERT_TRUE(qvtest::waitUntil([&] { return !f.store->removed.isEmpty(); }));
        qvtest::spin(50);
        EXPECT_EQ(f.store->removed.first(), firstID);
        if (then == Then::record) {
            // The new take, in a record of its own.
            ASSERT_TRUE(qvtest::waitUntil([&] { return f.count(QStringLiteral("started")) == 2; }));
            ASSERT_EQ(f.requests.size(), 2u);
            EXPECT_NE(c->pendingRecordID().value_or(firstID), firstID);
            EXPECT_EQ(w->controls, ControlsState::recording);
            EXPECT_TRUE(f.finishedWith.empty());
            ASSERT_EQ(c->windows().size(), 1u);
            continue;
        }
        // The recording ended: nothing saved, no new take, the windows gone.
        ASSERT_TRUE(qvtest::waitUntil([&] { return !f.finishedWith.empty(); }));
        ASSERT_EQ(f.finishedWith.size(), 1u);
        EXPECT_FALSE(f.finishedWith[0].first.has_value());
        EXPECT_EQ(f.requests.size(), 1u);
        EXPECT_EQ(f.recorders.size(), 1u);
        EXPECT_TRUE(c->windows().empty());
        EXPECT_FALSE(c->hasActiveRecorder());
        EXPECT_TRUE(f.store->completed.isEmpty());
        EXPECT_EQ(w->alpha, 0) << "the windows left at the press";
    }
}

// The recorder is built off the main thread: while a slow set-up runs (the encoder, the waits
// for the sound sources), the main thread goes on and the bar shows the take starting. A stop or
// a cancel pressed meanwhile, or the controller going, ends the take once the set-up returns:
// its recorder is never started, and its record and windows are gone.
TEST(ScreencastControllerTest, ASlowSetUpLeavesTheMainThreadFreeAndAnEndMeanwhileIsClean)
{
    enum class Press { none, stop, cancel, controllerGone };
    for (const Press press : {Press::none, Press::stop, Press::cancel, Press::controllerGone}) {
        SCOPED_TRACE(static_cast<int>(press));
        Fixture f;
        // The set-up holds until the test lets it go (or a generous bound passes), counting the
        // main thread's timer ticks meanwhile.
        std::atomic<int> ticks{0};
        std::atomic<bool> held{false};
        std::atomic<int> ticksWhileHeld{-1};
        std::mutex gate;
        std::condition_variable opened;
        bool open = false;
        f.setupWaits = [&] {
            const int before = ticks;
            held = true;
            std::unique_lock lock(gate);
            opened.wait_for(lock, std::chrono::seconds(20), [&] { return open; });
            ticksWhileHeld = ticks - before;
        };
        QTimer timer;
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start();

        auto c = f.make();
        c->start();
        ASSERT_TRUE(qvtest::waitUntil([&] { return f.made.size() == 2; }));
        auto w = f.made[0];
        w->m_withWindow = false;
        w->record(QRectF(f.screens[0].frame));
        w->endCountdown();
        ASSERT_TRUE(qvtest::waitUntil([&] { return held.load(); }, 30000));
        const int atHold = ticks;
        ASSERT_TRUE(qvtest::waitUntil([&] { return ticks >= atHold + 5; }));
        EXPECT_EQ(w->controls, ControlsState::starting);
        EXPECT_FALSE(c->hasActiveRecorder());
        const QString id = c->pendingRecordID().value();
        const QString folder = f.store->root + QLatin1Char('/') + id;
        switch (press) {
        case Press::none:
            break;
        case Press::stop:
            c->finish();
            break;
        case Press::cancel:
            w->finishRecording(FinishResponse::discard);
            break;
        case Press::controllerGone:
            c.reset();
            break;
        }
        {
            std::lock_guard lock(gate);
            open = true;
        }
        opened.notify_all();
        ASSERT_TRUE(qvtest::waitUntil([&] { return ticksWhileHeld >= 0; }, 30000));
        EXPECT_GE(ticksWhileHeld, 5) << "the main thread stood still during the set-up";

        if (press == Press::none) {
            // The take starts once its recorder is built.
            ASSERT_TRUE(qvtest::waitUntil([&] { return f.count(QStringLiteral("started")) == 1; }));
            EXPECT_EQ(f.recorders.at(0)->starts, 1);
            EXPECT_EQ(w->controls, ControlsState::recording);
            EXPECT_TRUE(c->isTimerRunning());
            c->finish();
            ASSERT_TRUE(qvtest::waitUntil([&] { return f.finishedWith.size() == 1; }));
            EXPECT_EQ(f.recorders[0]->stops, std::vector{FinishResponse::save});
            continue;
        }
        // The recorder built meanwhile is stopped as discarded and never started.
        ASSERT_TRUE(qvtest::waitUntil([&] {
            std::lock_guard lock(f.mutex);
            return f.recorders.size() == 1 && !f.recorders[0]->stops.empty();
        }));
        qvtest::spin(100);
        EXPECT_EQ(f.recorders[0]->stops, std::vector{FinishResponse::discard});
        EXPECT_EQ(f.recorders[0]->starts, 0);
        EXPECT_EQ(f.count(QStringLiteral("started")), 0);
        EXPECT_TRUE(f.errors.isEmpty());
        if (press == Press::controllerGone)
            continue;
        // The recording ended once, unsaved: no record, no folder, no windows, no timer.
        ASSERT_TRUE(qvtest::waitUntil([&] { return !f.finishedWith.empty(); }));
        qvtest::spin(50);
        ASSERT_EQ(f.finishedWith.size(), 1u);
        EXPECT_FALSE(f.finishedWith[0].first.has_value());
        EXPECT_EQ(f.store->removed, QStringList{id});
        EXPECT_FALSE(QFileInfo::exists(folder));
        EXPECT_TRUE(f.store->recording.empty());
        EXPECT_TRUE(f.store->completed.isEmpty());
        EXPECT_FALSE(c->hasActiveRecorder());
        EXPECT_TRUE(c->windows().empty());
        EXPECT_FALSE(c->isTimerRunning());
        EXPECT_FALSE(c->isRecording());
        EXPECT_EQ(w->alpha, 0) << "the windows left at the press";
    }
}

TEST(ScreencastControllerTest, DoNotDisturbIsSwitchedOffOnceByEveryEndOfATake)
{
    enum class End { stop, discard, recorderError, restartThenStop };
    struct Case
    {
        End end;
        bool settingOffDuringTake; // the switch-off must not depend on the setting read later
    };
    auto &defaults = qv::UserDefaults::standard();
    for (const Case &k :
         {Case{End::stop, false}, Case{End::discard, false}, Case{End::recorderError, false},
          Case{End::restartThenStop, false}, Case{End::stop, true}}) {
        SCOPED_TRACE(static_cast<int>(k.end));
        defaults.setBool(QStringLiteral("screencast.dnd"), true);
        Fixture f;
        {
            auto c = f.make();
            auto w = f.recordOn(c);
            EXPECT_EQ(f.dndOn, 1);
            EXPECT_EQ(f.dndOff, 0);
            if (k.settingOffDuringTake)
                defaults.setBool(QStringLiteral("screencast.dnd"), false);
            switch (k.end) {
            case End::stop:
                c->finish();
                break;
            case End::discard:
                w->finishRecording(FinishResponse::discard);
                break;
            case End::recorderError:
                f.recorders[0]->onError(
                    RecorderError{QStringLiteral("The capture stopped"), std::nullopt});
                break;
            case End::restartThenStop:
                w->finishRecording(FinishResponse::restart);
                ASSERT_TRUE(qvtest::waitUntil([&] { return !c->hasActiveRecorder(); }));
                EXPECT_EQ(f.dndOff, 0); // the next take follows at once
                w->record(QRectF(f.screens[0].frame));
                w->endCountdown();
                ASSERT_TRUE(qvtest::waitUntil([&] { return c->hasActiveRecorder(); }));
                c->finish();
                break;
            }
            ASSERT_TRUE(qvtest::waitUntil([&] { return f.dndOff == 1; }));
            EXPECT_EQ(f.dndOn, 1);
        }
        qvtest::spin(50);
        EXPECT_EQ(f.dndOff, 1); // the controller's end adds no second switch-off
    }
    defaults.removeObject(QStringLiteral("screencast.dnd"));
}

TEST(ScreencastControllerTest, WindowModeMakesWayForTheHighlighterAndRecordsItsPick)
{
    Fixture f;
    f.withHighlighter = true;
    auto c = f.make();
    c->start();
    ASSERT_TRUE(qvtest::waitUntil([&] { return f.made.size() == 2; }));
    f.made[0]->didSelectMode(SelectionMode::window);
    EXPECT_EQ(f.highlighterStarts, 1);
    EXPECT_EQ(f.made[0]->ordersOut, 1);
    EXPECT_EQ(f.made[1]->ordersOut, 1);
    f.made[1]->didSelectMode(SelectionMode::window); // one highlighter at a time
    EXPECT_EQ(f.highlighterStarts, 1);

    // A window lying mostly on the second screen: that screen's window records its part there.
    auto second = f.made[1];
    f.pick(QRectF(1900, 100, 200, 300), QRectF(f.screens[0].frame));
    EXPECT_EQ(f.highlighterStops, 1);
    EXPECT_EQ(second->frame, QRectF(0, 100, 180, 300));
    EXPECT_EQ(second->fullscreens, 0);

    // A bare screen (the zero rectangle): the reported screen's window records all of it; a
    // discard cleans up a highlighter still running.
    Fixture g;
    g.withHighlighter = true;
    auto d = g.make();
    d->start();
    ASSERT_TRUE(qvtest::waitUntil([&] { return g.made.size() == 2; }));
    g.made[0]->didSelectMode(SelectionMode::window);
    auto bare = g.made[1];
    g.pick(QRectF(), QRectF(g.screens[1].frame));
    EXPECT_EQ(bare->fullscreens, 1);
    bare->didSelectMode(SelectionMode::window);
    EXPECT_EQ(g.highlighterStarts, 2);
    bare->finishRecording(FinishResponse::discard);
    ASSERT_TRUE(qvtest::waitUntil([&] { return g.highlighterStops == 2; }));
}

TEST(ScreencastControllerTest, FailedSetUpReportsOnceAndARetryGetsANewRecord)
{
    Fixture f;
    auto c = f.make();
    c->start();
    ASSERT_TRUE(qvtest::waitUntil([&] { return f.made.size() == 2; }));
    auto w = f.made[0];
    w->m_withWindow = false;

    // An empty capture region could never record a frame: it fails as too short, at once.
    w->record(QRectF());
    w->endCountdown();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !f.errors.isEmpty(); }));
    ASSERT_EQ(f.errors, QStringList{QStringLiteral("Not enough data to record.")});
    ASSERT_EQ(f.store->removed.size(), 1);
    EXPECT_FALSE(c->outputPath().has_value());
    EXPECT_FALSE(c->hasActiveRecorder());
    EXPECT_EQ(c->windows().size(), 1u); // the user may try again

    // A throwing set-up: the same, and the retry records into a record of its own.
    f.setupThrows = [](const RecorderSetupRequest &) {
        throw RecordingError(QStringLiteral("Streams failed: no display"));
    };
    w->controls = ControlsState::ready;
    w->record(QRectF(0, 0, 100, 100));
    w->endCountdown();
    ASSERT_TRUE(qvtest::waitUntil([&] { return f.errors.size() == 2; }));
    EXPECT_EQ(f.errors[1], QStringLiteral("Streams failed: no display"));
    EXPECT_FALSE(c->outputPath().has_value());
    f.setupThrows = nullptr;
    w->record(QRectF(0, 0, 100, 100));
    w->endCountdown();
    ASSERT_TRUE(qvtest::waitUntil([&] { return c->hasActiveRecorder(); }));
    ASSERT_EQ(f.setUps(), 3u);
    EXPECT_NE(f.requests[2].outputPath, f.requests[1].outputPath);
    EXPECT_EQ(f.store->recording.size(), 1u);
    EXPECT_TRUE(c->hasActiveRecorder());

    // Without a store the take records into the recording cache.
    Fixture g;
    g.store = nullptr;
    auto d = g.make();
    g.recordOn(d);
    EXPECT_TRUE(g.requests[0].outputPath->contains(QStringLiteral("/TempCache/Screen Recording")));
}

TEST(ScreencastControllerTest, CancellingTheMutedMicrophoneQuestionLeavesNoTakeRecording)
{
    Fixture f;
    auto c = f.make();
    c->start();
    ASSERT_TRUE(qvtest::waitUntil([&] { return f.made.size() == 2; }));
    auto w = f.made[0];
    // Record without a microphone asks first; Cancel starts nothing.
    w->record(QRectF(0, 0, 100, 100));
    ASSERT_EQ(w->sheets, QStringList{QStringLiteral("Your microphone is muted")});
    EXPECT_TRUE(c->isRecording());
    w->answer(1);
    EXPECT_FALSE(c->isRecording());
    EXPECT_EQ(f.setUps(), 0u);
    // Proceeding after all records.
    w->record(QRectF(0, 0, 100, 100));
    ASSERT_EQ(w->sheets.size(), 2);
    w->answer(0);
    ASSERT_TRUE(qvtest::waitUntil([&] { return w->controls == ControlsState::starting; }));
    w->endCountdown();
    ASSERT_TRUE(qvtest::waitUntil([&] { return c->hasActiveRecorder(); }));
    EXPECT_TRUE(c->isRecording());
}

TEST(ScreencastControllerTest, BlockedPermissionsEndTheRecordingWithoutWindows)
{
    Fixture f;
    f.gateBlocks = true;
    auto c = f.make();
    c->start();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !f.finishedWith.empty(); }));
    EXPECT_FALSE(f.finishedWith[0].first.has_value());
    EXPECT_EQ(f.finishedWith[0].second, 0);
    EXPECT_EQ(f.count(QStringLiteral("stopped")), 1);
    EXPECT_TRUE(f.made.empty());
}

TEST(ScreencastControllerTest, ControlActionsActOnlyInTheirPhase)
{
    Fixture f;
    auto c = f.make();
    c->start();
    ASSERT_TRUE(qvtest::waitUntil([&] { return f.made.size() == 2; }));
    auto w = f.made[0];
    w->m_withWindow = false;

    // No area chosen: start/stop does nothing; pause and finish need a recorder.
    c->toggleRecording();
    c->pauseResume();
    c->finish();
    qvtest::spin(50);
    EXPECT_EQ(w->startRecordingCalls, 0);
    EXPECT_FALSE(w->paused);

    // Area chosen, phase ready: start/stop is the Record button. During the countdown it does
    // nothing.
    c->handleModeSelection(SelectionMode::fullscreen);
    c->toggleRecording();
    ASSERT_TRUE(qvtest::waitUntil([&] { return w->startRecordingCalls == 1; }));
    w->record(QRectF(0, 0, 640, 480));
    EXPECT_EQ(w->controls, ControlsState::starting);
    c->toggleRecording();
    // A click on the menu-bar icon clears the flag and finishes, which needs a recorder.
    EXPECT_TRUE(c->isRecording());
    c->setIsRecording(false);
    c->finish();
    qvtest::spin(50);
    EXPECT_TRUE(f.requests.empty());
    w->endCountdown();
    ASSERT_TRUE(qvtest::waitUntil([&] { return f.count(QStringLiteral("started")) == 1; }));
    EXPECT_TRUE(c->isRecording()); // so the next click stops the take

    // Pause twice: the recorder pauses and resumes, the timer stops and the time goes on.
    c->recordProgress();
    c->recordProgress();
    c->pauseResume();
    ASSERT_TRUE(qvtest::waitUntil([&] { return w->paused; }));
    EXPECT_EQ(f.recorders[0]->pauses, 1);
    EXPECT_FALSE(c->isTimerRunning());
    c->pauseResume();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !w->paused; }));
    EXPECT_EQ(f.recorders[0]->resumes, 1);
    EXPECT_TRUE(c->isTimerRunning());
    c->recordProgress();
    EXPECT_EQ(w->time, QStringLiteral("0:03"));

    // Confetti once per burst; blur and notes only for video; drawing.
    c->toggleConfetti();
    c->toggleConfetti();
    c->toggleAnnotation();
    ASSERT_TRUE(qvtest::waitUntil([&] { return w->drawingToggles == 1; }));
    EXPECT_EQ(w->bursts, 1);

    // Blur on: the window ignores a save; then start/stop saves.
    c->toggleBlur();
    ASSERT_TRUE(qvtest::waitUntil([&] { return w->blur; }));
    c->toggleRecording();
    qvtest::spin(50);
    EXPECT_TRUE(f.recorders[0]->stops.empty());
    w->blur = false;
    c->toggleRecording();
    ASSERT_TRUE(qvtest::waitUntil([&] { return f.finishedWith.size() == 1; }));
    EXPECT_EQ(f.recorders[0]->stops, std::vector{FinishResponse::save});
}

TEST(ScreencastControllerTest, TimeTextAndTheSilentMicrophoneQuestion)
{
    struct Case
    {
        bool mic;
        bool heard;
        RecordingType type;
        bool asks;
    };
    for (const Case &k : {Case{true, false, RecordingType::video, true},
                          Case{true, true, RecordingType::video, false},
                          Case{false, false, RecordingType::video, false},
                          Case{true, false, RecordingType::webcam, true}}) {
        SCOPED_TRACE(k.mic * 100 + k.heard * 10 + int(k.type));
        Fixture f;
        f.speechHeard = k.heard;
        auto c = f.make(k.type);
        auto mic = k.mic
            ? std::optional(AudioDevice{QStringLiteral("mic-1"), QStringLiteral("Mic")})
            : std::nullopt;
        auto w = f.recordOn(c, 0, mic);
        EXPECT_EQ(f.speechWindows, k.mic ? 1 : 0);
        w->m_withWindow = true;
        for (int i = 0; i < 10; ++i)
            c->recordProgress();
        EXPECT_EQ(w->time, QStringLiteral("0:10"));
        EXPECT_EQ(w->sheets.size(), k.asks ? 1 : 0);
        if (!k.asks)
            continue;
        EXPECT_EQ(w->sheets[0], QStringLiteral("Are you speaking?"));
        EXPECT_EQ(w->sheetButtons,
                  QStringList({QStringLiteral("Continue"), QStringLiteral("Discard")}));
        EXPECT_TRUE(w->paused);
        EXPECT_FALSE(c->isTimerRunning());
        // "Discard" starts the take again rather than throwing the recording away.
        w->answer(1);
        ASSERT_TRUE(qvtest::waitUntil([&] { return !c->hasActiveRecorder(); }));
        EXPECT_EQ(f.recorders[0]->stops, std::vector{FinishResponse::restart});
        EXPECT_TRUE(f.finishedWith.empty());
        EXPECT_EQ(c->windows().size(), 1u);
        // Once per take.
        for (int i = 0; i < 10; ++i)
            c->recordProgress();
        EXPECT_EQ(w->sheets.size(), 1);
    }
    EXPECT_EQ(DataHelper::relativeTimeText(3599), QStringLiteral("59:59"));
    EXPECT_EQ(DataHelper::relativeTimeText(3600), QStringLiteral("1:00:00"));
}

TEST(ScreencastControllerTest, UnpluggingTheTakesMicrophonePausesAndAsksOnce)
{
    Fixture f;
    auto c = f.make();
    auto w = f.recordOn(c, 0, f.mics[0]);
    w->m_withWindow = true;
    ASSERT_TRUE(f.micObserver);

    // Another microphone goes: nothing happens.
    f.mics.erase(f.mics.begin() + 1);
    f.micObserver();
    qvtest::spin(50);
    EXPECT_TRUE(w->sheets.isEmpty());

    // The take's microphone goes: paused, asked; "Proceed" goes on without a microphone.
    f.mics.clear();
    f.micObserver();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !w->sheets.isEmpty(); }));
    EXPECT_EQ(w->sheets, QStringList{QStringLiteral("Your mic was disconnected")});
    EXPECT_EQ(w->sheetButtons, QStringList({QStringLiteral("Proceed"), QStringLiteral("Cancel")}));
    EXPECT_TRUE(w->paused);
    EXPECT_EQ(f.recorders[0]->pauses, 1);
    w->answer(0);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !w->paused; }));
    EXPECT_EQ(f.recorders[0]->resumes, 1);
    EXPECT_TRUE(c->isTimerRunning());

    // It no longer counts a microphone: no second question, no silent-microphone check.
    f.micObserver();
    for (int i = 0; i < 10; ++i)
        c->recordProgress();
    qvtest::spin(50);
    EXPECT_EQ(w->sheets.size(), 1);
}

TEST(ScreencastControllerTest, VoiceNoteRecordsTheMicrophoneIntoOneFileAndUploadsIt)
{
    Fixture f;
    f.streamed = false;
    auto c = f.make(RecordingType::audio);
    auto w = f.recordOn(c, 0, f.mics[1]);
    ASSERT_EQ(f.made.size(), 1u); // the main screen only
    ASSERT_EQ(f.requests.size(), 1u);
    EXPECT_EQ(f.requests[0].recordingType, RecordingType::audio);
    EXPECT_EQ(f.requests[0].deviceID.value_or(QString()), QStringLiteral("mic-2"));
    ASSERT_EQ(f.store->manifests.size(), 1u);
    EXPECT_EQ(f.store->manifests[0].uploadType.value_or(0), 5);
    EXPECT_TRUE(f.store->manifests[0].singleFile.value_or(QString()).startsWith(
        QStringLiteral("Voice Note")));
    EXPECT_EQ(f.coverOn, 0);
    c->finish();
    ASSERT_TRUE(qvtest::waitUntil([&] { return f.finishedWith.size() == 1; }));
    EXPECT_EQ(f.finishedWith[0].first.value_or(QString()), *f.requests[0].outputPath);
    EXPECT_FALSE(c->isStreaming());
}

TEST(ScreencastControllerTest, VanishedScreensLoseTheirWindowsAndTheTakeGoesOn)
{
    Fixture f;
    f.screens.push_back({3u, QRect(3200, 0, 800, 600), false});
    auto c = f.make();
    c->start();
    ASSERT_TRUE(qvtest::waitUntil([&] { return f.made.size() == 3; }));

    // Screens 2 and 3 go at once: both windows leave, only the first is ordered out and reset.
    f.screens.resize(1);
    c->screenConnections();
    ASSERT_EQ(c->windows().size(), 1u);
    EXPECT_EQ(c->windows()[0]->screenId(), 1u);
    EXPECT_EQ(f.made[1]->ordersOut + f.made[1]->resets, 2);
    EXPECT_EQ(f.made[2]->ordersOut + f.made[2]->resets, 0);
    const int coverOff = f.coverOff;

    // The recorded screen goes during the take: the cover goes, the take does not stop.
    auto w = f.made[0];
    w->m_withWindow = false;
    w->record(QRectF(f.screens[0].frame));
    w->endCountdown();
    ASSERT_TRUE(qvtest::waitUntil([&] { return f.count(QStringLiteral("started")) == 1; }));
    f.screens.clear();
    c->screenConnections();
    EXPECT_TRUE(c->windows().empty());
    EXPECT_EQ(f.coverOff, coverOff + 1);
    EXPECT_TRUE(c->hasActiveRecorder());
    EXPECT_TRUE(f.recorders[0]->stops.empty());

    // A click on the menu-bar icon still saves it.
    c->finish();
    ASSERT_TRUE(qvtest::waitUntil([&] { return f.finishedWith.size() == 1; }));
    EXPECT_EQ(f.recorders[0]->stops, std::vector{FinishResponse::save});
}

TEST(ScreencastControllerTest, ReusedAreaFallsBackToTheWholeScreenWhenItHoldsNothing)
{
    Fixture f;
    auto c = f.make();
    c->start();
    ASSERT_TRUE(qvtest::waitUntil([&] { return f.made.size() == 2; }));
    auto &defaults = qv::UserDefaults::standard();
    // Saved on screen 1 but lying mostly on screen 2: the window of screen 2 takes it, cut to
    // its screen and in its own coordinates.
    defaults.setObject(QStringLiteral("savedRect"),
                       QVariantMap{{QStringLiteral("x"), 1800},
                                   {QStringLiteral("y"), 100},
                                   {QStringLiteral("width"), 400},
                                   {QStringLiteral("height"), 300}});
    defaults.setInteger(QStringLiteral("savedScreenId"), 1);
    c->reuseSavedArea();
    ASSERT_EQ(c->windows().size(), 1u);
    EXPECT_EQ(c->windows()[0].get(), f.made[1].get());
    EXPECT_EQ(f.made[1]->frame, QRectF(0, 100, 280, 300));

    // A zero area records the whole screen; a saved screen that is gone does nothing.
    c->selectArea(QRectF(), f.screens[1]);
    EXPECT_EQ(f.made[1]->fullscreens, 1);
    defaults.setInteger(QStringLiteral("savedScreenId"), 9);
    c->reuseSavedArea();
    EXPECT_EQ(f.made[1]->fullscreens, 1);
    EXPECT_EQ(f.made[1]->frame, QRectF(0, 100, 280, 300));
    defaults.removeObject(QStringLiteral("savedRect"));
}

TEST(ScreencastControllerTest, ClickHighlightCompanionGetsTheDisplayAndColourAndEndsWithTheTake)
{
    EXPECT_EQ(ScreencastController::clickHighlightColour(QStringLiteral("Yellow")),
              QStringLiteral("#FEE333A8"));
    EXPECT_EQ(ScreencastController::clickHighlightColour(QStringLiteral("Green")),
              QStringLiteral("#00E528A8"));
    EXPECT_EQ(ScreencastController::clickHighlightColour(QStringLiteral("None")), std::nullopt);
    EXPECT_EQ(ScreencastController::clickHighlightColour(QStringLiteral("yellow")), std::nullopt);

    // A stand-in companion that writes its arguments and waits to be terminated.
    const QString dir = qvtest::testHome() + QStringLiteral("/companion");
    const QString args = dir + QStringLiteral("/args");
    const QString terminated = dir + QStringLiteral("/terminated");
    const QString script = qvtest::writeFile(
        dir + QStringLiteral("/Tapglimmer"),
        QStringLiteral("#!/bin/sh\ntrap 'kill $!; touch \"%2\"; exit 0' TERM\n"
                       "echo \"$1 $2\" > '%1.tmp' && mv '%1.tmp' '%1'\nsleep 60 &\nwait\n")
            .arg(args, terminated)
            .toUtf8());
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto &defaults = qv::UserDefaults::standard();
    defaults.setString(QStringLiteral("screencast.clickhighlight"), QStringLiteral("Pink"));

    Fixture f;
    ScreencastController::Services withPath;
    withPath.permissionGate = [](int, std::function<void()> go, std::function<void()>) {
        qv::DispatchQueue::main().async(go);
    };
    withPath.screens = [&] { return f.screens; };
    withPath.makeWindow = [&](const RecordingScreen &screen, int) {
        f.made.push_back(std::make_shared<FakeWindow>(screen.displayID, false));
        return f.made.back();
    };
    withPath.setupRecorder = [&](const RecorderSetupRequest &r) {
        RecorderSetupResult result;
        result.outputPath = *r.outputPath;
        f.recorders.push_back(std::make_shared<FakeRecorder>(*r.outputPath));
        result.recorder = QVRecorder::create(f.recorders.back());
        return result;
    };
    withPath.clickTrackerPath = script;
    auto c = ScreencastController::create(RecordingType::video, withPath);
    c->start();
    ASSERT_TRUE(qvtest::waitUntil([&] { return f.made.size() == 2; }));
    f.made[1]->record(QRectF(f.screens[1].frame));
    f.made[1]->endCountdown();
    ASSERT_TRUE(qvtest::waitUntil([&] { return QFile::exists(args); }, 10000));
    QFile file(args);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().trimmed(), QByteArray("2 #FD346EA8"));
    EXPECT_GT(c->clickTrackerProcess(), 0);
    EXPECT_FALSE(QFile::exists(terminated));

    // The save request ends it.
    c->finish();
    ASSERT_TRUE(qvtest::waitUntil([&] { return QFile::exists(terminated); }, 10000));
    EXPECT_EQ(c->clickTrackerProcess(), 0);
    defaults.removeObject(QStringLiteral("screencast.clickhighlight"));
}

} // namespace

TEST(ScreencastControllerTest, TheCameraWindowGetsTheChosenCameraForTheTakeAndLetsItGoAfter)
{
    Fixture f;
    auto c = f.make(RecordingType::webcam);
    f.recordOn(c);
    EXPECT_EQ(f.webcam,
              QStringList({QStringLiteral("prepared, windows 0"), QStringLiteral("camera for 2"),
                           QStringLiteral("source /dev/video0")}));
    c->finish();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !f.finishedWith.empty(); }));
    EXPECT_EQ(f.webcam.count(QStringLiteral("source none")), 1);

    // No camera for the take: nothing is handed over, nothing let go.
    Fixture none;
    none.camera.reset();
    auto video = none.make(RecordingType::video);
    none.recordOn(video);
    video->finish();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !none.finishedWith.empty(); }));
    EXPECT_EQ(none.webcam,
              QStringList({QStringLiteral("prepared, windows 0"), QStringLiteral("camera for 0")}));

    // A camera recording finds no camera: it ends there, no recording window opens, the
    // screen is not recorded instead.
    Fixture noCamera;
    noCamera.camera.reset();
    auto cameraTake = noCamera.make(RecordingType::webcam);
    cameraTake->start();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !noCamera.finishedWith.empty(); }));
    qvtest::spin(100);
    EXPECT_TRUE(noCamera.made.empty());
    EXPECT_FALSE(cameraTake->isRecording());
    EXPECT_EQ(noCamera.finishedWith.front().first, std::nullopt);

    // A screen of the recording goes: the camera is let go at once, and only once.
    Fixture gone;
    auto shown = gone.make(RecordingType::video);
    gone.recordOn(shown);
    gone.screens.clear();
    shown->screenConnections();
    EXPECT_EQ(gone.webcam.count(QStringLiteral("source none")), 1);
    shown->finish();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !gone.finishedWith.empty(); }));
    EXPECT_EQ(gone.webcam.count(QStringLiteral("source none")), 1);
}

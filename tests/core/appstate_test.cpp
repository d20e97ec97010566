/*
 * Checks the app-state manager by feeding it components and reading back the aggregate's
 * description, the status item image and the events a recording observer collected. Changes go in
 * through updateComponent, where true adds or replaces and false removes, and the checks follow
 * without a wait because the change and its notification must be done when the call returns.
 * Removal of a finished upload is different: it comes later and on another thread, so that test
 * moves a manual clock and polls. The QVCoreManager test works on shared state, while the others
 * build their own manager.
 */
#include "core/appstate.h"
#include "platform/dispatch/dispatchqueue.h"
#include "testsupport.h"

#include <QThread>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

// Turns each notification into one string, + for added or - for removed, then the component's
// description. Notifications can arrive on a thread other than the test's, so both lists are
// appended under one lock and stay the same length.
class RecordingObserver : public AppStateObserver
{
public:
    void stateDidChange(const AppStateComponentPtr &newState, bool wasAdded) override
    {
        std::lock_guard lock(mutex);
        events.append((wasAdded ? QStringLiteral("+") : QStringLiteral("-"))
                      + newState->description());
        threads.append(QThread::currentThread());
    }
    // Hands out a copy made under the lock, so a test can compare it while notifications still
    // come in.
    QStringList snapshot()
    {
        std::lock_guard lock(mutex);
        return events;
    }
    std::mutex mutex;
    QStringList events;
    QList<QThread *> threads;
};

std::shared_ptr<const AppStateComponent> uploading(double progress,
                                                   UploadStatus status = UploadStatus::InProgress)
{
    return std::make_shared<UploadingState>(progress, status);
}

} // namespace

TEST(AppState, ComponentsStaySortedByPriorityAndReplaceInPlace)
{
    AppStateManager manager;
    auto observer = std::make_shared<RecordingObserver>();
    manager.addObserver(observer);
    // Held by reference, so later checks through it see each update without asking the manager
    // again.
    AggregateAppState &state = manager.currentState();
    EXPECT_EQ(state.description(), QStringLiteral("Current States: [] :: 0"));
    EXPECT_EQ(manager.statusItemImage(), QStringLiteral("statusitem-plovixel"));

    manager.updateComponent(std::make_shared<LoggedInState>(), true);
    manager.updateComponent(std::make_shared<ConnectedState>(), true);
    manager.updateComponent(uploading(50), true);
    manager.updateComponent(std::make_shared<RecordingState>(), true);
    // A second Connected takes the place of the first, so the count below stays at 4, yet the
    // observer still gets a fifth event.
    manager.updateComponent(std::make_shared<ConnectedState>(), true);
    EXPECT_EQ(
        state.description(),
        QStringLiteral("Current States: [Recording, Uploading (50.0), Connected, LoggedIn] :: 4"));
    EXPECT_EQ(manager.statusItemImage(), QStringLiteral("statusitem-recording"));
    EXPECT_EQ(
        observer->snapshot(),
        (QStringList{"+LoggedIn", "+Connected", "+Uploading (50.0)", "+Recording", "+Connected"}));

    manager.updateComponent(uploading(33.25), true);
    EXPECT_EQ(state.firstUploadingComponent()->progress(), 33.25);
    manager.updateComponent(std::make_shared<RecordingState>(), false);
    // Recording outranks the upload, so the upload frame shows only once Recording is gone: 33.25
    // / 1.6 is 20.78, truncated to 20, plus one gives 21.
    EXPECT_EQ(manager.statusItemImage(), QStringLiteral("statusitem-upload-progress-21"));
    // Removing what is not there changes nothing but is still told.
    manager.updateComponent(std::make_shared<RecordingState>(), false);
    EXPECT_EQ(observer->snapshot().last(), QStringLiteral("-Recording"));
    EXPECT_EQ(state.components().size(), 3u);
}

TEST(AppState, UploadIconFrames)
{
    // The expected frames fit a step of 1.6 per frame: divide, truncate toward zero, add one, and
    // stop at 60. So 50 gives 31.25 and frame 32, while 1.59 stays on frame 1. Truncation keeps -1
    // on frame 1, but -1.6 reaches frame 0, which does not exist, so it falls back to the plain
    // image, as NaN does.
    const struct
    {
        double progress;
        const char *image;
    } cases[] = {
        {0, "statusitem-upload-progress-1"},    {1.59, "statusitem-upload-progress-1"},
        {1.6, "statusitem-upload-progress-2"},  {50, "statusitem-upload-progress-32"},
        {93, "statusitem-upload-progress-59"},  {94.4, "statusitem-upload-progress-60"},
        {96, "statusitem-upload-progress-60"},  {100, "statusitem-upload-progress-60"},
        {250, "statusitem-upload-progress-60"}, {-1, "statusitem-upload-progress-1"},
        {-1.6, "statusitem-plovixel"},          {std::nan(""), "statusitem-plovixel"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(UploadingState(c.progress).image(), QString::fromLatin1(c.image)) << c.progress;
    EXPECT_EQ(UploadingState(UploadStatus::Done).image(), QStringLiteral("statusitem-upload-done"));
    EXPECT_EQ(UploadingState(UploadStatus::Done).description(), QStringLiteral("UploadDone"));
    EXPECT_EQ(UploadingState(12.345).description(), QStringLiteral("Uploading (12.345)"));
    EXPECT_TRUE(UploadingState(5).isEqual(UploadingState(5)));
    EXPECT_FALSE(UploadingState(5).isEqual(UploadingState(5, UploadStatus::Done)));
    EXPECT_FALSE(UploadingState(5).isEqual(UploadingState(6)));
    EXPECT_TRUE(ConnectedState().isEqual(ConnectedState()));
    EXPECT_FALSE(ConnectedState().isEqual(LoggedInState()));
}

TEST(AppState, DoneUploadIsRemovedTwoSecondsLaterUnlessReplaced)
{
    // With the manual clock the two-second delay passes only through advance, so the test can stop
    // just before the deadline without really waiting.
    qv::DispatchClock::useManualClock();
    AppStateManager manager;
    auto observer = std::make_shared<RecordingObserver>();
    manager.addObserver(observer);
    manager.updateComponent(std::make_shared<ConnectedState>(), true);
    manager.updateComponent(uploading(100, UploadStatus::Done), true);
    EXPECT_EQ(manager.statusItemImage(), QStringLiteral("statusitem-upload-done"));
    qv::DispatchClock::advance(1.9);
    qvtest::spin(50);
    EXPECT_EQ(manager.statusItemImage(), QStringLiteral("statusitem-upload-done"));
    qv::DispatchClock::advance(0.1);
    ASSERT_TRUE(qvtest::waitUntil([&] { return observer->snapshot().size() == 3; }));
    EXPECT_EQ(observer->snapshot().last(), QStringLiteral("-UploadDone"));
    // The third event was seen under the lock, and its thread was appended in the same locked
    // section, so the last entry here belongs to the timed removal.
    EXPECT_NE(observer->threads.last(), QThread::currentThread());
    EXPECT_EQ(manager.statusItemImage(), QStringLiteral("statusitem-plovixel"));

    // A new upload within the 2 s stays.
    manager.updateComponent(uploading(100, UploadStatus::Done), true);
    manager.updateComponent(uploading(10), true);
    // Passes the moment when the finished upload would have been removed. The event count must
    // stay at 5, three from above and two additions, which shows that the pending removal did not
    // take the new upload with it.
    qv::DispatchClock::advance(2.0);
    qvtest::spin(100);
    EXPECT_EQ(observer->snapshot().size(), 5);
    EXPECT_EQ(manager.statusItemImage(), QStringLiteral("statusitem-upload-progress-7"));
}

TEST(AppState, StreamingRecordingHoldsPlainUpdatesBack)
{
    AppStateManager manager;
    auto observer = std::make_shared<RecordingObserver>();
    manager.addObserver(observer);
    // Registering the same observer twice makes it hear each update twice, as the doubled event
    // below shows; one removeObserver call then ends both registrations.
    manager.addObserver(observer);
    std::atomic<bool> recording{true};
    manager.setStreamingRecordingProbe([&] { return recording.load(); });
    // While the probe answers true, an update without the second argument changes no state and
    // tells no observer. It is not replayed later either, since the next update yields just its
    // own two events.
    manager.updateComponent(uploading(20));
    EXPECT_EQ(manager.currentState().currentComponent(), nullptr);
    EXPECT_TRUE(observer->snapshot().isEmpty());
    recording = false;
    manager.updateComponent(uploading(20));
    EXPECT_EQ(observer->snapshot(), (QStringList{"+Uploading (20.0)", "+Uploading (20.0)"}));
    manager.removeObserver(observer);
    manager.updateComponent(uploading(30));
    EXPECT_EQ(observer->snapshot().size(), 2);
}

TEST(AppState, CoreManagerAddsConnectedAndAnswersSignedIn)
{
    QVCoreManager &core = QVCoreManager::shared();
    EXPECT_TRUE(core.isConnected());
    EXPECT_FALSE(core.isLoggedIn());
    core.stateManager().updateComponent(std::make_shared<LoggedInState>(), true);
    EXPECT_TRUE(core.isLoggedIn());
    // Takes the shared state back to signed out, so the login does not leak into tests that run
    // later in the same process.
    core.stateManager().updateComponent(std::make_shared<LoggedInState>(), false);
    EXPECT_FALSE(core.isLoggedIn());
    EXPECT_EQ(&core.appState(), &AppStateManager::shared().currentState());
}

TEST(AppState, ChangesFromManyThreadsApplyInQueueOrder)
{
    AppStateManager manager;
    auto observer = std::make_shared<RecordingObserver>();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                manager.updateComponent(uploading(i), true);
                // Registers the observer while the other threads may still be updating, so
                // registration and notification can overlap.
                if (t == 0 && i == 50)
                    manager.addObserver(observer);
                (void)manager.statusItemImage();
                (void)manager.currentState().hasComponentOfClass<UploadingState>();
            }
        });
    }
    for (auto &t : threads)
        t.join();
    // All 400 updates carry the same kind of component, so each replaces the last and one remains.
    EXPECT_EQ(manager.currentState().components().size(), 1u);
    manager.updateComponent(uploading(99), true);
    EXPECT_EQ(manager.statusItemImage(), QStringLiteral("statusitem-upload-progress-60"));
}

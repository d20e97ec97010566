// The camera preview over generated cameras: session retries and errors, the per-frame road with
// each effect on and off, the one-waiting-frame rule, cut-out presence and hit test, recovery.

#include "camera/capture/camerapreview.h"
#include "camera/capture/imagevisuals.h"
#include "core/log.h"
#include "platform/camera/cameradevices.h"
#include "platform/dispatch/dispatchqueue.h"
#include "testsupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

using namespace qv::camera;

namespace {

// Flushes first so that lines still waiting to be written are counted. A log that can't be read
// gives 0, the same as text that never appeared. The count covers everything readLogs returns, so
// the tests search for an id or value of their own, or compare with a count taken earlier.
int logCount(const QString &text)
{
    Logger::flush();
    const auto lines = Logger::readLogs();
    return lines ? int(lines->count(text)) : 0;
}

// A rate of 0 leaves delivery to the test: frames come from pushFrame, which keeps the frame
// counts below exact. The id doubles as the camera's name.
std::shared_ptr<SyntheticCamera> manualCamera(const QString &id, QSize size = {320, 180},
                                              double brightness = 1.0)
{
    SyntheticCameraOptions options;
    options.framesPerSecond = 0;
    options.sizes = {size};
    options.brightness = brightness;
    return SyntheticCamera::add(id, id, options);
}

// Collects what a start reports. The handler keeps a bare pointer to this object, so the object
// has to outlive the last call.
struct Completion
{
    std::atomic<int> calls{0};
    std::atomic<bool> running{false};
    std::function<void(bool)> handler()
    {
        return [this](bool value) {
            // Stored before calls goes up, so a test that sees the count change reads the result
            // belonging to that call.
            running = value;
            ++calls;
        };
    }
};

// A person in the middle of the frame.
class CentreSegmenter : public PersonSegmenter
{
public:
    // The mask has the frame's size with one 8-bit channel, 255 on the person and 0 elsewhere.
    // Nobody present is reported as nullopt, not as an empty mask.
    std::optional<cv::Mat> mask(const cv::Mat &frame) override
    {
        if (!present) {
            return std::nullopt;
        }
        cv::Mat m = cv::Mat::zeros(frame.size(), CV_8U);
        // For a 320x180 frame this is a disc of radius 45 around (160, 90), so pixels near the
        // frame's corners stay outside the person.
        cv::circle(m, {frame.cols / 2, frame.rows / 2}, frame.rows / 4, cv::Scalar(255),
                   cv::FILLED);
        return m;
    }
    std::atomic<bool> present{true};
};

// True only if the handler was called in time and reported a running camera. The result is read
// after the wait has succeeded, never before.
bool startCamera(const std::shared_ptr<CameraPreview> &preview, const QString &id)
{
    Completion done;
    preview->configureAndStart(id, 0, done.handler());
    return qvtest::waitUntil([&] { return done.calls.load() == 1; }) && done.running.load();
}

// Delivers one frame and waits until the preview has taken it.
void deliver(const std::shared_ptr<SyntheticCamera> &camera,
             const std::shared_ptr<CameraPreview> &preview)
{
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(camera->pushFrame());
    // The empty block waits behind work already on the processing queue. It does not wait for
    // rendering: with the render held, deliver still returns, so tests that need the picture wait
    // for framesShown.
    preview->processingQueue().sync([] {});
}

} // namespace

TEST(CameraPreview, AnUnknownCameraIsTriedSevenTimesThenGivenUp)
{
    auto preview = CameraPreview::create();
    Completion done;
    preview->configureAndStart(QStringLiteral("missing-camera"), 0, done.handler());
    // The tries are spread over time, so this wait gets a longer limit of its own.
    ASSERT_TRUE(qvtest::waitUntil([&] { return done.calls.load() == 1; }, 10000));
    EXPECT_FALSE(done.running.load());
    // The comma ends the id in the log line, so a longer id that starts the same way would not be
    // counted.
    EXPECT_EQ(logCount(QStringLiteral("Camera configureAndStart requested id: missing-camera,")),
              7);
    EXPECT_EQ(logCount(QStringLiteral("Camera configureAndStart giving up for id: missing-camera")),
              1);
    EXPECT_FALSE(preview->isRunning());
}

TEST(CameraPreview, AStopBetweenTwoTriesEndsTheRetries)
{
    auto preview = CameraPreview::create();
    Completion done;
    preview->configureAndStart(QStringLiteral("gone-camera"), 0, done.handler());
    // Follows the start directly, so it lands before a second try. The handler must still be
    // called, once and with false, and the log shows one request instead of seven.
    preview->stop(true);
    ASSERT_TRUE(qvtest::waitUntil([&] { return done.calls.load() == 1; }));
    EXPECT_FALSE(done.running.load());
    EXPECT_EQ(logCount(QStringLiteral("Camera configureAndStart requested id: gone-camera,")), 1);
    EXPECT_EQ(logCount(QStringLiteral("Camera configureAndStart giving up for id: gone-camera")),
              1);
}

TEST(CameraPreview, ABusyCameraReportsFalseAtOnceAndTheSameCameraTwiceKeepsItsInput)
{
    SyntheticCameraOptions options;
    options.framesPerSecond = 0;
    options.busy = true;
    auto busy = SyntheticCamera::add(QStringLiteral("test:held"), QStringLiteral("Held"), options);
    auto preview = CameraPreview::create();
    EXPECT_FALSE(startCamera(preview, busy->uniqueID()));
    EXPECT_EQ(logCount(QStringLiteral("Camera configured but failed to start for id: test:held")),
              1);
    // One request line: a camera that exists but is held is not retried, unlike an unknown one.
    EXPECT_EQ(logCount(QStringLiteral("Camera configureAndStart requested id: test:held,")), 1);

    busy->setBusy(false);
    EXPECT_TRUE(startCamera(preview, busy->uniqueID())); // same input, started now
    EXPECT_TRUE(startCamera(preview, busy->uniqueID()));
    // Three starts, one source update: the input set up by the failed start is kept and used again
    // by the two that succeed.
    EXPECT_EQ(logCount(QStringLiteral("Camera source updated successfully with ID: test:held")), 1);
    EXPECT_TRUE(preview->isRunning());
    preview->stop(true);
    EXPECT_TRUE(qvtest::waitUntil([&] { return !preview->isRunning(); }));
    EXPECT_FALSE(busy->pushFrame()); // released
}

TEST(CameraPreview, FramesFlowThroughThePipelineWithEachEffectOnAndOff)
{
    auto camera = manualCamera(QStringLiteral("test:flow"), {320, 180}, 0.5);
    auto segmenter = std::make_shared<CentreSegmenter>();
    auto preview = CameraPreview::create(segmenter);
    std::atomic<int> firstFrames{0};
    std::atomic<int> resizes{0};
    preview->resized = [&] { ++resizes; };
    preview->setFirstVideoFrameReadyHandler([&] { ++firstFrames; });
    ASSERT_TRUE(startCamera(preview, camera->uniqueID()));
    EXPECT_EQ(preview->width(), 320);
    EXPECT_EQ(preview->height(), 180);

    // Raw video: the raw display shows every frame, nothing is processed.
    deliver(camera, preview);
    // Both handlers are waited for, since deliver returning doesn't mean they have run.
    EXPECT_TRUE(qvtest::waitUntil([&] { return firstFrames.load() == 1 && resizes.load() == 1; }));
    EXPECT_EQ(preview->previewLayer()->framesShown(), 1);
    EXPECT_EQ(preview->processedFrames(), 0);

    // One combination of effects. The processed road is expected as soon as either effect is on.
    struct Case
    {
        bool touchUp;
        bool lighting;
        bool processed;
    };
    const QImage raw = SyntheticCamera::renderScene({320, 180}, 0, 0.5);
    // Both off comes last, so it checks the way back from processed to raw video and not just the
    // starting state.
    for (const Case c : {Case{true, false, true}, Case{false, true, true}, Case{true, true, true},
                         Case{false, false, false}}) {
        const std::string label = std::to_string(c.touchUp) + std::to_string(c.lighting);
        preview->setTouchUp(c.touchUp, 0.5);
        preview->setAutoLighting(c.lighting);
        EXPECT_EQ(preview->useProcessedVideo(), c.processed) << label;
        preview->attachVideoOutput();
        // The counters run on across the cases, so each case compares with the values from just
        // before its own frame.
        const auto before = preview->displayLayer()->framesShown();
        const auto processedBefore = preview->processedFrames();
        deliver(camera, preview);
        if (!c.processed) {
            EXPECT_EQ(preview->processedFrames(), processedBefore) << label;
            continue;
        }
        ASSERT_TRUE(qvtest::waitUntil([&] {
            return preview->displayLayer()->framesShown() == before + 1;
        })) << label;
        const QImage shown = preview->displayLayer()->currentFrame();
        ASSERT_EQ(shown.size(), QSize(320, 180)) << label;
        // Scenes are numbered from 0, so the last delivered one is the count minus one: after the
        // raw frame, the first case delivers the second frame and compares with scene 1.
        const QImage frame
            = SyntheticCamera::renderScene({320, 180}, camera->framesDelivered() - 1, 0.5);
        // Lighting brightens the dark wall; touch-up alone leaves the wall as it is.
        const QRgb wall = shown.pixel(5, 5);
        // Pixel (5, 5) lies outside the segmenter's disc and (160, 90) is its centre. Lighting
        // must lift the wall by more than 10 levels of red; touch-up alone must leave it identical
        // and change the face.
        if (c.lighting) {
            EXPECT_GT(qRed(wall), qRed(frame.pixel(5, 5)) + 10) << label;
        } else {
            EXPECT_EQ(wall, frame.pixel(5, 5)) << label;
            EXPECT_NE(shown.pixel(160, 90), frame.pixel(160, 90)) << label; // the face
        }
    }
    // The frame size stayed 320x180 throughout, so switching between raw and processed video must
    // not report another resize.
    EXPECT_EQ(resizes.load(), 1);
    Q_UNUSED(raw);
}

TEST(CameraPreview, OnlyTheNewestFrameWaitsWhileOneIsRendered)
{
    auto camera = manualCamera(QStringLiteral("test:backlog"), {160, 90});
    auto preview = CameraPreview::create();
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    bool blocking = true;
    // The first shown frame holds the render until the test lets it go.
    QObject::connect(
        preview->displayLayer(), &CameraDisplay::frameShown, preview->displayLayer(),
        [&] {
            std::unique_lock lock(mutex);
            if (blocking) {
                // Cleared before the wait, which gives up the mutex: the test can then see that
                // the render is held, and later frames pass straight through.
                blocking = false;
                released.wait(lock, [&] { return open; });
            }
        },
        Qt::DirectConnection);
    // An effect has to be on, or the frames would take the raw road and never be rendered.
    preview->setAutoLighting(true);
    ASSERT_TRUE(startCamera(preview, camera->uniqueID()));
    deliver(camera, preview); // rendered, held
    ASSERT_TRUE(qvtest::waitUntil([&] {
        std::lock_guard lock(mutex);
        return !blocking;
    }));
    // Scenes 1, 2 and 3 arrive while scene 0 is held. Each replaces the one waiting, so only scene
    // 3 is left to render.
    for (int i = 0; i < 3; ++i) {
        deliver(camera, preview);
    }
    EXPECT_EQ(preview->processedFrames(), 1);
    {
        // Changed under the mutex so that the waiting slot can't miss it between checking the
        // condition and going to sleep.
        std::lock_guard lock(mutex);
        open = true;
    }
    released.notify_all();
    ASSERT_TRUE(qvtest::waitUntil([&] { return preview->displayLayer()->framesShown() == 2; }));
    preview->processingQueue().sync([] {});
    EXPECT_EQ(preview->processedFrames(), 2); // the third waiting frame, not the first two
    const QImage newest = SyntheticCamera::renderScene({160, 90}, 3);
    const QImage shown = preview->displayLayer()->currentFrame();
    // The figure's position tells the frames apart: the shown one matches the fourth frame.
    EXPECT_EQ(qBlue(shown.pixel(80, 40)) > 120, qBlue(newest.pixel(80, 40)) > 120);
}

TEST(CameraPreview, CutoutFramesReportPresenceAndAnswerTheHitTest)
{
    auto camera = manualCamera(QStringLiteral("test:cutout"), {1280, 720});
    auto segmenter = std::make_shared<CentreSegmenter>();
    auto preview = CameraPreview::create(segmenter);
    std::vector<bool> reports;
    preview->cutoutPersonPresenceHandler = [&](bool present) { reports.push_back(present); };
    // nullopt means there is nothing to test against, while false means the point is beside the
    // person.
    EXPECT_EQ(preview->cutoutHitTest(false, 100, 100, 200, 200), std::nullopt); // nothing yet
    preview->setCutout(true);
    ASSERT_TRUE(startCamera(preview, camera->uniqueID()));
    deliver(camera, preview);
    ASSERT_TRUE(qvtest::waitUntil([&] { return reports.size() == 1; }));
    EXPECT_TRUE(reports.back());
    // 1280x720 shown in a 200x200 layer: the centre falls on the person, a corner does not.
    EXPECT_EQ(preview->cutoutHitTest(false, 100, 100, 200, 200), true);
    EXPECT_EQ(preview->cutoutHitTest(true, 100, 100, 200, 200), true);
    EXPECT_EQ(preview->cutoutHitTest(false, 1, 1, 200, 200), false);
    // A layer without width can't be mapped to the frame, so there is no answer, not a miss.
    EXPECT_EQ(preview->cutoutHitTest(false, 1, 1, 0, 200), std::nullopt);

    segmenter->present = false;
    deliver(camera, preview);
    ASSERT_TRUE(qvtest::waitUntil([&] { return reports.size() == 2; }));
    EXPECT_FALSE(reports.back());
    // Leaving the cut-out tells the window once that the person may show again.
    preview->clearBackground();
    ASSERT_TRUE(qvtest::waitUntil([&] { return reports.size() == 3; }));
    EXPECT_TRUE(reports.back());
    // The mask goes with the cut-out: the centre, which hit the person before, has no answer now.
    EXPECT_EQ(preview->cutoutHitTest(false, 100, 100, 200, 200), std::nullopt);
    preview->resetPersonPresence();
    preview->setCutoutDisplay(false);
    // Gives a wrong extra report time to arrive before the count is checked. Neither the reset nor
    // switching off an already cleared cut-out may add a fourth.
    qvtest::spin(50);
    EXPECT_EQ(reports.size(), 3U);
}

TEST(CameraPreview, EffectSwitchesKeepProcessingWhileAnotherEffectNeedsIt)
{
    auto preview = CameraPreview::create();
    preview->setAutoLighting(true);
    // Lighting is still on, so switching touch-up off must not end processing.
    preview->setTouchUp(false, 0.7);
    EXPECT_TRUE(preview->useProcessedVideo());
    EXPECT_EQ(logCount(QStringLiteral("Cam Background: touch up disabled with value 0.7")), 1);
    const int switches = logCount(QStringLiteral("Cam Background: switching to"));
    // Setting the state already in force must not log another switch.
    preview->setUseProcessedVideo(true);
    EXPECT_EQ(logCount(QStringLiteral("Cam Background: switching to")), switches);
    preview->setTouchUp(true, 0.5);
    // A touch-up value of 0.5 reaches the filter as radius 5.0 and amount 0.5.
    EXPECT_DOUBLE_EQ(preview->imageVisuals().inputRadius.load(), 5.0);
    EXPECT_DOUBLE_EQ(preview->imageVisuals().inputAmount.load(), 0.5);
    preview->setTouchUp(false, 0.5);
    preview->setAutoLighting(false);
    EXPECT_FALSE(preview->useProcessedVideo());
}

TEST(CameraPreview, ScreenChangesRecoverTheDisplaysOnceAfterTheLastChange)
{
    // Delayed work now falls due only when the test advances the clock, so the pass times can be
    // checked to hundredths of a second.
    qv::DispatchClock::useManualClock();
    auto preview = CameraPreview::create();
    int reattached = 0;
    QObject::connect(preview->displayLayer(), &CameraDisplay::reattachRequested,
                     preview->displayLayer(), [&] { ++reattached; });
    const auto advance = [](double seconds) {
        // Moving the clock makes the work due; the short spin lets it run.
        qv::DispatchClock::advance(seconds);
        qvtest::spin(30);
    };
    preview->scheduleRecovery(); // nothing shown: the passes do nothing
    advance(4);
    EXPECT_EQ(reattached, 0);
    preview->displayLayer()->setAttached(true);
    preview->scheduleRecovery();
    advance(1.0); // the first pass ran
    EXPECT_EQ(reattached, 1);
    preview->scheduleRecovery(); // the first change's second pass is cancelled
    // Measured from the latest change, the first pass falls between 0.29 and 0.31 seconds and the
    // second between 3.16 and 3.26.
    advance(0.29);
    EXPECT_EQ(reattached, 1);
    advance(0.02);
    EXPECT_EQ(reattached, 2);
    // The earlier change came 1.0 second before, so its second pass would fall due about 2.2
    // seconds after the later one, inside this step. The count staying at 2 shows it was
    // cancelled.
    advance(2.85);
    EXPECT_EQ(reattached, 2);
    advance(0.1);
    EXPECT_EQ(reattached, 3);
    // Two passes for each change and no more, however long the displays are left alone.
    advance(10);
    EXPECT_EQ(reattached, 3);
    // The clock is shared by the whole process, so later tests need the real one back. The checks
    // above are all EXPECTs, so this line is reached even when one fails.
    qv::DispatchClock::useRealClock();
}

/*
 * Drives capture sessions with synthetic cameras, so a test decides when a camera exists, is busy,
 * delivers a frame or fails. A camera stays listed while the handle returned by add is held, and a
 * session finds it by its unique id, so the handle has to live as long as the session needs the
 * camera. An input is added before startRunning. Where frame counts must be exact the frame rate
 * is zero and pushFrame supplies each frame; the last test lets the camera stream by itself.
 */
#include "platform/camera/cameradevices.h"
#include "platform/camera/capturesession.h"
#include "platform/dispatch/dispatchqueue.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace qv::camera;

namespace {

bool listed(const QString &id)
{
    const auto devices = CameraDevices::list();
    return std::any_of(devices.begin(), devices.end(),
                       [&id](const CameraDevice &d) { return d.uniqueID == id; });
}

} // namespace

TEST(CameraDevices, TestCamerasAreListedWhileHeldAndObserversHearOfThem)
{
    std::atomic<int> changes{0};
    const int token = CameraDevices::addObserver([&changes] { ++changes; });
    {
        // The inner scope stands for plugging in and unplugging: when the handle dies at the
        // closing brace, the camera leaves the list and observers are told again.
        auto camera = SyntheticCamera::add(QStringLiteral("test:listed"), QStringLiteral("Test"));
        EXPECT_TRUE(listed(QStringLiteral("test:listed")));
        // The list is expected to be right at once, but the notification may come later, so the
        // counter is polled. Using >= accepts more than one notification for a change.
        EXPECT_TRUE(qvtest::waitUntil([&] { return changes.load() >= 1; }));
    }
    EXPECT_FALSE(listed(QStringLiteral("test:listed")));
    EXPECT_TRUE(qvtest::waitUntil([&] { return changes.load() >= 2; }));
    CameraDevices::removeObserver(token);
}

TEST(CameraDevices, UnknownOrMissingCamerasDoNotOpen)
{
    // A path that exists, such as an ordinary file, must be refused just like an id that nobody
    // registered.
    for (const QString &id : {QStringLiteral("no-such-camera"), QStringLiteral("/dev/video97"),
                              QStringLiteral("/etc/passwd")}) {
        // Declared inside the loop so that a message left by one id cannot satisfy the check for
        // the next.
        QString error;
        EXPECT_EQ(CameraDevices::open(id, &error), nullptr) << id.toStdString();
        EXPECT_FALSE(error.isEmpty()) << id.toStdString();
    }
}

TEST(CaptureSession, ABusyCameraDoesNotStartAndSaysWhy)
{
    SyntheticCameraOptions options;
    options.busy = true;
    auto camera
        = SyntheticCamera::add(QStringLiteral("test:busy"), QStringLiteral("Busy"), options);
    CaptureSession session;
    // A busy camera can still be added as an input; the refusal only shows once startRunning tries
    // to use it.
    ASSERT_TRUE(session.addInput(camera->uniqueID()));
    session.startRunning();
    EXPECT_FALSE(session.isRunning());
    EXPECT_EQ(session.lastError(), QStringLiteral("Device or resource busy"));
    // The same session is started again without adding the input a second time, so a failed start
    // must leave the input in place.
    camera->setBusy(false);
    session.startRunning();
    EXPECT_TRUE(session.isRunning());
}

TEST(CaptureSession, PresetsAreTheCamerasOwnSizes)
{
    SyntheticCameraOptions options;
    options.framesPerSecond = 0;
    options.sizes = {QSize(640, 480)};
    auto camera = SyntheticCamera::add(QStringLiteral("test:vga"), QStringLiteral("VGA"), options);
    CaptureSession session;
    EXPECT_FALSE(session.canSetPreset(QSize(640, 480))); // no input yet
    ASSERT_TRUE(session.addInput(camera->uniqueID()));
    EXPECT_FALSE(session.canSetPreset(QSize(1280, 720)));
    EXPECT_TRUE(session.canSetPreset(QSize(640, 480)));
    session.setPreset(QSize(1280, 720)); // not offered: unchanged
    EXPECT_EQ(session.formatSize(), QSize(640, 480));
}

TEST(CaptureSession, FramesArrivingWhileTheOutputQueueIsBusyAreDropped)
{
    SyntheticCameraOptions options;
    options.framesPerSecond = 0;
    options.sizes = {QSize(64, 48)};
    auto camera
        = SyntheticCamera::add(QStringLiteral("test:late"), QStringLiteral("Late"), options);
    auto queue = qv::DispatchQueue::serial(QStringLiteral("test.output"));
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    std::atomic<int> handled{0};
    std::atomic<int> previewed{0};
    CaptureSession session;
    ASSERT_TRUE(session.addInput(camera->uniqueID()));
    session.setOutputHandler(
        [&](const CameraFrame &frame) {
            EXPECT_EQ(frame.image.size(), QSize(64, 48));
            std::unique_lock lock(mutex);
            // Blocks the output queue inside the first frame until the gate opens, so the next
            // three frames find it busy. Waiting releases the mutex, which lets the test thread
            // set the flag.
            released.wait(lock, [&] { return open; });
            ++handled;
        },
        queue);
    session.setPreviewHandler([&](const CameraFrame &) { ++previewed; });
    session.addOutput();
    session.startRunning();
    ASSERT_TRUE(session.isRunning());
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(camera->pushFrame());
    }
    // Read without waiting, so the preview handler must have run before pushFrame returns, even
    // though the output queue is blocked.
    EXPECT_EQ(previewed.load(), 4); // the raw preview sees every frame
    {
        std::lock_guard lock(mutex);
        open = true;
    }
    released.notify_all();
    // An empty sync on a serial queue returns only after the work queued before it. Had the three
    // late frames been stored instead of dropped, the count would now be 4.
    queue->sync([] {});
    EXPECT_EQ(handled.load(), 1);
    ASSERT_TRUE(camera->pushFrame());
    queue->sync([] {});
    EXPECT_EQ(handled.load(), 2);
    session.removeOutput();
    ASSERT_TRUE(camera->pushFrame());
    queue->sync([] {});
    EXPECT_EQ(handled.load(), 2);
}

TEST(CaptureSession, ACameraThatFailsInterruptsTheSession)
{
    SyntheticCameraOptions options;
    options.framesPerSecond = 0;
    auto camera
        = SyntheticCamera::add(QStringLiteral("test:fail"), QStringLiteral("Fail"), options);
    CaptureSession session;
    std::atomic<bool> interrupted{false};
    session.onInterrupted = [&](const QString &message) {
        EXPECT_EQ(message, QStringLiteral("unplugged"));
        interrupted = true;
    };
    ASSERT_TRUE(session.addInput(camera->uniqueID()));
    session.startRunning();
    // The flag is read straight after this call, so onInterrupted has to run before fail returns.
    camera->fail(QStringLiteral("unplugged"));
    EXPECT_TRUE(interrupted.load());
    EXPECT_FALSE(session.isRunning());
    EXPECT_FALSE(camera->pushFrame());
}

TEST(SyntheticCamera, AStreamingCameraDeliversAMovingScene)
{
    SyntheticCameraOptions options;
    options.framesPerSecond = 60;
    options.sizes = {QSize(320, 180)};
    auto camera
        = SyntheticCamera::add(QStringLiteral("test:live"), QStringLiteral("Live"), options);
    CaptureSession session;
    std::mutex mutex;
    std::vector<QImage> frames;
    session.setPreviewHandler([&](const CameraFrame &frame) {
        std::lock_guard lock(mutex);
        frames.push_back(frame.image);
    });
    ASSERT_TRUE(session.addInput(camera->uniqueID()));
    session.startRunning();
    EXPECT_TRUE(qvtest::waitUntil([&] {
        std::lock_guard lock(mutex);
        return frames.size() >= 3;
    }));
    // Stopped before the mutex is taken for the rest of the test: the handler needs the same
    // mutex, and stopping while holding it could leave both sides waiting.
    session.stopRunning();
    std::lock_guard lock(mutex);
    EXPECT_EQ(frames.front().size(), QSize(320, 180));
    EXPECT_NE(frames.front(), frames.back());
}

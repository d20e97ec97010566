// The frame recorder with a stand-in grab: sampling rules, the hand-over of the stitched image,
// a discard that keeps nothing, and a start that fails.

#include "capture/scrolling/scrollingrecorder.h"
#include "core/messagebus.h"
#include "scrollpage.h"
#include "testsupport.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace {

// Drives a scrolling capture without a real screen: a tall generated page stands in for the
// display, and each grab cuts a 300-row window out of it at an offset the test moves. The recorder
// reports back through callbacks that write into the rig under its mutex, while the tests poll
// until the expected state appears. The order is launch, which begins grabbing, then start, which
// lets frames count as samples, then stop with a response that decides whether an image is handed
// over. Notifications sent over the message bus are collected separately.
class BusProbe : public QVMessageListener
{
public:
    BusProbe() { setListenTo({QStringLiteral("MSG_SHOW_NOTIFICATION")}); }
    void receiveMessage(const QVMessagePtr &m) override
    {
        std::lock_guard lock(mutex);
        titles << m->data().toMap().value(QStringLiteral("title")).toString();
    }
    // Returns a copy made under the lock, so a caller can search it while further messages are
    // being appended.
    QStringList all()
    {
        std::lock_guard lock(mutex);
        return titles;
    }

private:
    std::mutex mutex;
    QStringList titles;
};

// Both members start empty. A missing response means the recorder hasn't finished; a missing image
// beside a set response means nothing was kept.
struct Finish
{
    std::optional<ScrollFinishResponse> response;
    std::optional<QImage> image;
};

// The callbacks and the grab capture this rig's address, so it has to stay in place and outlive
// any call the recorder still makes.
struct RecorderRig
{
    RecorderRig()
    {
        page = qvtest::makeScrollingPage(400, 1600);
        const quint32 display = 1; // the offscreen platform's first screen
        recorder = std::make_shared<ScrollingCaptureRecorderFilter>(
            QStringLiteral("/tmp/x.png"), display, QVariantMap{}, QRectF(0, 0, 400, 300),
            QRectF(0, 0, 400, 300), QSizeF(1600, 1000));
        recorder->setScrollSpeed = [this](int speed) {
            std::lock_guard lock(mutex);
            speeds.push_back(speed);
        };
        recorder->onFinish
            = [this](ScrollFinishResponse r, const QString &, const std::optional<QImage> &image,
                     const std::optional<QString> &) {
                  // Response and image are set under one lock, so a test that sees finished()
                  // return true also finds the image that came with it.
                  std::lock_guard lock(mutex);
                  finish.response = r;
                  finish.image = image;
              };
    }
    void launch()
    {
        recorder->launch([this](const QRect &) {
            ++grabs;
            // The window stays inside the 1600-row page for offsets up to 1300.
            return page.copy(0, offset.load(), page.width(), 300);
        });
    }
    bool finished()
    {
        std::lock_guard lock(mutex);
        return finish.response.has_value();
    }
    QImage page;
    std::shared_ptr<ScrollingCaptureRecorderFilter> recorder;
    std::atomic<int> offset{0};
    std::atomic<int> grabs{0};
    std::mutex mutex;
    std::vector<int> speeds;
    Finish finish;
};

} // namespace

TEST(ScrollingRecorder, SamplesAreTakenOnlyMoreThanAnIntervalApart)
{
    SampleGate gate;
    EXPECT_TRUE(gate.shouldTake(5)); // the first one whatever the time
    gate.noteTaken(1'000'000'000);
    // The limit is strict: a frame exactly one interval after the last is refused, and one unit
    // later it is taken.
    EXPECT_FALSE(gate.shouldTake(1'000'000'000 + SampleGate::interval));
    EXPECT_TRUE(gate.shouldTake(1'000'000'000 + SampleGate::interval + 1));
}

TEST(ScrollingRecorder, FramesBeforeStartAreIgnoredAndSaveHandsOverTheStitchedPage)
{
    auto probe = std::make_shared<BusProbe>();
    QVMessageManager::sharedManager().addMessageListener(probe);
    RecorderRig rig;
    int starts = 0;
    rig.recorder->onStart = [&starts] { ++starts; };
    rig.launch();
    // Two grabs prove that frames are already flowing, so the zero sample count below comes from
    // the missing start and not from an idle recorder.
    ASSERT_TRUE(qvtest::waitUntil([&] { return rig.grabs >= 2; }));
    EXPECT_EQ(rig.recorder->sampleCount(), 0);
    EXPECT_FALSE(rig.recorder->scrollingCapture());
    rig.recorder->start();
    rig.recorder->start();
    EXPECT_EQ(starts, 1);
    // Steps of 75 rows leave 225 of the 300 rows shared between neighbouring positions, which
    // gives the stitcher an overlap to match.
    for (int offset = 0; offset <= 900; offset += 75) {
        rig.offset = offset;
        const int64_t before = rig.recorder->sampleCount();
        // The first new sample may come from a frame grabbed before the offset changed; waiting
        // for a second one makes sure this position was sampled.
        ASSERT_TRUE(qvtest::waitUntil([&] { return rig.recorder->sampleCount() >= before + 2; }));
    }
    rig.recorder->stop(ScrollFinishResponse::save);
    ASSERT_TRUE(qvtest::waitUntil([&] { return rig.finished(); }, 10000));
    std::lock_guard lock(rig.mutex);
    EXPECT_EQ(rig.speeds, std::vector<int>{-1});
    EXPECT_EQ(*rig.finish.response, ScrollFinishResponse::save);
    ASSERT_TRUE(rig.finish.image);
    // The last offset of 900 plus the window's 300 rows gives 1200, so the page's remaining 400
    // rows must not appear.
    EXPECT_EQ(*rig.finish.image, rig.page.copy(0, 0, 400, 1200));
    EXPECT_EQ(rig.recorder->recordState(), ScrollingCaptureRecorderFilter::RecordState::finish);
    EXPECT_TRUE(qvtest::waitUntil(
        [&] { return probe->all().contains(QStringLiteral("Processing screenshot")); }));
    QVMessageManager::sharedManager().removeMessageListener(
        probe, {QStringLiteral("MSG_SHOW_NOTIFICATION")});
}

TEST(ScrollingRecorder, ADiscardKeepsNothingAndFreesTheRecorder)
{
    // Declared outside the block so that both can be checked after the rig has released its own
    // reference to the recorder.
    std::weak_ptr<ScrollingCaptureRecorderFilter> weak;
    QString folder;
    {
        RecorderRig rig;
        weak = rig.recorder;
        folder = rig.recorder->screenshotFolder();
        EXPECT_TRUE(QDir(folder).exists());
        rig.launch();
        rig.recorder->start();
        // Waits until a capture exists, so the discard has something to drop and the null check
        // further down means something.
        ASSERT_TRUE(qvtest::waitUntil([&] { return rig.recorder->scrollingCapture() != nullptr; }));
        rig.recorder->stop(ScrollFinishResponse::discard);
        ASSERT_TRUE(qvtest::waitUntil([&] { return rig.finished(); }, 10000));
        std::lock_guard lock(rig.mutex);
        EXPECT_EQ(*rig.finish.response, ScrollFinishResponse::discard);
        EXPECT_FALSE(rig.finish.image);
        EXPECT_FALSE(rig.recorder->scrollingCapture());
    }
    EXPECT_FALSE(QDir(folder).exists());
    // The stitcher's callbacks do not keep the recorder alive.
    EXPECT_TRUE(qvtest::waitUntil([&] { return weak.expired(); }));
}

TEST(ScrollingRecorder, AStartThatFailsIsReported)
{
    // No display with that number.
    auto missing = std::make_shared<ScrollingCaptureRecorderFilter>(
        QStringLiteral("/tmp/x.png"), 4242, QVariantMap{}, QRectF(0, 0, 300, 300),
        QRectF(0, 0, 300, 300), QSizeF(1000, 1000));
    QString error;
    missing->onError = [&error](const QString &e) { error = e; };
    missing->launch();
    EXPECT_TRUE(qvtest::waitUntil([&] { return !error.isEmpty(); }));
    EXPECT_EQ(error, QStringLiteral("Can't find display with ID in sharable content"));

    // A display that gives no picture.
    RecorderRig rig;
    QString streamError;
    rig.recorder->onError = [&streamError](const QString &e) { streamError = e; };
    // Goes straight to the recorder instead of through the rig's launch, so that each grab yields
    // a null image.
    rig.recorder->launch([](const QRect &) { return QImage(); });
    EXPECT_TRUE(qvtest::waitUntil([&] { return !streamError.isEmpty(); }));
}

TEST(ScrollingRecorder, ThePresetCapsTheRegion)
{
    // The 200 by 100 preset is smaller than the 400 by 300 region in both directions, so it
    // decides the width as well as the height.
    const auto recorder = std::make_shared<ScrollingCaptureRecorderFilter>(
        QStringLiteral("/tmp/x.png"), 1, QVariantMap{{QStringLiteral("preset"), QSize(200, 100)}},
        QRectF(10, 20, 400, 300), QRectF(10, 20, 400, 300), QSizeF(1000, 1000));
    EXPECT_EQ(recorder->maxSize(), QSize(200, 100));
    EXPECT_EQ(recorder->pixelRect().size(), QSize(200, 100));
}

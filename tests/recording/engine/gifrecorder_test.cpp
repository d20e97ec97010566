#include "platform/screen/capturesource.h"
#include "recording/engine/qvrecorder.h"
#include "recording/engine/recordersetup.h"
#include "testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using Screencast::FinishResponse;
using State = GifRecorder::RecordState;

namespace {

constexpr int64_t kFrameNanos = 1'000'000'000 / 60;

// A capture whose frames the test hands in on its own thread, with capture times of its choice.
class FakeCapture : public qv::CaptureSource
{
public:
    bool start(FrameHandler frames, ErrorHandler, QString *) override
    {
        *handler = std::move(frames);
        return true;
    }
    void stop() override { *stopped = true; }

    std::shared_ptr<FrameHandler> handler = std::make_shared<FrameHandler>();
    std::shared_ptr<bool> stopped = std::make_shared<bool>(false);
};

// A 64x48 grey scene with a red square that moves 4 pixels to the right every frame.
qv::CapturedFramePtr movingScene(int64_t pts, int step)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(200, 200, 200));
    QPainter(&image).fillRect((step * 4) % 48, 16, 16, 16, Qt::red);
    auto frame = std::make_shared<qv::CapturedFrame>();
    frame->ptsNanos = pts;
    frame->width = image.width();
    frame->height = image.height();
    frame->stride = int(image.bytesPerLine());
    auto *bytes = new uint8_t[image.sizeInBytes()];
    std::memcpy(bytes, image.constBits(), image.sizeInBytes());
    frame->pixels = std::shared_ptr<const uint8_t>(bytes, std::default_delete<uint8_t[]>());
    return frame;
}

struct Finish
{
    FinishResponse response;
    QString url;
};

struct Take
{
    std::shared_ptr<QVRecorder> front;
    std::shared_ptr<GifRecorder> gif;
    std::shared_ptr<FakeCapture::FrameHandler> deliver;
    std::shared_ptr<bool> captureStopped;
    std::promise<Finish> finished;
    std::promise<RecorderError> failed;
    std::atomic<int> notices{0};
    std::atomic<int> stopped{0};
    int64_t clock = 0;

    // Hands in `count` frames at 60 a second, the scene moving one step each.
    void play(int count)
    {
        for (int i = 0; i < count; ++i) {
            clock += kFrameNanos;
            (*deliver)(movingScene(clock, int(clock / kFrameNanos)));
        }
    }
};

std::unique_ptr<Take>
makeTake(const QString &output,
         std::function<bool(const QString &, const QString &, int, QString *)> makeGif = {})
{
    auto take = std::make_unique<Take>();
    auto *raw = take.get();
    RecorderSetupRequest request;
    request.recordingType = Screencast::RecordingType::gif;
    request.rect = QRectF(0, 0, 64, 48);
    request.outputPath = output;
    request.gifSeams.makeCaptureSource = [raw](const qv::CaptureSource::Configuration &config) {
        EXPECT_EQ(config.rect, QRect(0, 0, 64, 48));
        auto capture = std::make_unique<FakeCapture>();
        raw->deliver = capture->handler;
        raw->captureStopped = capture->stopped;
        return capture;
    };
    request.gifSeams.makeGif = std::move(makeGif);
    request.gifSeams.showNotice = [raw](const QString &title, const QString &) {
        EXPECT_EQ(title, QStringLiteral("Processing GIF"));
        ++raw->notices;
    };
    const RecorderSetupResult result = setupScreenRecorder(request);
    EXPECT_FALSE(result.isStreaming);
    take->front = result.recorder;
    take->gif = result.recorder->gifRecorder();
    EXPECT_EQ(take->front->kind(), QVRecorder::Kind::gif);
    take->clock = qv::monotonicNanos() + 1'000'000'000; // the first kept frame comes at once
    take->front->onFinish = [raw](FinishResponse response, const QString &url,
                                  const std::optional<RecorderError> &error) {
        EXPECT_FALSE(error.has_value());
        raw->finished.set_value({response, url});
    };
    take->front->onError = [raw](const RecorderError &error) { raw->failed.set_value(error); };
    take->front->stoppedRecording = [raw] { ++raw->stopped; };
    return take;
}

template<typename T>
T await(std::promise<T> &promise)
{
    auto future = promise.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    return future.get();
}

} // namespace

TEST(GifRecorderTest, SavedRecordingKeepsAFrameEveryEighthOf60WithItsDelayAndColours)
{
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("GIF Recording.gif"));
    auto take = makeTake(output);
    const QString folder = take->gif->gifFolder();
    ASSERT_TRUE(QFileInfo(folder).isDir());

    take->play(30); // initing: the capture runs but nothing is kept
    EXPECT_EQ(take->gif->gifFrame(), 0);
    take->front->start();
    EXPECT_EQ(take->gif->recordState(), State::recording);
    take->play(8 * 4); // 60 a second: more than 0.125 s passes every eighth frame
    EXPECT_EQ(take->gif->gifFrame(), 4);

    take->front->pause();
    take->play(30);
    EXPECT_EQ(take->gif->gifFrame(), 4);
    take->front->resume();
    take->play(1); // the pause counts as time since the last kept frame
    EXPECT_EQ(take->gif->gifFrame(), 5);
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/5.g")));

    take->front->stop(FinishResponse::save);
    take->front->stop(FinishResponse::discard); // a second stop does nothing
    const Finish finish = await(take->finished);
    EXPECT_EQ(finish.response, FinishResponse::save);
    EXPECT_EQ(finish.url, output);
    EXPECT_TRUE(*take->captureStopped);
    EXPECT_EQ(take->gif->recordState(), State::finish);
    EXPECT_EQ(take->notices, 1);
    EXPECT_EQ(take->stopped, 1);
    EXPECT_FALSE(QFileInfo::exists(folder));

    QImageReader reader(output);
    EXPECT_EQ(reader.imageCount(), 5);
    for (int i = 0; i < 5; ++i) {
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << i;
        EXPECT_EQ(image.size(), QSize(64, 48));
        EXPECT_EQ(reader.nextImageDelay(), 80);
        EXPECT_EQ(image.pixelColor(60, 2).rgb(), QColor(200, 200, 200).rgb()) << i;
    }
    // The square moved between the kept frames: the first and last differ where it stood.
    QImageReader again(output);
    const QImage first = again.read();
    QImage last;
    for (int i = 1; i < 5; ++i)
        last = again.read();
    EXPECT_NE(first, last);
    int red = 0;
    for (int x = 0; x < 64; ++x)
        red += first.pixelColor(x, 24).rgb() == QColor(Qt::red).rgb();
    EXPECT_EQ(red, 16);
}

// A still screen sends its picture once and then only idle ticks: the kept frames show the
// picture last sent, also one sent before the take started or between two kept frames.
TEST(GifRecorderTest, IdleTicksKeepThePictureLastSent)
{
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("still.gif"));
    auto take = makeTake(output);
    const auto idle = [&](int count) {
        for (int i = 0; i < count; ++i) {
            take->clock += kFrameNanos;
            auto frame = std::make_shared<qv::CapturedFrame>();
            frame->status = qv::CapturedFrame::Status::idle;
            frame->ptsNanos = take->clock;
            (*take->deliver)(frame);
        }
    };
    const auto sceneAt = [&](int64_t clock) {
        const qv::CapturedFramePtr frame = movingScene(clock, int(clock / kFrameNanos));
        return QImage(frame->pixels.get(), frame->width, frame->height, frame->stride,
                      QImage::Format_RGB32)
            .copy();
    };
    take->play(1); // the screen's picture, sent before the take starts
    const QImage before = sceneAt(take->clock);
    take->front->start();
    idle(17); // three frames kept, 0.133 s apart
    EXPECT_EQ(take->gif->gifFrame(), 3);
    take->play(1); // a new picture right after a kept frame
    const QImage after = sceneAt(take->clock);
    idle(8); // the next kept frame
    EXPECT_EQ(take->gif->gifFrame(), 4);
    take->front->stop(FinishResponse::save);
    await(take->finished);

    // The GIF tool joins frames that repeat the one before into one that lasts as long.
    QImageReader reader(output);
    std::vector<QImage> frames;
    int shown = 0;
    while (reader.canRead()) {
        frames.push_back(reader.read().convertToFormat(QImage::Format_RGB32));
        shown += reader.nextImageDelay();
    }
    ASSERT_EQ(frames.size(), 2U);
    EXPECT_EQ(frames.front(), before);
    EXPECT_EQ(frames.back(), after);
    EXPECT_NE(before, after);
    EXPECT_EQ(shown, 4 * 80);
}

TEST(GifRecorderTest, StopsWithoutSaveMakeNoGifAndRemoveTheFrames)
{
    struct Case
    {
        const char *name;
        bool started;
        bool paused;
        FinishResponse response;
    };
    for (const Case &c : {Case{"discard while initing", false, false, FinishResponse::discard},
                          Case{"restart while paused", true, true, FinishResponse::restart},
                          Case{"discard while recording", true, false, FinishResponse::discard}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString output = dir.filePath(QStringLiteral("a.gif"));
        auto take = makeTake(output);
        const QString folder = take->gif->gifFolder();
        if (c.started) {
            take->front->start();
            take->play(20);
            EXPECT_EQ(take->gif->gifFrame(), 3);
        }
        if (c.paused)
            take->front->pause();
        take->front->stop(c.response);
        const Finish finish = await(take->finished);
        EXPECT_EQ(finish.response, c.response);
        EXPECT_EQ(take->gif->recordState(), State::finish);
        EXPECT_FALSE(QFileInfo::exists(output));
        EXPECT_FALSE(QFileInfo::exists(folder));
        EXPECT_EQ(take->notices, 0);
        EXPECT_EQ(take->stopped, 0);
    }
}

namespace {

// A tmpfs of its own (tests run as root), filled up to the last byte.
class FullDisk
{
public:
    FullDisk()
    {
        mounted = QProcess::execute(QStringLiteral("mount"),
                                    {QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                     QStringLiteral("-o"), QStringLiteral("size=64k"),
                                     QStringLiteral("tmpfs"), dir.path()})
            == 0;
        QFile filler(dir.filePath(QStringLiteral("filler")));
        if (mounted && filler.open(QIODevice::WriteOnly)) {
            const QByteArray block(4096, 'x');
            while (filler.write(block) == block.size() && filler.flush()) { }
        }
    }
    ~FullDisk()
    {
        if (mounted)
            QProcess::execute(QStringLiteral("umount"), {dir.path()});
    }
    QTemporaryDir dir;
    bool mounted = false;
};

} // namespace

// A GIF the tool did not make is an error with the reason, never a finish; its frames stay, so
// the GIF can be made again once the cause is gone (or the frames let go).
TEST(GifRecorderTest, AGifTheToolDidNotMakeKeepsItsFramesForAnotherTry)
{
    struct Case
    {
        const char *name;
        QString tool; // QV_GIF_TOOL, empty: the real tool
        QString output; // empty: a file in the scratch folder, else one on a full disk
        QString reason;
    };
    for (const Case &c :
         {Case{"tool missing",
               QStringLiteral("/nonexistent/gifsicle"),
               {},
               QStringLiteral("could not be started")},
          Case{"disk full", {}, QStringLiteral("a.gif"), QStringLiteral("The GIF tool")}}) {
        SCOPED_TRACE(c.name);
        if (!c.tool.isEmpty())
            qputenv("QV_GIF_TOOL", c.tool.toUtf8());
        QTemporaryDir dir;
        FullDisk full;
        ASSERT_TRUE(full.mounted);
        const QString output = c.output.isEmpty() ? dir.filePath(QStringLiteral("a.gif"))
                                                  : full.dir.filePath(c.output);
        auto take = makeTake(output);
        const QString folder = take->gif->gifFolder();
        take->front->start();
        take->play(20);
        take->front->stop(FinishResponse::save);
        const RecorderError error = await(take->failed);
        qunsetenv("QV_GIF_TOOL");
        EXPECT_TRUE(error.description.startsWith(QStringLiteral("The GIF could not be made.")));
        EXPECT_TRUE(error.description.contains(c.reason)) << error.description.toStdString();
        EXPECT_EQ(take->gif->recordState(), State::failed);
        ASSERT_TRUE(take->gif->hasKeptFrames());
        EXPECT_EQ(QDir(folder).entryList({QStringLiteral("*.g")}).size(), 3);
        if (!c.output.isEmpty()) {
            take->gif->discardKeptFrames();
            EXPECT_TRUE(qvtest::waitUntil([&] { return !QFileInfo::exists(folder); }));
            continue;
        }
        // The tool is back: the same frames make the GIF.
        take->gif->makeAgain();
        const Finish finish = await(take->finished);
        EXPECT_EQ(finish.response, FinishResponse::save);
        EXPECT_EQ(finish.url, output);
        EXPECT_EQ(QImageReader(output).imageCount(), 3);
        EXPECT_FALSE(QFileInfo::exists(folder));
        EXPECT_EQ(take->gif->recordState(), State::finish);
    }
}

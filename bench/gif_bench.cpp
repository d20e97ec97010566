// The GIF recorder's memory over a minute of frames: 60 s of a moving 1280x720 scene at 30
// frames a second, handed in with real capture times (faster than real time), through the
// recorder set-up as a GIF take. Every kept frame (one each 0.125 s) is written to its frame
// file at once, so the resident memory after the minute should be what it was after the first
// ten seconds.
//
//   gif_bench            prints the figures beside their goals

#include "benchsupport.h"
#include "platform/screen/capturesource.h"
#include "recording/engine/qvrecorder.h"
#include "recording/engine/recordersetup.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <cstring>
#include <memory>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFps = 30;
constexpr int kSeconds = 60;
constexpr double kGrowthGoalMiB = 8.0;

class HandedCapture : public qv::CaptureSource
{
public:
    bool start(FrameHandler frames, ErrorHandler, QString *) override
    {
        *handler = std::move(frames);
        return true;
    }
    void stop() override { }

    std::shared_ptr<FrameHandler> handler = std::make_shared<FrameHandler>();
};

qv::CapturedFramePtr scene(int64_t pts, int step)
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((step * 3) % 360, 120, 200));
    QPainter painter(&image);
    painter.fillRect((step * 7) % (kWidth - 80), 100 + step % 400, 80, 80, Qt::black);
    painter.end();
    auto frame = std::make_shared<qv::CapturedFrame>();
    frame->ptsNanos = pts;
    frame->width = kWidth;
    frame->height = kHeight;
    frame->stride = int(image.bytesPerLine());
    auto *bytes = new uint8_t[image.sizeInBytes()];
    std::memcpy(bytes, image.constBits(), image.sizeInBytes());
    frame->pixels = std::shared_ptr<const uint8_t>(bytes, std::default_delete<uint8_t[]>());
    return frame;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    std::shared_ptr<HandedCapture::FrameHandler> deliver;
    RecorderSetupRequest request;
    request.recordingType = Screencast::RecordingType::gif;
    request.rect = QRectF(0, 0, kWidth, kHeight);
    request.outputPath = dir.filePath(QStringLiteral("bench.gif"));
    request.gifSeams.makeCaptureSource = [&](const qv::CaptureSource::Configuration &) {
        auto capture = std::make_unique<HandedCapture>();
        deliver = capture->handler;
        return std::unique_ptr<qv::CaptureSource>(std::move(capture));
    };
    request.gifSeams.showNotice = [](const QString &, const QString &) {};
    const RecorderSetupResult result = setupScreenRecorder(request);
    auto gif = result.recorder->gifRecorder();
    result.recorder->start();
    while (gif->recordState() != GifRecorder::RecordState::recording)
        QCoreApplication::processEvents();

    const int64_t interval = 1'000'000'000 / kFps;
    int64_t clock = qv::monotonicNanos();
    double after10 = 0;
    double peak = 0;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kSeconds * kFps; ++i) {
        clock += interval;
        (*deliver)(scene(clock, i));
        peak = std::max(peak, qvbench::residentMiB());
        if (i == 10 * kFps - 1)
            after10 = qvbench::residentMiB();
    }
    const double after60 = qvbench::residentMiB();
    const int files = int(QDir(gif->gifFolder()).entryList({QStringLiteral("*.g")}).size());
    std::printf("GIF recorder, %d s of %dx%d frames at %d fps: %lld frames kept in %d files, "
                "%.1f s\n",
                kSeconds, kWidth, kHeight, kFps, static_cast<long long>(gif->gifFrame()), files,
                double(timer.elapsed()) / 1000.0);
    std::printf("resident memory after 10 s of frames %.1f MiB, after 60 s %.1f MiB, peak %.1f "
                "MiB\n",
                after10, after60, peak);
    qvbench::printAtMost("GIF recorder memory growth from 10 s to 60 s of frames",
                         after60 - after10, "MiB", kGrowthGoalMiB);
    result.recorder->stop(Screencast::FinishResponse::discard);
    return 0;
}

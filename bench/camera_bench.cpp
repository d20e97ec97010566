// The camera's processed mode: the time one 1280 x 720 frame takes through the effect engine with
// touch-up and studio lighting on, plus its render into an output buffer, and the memory of the
// whole preview pipeline over 10,000 frames from a generated camera. With the person model
// (scripts/setup.sh installs it): the segmentation of one frame on one core, a frame with a
// blurred background, and the processor time of the live pipeline with a blurred background at
// 30 frames per second, which fails the run when it shows fewer frames than the camera gives;
// and every effect at once (blur, touch-up, lighting) on one core. Run it on two cores
// (taskset -c 2,3); each figure is printed beside its goal.

#include "benchsupport.h"
#include "camera/capture/camerapreview.h"
#include "camera/capture/imagevisuals.h"
#include "camera/capture/personmodel.h"
#include "platform/camera/cameradevices.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace {

constexpr double kFrameGoalMs = 33.0; // 30 frames per second
constexpr double kMemoryGoalMiB = 4.0; // growth from frame 1,000 to frame 10,000
constexpr double kSegmentationGoalMs = 8.0; // one frame's person mask, one core
constexpr double kLiveCoresGoal = 1.0; // processor time of the live blurred camera at 30 fps
// Frames the live camera gave that may still be on their way to the display when counted.
constexpr double kLiveInFlight = 2;
// Every effect at once (blurred background, touch-up, lighting) with the person model, one core:
// half a frame at 30 frames per second, so the camera keeps its rate beside a recording.
constexpr double kFullChainGoalMs = 16.0;

// A person where the generated camera draws its figure: touch-up then works on every frame.
class FigureSegmenter : public qv::camera::PersonSegmenter
{
public:
    std::optional<cv::Mat> mask(const cv::Mat &frame) override
    {
        cv::Mat m = cv::Mat::zeros(frame.size(), CV_8U);
        cv::ellipse(m, {frame.cols / 2, int(frame.rows * 0.5)},
                    {int(frame.cols * 0.12), int(frame.rows * 0.4)}, 0, 0, 360, cv::Scalar(255),
                    cv::FILLED);
        return m;
    }
};

struct Timing
{
    double mean = 0;
    double p95 = 0;
};

Timing summary(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    Timing t;
    for (double v : ms) {
        t.mean += v / double(ms.size());
    }
    t.p95 = ms[size_t(double(ms.size()) * 0.95)];
    return t;
}

double processorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Which effects a frame goes through besides the person mask.
enum class Chain {
    touchUpAndLighting, // touch-up and studio lighting over the frame itself
    blur, // the background blurred, nothing else
    everything, // the background blurred, touch-up and studio lighting
};

Timing frameTime(const std::shared_ptr<qv::camera::PersonSegmenter> &segmenter,
                 const std::vector<QImage> &frames, int count,
                 Chain chain = Chain::touchUpAndLighting)
{
    const bool blur = chain != Chain::touchUpAndLighting;
    qv::camera::ImageVisuals engine(segmenter);
    engine.shouldtouchUp = chain != Chain::blur;
    engine.inputAmount = 0.5;
    engine.inputRadius = 5.0;
    engine.shouldAutoLight = chain != Chain::blur;
    QImage output(1280, 720, QImage::Format_ARGB32_Premultiplied);
    cv::Mat target(720, 1280, CV_8UC4, output.bits(), size_t(output.bytesPerLine()));
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        const QImage &frame = frames[size_t(i) % frames.size()];
        const cv::Mat in(frame.height(), frame.width(), CV_8UC4,
                         const_cast<uchar *>(frame.constBits()), size_t(frame.bytesPerLine()));
        const auto start = std::chrono::steady_clock::now();
        auto out = engine.process(in, blur, false, false, {});
        out->copyTo(target);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    return summary(ms);
}

// The person mask of one 1280 x 720 frame as the engine makes it: the frame scaled down for the
// model, the network, the smoothing and the mask scaled back to the frame.
Timing segmentationTime(const std::shared_ptr<qv::camera::PersonSegmenter> &segmenter,
                        const std::vector<QImage> &frames, int count)
{
    qv::camera::ImageVisuals engine(segmenter);
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        const QImage &frame = frames[size_t(i) % frames.size()];
        const cv::Mat in(frame.height(), frame.width(), CV_8UC4,
                         const_cast<uchar *>(frame.constBits()), size_t(frame.bytesPerLine()));
        const auto start = std::chrono::steady_clock::now();
        engine.foregroundMask(in);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    return summary(ms);
}

// A preview of the generated camera, set up by `configure` and started; null (and said) when the
// camera does not start.
std::shared_ptr<qv::camera::CameraPreview>
startPreview(QGuiApplication &app, const std::shared_ptr<qv::camera::PersonSegmenter> &segmenter,
             const QString &cameraID,
             const std::function<void(qv::camera::CameraPreview &)> &configure)
{
    auto preview = qv::camera::CameraPreview::create(segmenter);
    configure(*preview);
    bool started = false;
    bool done = false;
    preview->configureAndStart(cameraID, 0, [&](bool running) {
        started = running;
        done = true;
    });
    while (!done) {
        app.processEvents();
    }
    if (!started) {
        std::printf("the generated camera did not start\n");
        return nullptr;
    }
    return preview;
}

// The live camera with a blurred background: the generated camera delivers 30 frames a second
// for ten seconds through session, person model, blur, render and display. The figure is the
// whole process's processor time over the wall time, in cores; the generated camera's own
// drawing of each frame is counted in. False (the run fails) when the figure misses its goal or
// the display shows fewer frames than the camera gave.
bool liveBlurCores(QGuiApplication &app,
                   const std::shared_ptr<qv::camera::PersonSegmenter> &segmenter)
{
    qv::camera::SyntheticCameraOptions options;
    options.framesPerSecond = 30;
    options.sizes = {QSize(1280, 720)};
    auto camera = qv::camera::SyntheticCamera::add(QStringLiteral("bench:camera:live"),
                                                   QStringLiteral("Bench"), options);
    auto preview = startPreview(app, segmenter, camera->uniqueID(),
                                [](qv::camera::CameraPreview &p) { p.setBlur(true); });
    if (!preview)
        return false;
    // Waits in the event loop, as the program does: a loop that polled for events would count its
    // own spinning as the camera's cost.
    const auto runFor = [](double seconds) {
        QEventLoop wait;
        QTimer::singleShot(int(seconds * 1000), Qt::PreciseTimer, &wait, &QEventLoop::quit);
        wait.exec();
    };
    runFor(1.0); // warm up
    const int64_t givenBefore = camera->framesDelivered();
    const int64_t shownBefore = preview->displayLayer()->framesShown();
    const double cpuBefore = processorSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    runFor(10.0);
    const double wall
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    const double cores = (processorSeconds() - cpuBefore) / wall;
    const int64_t shown = preview->displayLayer()->framesShown() - shownBefore;
    const int64_t given = camera->framesDelivered() - givenBefore;
    qvbench::printAtMost("live camera 1280x720 at 30 fps, blurred background, processor use", cores,
                         "cores", kLiveCoresGoal);
    // Every frame the camera gave is shown; the two frames in the pipeline when the count was
    // taken (one being processed, one waiting) may not be yet.
    const int64_t lost = std::max<int64_t>(0, given - shown);
    qvbench::printAtMost("live camera 1280x720 at 30 fps, frames given but not shown", double(lost),
                         "", kLiveInFlight);
    std::printf("  (%.1f processed frames/s shown, %.1f given by the camera, over %.1f s)\n",
                double(shown) / wall, double(given) / wall, wall);
    preview->stop(true);
    return cores <= kLiveCoresGoal && lost <= kLiveInFlight;
}

// The whole pipeline: generated camera -> session -> processing -> render -> display, 10,000
// frames; resident memory is sampled every 100 frames from frame 1,000 on.
bool pipelineMemory(QGuiApplication &app,
                    const std::shared_ptr<qv::camera::PersonSegmenter> &segmenter,
                    const char *label)
{
    qv::camera::SyntheticCameraOptions options;
    options.framesPerSecond = 0;
    options.sizes = {QSize(1280, 720)};
    options.brightness = 0.6;
    auto camera = qv::camera::SyntheticCamera::add(
        QStringLiteral("bench:camera:") + QLatin1String(label), QStringLiteral("Bench"), options);
    auto preview
        = startPreview(app, segmenter, camera->uniqueID(), [](qv::camera::CameraPreview &p) {
              p.setTouchUp(true, 0.5);
              p.setAutoLighting(true);
          });
    if (!preview)
        return false;
    constexpr int kFrames = 10000;
    double at1000 = 0;
    double peak = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= kFrames; ++i) {
        camera->pushFrame();
        preview->processingQueue().sync([] {});
        if (i % 100 == 0) {
            app.processEvents();
            peak = std::max(peak, qvbench::residentMiB());
        }
        if (i == 1000) {
            at1000 = qvbench::residentMiB();
            peak = at1000;
        }
    }
    const double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double atEnd = qvbench::residentMiB();
    const std::string what = std::string("pipeline memory rise, frames 1,000 to 10,000, ") + label;
    qvbench::printAtMost(what.c_str(), peak - at1000, "MiB", kMemoryGoalMiB);
    std::printf("  (RSS %.1f MiB at frame 1,000, %.1f MiB at 10,000; %lld of %d frames shown; "
                "%.1f frames/s through the whole pipeline)\n",
                at1000, atEnd, static_cast<long long>(preview->displayLayer()->framesShown()),
                kFrames, kFrames / seconds);
    preview->stop(true);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    cv::setNumThreads(2);
    const bool framesOnly = argc > 1 && std::string(argv[1]) == "--frames-only";

    std::vector<QImage> frames;
    for (int i = 0; i < 30; ++i) {
        frames.push_back(qv::camera::SyntheticCamera::renderScene({1280, 720}, i * 7, 0.6));
    }
    frameTime(std::make_shared<FigureSegmenter>(), frames, 20); // warm up
    const Timing masked = frameTime(std::make_shared<FigureSegmenter>(), frames, 300);
    qvbench::printAtMost("frame 1280x720, touch-up + lighting, person mask (mean)", masked.mean,
                         "ms", kFrameGoalMs);
    qvbench::printAtMost("frame 1280x720, touch-up + lighting, person mask (p95)", masked.p95, "ms",
                         kFrameGoalMs);
    const Timing plain = frameTime(std::make_shared<qv::camera::NoPersonSegmenter>(), frames, 300);
    qvbench::printAtMost("frame 1280x720, touch-up + lighting, no mask (mean)", plain.mean, "ms",
                         kFrameGoalMs, "(nobody in the picture)");

    const auto model = qv::camera::loadPersonSegmenter(qv::camera::personModelPath());
    if (!model) {
        std::printf("no person model installed (scripts/setup.sh): its figures are left out\n");
    } else {
        // The network runs on the processing queue's one thread; scaling is kept to it too.
        cv::setNumThreads(1);
        segmentationTime(model, frames, 20); // warm up
        const Timing seg = segmentationTime(model, frames, 300);
        qvbench::printAtMost("person segmentation, 1280x720 frame, one core (mean)", seg.mean, "ms",
                             kSegmentationGoalMs);
        qvbench::printAtMost("person segmentation, 1280x720 frame, one core (p95)", seg.p95, "ms",
                             kSegmentationGoalMs);
        const Timing blurOne = frameTime(model, frames, 300, Chain::blur);
        qvbench::printAtMost("frame 1280x720, blurred background, person model, one core (mean)",
                             blurOne.mean, "ms", kFrameGoalMs);
        const Timing allOne = frameTime(model, frames, 300, Chain::everything);
        qvbench::printAtMost("frame 1280x720, blur + touch-up + lighting, model, one core (mean)",
                             allOne.mean, "ms", kFullChainGoalMs);
        qvbench::printAtMost("frame 1280x720, blur + touch-up + lighting, model, one core (p95)",
                             allOne.p95, "ms", kFullChainGoalMs);
        cv::setNumThreads(2);
        const Timing blurred = frameTime(model, frames, 300, Chain::blur);
        qvbench::printAtMost("frame 1280x720, blurred background, person model (mean)",
                             blurred.mean, "ms", kFrameGoalMs);
        qvbench::printAtMost("frame 1280x720, blurred background, person model (p95)", blurred.p95,
                             "ms", kFrameGoalMs);
    }

    if (framesOnly) {
        return 0;
    }
    // The live camera fails the run when it shows fewer frames than the camera gives (or costs
    // more than its goal); the memory figures are still printed.
    const bool liveMet = !model
        || liveBlurCores(app, qv::camera::loadPersonSegmenter(qv::camera::personModelPath()));
    // Without a person mask, then with a person found in every frame, so touch-up runs on all
    // 10,000.
    if (!pipelineMemory(app, {}, "no mask")
        || !pipelineMemory(app, std::make_shared<FigureSegmenter>(), "person mask")) {
        return 1;
    }
    return liveMet ? 0 : 1;
}

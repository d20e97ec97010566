/*
 * Samples one screen region on a background thread and passes changed pictures to a stitcher that
 * builds one long image. launch() starts the sampler thread, whose run() picks a picture source
 * and feeds takeSample(), which drops pictures until start() has moved the record state to
 * recording; processFrame() then creates the stitcher from the first picture and adds frames to
 * it. stop() joins the sampler before finishStep() delivers the result from a global queue. The
 * stop flag, the stitcher pointer and the rate gate have their own mutexes because several threads
 * reach them. The recorder must be owned by a shared_ptr, since its callbacks and queued work take
 * weak or shared references to it.
 */
#include "capture/scrolling/scrollingrecorder.h"

#include "core/datahelper.h"
#include "core/log.h"
#include "core/messagebus.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/screen/capturesource.h"
#include "platform/screen/displaysession.h"
#include "platform/screen/opaquepixels.h"
#include "platform/screen/screengrabber.h"
#include "ui/screenhelpers.h"

#include <QCoreApplication>
#include <QScreen>
#include <QSizeF>
#include <QThread>

#include <chrono>
#include <cmath>

// Takes effect only from capturing or start; in other states the call is logged and ignored, so
// onPause does not fire twice for one pause. The callback is queued on the main queue and runs
// after this method may have returned.
void ScrollingContentRecorder::pause()
{
    Logger::log(QStringLiteral("Pause Scrolling Recording"), LogType::Verbose);
    if (captureState != CaptureState::capturing && captureState != CaptureState::start)
        return;
    captureState = CaptureState::pause;
    if (onPause)
        qv::DispatchQueue::main().async(onPause);
    Logger::log(QStringLiteral("Recording Paused."), LogType::Verbose);
}

// Leaves only the pause state and goes to capturing, even when the pause began in start.
void ScrollingContentRecorder::resume()
{
    Logger::log(QStringLiteral("Resumed Recording"), LogType::Verbose);
    if (captureState != CaptureState::pause)
        return;
    captureState = CaptureState::capturing;
    if (onResume)
        qv::DispatchQueue::main().async(onResume);
    Logger::log(QStringLiteral("Recording Resumed."), LogType::Verbose);
}

// Returns a shared reference taken under the lock, so the caller's stitcher stays alive even if
// stopCapture() resets the member meanwhile. The result is null before the first processed frame
// and again after stopCapture().
std::shared_ptr<ScrollingCapture> ScrollingContentRecorder::scrollingCapture() const
{
    std::lock_guard lock(m_stitcherMutex);
    return m_scrollingCapture;
}

ScrollingCaptureRecorderFilter::ScrollingCaptureRecorderFilter(QString outputPath,
                                                               quint32 displayID,
                                                               const QVariantMap &options,
                                                               QRectF frame, QRectF convertedFrame,
                                                               QSizeF screenSize)
    : m_outputPath(std::move(outputPath))
    , m_frame(frame)
{
    destination = m_outputPath;
    m_screenshotFolder = DataHelper::datedFileName(true);
    // The preset may be a QSize or a QSizeF; without a valid one m_maxSize keeps its default.
    const QVariant preset = options.value(QStringLiteral("preset"));
    if (preset.canConvert<QSize>() && preset.toSize().isValid())
        m_maxSize = preset.toSize();
    else if (preset.canConvert<QSizeF>() && preset.toSizeF().isValid())
        m_maxSize = preset.toSizeF().toSize();
    const QScreen *screen = qv::screen::screen(displayID);
    scalingFactor = screen ? screen->devicePixelRatio() : 1.0;
    this->convertedFrame = convertedFrame;
    this->screenSize = screenSize;
    if (screen) {
        m_screenFound = true;
        // The region in device pixels of the root window, capped at the preset size.
        const QRect native = qv::nativeScreenRect(screen);
        const qreal k = scalingFactor;
        // The frame is in points, the native rectangle in device pixels, so only the frame is
        // scaled. With a ratio of 2, a native origin of (1920, 0) and a frame at (10, 20) sized
        // 300 x 200, the region is at (1940, 40) and measures 600 x 400.
        QRect pixels(native.x() + int(std::lround(frame.x() * k)),
                     native.y() + int(std::lround(frame.y() * k)),
                     int(std::lround(frame.width() * k)), int(std::lround(frame.height() * k)));
        // The cap crops from the right and bottom instead of scaling: 600 pixels under a cap of
        // 500 become the leftmost 500.
        pixels.setWidth(std::min(pixels.width(), m_maxSize.width()));
        pixels.setHeight(std::min(pixels.height(), m_maxSize.height()));
        // Parts beyond the display are cut off. A frame wholly outside it leaves an empty
        // rectangle, which launch() refuses.
        m_pixelRect = pixels.intersected(native);
    }
}

ScrollingCaptureRecorderFilter::~ScrollingCaptureRecorderFilter()
{
    stopCapture();
    // The sampler thread works through a plain this pointer, so it has to be joined before the
    // members go away.
    stopSampling();
}

// Does nothing while an earlier thread is still unjoined. A given grab function is used as the
// picture source; with an empty one run() chooses the source itself.
void ScrollingCaptureRecorderFilter::launch(Grab grab)
{
    if (m_thread.joinable())
        return;
    if (!m_screenFound || m_pixelRect.isEmpty()) {
        reportError(QStringLiteral("Can't find display with ID in sharable content"));
        return;
    }
    m_thread = std::thread([this, grab = std::move(grab)]() mutable { run(std::move(grab)); });
}

// Can be called from any thread, as onError is looked up and run on the main queue. An error that
// arrives after the recorder is gone, or after stopCapture() has cleared onError, is only logged.
void ScrollingCaptureRecorderFilter::reportError(const QString &error)
{
    Logger::log(QStringLiteral("Scrolling recorder failed: ") + error, LogType::Error);
    std::weak_ptr<ScrollingCaptureRecorderFilter> weak = weak_from_this();
    qv::DispatchQueue::main().async([weak, error] {
        auto self = weak.lock();
        if (self && self->onError)
            self->onError(error);
    });
}

void ScrollingCaptureRecorderFilter::run(Grab grab)
{
    std::unique_ptr<qv::ScreenGrabber> grabber;
    std::unique_ptr<qv::CaptureSource> stream;
    // The newest picture of the Wayland stream, handed over by its thread.
    struct Latest
    {
        std::mutex mutex;
        std::condition_variable arrived;
        QImage image;
        bool failed = false;
    };
    // Shared ownership lets the stream's callbacks and the grab function use the same slot without
    // depending on this stack frame.
    auto latest = std::make_shared<Latest>();
    if (!grab && qv::runsOnWayland()) {
        // Under Wayland only the desktop's ScreenCast portal gives out the screen's pixels: the
        // same stream a recording reads, at the sampler's rate, without the pointer.
        qv::CaptureSource::Configuration config;
        config.rect = m_pixelRect;
        config.framesPerSecond = framesPerSecond;
        config.showCursor = false;
        stream = qv::createScreenCaptureSource(config);
        QString error;
        // A stop asked for before this point is seen here; one asked for later waits for the
        // portal's answer with the main thread's events going (stopSampling()).
        m_startingStream = true;
        {
            // The starting flag goes up before this check, while stopSampling() sets the stop flag
            // before it reads the starting flag. So either the stop is seen here, or
            // stopSampling() sees the start under way and keeps events running.
            std::lock_guard lock(m_stopMutex);
            if (m_stopRequested) {
                m_startingStream = false;
                return;
            }
        }
        const bool started = stream->start(
            [latest](const qv::CapturedFramePtr &frame) {
                if (frame->status != qv::CapturedFrame::Status::complete || !frame->pixels)
                    return;
                // The pixels are copied before the lock is taken, so the sampler is held up only
                // for the move.
                QImage copy = qv::opaqueImageFromPixels(frame->pixels.get(), frame->width,
                                                        frame->height, frame->stride);
                std::lock_guard lock(latest->mutex);
                latest->image = std::move(copy);
                latest->arrived.notify_all();
            },
            [this, latest](const qv::CaptureError &error) {
                {
                    std::lock_guard lock(latest->mutex);
                    latest->failed = true;
                    latest->arrived.notify_all();
                }
                reportError(error.description);
            },
            &error);
        m_startingStream = false;
        if (!started) {
            reportError(error.isEmpty() ? QStringLiteral("The capture stream could not start")
                                        : error);
            return;
        }
        grab = [this, latest](const QRect &) {
            std::unique_lock lock(latest->mutex);
            // The stream's first picture comes a moment after it connects; an unchanged screen
            // sends nothing more, so the last picture stands for it.
            for (int waited = 0; latest->image.isNull() && !latest->failed && waited < 100;
                 ++waited) {
                // At most 100 waits of up to 100 ms, so about 10 seconds for the first picture.
                // Giving up returns a null image, which run() treats as a failed start.
                latest->arrived.wait_for(lock, std::chrono::milliseconds(100));
                // The stop mutex is taken while the picture mutex is held. Code that needs both
                // must keep this order, or the two threads could deadlock.
                std::lock_guard stopLock(m_stopMutex);
                if (m_stopRequested)
                    break;
            }
            return latest->failed ? QImage() : latest->image;
        };
    } else if (!grab) {
        grabber = std::make_unique<qv::ScreenGrabber>();
        if (!grabber->isValid()) {
            reportError(QStringLiteral("The display cannot be captured"));
            return;
        }
        grab = [&grabber](const QRect &rect) { return grabber->grab(rect); };
    }
    // Integer division: 30 frames per second would give 33 ms. The rate must not be zero. The
    // pause comes on top of the time a sample takes.
    const auto period = std::chrono::milliseconds(1000 / framesPerSecond);
    bool first = true;
    bool grabbedOnce = false;
    for (;;) {
        {
            std::unique_lock lock(m_stopMutex);
            // The first sample is taken without waiting. Later ones wait one period, and a stop
            // request cuts that wait short.
            if (!first
                && m_stopCondition.wait_for(lock, period, [this] { return m_stopRequested; }))
                break;
            if (m_stopRequested)
                break;
        }
        first = false;
        QImage image = grab(m_pixelRect);
        // Only a null first picture ends the loop here; after one success, takeSample() skips null
        // pictures and sampling goes on. A stop during the first wait also yields null, so it is
        // told apart and not reported as an error.
        if (image.isNull() && !grabbedOnce) {
            bool stopping = false;
            {
                std::lock_guard lock(m_stopMutex);
                stopping = m_stopRequested;
            }
            if (!stopping)
                reportError(QStringLiteral("The capture stream could not start"));
            break;
        }
        {
            std::lock_guard lock(latest->mutex);
            if (latest->failed)
                break;
        }
        grabbedOnce = true;
        takeSample(image);
    }
    if (stream)
        stream->stop();
}

void ScrollingCaptureRecorderFilter::takeSample(const QImage &image)
{
    if (m_recordState.load() != RecordState::recording)
        return;
    {
        std::lock_guard gate(m_gateMutex);
        if (!m_gate.shouldTake(qv::monotonicNanos()))
            return;
    }
    // Like a display stream, an unchanged region delivers no picture: a still page then falls
    // silent, which is what ends an automatic capture.
    if (!image.isNull() && image != m_lastSample) {
        m_lastSample = image;
        processFrame(image);
    }
    std::lock_guard gate(m_gateMutex);
    m_gate.noteTaken(qv::monotonicNanos());
}

int64_t ScrollingCaptureRecorderFilter::sampleCount() const
{
    std::lock_guard gate(m_gateMutex);
    return m_gate.taken;
}

void ScrollingCaptureRecorderFilter::processFrame(QImage image)
{
    // A frame that arrives while another is being processed is dropped, not queued, so the sampler
    // never blocks here.
    std::unique_lock lock(m_lock, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    image.setDevicePixelRatio(scalingFactor);
    std::shared_ptr<ScrollingCapture> stitcher = scrollingCapture();
    if (!stitcher) {
        stitcher
            = std::make_shared<ScrollingCapture>(image, m_outputPath, scalingFactor, screenSize);
        // The stitcher's callbacks hold the recorder weakly: a discarded capture frees both.
        std::weak_ptr<ScrollingCaptureRecorderFilter> weak = weak_from_this();
        stitcher->onFinish = [weak](const QImage &preview) {
            if (auto self = weak.lock(); self && self->onUpdate)
                self->onUpdate(preview);
        };
        stitcher->sendNewMessage = [weak](AutoScrollMessageType message) {
            if (auto self = weak.lock(); self && self->sendNewMessage)
                self->sendNewMessage(message);
        };
        {
            // Published only once its callbacks are set, so other threads never get a
            // half-prepared stitcher.
            std::lock_guard stitcherLock(m_stitcherMutex);
            m_scrollingCapture = stitcher;
        }
        stitcher->publishPreview();
        // The sign is flipped for the receiver: a stitcher speed of 3 is passed on as -3.
        if (setScrollSpeed)
            setScrollSpeed(-stitcher->scrollSpeed());
    }
    // The first frame comes through here too, although the stitcher was constructed from it.
    stitcher->addFrame(image);
}

// The atomic exchange lets a single call succeed, so onStart runs at most once, on the caller's
// thread. Calls after the finish have no effect.
void ScrollingCaptureRecorderFilter::start()
{
    RecordState expected = RecordState::initing;
    if (m_recordState.compare_exchange_strong(expected, RecordState::recording) && onStart)
        onStart();
}

// Can be called repeatedly. The stop flag stays set, so a thread launched afterwards ends without
// taking a sample.
void ScrollingCaptureRecorderFilter::stopSampling()
{
    {
        std::lock_guard lock(m_stopMutex);
        m_stopRequested = true;
    }
    m_stopCondition.notify_all();
    // A thread cannot join itself, so a call from the sampler only leaves the request behind and
    // returns.
    if (!m_thread.joinable() || m_thread.get_id() == std::this_thread::get_id())
        return;
    // The portal answers a stream request on the main thread: while the sampler still waits for
    // that answer, the main thread keeps its events going so the sampler can see the stop.
    QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) {
        while (m_startingStream.load()) {
            // Other main-thread handlers can run inside this call, so a caller must expect state
            // to change before stopSampling() returns.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    m_thread.join();
}

// With the sampler joined first, no new frame reaches the stitcher while the final image is made.
// The captured shared pointer keeps the recorder alive until finishStep() is done.
void ScrollingCaptureRecorderFilter::stop(ScrollFinishResponse response)
{
    stopSampling();
    std::shared_ptr<ScrollingCaptureRecorderFilter> self = shared_from_this();
    qv::DispatchQueue::global(qv::QualityOfService::UserInitiated).async([self, response] {
        self->finishStep(response);
    });
}

void ScrollingCaptureRecorderFilter::finishStep(ScrollFinishResponse response)
{
    // The finish is reported last, once the recorder has let go of everything: whoever hears it
    // may look at the recorder (or free it) at once.
    const auto finish = onFinish;
    // stopCapture() clears onFinish, which is why the copy taken above is the one called in both
    // branches.
    if (response != ScrollFinishResponse::save) {
        // Nothing of the capture is kept once it is thrown away.
        DataHelper::removeItem(m_screenshotFolder);
        stopCapture();
        if (finish)
            finish(response, destination, std::nullopt, std::nullopt);
        return;
    }
    QVMessageManager::sharedManager().send(
        QStringLiteral("MSG_SHOW_NOTIFICATION"),
        QVariantMap{{QStringLiteral("title"), QStringLiteral("Processing screenshot")},
                    {QStringLiteral("message"),
                     QStringLiteral("Please wait a moment while we prepare your screenshot")}});
    // Stays empty when no frame was ever processed; the finish is still reported as a save, so the
    // receiver has to handle a missing image.
    std::optional<QImage> image;
    if (std::shared_ptr<ScrollingCapture> stitcher = scrollingCapture())
        image = stitcher->finalImage();
    m_recordState = RecordState::finish;
    DataHelper::removeItem(m_screenshotFolder);
    stopCapture();
    if (finish)
        finish(ScrollFinishResponse::save, destination, image, std::nullopt);
}

// Dropping the callbacks also releases whatever they captured. The stitcher itself lives on while
// someone still holds a reference from scrollingCapture().
void ScrollingCaptureRecorderFilter::stopCapture()
{
    onFinish = nullptr;
    onError = nullptr;
    onStart = nullptr;
    onUpdate = nullptr;
    std::lock_guard lock(m_stitcherMutex);
    m_scrollingCapture.reset();
}

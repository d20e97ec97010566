#pragma once

// The frame source of a scrolling capture. The recorder samples one region of one display while
// its content scrolls, at most one frame every 0.3 s, feeds each frame to the stitcher, passes the
// stitcher's previews, messages and scroll speed on, and at the end hands over the stitched image
// or reports a discard.
//
// `ScrollingContentRecorder` is what the capture driver holds; `ScrollingCaptureRecorderFilter`
// is the recorder it makes: a sampler thread of its own that grabs the region five times a second,
// through MIT-SHM on X11 and from the ScreenCast portal's stream in a Wayland session. Recorders
// live in a shared_ptr; their callbacks are set on the main thread before start().

#include "capture/scrolling/scrollingcapture.h"

#include <QImage>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// How a scrolling capture ends.
enum class ScrollFinishResponse { save = 0, discard = 1, restart = 2 };

class ScrollingContentRecorder
{
public:
    enum class CaptureState { idle, start, initializing, pause, capturing, end };

    virtual ~ScrollingContentRecorder() = default;
    virtual void start() = 0;
    virtual void stop(ScrollFinishResponse response) = 0;
    virtual void pause();
    virtual void resume();

    // The stitcher, once the first frame has arrived.
    std::shared_ptr<ScrollingCapture> scrollingCapture() const;

    std::function<void()> onStart;
    std::function<void(const QImage &preview)> onUpdate;
    std::function<void()> onPause;
    std::function<void()> onResume;
    std::function<void(AutoScrollMessageType)> sendNewMessage;
    std::function<void(int speed)> setScrollSpeed;
    // (response, destination path, image or none, error text or none); any thread.
    std::function<void(ScrollFinishResponse, const QString &destination,
                       const std::optional<QImage> &image, const std::optional<QString> &error)>
        onFinish;
    std::function<void(const QString &error)> onError;

    QString destination;
    CaptureState captureState = CaptureState::idle;
    qreal scalingFactor = 1;
    QRectF convertedFrame;
    QSizeF screenSize;

protected:
    mutable std::mutex m_stitcherMutex;
    std::shared_ptr<ScrollingCapture> m_scrollingCapture;
};

// The sampling rule: the first sample after start is always taken; later ones only when more
// than `interval` seconds have passed since the last one taken (exactly the interval is not
// enough).
class SampleGate
{
public:
    static constexpr int64_t interval = 300'000'000; // ns
    bool shouldTake(int64_t nowNanos) const
    {
        return taken == 0 || nowNanos - lastCapture > interval;
    }
    void noteTaken(int64_t nowNanos)
    {
        ++taken;
        lastCapture = nowNanos;
    }
    int64_t taken = 0;
    int64_t lastCapture = 0;
};

class ScrollingCaptureRecorderFilter
    : public ScrollingContentRecorder,
      public std::enable_shared_from_this<ScrollingCaptureRecorderFilter>
{
public:
    enum class RecordState { initing, recording, finish };
    // Grabs a rectangle of the screen (device pixels); a null image when it cannot.
    using Grab = std::function<QImage(const QRect &pixels)>;

    // `frame`: the region in its screen's coordinates (points); `convertedFrame`: the same in
    // global coordinates. Call launch() once the callbacks are set (make() does both).
    ScrollingCaptureRecorderFilter(QString outputPath, quint32 displayID,
                                   const QVariantMap &options, QRectF frame, QRectF convertedFrame,
                                   QSizeF screenSize);
    ~ScrollingCaptureRecorderFilter() override;

    // Starts the sampler thread (the start sequence); a display that cannot be found or grabbed
    // reaches onError on the main thread. `grab` replaces the screen's own (tests).
    void launch(Grab grab = {});

    void start() override;
    void stop(ScrollFinishResponse response) override;

    RecordState recordState() const { return m_recordState.load(); }
    QString screenshotFolder() const { return m_screenshotFolder; }
    QRect pixelRect() const { return m_pixelRect; }
    QSize maxSize() const { return m_maxSize; }
    // Samples taken so far.
    int64_t sampleCount() const;

    static constexpr int framesPerSecond = 5;

private:
    void run(Grab grab);
    void takeSample(const QImage &image);
    void processFrame(QImage image);
    void finishStep(ScrollFinishResponse response);
    void stopSampling();
    void stopCapture();
    void reportError(const QString &error);

    QString m_outputPath;
    QRectF m_frame;
    QRect m_pixelRect;
    QSize m_maxSize{3840, 2160};
    QString m_screenshotFolder;
    bool m_screenFound = false;
    std::atomic<RecordState> m_recordState{RecordState::initing};
    std::mutex m_lock; // held by the frame being processed
    mutable std::mutex m_gateMutex;
    SampleGate m_gate;
    QImage m_lastSample; // sampler thread only
    std::thread m_thread;
    std::mutex m_stopMutex;
    std::condition_variable m_stopCondition;
    bool m_stopRequested = false;
    std::atomic<bool> m_startingStream{false}; // the portal has not answered yet
};

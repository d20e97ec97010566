#pragma once

// What both screen recorders share: the destination, the capture state, a pause-aware clock,
// the video and audio settings, the callbacks towards the recording controller, and the pause
// and resume steps. Start and stop are the subclasses'.

#include "recording/engine/recordingtypes.h"

#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

struct ContentVideoSettings
{
    quint32 displayID = 0;
    int64_t framesPerSecond = 30;
    QRectF rect; // points, global coordinates with the origin top left
    bool showCursor = true;
    double maxWidth = 1920;
    double maxHeight = 1080;
};

// The encoded size in pixels of an area of `width` x `height` points at `scale` pixels per
// point: fitted into the maximum with its aspect kept, each side rounded down to an even number
// and at least 2.
QSize evenEncodedSize(double width, double height, double scale, double maxWidth, double maxHeight);

struct ContentAudioSettings
{
    std::optional<QString> audioDevice; // the microphone's id; none records no microphone
    bool systemAudio = false;
    bool mono = false;
    double sampleRate = 44100;
};

// Titles of the program's windows that the screen recorders leave out of the picture: the
// speaker notes and the size display always; the control bar, the camera controls, the camera
// effects pop-over, tooltips and the picker when "screencast.showrecordingcontrols" is 2. The
// camera bubble is always recorded.
QStringList windowTitlesLeftOutOfRecordings();

// The recording's elapsed time with pauses left out, on the monotonic clock.
class CustomClock
{
public:
    using Now = std::function<double()>; // seconds
    explicit CustomClock(Now now = {});

    void start();
    void pause();
    double elapsed() const;
    void reset();

    std::optional<double> startTime() const;
    bool isPaused() const;

private:
    Now m_now;
    mutable std::mutex m_mutex;
    std::optional<double> m_startTime;
    double m_pausedTime = 0;
    std::optional<double> m_lastPausedAt;
    bool m_isPaused = false;
};

class ContentRecorder : public std::enable_shared_from_this<ContentRecorder>
{
public:
    enum class CaptureState { idle, start, initializing, pause, capturing, end };
    static QString captureStateName(CaptureState state);

    // Throws RecordingError "Both Audio and video can not be nil" when both settings are absent.
    ContentRecorder(QString destination, std::optional<ContentVideoSettings> videoSettings,
                    std::optional<ContentAudioSettings> audioSettings);
    virtual ~ContentRecorder() = default;
    ContentRecorder(const ContentRecorder &) = delete;
    ContentRecorder &operator=(const ContentRecorder &) = delete;

    virtual void start() = 0;
    virtual void stop(Screencast::FinishResponse response,
                      const std::optional<RecorderError> &error = std::nullopt)
        = 0;
    virtual void pause();
    virtual void resume();
    // stop() for a stop the user asked for at `askedAt` (the monotonic clock), which reached
    // the recorder a moment later: the take ends at that moment rather than now.
    void stopAsked(Screencast::FinishResponse response, int64_t askedAt);

    const QString &destination() const { return m_destination; }
    CaptureState captureState() const { return m_captureState.load(); }
    double scalingFactor() const { return m_scalingFactor; }
    const std::optional<ContentVideoSettings> &videoSettings() const { return m_videoSettings; }
    const std::optional<ContentAudioSettings> &audioSettings() const { return m_audioSettings; }
    CustomClock &clock() { return m_clock; }

    // Callbacks towards the controller (set before start()).
    std::function<void()> onStart;
    std::function<void(bool)> onToggleCamWindow;
    std::function<void(Screencast::FinishResponse, const QString &url,
                       const std::optional<RecorderError> &)>
        onFinish;
    std::function<void(const RecorderError &)> onError;
    std::function<void(const QString &)> onInterrupted;
    std::function<void()> onPause;
    std::function<void()> onResume;
    std::function<void(int64_t)> onAudioLevelChanged;

protected:
    // idle → capturing: starts the clock. Does nothing in any other state.
    void beginCapturing();
    // Where a stop() called now ends the take on the monotonic clock: when it was asked
    // (stopAsked), or now (also for a moment asked that is not before now).
    int64_t stopMoment() const;
    // Where the file of a take that began at `began` (the monotonic clock; 0: unknown) starts
    // when its first picture was grabbed at `firstPicture`: the picture is shown from there.
    int64_t shownFrom(int64_t began, int64_t firstPicture) const;
    void setCaptureState(CaptureState state);

    QString m_destination;
    std::atomic<CaptureState> m_captureState{CaptureState::idle};
    CustomClock m_clock;
    std::atomic<bool> m_isResume{false};
    std::atomic<bool> m_flushed{false};
    std::atomic<int64_t> m_stopAskedAt{0};
    double m_scalingFactor = 1;
    std::optional<ContentVideoSettings> m_videoSettings;
    std::optional<ContentAudioSettings> m_audioSettings;
};

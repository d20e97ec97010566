#pragma once

// Lumicord records one display into a single movie file: the screen at a set frame rate (H.264)
// and, optionally, a microphone (AAC, 44100 Hz, 128 kbit/s). It has the outward shape of the
// other recorders (start, pause, resume, stop with a response; onStart, onPause, onResume,
// onFinish, onError) and reports the end of a recording exactly once. A recording that was never
// paused is moved to the destination as it is; one that was paused is re-exported first.
//
// Lumicord::Devices names the microphones and cameras a recording can use. Each query asks the
// system again, on the caller's thread, and returns the devices in the order the system reports
// them: nothing is filtered, sorted, merged or remembered between calls.

#include "recording/engine/recordingtypes.h"

#include <QRectF>
#include <QSize>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace qv {
class CaptureSource;
class DispatchQueue;
class Fmp4Writer;
class AudioConverter;
struct AudioSampleBuffer;
struct CapturedFrame;
} // namespace qv

class Lumicord : public std::enable_shared_from_this<Lumicord>
{
public:
    class Devices
    {
    public:
        struct Audio
        {
            QString id; // the sound source's name, stable across launches
            QString name;
            bool operator==(const Audio &other) const = default;
        };
        struct Video
        {
            QString id; // the device node, "/dev/videoN", or a generated test camera's id
            QString name;
            bool operator==(const Video &other) const = default;
        };

        // Logs "Querying audio devices"; every sound source except the monitors of outputs.
        static std::vector<Audio> audio();
        // Logs "Querying video devices"; every camera (video capture nodes, then test cameras).
        static std::vector<Video> video();

        // Called on a queue of its own whenever a sound source appears or goes, or the
        // defaults change, so that device menus can ask again. Returns a token for removal;
        // 0 when the sound server cannot be reached.
        static int addAudioDeviceObserver(std::function<void()> observer);
        static void removeAudioDeviceObserver(int token);

        Devices() = delete;
    };

    // Notices above this size (bytes) tell the user that the export after a pause takes a while.
    static constexpr qint64 kLargeMovieBytes = 100000000;

    // Ready to record: the display is captured (nothing written yet) and the microphone runs.
    // Throws RecordingError with a VideoRecorderError text: invalidScreen, invalidAudioDevice,
    // couldNotAddMic, couldNotAddScreen.
    static std::shared_ptr<Lumicord>
    create(const QString &destination, int framesPerSecond, const std::optional<QRectF> &cropRect,
           bool showCursor, bool captureClicks, quint32 displayID, double maxWidth,
           double maxHeight, const std::optional<Devices::Audio> &audioDevice, bool mono);
    ~Lumicord();
    Lumicord(const Lumicord &) = delete;
    Lumicord &operator=(const Lumicord &) = delete;

    void start();
    void pause();
    void resume();
    void stop(Screencast::FinishResponse response);

    std::function<void()> onStart;
    std::function<void()> onPause;
    std::function<void()> onResume;
    std::function<void(Screencast::FinishResponse, const QString &url)> onFinish;
    std::function<void(const RecorderError &)> onError;
    // Shows a notice ({"title", "message"}); default: the dispatcher's MSG_SHOW_NOTIFICATION.
    std::function<void(const QVariantMap &)> showNotification;

    // The encoded size: the rectangle in pixels, fitted into the largest size, each side
    // rounded down to an even number.
    static QSize outputSize(const QSizeF &points, double scale, double maxWidth, double maxHeight);
    // The rectangle's area in points times 4 (bit/s); 4 for an empty rectangle.
    static int64_t averageBitRate(const QSizeF &points);

    const QString &destination() const { return m_destination; }
    const QString &intermediaMov() const { return m_intermediaMov; }
    QSize encodedSize() const { return m_encodedSize; }
    qint64 bytesWritten() const { return m_bytesWritten.load(); }
    bool didPauseResume() const { return m_didPauseResume.load(); }

private:
    Lumicord(const QString &destination, int framesPerSecond);
    void handleFrame(const std::shared_ptr<const qv::CapturedFrame> &frame);
    void handleMicrophone(const qv::AudioSampleBuffer &buffer);
    void didFinishRecording();
    void report(const std::function<void()> &call);

    QString m_destination;
    QString m_intermediaMov;
    int m_framesPerSecond;
    QRectF m_rect;
    quint32 m_displayId = 0;
    QSize m_encodedSize;
    bool m_hasMicrophone = false;
    int m_channels = 2;
    std::unique_ptr<qv::CaptureSource> m_session;
    std::unique_ptr<qv::Fmp4Writer> m_output;
    std::unique_ptr<qv::AudioConverter> m_converter;
    std::shared_ptr<qv::DispatchQueue> m_queue; // frames, samples and the writer's state
    std::optional<quint32> m_activity;

    enum class State { ready, recording, paused, stopping, done };
    State m_state = State::ready; // on the queue
    int64_t m_sessionStart = 0; // capture time of the first frame
    int64_t m_pausedNanos = 0; // time left out by pauses
    int64_t m_pausedAt = 0;
    int64_t m_lastPts = 0; // writer time of the last frame
    std::shared_ptr<const qv::CapturedFrame> m_lastFrame;
    Screencast::FinishResponse m_finishResponse = Screencast::FinishResponse::save;
    std::atomic<bool> m_didPauseResume{false};
    std::atomic<qint64> m_bytesWritten{0};
    std::atomic<bool> m_reported{false};
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

size_t qHash(const Lumicord::Devices::Audio &device, size_t seed = 0);
size_t qHash(const Lumicord::Devices::Video &device, size_t seed = 0);

#pragma once

// The screen recorder that writes a whole recording into one MP4 file instead of streaming
// segments: H.264 video of the recording area, then the system's sound and the microphone's,
// each as its own AAC track. Nothing is handed on while it records; the finished file reaches
// the owner through onFinish. A saved file with both sounds is rewritten with the two mixed
// into one track first. Construction starts the capture (or takes one made and started
// beforehand) and then prepares the writer; the frames grabbed meanwhile wait with their grab
// times (see EarlyFrames), and start() opens the gate through which they, and the samples
// after them, reach the writer.
//
// After a pause, the picture and the sound are moved back by the same offset, so that both
// continue right after the last written frame and stay in step.
//
// When the system stops the capture, the recorder builds and starts it again (at most twice
// until the recording's first sample resets the count); the file goes on.

#include "platform/screen/capturesource.h"
#include "recording/engine/contentrecorder.h"
#include "recording/engine/earlyframes.h"
#include "recording/engine/takeclock.h"

#include <QSize>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace qv {
class AudioCaptureStream;
class AudioConverter;
class DispatchQueue;
class Fmp4Writer;
struct AudioSampleBuffer;
} // namespace qv
struct PreparedScreenStream;

class ScreenCaptureRecorder : public ContentRecorder
{
public:
    struct Seams
    {
        std::function<std::unique_ptr<qv::CaptureSource>(const qv::CaptureSource::Configuration &)>
            makeCaptureSource;
        // The caller hands microphone samples to handleMicrophoneSample() itself; the shared
        // microphone service is left alone.
        bool externalMicrophone = false;
        // The caller hands the system's sound to handleSystemAudioSample() itself.
        bool externalSystemAudio = false;
        // Shows a notice (title, message) while the two sounds are mixed.
        std::function<void(const QString &title, const QString &message)> showNotice;
        QString preset;
        int videoQueueDepth = 0; // 0 keeps the writer's own
        // When the user began the take, on the capture clock (the Record press, or the
        // countdown's end): the file starts then, its first picture shown from that moment, by
        // as much as one frame period before its grab. 0: from the first picture.
        int64_t beganAt = 0;
        // The take's clock: frames grabbed before the take records are not recorded (the
        // screen still showed what must not be). Unset: at once.
        std::shared_ptr<const TakeClock> clock;
    };

    static constexpr double kFinishDelaySeconds = 0.5;
    static constexpr int64_t kMaxRestartAttempts = 3;

    // How a stopped capture stream is described in the log and to the owner.
    struct StreamError
    {
        struct Underlying
        {
            QString description;
            QString domain;
            int64_t code = 0;
        };
        QString description;
        QString domain;
        int64_t code = 0;
        QVariantMap userInfo;
        std::optional<Underlying> underlying;
    };
    // The capture layer's own stream errors and the codes the recorder tells apart.
    static constexpr const char *kStreamErrorDomain = "com.quorvella.ScreenCapture.StreamError";
    static constexpr int64_t kStreamStoppedBySystem = -3821;
    static constexpr int64_t kStreamConnectionInvalid = -3805;

    // What the owner is told when a saved take's two sounds could not be mixed (why: the
    // mix's own reason).
    static QString mixFailureText(const QString &why);

    // Returns a recorder whose writer is ready and whose capture runs. Throws RecordingError.
    // A capture made beforehand for this take's area and rate (see prepareScreenRecorder) is
    // taken from `prepared`, with what it grabbed since the take began.
    static std::shared_ptr<ScreenCaptureRecorder>
    create(const QString &destination, std::optional<ContentVideoSettings> videoSettings,
           std::optional<ContentAudioSettings> audioSettings, Seams seams,
           const std::shared_ptr<PreparedScreenStream> &prepared = nullptr);
    static std::shared_ptr<ScreenCaptureRecorder>
    create(const QString &destination, std::optional<ContentVideoSettings> videoSettings,
           std::optional<ContentAudioSettings> audioSettings);
    ~ScreenCaptureRecorder() override;

    void start() override;
    void stop(Screencast::FinishResponse response,
              const std::optional<RecorderError> &error = std::nullopt) override;

    // One block of microphone sound (any rate and channel count).
    void handleMicrophoneSample(const qv::AudioSampleBuffer &buffer);
    // One block of the system's sound (any rate and channel count).
    void handleSystemAudioSample(const qv::AudioSampleBuffer &buffer);

    // The capture stream stopped with an error: restarted when the system stopped it, else the
    // owner hears of it (onInterrupted for the capture's own errors, onError for others).
    void streamDidStop(const StreamError &error);
    // One counted restart request.
    void restartStream();
    int64_t restartAttempts() const { return m_restartAttempts; }
    // The several-line log entry of a stream error.
    static QString streamErrorEntry(const StreamError &error);
    static StreamError streamError(const qv::CaptureError &error);

    // Returns once every sample handed in so far went through the sample path.
    void waitForSamples();

    QSize encodedSize() const { return m_encodedSize; }
    // Frames written to the file so far (benchmarks).
    int64_t framesEncoded() const;
    // The capture time at which the file starts (its first picture shown from then); 0 before.
    int64_t firstSampleTime() const { return m_firstSampleTime; }
    // Nanoseconds the picture and the sound were moved back after pauses.
    int64_t timeOffsetNanos() const { return m_timeOffset; }

private:
    ScreenCaptureRecorder(const QString &destination,
                          std::optional<ContentVideoSettings> videoSettings,
                          std::optional<ContentAudioSettings> audioSettings);
    bool startStream(QString *why, std::unique_ptr<qv::CaptureSource> made = nullptr);
    void stopStream();
    void processVideoSample(const qv::CapturedFramePtr &frame);
    void writeVideoSample(const qv::CapturedFramePtr &frame);
    void handOnWaitingFrames(bool all);
    void appendSound(const qv::AudioSampleBuffer &buffer, int track,
                     std::unique_ptr<qv::AudioConverter> &converter);
    bool passesGate();
    bool applyResume(int64_t capturePts);
    void finishRecording(Screencast::FinishResponse response,
                         const std::optional<RecorderError> &error);
    void writingFinished(Screencast::FinishResponse response,
                         const std::optional<RecorderError> &error, bool merge);
    void deliverFinish(Screencast::FinishResponse response, const QString &url,
                       const std::optional<RecorderError> &error);
    void deliverError(const RecorderError &error);
    void cleanup();

    Seams m_seams;
    QSize m_encodedSize;
    int m_channels = 2;
    bool m_hasMicrophone = false;
    bool m_hasSystemAudio = false;
    int m_microphoneTrack = 0; // the system's sound comes first when recorded
    qv::CaptureSource::Configuration m_captureConfig;
    std::mutex m_streamMutex; // the stream is replaced by restarts
    std::unique_ptr<qv::CaptureSource> m_stream;
    std::unique_ptr<qv::AudioCaptureStream> m_systemAudio;
    std::unique_ptr<qv::Fmp4Writer> m_writer;
    std::unique_ptr<qv::AudioConverter> m_converter;
    std::unique_ptr<qv::AudioConverter> m_systemConverter;
    std::atomic<int64_t> m_restartAttempts{0};
    std::shared_ptr<qv::DispatchQueue> m_queue; // every sample and the finish, in order

    // On m_queue.
    bool m_onStartCalled = false;
    std::atomic<int64_t> m_firstSampleTime{0}; // capture time at which the file starts
    int64_t m_lastSampleTime = 0; // cut-off (file time) set by stop; 0 while recording
    bool m_endsAtStop = false; // the file ends at the cut-off (a stop while it records)
    int64_t m_lastAdjPTS = 0; // file time of the last written frame
    qv::CapturedFramePtr m_lastPicture;
    // What was grabbed before the gate opened, and what came while the writer took that.
    EarlyFrames m_framesBeforeWriter{0, QSize()};
    bool m_handingOnAll = false;
    std::atomic<int64_t> m_timeOffset{0};
    std::atomic<bool> m_writeFailed{false};
    std::atomic<bool> m_finished{false};
};

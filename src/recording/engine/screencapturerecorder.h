#pragma once

// The screen recorder that writes a whole recording into one MP4 file instead of streaming
// segments: H.264 video of the recording area and, when a microphone is chosen, its sound as
// AAC. Nothing is handed on while it records; the finished file reaches the owner through
// onFinish. Construction prepares the writer and starts the capture; start() opens the gate
// through which samples reach the writer.
//
// After a pause, the picture and the sound are moved back by the same offset, so that both
// continue right after the last written frame and stay in step.

#include "platform/screen/capturesource.h"
#include "recording/engine/contentrecorder.h"

#include <QSize>

#include <memory>

namespace qv {
class AudioConverter;
class DispatchQueue;
class Fmp4Writer;
struct AudioSampleBuffer;
} // namespace qv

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
        QString preset;
        int videoQueueDepth = 0; // 0 keeps the writer's own
    };

    static constexpr double kFinishDelaySeconds = 0.5;

    // Returns a recorder whose writer is ready and whose capture runs. Throws RecordingError.
    static std::shared_ptr<ScreenCaptureRecorder>
    create(const QString &destination, std::optional<ContentVideoSettings> videoSettings,
           std::optional<ContentAudioSettings> audioSettings, Seams seams);
    static std::shared_ptr<ScreenCaptureRecorder>
    create(const QString &destination, std::optional<ContentVideoSettings> videoSettings,
           std::optional<ContentAudioSettings> audioSettings);
    ~ScreenCaptureRecorder() override;

    // The encoded size in pixels: the area times the scale, fitted into the maximum with its
    // aspect kept, each side rounded down to an even number and at least 2.
    static QSize evenCaptureSize(double width, double height, double maxWidth, double maxHeight,
                                 double scale);

    void start() override;
    void stop(Screencast::FinishResponse response,
              const std::optional<RecorderError> &error = std::nullopt) override;

    // One block of microphone sound (any rate and channel count).
    void handleMicrophoneSample(const qv::AudioSampleBuffer &buffer);

    // Returns once every sample handed in so far went through the sample path.
    void waitForSamples();

    QSize encodedSize() const { return m_encodedSize; }
    // Nanoseconds the picture and the sound were moved back after pauses.
    int64_t timeOffsetNanos() const { return m_timeOffset; }

private:
    ScreenCaptureRecorder(const QString &destination,
                          std::optional<ContentVideoSettings> videoSettings,
                          std::optional<ContentAudioSettings> audioSettings);
    void processVideoSample(const qv::CapturedFramePtr &frame);
    bool passesGate();
    bool applyResume(int64_t capturePts);
    void finishRecording(Screencast::FinishResponse response,
                         const std::optional<RecorderError> &error);
    void deliverFinish(Screencast::FinishResponse response,
                       const std::optional<RecorderError> &error);
    void deliverError(const RecorderError &error);
    void cleanup();

    Seams m_seams;
    QSize m_encodedSize;
    int m_channels = 2;
    bool m_hasMicrophone = false;
    std::unique_ptr<qv::CaptureSource> m_stream;
    std::unique_ptr<qv::Fmp4Writer> m_writer;
    std::unique_ptr<qv::AudioConverter> m_converter;
    std::shared_ptr<qv::DispatchQueue> m_queue; // every sample and the finish, in order

    // On m_queue.
    bool m_onStartCalled = false;
    int64_t m_firstSampleTime = 0; // capture time at which the file starts
    int64_t m_lastSampleTime = 0; // cut-off (file time) set by stop; 0 while recording
    int64_t m_lastAdjPTS = 0; // file time of the last written frame
    qv::CapturedFramePtr m_lastPicture;
    std::atomic<int64_t> m_timeOffset{0};
    std::atomic<bool> m_writeFailed{false};
    std::atomic<bool> m_finished{false};
};

#pragma once

// The segment-streaming screen recorder: captures one region of one display, encodes H.264 and
// AAC into fragmented-MP4 segments in the recording folder, hands every finished segment on at
// once as a ChunkData (so it can upload while the recording goes on), writes the HLS playlists
// when the writer has finished, and reports the end of the recording exactly once.

#include "platform/audio/soundserver.h"
#include "platform/media/fmp4writer.h"
#include "platform/screen/capturesource.h"
#include "recording/engine/audiomixerbymultitrack.h"
#include "recording/engine/contentrecorder.h"
#include "recording/engine/earlyframes.h"
#include "recording/engine/hlsplaylist.h"
#include "recording/engine/preparedscreenstream.h"
#include "recording/engine/takeclock.h"
#include "recording/engine/writerframequeue.h"
#include "upload/newer/chunkdata.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

namespace qv {
class DispatchQueue;
class DispatchWorkItem;
} // namespace qv
class VideoFrameRepeater;
class SilentAudioSource;

// The last 20 times written on one path; a time at or before any of them is refused.
class FixedLengthArray
{
public:
    bool containsAtOrAfter(int64_t t) const;
    void append(int64_t t);
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<int64_t> m_array;
};

struct FMP4WriterConfiguration
{
    QString outputDirectoryPath;
    int segmentDuration = 4;
    QString segmentFileNamePrefix = QStringLiteral("fileSequence");
    QString indexFileName = QStringLiteral("index.m3u8");
};

class ScreenStreamCaptureRecorder : public ContentRecorder, public AudioMixerDelegate
{
public:
    // Replaceable parts (tests): the capture source, the segment file write, the encoder preset.
    struct Seams
    {
        std::function<std::unique_ptr<qv::CaptureSource>(const qv::CaptureSource::Configuration &)>
            makeCaptureSource;
        // Writes a segment's bytes; false with the reason when they did not reach the disk.
        std::function<bool(const QString &path, const QByteArray &bytes, QString *error)>
            writeSegmentFile;
        QString preset;
        int segmentDuration = 0; // seconds; 0 keeps the standard 4
        // The writer's encoder fault (see Fmp4WriterSettings).
        std::function<int(int64_t frame)> videoEncodeFault;
        // The writer's warm-up hold (see Fmp4WriterSettings).
        std::function<void(const std::atomic<bool> &enough)> warmUpHeld;
        // The take's clock. From when it records: frames grabbed before are not recorded,
        // and while it has not started nothing is (the capture already runs while the screen
        // still shows what must not be recorded). When the user began it (the Record press,
        // or the countdown's end), before the screen was clear: the file starts then, its
        // first picture shown from that moment, by as much as one frame period before its grab
        // (what the screen showed under the window leaving it); not begun: from the first
        // picture. Unset: the take records at once, from its first picture.
        std::shared_ptr<const TakeClock> clock;
    };

    static constexpr const char *kLowDiskText
        = "Your recording was stopped due to low disk space. Don\u2019t worry, it\u2019s been "
          "saved. Click Okay to upload it.";
    // The same, when the disk refused the take's first picture: nothing of it was kept.
    static constexpr const char *kLowDiskNothingKeptText
        = "Your recording was stopped due to low disk space before any of it could be saved. "
          "Free some space on the disk and record again.";

    static constexpr const char *kNoSoundText
        = "The computer\u2019s sound did not answer, so this recording has no sound.";
    // Why the take records no sound although sound was asked for (the sound server hangs);
    // empty when it records what was asked.
    QString soundProblem() const { return m_soundProblem; }

    // What the user is told when the writer fails in the middle of a take.
    static QString writeFailureText(const QString &error);

    // Starts the capture, then opens the writer: the frames grabbed meanwhile wait with their
    // grab times (see EarlyFrames) and are written first, from start() on, as fast as the
    // writer takes them. Returns once the writer is open
    // and the capture runs. Throws RecordingError, also when the capture cannot start.
    static std::shared_ptr<ScreenStreamCaptureRecorder>
    create(const QString &destination, std::optional<ContentVideoSettings> videoSettings,
           std::optional<ContentAudioSettings> audioSettings, Seams seams);
    // The same, with each segment's chunk handed to `onChunk` (on the writer's thread) from the
    // first segment on.
    // With parts made beforehand by prepare(): those made for this take's settings are taken
    // from `prepared` (it is left without them), the others are made here.
    static std::shared_ptr<ScreenStreamCaptureRecorder>
    create(const QString &destination, std::optional<ContentVideoSettings> videoSettings,
           std::optional<ContentAudioSettings> audioSettings, Seams seams,
           std::function<void(const ChunkData &)> onChunk,
           const std::shared_ptr<PreparedScreenStream> &prepared = nullptr);
    // Makes the capture of a take with these settings, for create(), and starts opening its
    // writer unless `withWriter` is false; none when the capture cannot be made (the take's own
    // set-up then says why).
    static std::shared_ptr<PreparedScreenStream>
    prepare(std::optional<ContentVideoSettings> videoSettings,
            std::optional<ContentAudioSettings> audioSettings, Seams seams, bool withWriter = true);
    static std::shared_ptr<PreparedScreenStream>
    prepare(std::optional<ContentVideoSettings> videoSettings,
            std::optional<ContentAudioSettings> audioSettings);
    static std::shared_ptr<ScreenStreamCaptureRecorder>
    create(const QString &destination, std::optional<ContentVideoSettings> videoSettings,
           std::optional<ContentAudioSettings> audioSettings);
    ~ScreenStreamCaptureRecorder() override;

    // The libx264 preset recordings use.
    static QString defaultPreset();

    void start() override;
    void stop(Screencast::FinishResponse response,
              const std::optional<RecorderError> &error = std::nullopt) override;
    void pause() override;
    void resume() override;

    // Recording blur regions (pixels of the encoded picture), blurred into every later frame.
    void setBlurRegions(const std::vector<QRect> &regions);

    // Given to create(): the writer thread reads it from the first segment on.
    std::function<void(const ChunkData &)> onStreamingUploadChunk;

    // Observation (tests, benchmarks).
    std::pair<int64_t, int64_t> encodedVideoSize() const { return m_encodedVideoSize; }
    QString outputDirectoryVideoPath() const { return m_outputDirectoryVideoPath; }
    int64_t firstSampleTime() const { return m_firstSampleTime.load(); }
    // When create() was called, on the capture clock: the take's start.
    int64_t startRequestedAt() const { return m_startRequestedAt; }
    // When the writer's encoder was open, on the capture clock.
    int64_t writerOpenedAt() const { return m_writerOpenedAt; }
    // Whether the take writes with the writer opened beforehand (prepare()).
    bool writerMadeBeforehand() const { return m_writerMadeBeforehand; }
    // The stop's moment on the capture clock; 0 while recording.
    int64_t lastSampleTime() const { return m_lastSampleTime.load(); }
    int64_t timeOffset() const { return m_timeOffset.load(); }
    int64_t framesWritten() const { return m_framesWritten.load(); }
    int64_t framesNotReady() const { return m_framesNotReady.load(); }
    // The longest time from a segment's last byte to its chunk being handed on, in ms.
    double maxSegmentHandOffMs() const;

    // Capture-stream events (the source's error handler calls the first).
    void streamDidStop(const qv::CaptureError &error);
    void outputVideoEffectDidStart();
    void outputVideoEffectDidStop();

    // Sample path (video queue), public so a test can feed it.
    void streamOutput(const qv::CapturedFramePtr &frame);

    // Audio. With system audio or a microphone the recording's one audio track is their mix:
    // system audio is track 0 (it sets the pace), the microphone track 1, or track 0 when it is
    // the only source. Without either the track is silence.
    bool isMixingAudio() const { return m_isMixingAudio; }
    std::shared_ptr<AudioMixerByMultiTrack> audioMixer() const { return m_audioMixer; }
    // The system-audio source (the monitor of the default output); empty without system audio.
    QString systemAudioSource() const { return m_systemAudioSource; }
    // System-audio buffers (audio queue) and microphone buffers (the microphone's queue).
    void processSystemAudioSample(const qv::AudioSampleBuffer &buffer);
    void processMicrophoneSample(const qv::AudioSampleBuffer &buffer);
    void mixer(AudioMixer &mixer, const qv::PcmBuffer &buffer, const AudioTimeStamp &when) override;
    int64_t audioFramesWritten() const { return m_audioFramesWritten.load(); }

private:
    ScreenStreamCaptureRecorder(const QString &destination,
                                std::optional<ContentVideoSettings> videoSettings,
                                std::optional<ContentAudioSettings> audioSettings, Seams seams);
    void setupVideoWriter();
    void setupAudioWriter();
    QSize encodedSize() const;
    qv::Fmp4WriterSettings writerSettings() const;
    qv::CaptureSource::Configuration captureConfiguration() const;
    void addWriterInputs(PreparedScreenStream *prepared);
    void startAudio();
    void configureStream(PreparedScreenStream *prepared);
    void startCapture();
    void writerOpened();
    void startSegmentWriting();

    void processVideoSample(const qv::CapturedFramePtr &frame);
    void writeVideoSample(const qv::CapturedFramePtr &frame);
    // Hands the writer the frames that waited: as many as it takes now, or all.
    void handOnWaitingFrames(bool all);
    bool writerTakesVideo() const;
    bool appendVideoFrame(const qv::CapturedFramePtr &frame);
    void prepareTimelineAfterResume(int64_t pts);
    void appendMixedAudio(const int16_t *samples, int frames, int channels, int64_t pts);
    void recordFrameWarning(bool notReady);
    bool passesStopGate(int64_t capturePts) const;
    // When the user began the take, on its clock; 0: not known.
    int64_t beganAt() const { return m_seams.clock ? m_seams.clock->beganAt() : 0; }

    void didOutputSegment(qv::SegmentType type, const QByteArray &bytes,
                          const std::optional<qv::SegmentReport> &report);
    void emitChunk(const Segment &segment);
    void emitMediaChunk(const QString &url, double duration, int64_t closedAt, bool last);

    void prepareFinishGate(Screencast::FinishResponse response, const QString &destination,
                           const std::optional<RecorderError> &error);
    void finishWriting();
    void writerFinishedWriting();
    void writerDidFail(const QString &error);
    void finishSegmentStream(bool writerCompleted);
    void writerDidFinish();
    void scheduleFinishFallback();
    void finishFallbackFired();
    void markLastChunkDelivered(int64_t index);
    void checkFinishGate(const QString &reason);
    void cleanUp();

    Seams m_seams;
    FMP4WriterConfiguration m_config;
    std::unique_ptr<qv::Fmp4Writer> m_writer;
    std::unique_ptr<qv::CaptureSource> m_stream;
    std::shared_ptr<VideoFrameRepeater> m_frameRepeater;
    std::unique_ptr<SilentAudioSource> m_silentSource;
    bool m_isMixingAudio = false;
    std::shared_ptr<AudioMixerByMultiTrack> m_audioMixer;
    std::unique_ptr<qv::AudioCaptureStream> m_systemAudio;
    QString m_systemAudioSource;
    QString m_soundProblem;
    bool m_usesMicrophone = false;
    uint8_t m_microphoneTrack = 1;
    std::atomic<int64_t> m_audioFramesWritten{0};
    void startAudioSources(const qv::Fmp4WriterSettings &s);
    void listenToMicrophone();
    std::shared_ptr<AudioMixerByMultiTrack> mixerForAppend();
    std::shared_ptr<qv::DispatchQueue> m_videoSampleBufferQueue;
    std::shared_ptr<qv::DispatchQueue> m_audioSampleBufferQueue;
    std::shared_ptr<qv::DispatchQueue> m_segmentGenerationQueue;
    // Frames handed to the video queue and not yet taken; shared with the capture's handler.
    std::shared_ptr<std::atomic<int>> m_pendingVideoSamples = std::make_shared<std::atomic<int>>(0);

    std::pair<int64_t, int64_t> m_encodedVideoSize{1920, 1080};
    int64_t m_startRequestedAt = 0;
    int64_t m_writerOpenedAt = 0;
    bool m_writerMadeBeforehand = false;
    // Frames grabbed before the writer was open and start() called, and after that those the
    // writer has not taken yet while any of them wait, in grab order (video queue only).
    bool m_writerOpen = false;
    WriterFrameQueue m_framesBeforeWriter{0, QSize()};
    // The waiting frames are being handed to the writer: as many as it takes, or (finishing,
    // pausing) all of them at once.
    bool m_handingOnWaiting = false;
    bool m_handingOnAll = false;
    // Sound that came before the first frame was written (audio queue only).
    struct HeldSound
    {
        std::vector<int16_t> samples;
        int frames = 0;
        int channels = 0;
        int64_t pts = 0;
    };
    std::deque<HeldSound> m_soundBeforeFirstFrame;
    FixedLengthArray m_frameQueue;
    FixedLengthArray m_audioMixFrameQueue;
    std::atomic<int64_t> m_timeOffset{0};
    std::atomic<int64_t> m_firstSampleTime{0};
    std::atomic<int64_t> m_lastSampleTime{0}; // capture time of the stop; 0 while recording
    std::atomic<int64_t> m_lastAdjPTS{0};
    std::atomic<bool> m_onStartCalled{false};
    std::atomic<int64_t> m_framesWritten{0};
    std::atomic<int64_t> m_framesNotReady{0};
    int64_t m_warningWindowStartedAt = 0;
    int64_t m_nonCompleteWarningCount = 0;
    int64_t m_notReadyWarningCount = 0;

    // Segment output: touched on the writer thread only.
    QString m_outputDirectoryVideoPath;
    bool m_pipelineReady = false;
    int64_t m_segmentIndex = 0;
    int64_t m_sequenceUploadedIndex = -1;
    IndexFileState m_indexState;
    std::atomic<bool> m_segmentWriteFailed{false};
    // The owner was told that the disk or the writer stopped the take.
    std::atomic<bool> m_failureTold{false};
    mutable std::mutex m_statsMutex;
    double m_maxHandOffMs = 0;

    std::atomic<bool> m_isFinishing{false};
    std::atomic<bool> m_discard{false};

    // The finish gate: every field below is read and written under the lock.
    std::mutex m_finishGateLock;
    bool m_writerFinished = false;
    bool m_lastChunkDelivered = false;
    bool m_requiresLastChunkForFinish = true;
    std::optional<Screencast::FinishResponse> m_pendingFinishResponse;
    std::optional<QString> m_pendingFinishDestinationURL;
    std::optional<RecorderError> m_pendingFinishError;
    bool m_didFireOnFinish = false;
    std::shared_ptr<qv::DispatchWorkItem> m_finishFallbackWorkItem;
    std::optional<RecorderError> m_finishFailure; // replaces onFinish with onError
    // What went wrong while a saved take finished (its last segment or a playlist not
    // written): onFinish carries it as the error.
    std::optional<QString> m_finishProblem;
};

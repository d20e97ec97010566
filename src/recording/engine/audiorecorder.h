#pragma once

// The voice-note recorder: the microphone alone, written as AAC (44100 Hz, 128 kbit/s, one or
// two channels) into one M4A file. It opens no capture of its own: it takes its samples from
// the shared microphone capture service by installing that service's sample handler. It reports
// exactly once per recording: onFinish with the stop's response and the file, or onError.

#include "platform/audio/audiobuffer.h"
#include "recording/engine/contentrecorder.h"

#include <memory>
#include <mutex>

namespace qv {
class M4aWriter;
}

class AudioRecorder : public ContentRecorder
{
public:
    static constexpr int kSampleRate = 44100;
    static constexpr int kBitRate = 128000;

    // Starts the microphone (when a device is given) and waits until it runs, then sets up the
    // writer. Throws RecordingError: the microphone's error, the file's error, or
    // "Could not add audio input to the writer".
    static std::shared_ptr<AudioRecorder>
    create(const QString &destination, const std::optional<QString> &audioDevice, bool mono);
    ~AudioRecorder() override;

    void start() override;
    void stop(Screencast::FinishResponse response,
              const std::optional<RecorderError> &error = std::nullopt) override;
    void pause() override;
    void resume() override;

    // Per microphone sample, on the microphone's queue.
    void handleSampleBuffer(const qv::AudioSampleBuffer &buffer);

    bool mono() const { return m_mono; }
    const std::optional<QString> &audioDevice() const { return m_audioDevice; }
    bool hasStartedSession() const;
    // Test seam: the writer, while there is one.
    std::shared_ptr<qv::M4aWriter> writer() const;

private:
    AudioRecorder(const QString &destination, const std::optional<QString> &audioDevice, bool mono);
    void setupWriter();
    void finishWriting();
    void writerDidFinish();

    std::optional<QString> m_audioDevice;
    bool m_mono = false;
    Screencast::FinishResponse m_finishResponse = Screencast::FinishResponse::save;
    mutable std::mutex m_stateLock; // the capture state, the writer and the finish claims
    std::shared_ptr<qv::M4aWriter> m_assetWriter;
    bool m_hasStartedSession = false;
    bool m_isFinishing = false;
    bool m_didReport = false;
};

#pragma once

// The program's connection to the sound server (PulseAudio, or PipeWire through its PulseAudio
// interface) and the capture of one of its sources.
//
// Sources are the microphones and other inputs the server offers, plus one monitor source per
// output device. System audio is the monitor source of the default output device, so no driver
// of our own is needed to record what the computer plays.

#include "platform/audio/audiobuffer.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace qv {

struct AudioDeviceInfo
{
    QString id; // the source's name on the server: stable across launches
    QString name; // its description, for menus
    bool isMonitor = false; // the monitor of an output device
    bool operator==(const AudioDeviceInfo &other) const = default;
};

class SoundServer
{
public:
    // The one connection; connects when there is none (or the old one broke). None when no
    // server can be reached.
    static std::shared_ptr<SoundServer> shared();
    ~SoundServer();
    SoundServer(const SoundServer &) = delete;
    SoundServer &operator=(const SoundServer &) = delete;

    bool isConnected() const;
    // False when the server did not answer the last request in time (it hangs): each request
    // waits a second at most, and its answer is then empty.
    bool isAnswering() const;
    // Every source in the server's order. Each call asks the server again.
    std::vector<AudioDeviceInfo> sources();
    // The monitor source of the default output device; empty when there is none.
    QString defaultSinkMonitor();
    QString defaultSource();

    // Called, on a queue of its own, whenever a source or output device appears or goes, or
    // the server's defaults change.
    int addChangeListener(std::function<void()> listener);
    void removeChangeListener(int token);

    struct Private;

private:
    SoundServer();
    std::shared_ptr<Private> d;
    friend class AudioCaptureStream;
};

// Records one source as 32-bit float interleaved samples at the asked rate and channel count
// (the server converts). Buffers and the failure report arrive on the server's thread: they must
// be handed to a queue at once and never call back into the sound server from there.
class AudioCaptureStream
{
public:
    struct Options
    {
        QString source; // a source id; empty: the server's default source
        double sampleRate = 48000;
        int channels = 1;
        QString name = QStringLiteral("Quorvella");
    };
    using SampleHandler = std::function<void(const AudioSampleBuffer &)>;
    using FailureHandler = std::function<void(const QString &reason)>;

    AudioCaptureStream(Options options, SampleHandler onSamples, FailureHandler onFailed);
    ~AudioCaptureStream();
    AudioCaptureStream(const AudioCaptureStream &) = delete;
    AudioCaptureStream &operator=(const AudioCaptureStream &) = delete;

    // Asks the server for the stream and returns at once; false with the reason when the
    // request could not even be made (no server, no such source).
    bool start(QString *error);
    // Waits until the stream runs or fails, at most `timeoutMs`; true when it runs.
    bool waitUntilRunning(int timeoutMs, QString *error = nullptr);
    bool isRunning() const;
    void stop();
    const Options &options() const { return m_options; }

    struct Private;

private:
    Options m_options;
    std::shared_ptr<Private> d;
};

} // namespace qv

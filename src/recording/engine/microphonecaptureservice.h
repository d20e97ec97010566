#pragma once

// The one place where the program captures a microphone. The shared service records one sound
// source and delivers every buffer, on its own serial queue, to its level meter (a smoothed
// 0-10 level for the on-screen meter, and speech detection) and to the one sample handler a
// recorder installs. Recorders start the service with the chosen device, wait until it runs and
// install their handler; the control bar starts it for the level alone and registers a level
// observer; the recording controller opens and closes the speech window and stops the service
// when a recording is cleaned up.

#include "platform/audio/soundserver.h"

#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace qv {
class DispatchQueue;
}

class AudioLevelMeter
{
public:
    std::function<void(double)> onLevelChanged;
    std::function<void()> onActivityDetected;

    float smoothedLevel = 0;
    double lastDisplayedLevel = -1.0;
    bool didDetectActivity = false;
    bool isSpeechWindowActive = false;
    double consecutiveSpeechSeconds = 0;

    // One buffer: speech detection while a window is open, then the level.
    void process(const qv::AudioSampleBuffer &buffer);
    // The level steps for one average power (dB): target, smoothing, displayed level.
    void processPower(double powerDb);
    void detectSpeech(const qv::AudioSampleBuffer &buffer);
    void reset();

    // 0 at -48 dB or less, 1 at -8 dB or more, ((dB + 48) / 40)^1.42 between.
    static double targetLevel(double powerDb);
    // Average power of the first channel in dB (full scale 0 dB); none without channels.
    static std::optional<double> averagePowerLevel(const qv::AudioSampleBuffer &buffer);
    // Largest absolute sample over all channels, 0...1; none when the data is not ready.
    static std::optional<double> peakAmplitude(const qv::AudioSampleBuffer &buffer);
};

class MicrophoneCaptureService
{
public:
    using SampleBufferHandler = std::function<void(const qv::AudioSampleBuffer &)>;
    using LevelHandler = std::function<void(double)>;

    static constexpr double kSampleRate = 48000;
    static constexpr int kChannels = 1;
    // The longest a start may take before waitUntilRunning() gives up.
    static constexpr int kStartTimeoutMs = 5000;
    // How much of the sound delivered last is kept for a handler installed later.
    static constexpr double kRecentSeconds = 3.0;

    static MicrophoneCaptureService &shared();
    MicrophoneCaptureService();
    ~MicrophoneCaptureService();

    // Starts capturing the device (a sound source id), or switches the running capture to it.
    // Throws RecordingError "Cannot add microphone input" (or "Cannot switch microphone device").
    void startCapture(const QString &deviceID);
    void switchDevice(const QString &deviceID);
    // Returns once a pending start has completed, at once when none is pending. A start that
    // fails or takes longer than 5 s throws RecordingError instead of blocking.
    void waitUntilRunning();
    void stopCapture(bool keepingObservers);
    bool isRunning() const;

    // The owner is held weakly: its entry goes once the owner is gone.
    void addLevelObserver(const std::shared_ptr<void> &owner, LevelHandler handler);
    void removeLevelObserver(const void *owner);
    void updateLevel(double level);

    void beginSpeechWindow();
    void endSpeechWindow();
    void endSpeechWindowOnQueue();

    void setSampleBufferHandler(SampleBufferHandler handler);
    // The same, and the handler is first given, on the queue, the buffers of the last
    // kRecentSeconds that run past `replayFrom` (monotonic ns): a take that starts while the
    // microphone already runs has its sound from its own start.
    void setSampleBufferHandler(SampleBufferHandler handler, int64_t replayFrom);
    void clearSampleBufferHandler() { setSampleBufferHandler({}); }
    bool hasSampleBufferHandler() const;

    std::optional<QString> currentDeviceID() const;
    bool hasDetectedActivity() const { return m_hasDetectedActivity.load(); }

    const std::shared_ptr<qv::DispatchQueue> &queue() const { return m_queue; }
    // The meter lives on the queue; read it there.
    AudioLevelMeter &levelMeter() { return m_levelMeter; }

    // The audio data output's delegate: every buffer, on the queue.
    void captureOutput(const qv::AudioSampleBuffer &buffer);

private:
    struct LevelObserver
    {
        std::weak_ptr<void> owner;
        LevelHandler handler;
    };
    std::unique_ptr<qv::AudioCaptureStream> makeStream(const QString &deviceID);
    // The device's capture ended while it was the one captured (it was unplugged): it starts
    // again by itself once the server has the device again.
    void captureEnded(const QString &deviceID);
    void reattach();
    void switchDeviceLocked(const QString &deviceID);
    void resetMeter();
    void onQueue(const std::function<void()> &work);
    void dropGoneObservers();

    std::shared_ptr<qv::DispatchQueue> m_queue;
    mutable std::mutex m_sessionLock; // the stream and the current device
    std::shared_ptr<qv::AudioCaptureStream> m_session;
    std::optional<QString> m_currentDeviceID;
    std::optional<QString> m_lostDeviceID; // the device whose capture ended, until it is back
    int m_deviceListener = 0; // the queue only
    mutable std::mutex m_observersLock;
    std::map<const void *, LevelObserver> m_levelObservers;
    mutable std::mutex m_handlerLock;
    SampleBufferHandler m_sampleBufferHandler;
    AudioLevelMeter m_levelMeter;
    std::deque<qv::AudioSampleBuffer> m_recent; // the queue only
    std::atomic<bool> m_hasDetectedActivity{false};
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

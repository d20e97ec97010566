#pragma once

// Mixes several audio sources of one recording (system audio and the microphone, or silence)
// into one stream. Each source is a track with a small id; tracks convert their input into the
// mix format and queue it in a ring per track. The main track sets the pace: every time it has
// converted a chunk, the mixer renders exactly that many frames, taking the same number of
// frames from every track's ring (silence where a ring runs short), adds them up scaled by each
// track's volume, clamps the sum and hands the result, stamped with a time derived from the main
// track, to its delegate. There is no audio device and no real-time thread: rendering runs on
// the thread that delivered the main track's audio.

#include "recording/engine/audiomixertrack.h"

#include <map>
#include <mutex>

struct AudioMixerSettings
{
    double sampleRate = 0; // 0: the main source's rate (at most 48000 Hz)
    uint32_t channels = 0; // 0: the main source's count, at most maximumNumberOfChannels
    bool isMuted = false;
    uint8_t mainTrack = 0;
    std::map<uint8_t, AudioMixerTrackSettings> tracks;
    uint32_t maximumNumberOfChannels = 2;

    static AudioMixerSettings defaults() { return {}; }
    // 32-bit float at the rate, interleaved exactly when the source is; none without a usable
    // source description.
    std::optional<qv::AudioFormat>
    makeOutputFormat(const std::optional<qv::AudioFormat> &source) const;
};

class AudioMixer;

class AudioMixerDelegate
{
public:
    virtual ~AudioMixerDelegate() = default;
    // One mixed buffer; valid only during the call (the mixer renders the next one into it).
    virtual void mixer(AudioMixer &mixer, const qv::PcmBuffer &buffer, const AudioTimeStamp &when)
        = 0;
};

class AudioMixer
{
public:
    virtual ~AudioMixer() = default;
    virtual const AudioMixerSettings &settings() const = 0;
    virtual void setSettings(const AudioMixerSettings &settings) = 0;
    virtual void setInSourceFormat(const std::optional<qv::AudioFormat> &description) = 0;
    // The track with that id, made when needed; none while there is no mix format yet.
    virtual std::shared_ptr<AudioMixerTrack> track(uint8_t id) = 0;
    std::weak_ptr<AudioMixerDelegate> delegate;
};

class AudioMixerByMultiTrack : public AudioMixer,
                               public AudioMixerTrackDelegate,
                               public std::enable_shared_from_this<AudioMixerByMultiTrack>
{
public:
    static constexpr int kRenderFrames = 1024;

    static std::shared_ptr<AudioMixerByMultiTrack> make();

    const AudioMixerSettings &settings() const override { return m_settings; }
    // Set before the first buffer.
    void setSettings(const AudioMixerSettings &settings) override { m_settings = settings; }
    void setInSourceFormat(const std::optional<qv::AudioFormat> &description) override;
    std::shared_ptr<AudioMixerTrack> track(uint8_t id) override;

    void track(AudioMixerTrack &track, const qv::PcmBuffer &chunk,
               const AudioTimeStamp &when) override;

    // Observation (tests).
    std::optional<qv::AudioFormat> outputFormat() const;
    int64_t sampleTime() const;
    std::optional<AudioTimeStamp> anchor() const;
    int trackCount() const;
    // The bus volume a track setting gives: clamped to 0...1, and 0 for a value that is not a
    // number.
    static float busVolume(float volume);

private:
    AudioMixerByMultiTrack() = default;
    void setUpAudioUnits();
    void render(int frameCount);
    void renderInput(uint8_t bus, int frameCount, qv::PcmBuffer &into);

    AudioMixerSettings m_settings;
    mutable std::recursive_mutex m_mutex; // the maps, formats and the timeline
    std::optional<qv::AudioFormat> m_outputFormat;
    std::optional<qv::AudioFormat> m_inSourceFormat;
    std::map<uint8_t, std::shared_ptr<AudioMixerTrack>> m_tracks;
    std::optional<AudioTimeStamp> m_anchor;
    std::map<uint8_t, std::unique_ptr<AudioRingBuffer>> m_buffers;
    int64_t m_sampleTime = 0;
    std::unique_ptr<qv::PcmBuffer> m_outputBuffer; // the render target, reused
    std::unique_ptr<qv::PcmBuffer> m_busBuffer; // one bus's input, reused
};

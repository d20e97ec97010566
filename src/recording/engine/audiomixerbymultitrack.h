#pragma once

// Mixes several audio sources of one recording (system audio and the microphone, or silence)
// into one stream. Each source is a track with a small id; tracks convert their input into the
// mix format and queue it in a ring per track, on the timeline of the capture clock. The main
// track's source sets the mix format. The mix renders its timeline in chunks from the first
// chunk any track brought: a chunk is rendered once every track covers it, or once a track is
// more than kLateSeconds behind the newest sound of the others (its part is then silence; a
// track that has brought nothing yet counts as ending at the timeline's start). Each track adds the
// frames it holds for the chunk's times (silence where it has none), scaled by its volume; the sum
// is clamped and handed, stamped with its time, to the delegate. So a source that hands over its
// sound in large blocks or late is mixed at its own times, none of it lost. There is no audio
// device and no real-time thread: rendering runs on the thread that delivered the sound that
// completed a chunk.

#include "recording/engine/audiomixertrack.h"

#include <map>
#include <mutex>
#include <set>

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
    // How long the mix waits for a track whose sound is late.
    static constexpr double kLateSeconds = 4.0;

    static std::shared_ptr<AudioMixerByMultiTrack> make();

    const AudioMixerSettings &settings() const override { return m_settings; }
    // Set before the first buffer.
    void setSettings(const AudioMixerSettings &settings) override { m_settings = settings; }
    void setInSourceFormat(const std::optional<qv::AudioFormat> &description) override;
    std::shared_ptr<AudioMixerTrack> track(uint8_t id) override;

    void track(AudioMixerTrack &track, const qv::PcmBuffer &chunk,
               const AudioTimeStamp &when) override;
    // Renders whatever sound the tracks hold and the mix has not rendered yet, silence for the
    // tracks that fell short (the end of a recording: no more sound will come).
    void flush();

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
    void renderReady();
    // The newest time any track that has delivered sound holds; none before the first.
    std::optional<int64_t> newestSound() const;
    void renderInput(uint8_t bus, int frameCount, qv::PcmBuffer &into);

    AudioMixerSettings m_settings;
    mutable std::recursive_mutex m_mutex; // the maps, formats and the timeline
    std::optional<qv::AudioFormat> m_outputFormat;
    std::optional<qv::AudioFormat> m_inSourceFormat;
    std::map<uint8_t, std::shared_ptr<AudioMixerTrack>> m_tracks;
    std::optional<AudioTimeStamp> m_anchor;
    std::map<uint8_t, std::unique_ptr<AudioRingBuffer>> m_buffers;
    int64_t m_sampleTime = 0;
    // Where the mix rendered so far ends: a timeline anchored anew never goes back before it.
    int64_t m_renderedUntil = 0;
    int64_t m_timelineStart = 0; // where the timeline was last anchored
    std::set<uint8_t> m_delivered; // the tracks that have brought sound
    std::unique_ptr<qv::PcmBuffer> m_outputBuffer; // the render target, reused
    std::unique_ptr<qv::PcmBuffer> m_busBuffer; // one bus's input, reused
};

// The audio mixer, its tracks and rings, the level meter and the format converter, fed with
// buffers made here: gaps become silence, reads never return stale frames, chunks carry their
// times, the mix adds tracks at their clamped volumes, and the meter follows its scale.

#include "platform/media/audioconverter.h"
#include "recording/engine/audiomixerbymultitrack.h"
#include "recording/engine/microphonecaptureservice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using qv::AudioFormat;
using qv::PcmBuffer;

namespace {

constexpr int64_t kSecond = 1000000000;

std::shared_ptr<PcmBuffer> constant(const AudioFormat &f, int frames, float value)
{
    auto b = std::make_shared<PcmBuffer>(f, frames);
    b->setFrameLength(frames);
    for (int p = 0; p < f.planeCount(); ++p) {
        float *d = b->floatPlane(p);
        for (int i = 0; i < (f.interleaved ? frames * f.channels : frames); ++i) {
            d[i] = value;
        }
    }
    return b;
}

// A captured buffer of `frames` frames of `value` starting at sample `start` of `rate`.
qv::AudioSampleBuffer sampleAt(const AudioFormat &f, int64_t start, int frames, float value)
{
    return {constant(f, frames, value), start * kSecond / static_cast<int64_t>(f.sampleRate), true};
}

std::vector<float> readFrames(AudioRingBuffer &ring, int frames)
{
    PcmBuffer out(ring.inputFormat(), frames);
    // Stale values where nothing is read would show.
    for (int i = 0; i < frames * ring.inputFormat().channels; ++i) {
        out.floatPlane(0)[i] = -7;
    }
    ring.read(frames, out, 0);
    return {out.floatPlane(0), out.floatPlane(0) + frames * ring.inputFormat().channels};
}

int countOf(const std::vector<float> &v, float value, size_t from, size_t to)
{
    int n = 0;
    for (size_t i = from; i < to; ++i) {
        n += v[i] == value ? 1 : 0;
    }
    return n;
}

} // namespace

TEST(AudioRingBuffer, GapsBecomeSilenceAndEarlyBuffersFollowOn)
{
    const AudioFormat mono = AudioFormat::floatFormat(48000, 1);
    auto ring = AudioRingBuffer::make(mono);
    ASSERT_TRUE(ring);
    EXPECT_EQ(ring->capacity(), 16 * 1024);

    ring->append(*constant(mono, 1024, 1), {0, 48000, 0});
    EXPECT_EQ(countOf(readFrames(*ring, 1024), 1, 0, 1024), 1024);
    ring->append(*constant(mono, 1024, 2), {1024, 48000, 0});
    EXPECT_EQ(countOf(readFrames(*ring, 1024), 2, 0, 1024), 1024);
    // The third starts at 3072: 1024 frames of silence come first.
    ring->append(*constant(mono, 1024, 3), {3072, 48000, 0});
    EXPECT_EQ(ring->availableFrames(), 2048);
    const auto third = readFrames(*ring, 2048);
    EXPECT_EQ(countOf(third, 0, 0, 1024), 1024);
    EXPECT_EQ(countOf(third, 3, 1024, 2048), 1024);

    // A buffer that starts before the end of what is held goes right after it.
    auto early = AudioRingBuffer::make(mono);
    early->append(sampleAt(mono, 4800, 1024, 1));
    early->append(sampleAt(mono, 4800 + 512, 1024, 2));
    EXPECT_EQ(early->skip(), 0);
    EXPECT_EQ(early->heldFrames(), 2048);
}

TEST(AudioRingBuffer, ReadsWrapAndPadWithSilenceInsteadOfStaleFrames)
{
    const AudioFormat mono = AudioFormat::floatFormat(48000, 1);
    auto ring = AudioRingBuffer::make(mono);
    const int capacity = ring->capacity();
    // Old frames everywhere in storage, all read away again.
    ring->write(*constant(mono, capacity, 9));
    readFrames(*ring, capacity);

    // 1024 frames written 200 frames before the end of storage, then 100 frames of gap.
    ring->setPositionForTesting(capacity - 200);
    auto ramp = std::make_shared<PcmBuffer>(mono, 1024);
    ramp->setFrameLength(1024);
    for (int i = 0; i < 1024; ++i) {
        ramp->floatPlane(0)[i] = static_cast<float>(i + 1);
    }
    ring->append(*ramp, {48000, 48000, 0});
    ring->append(*constant(mono, 1, 5), {48000 + 1024 + 100, 48000, 0});
    // That single frame was written after the gap was noted; read the gap first.
    EXPECT_EQ(ring->skip(), 100);
    const auto got = readFrames(*ring, 1024);
    EXPECT_EQ(countOf(got, 0, 0, 100), 100);
    for (int i = 0; i < 924; ++i) {
        ASSERT_EQ(got[static_cast<size_t>(100 + i)], static_cast<float>(i + 1)) << i;
    }
    // Asking for more than is held: the rest is silence, never the old 9s.
    const auto rest = readFrames(*ring, 1024);
    EXPECT_EQ(countOf(rest, 9, 0, 1024), 0);
    EXPECT_EQ(rest[99], 1024.0F);
    EXPECT_EQ(rest[100], 5.0F);
    EXPECT_EQ(countOf(rest, 0, 101, 1024), 923);

    // Overflow keeps the newest frames.
    ring->write(*constant(mono, capacity, 1));
    ring->write(*constant(mono, 100, 2));
    EXPECT_EQ(ring->heldFrames(), capacity);
    const auto all = readFrames(*ring, capacity);
    EXPECT_EQ(all.back(), 2.0F);
    EXPECT_EQ(countOf(all, 2, 0, all.size()), 100);
}

TEST(AudioMixerFormats, MixFormatAndChannelLayouts)
{
    AudioFormat s16 = AudioFormat::floatFormat(44100, 2);
    s16.kind = qv::SampleKind::int16;
    AudioFormat six = AudioFormat::floatFormat(96000, 6, false);
    const AudioMixerSettings settings = AudioMixerSettings::defaults();

    const auto a = settings.makeOutputFormat(s16);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->kind, qv::SampleKind::float32);
    EXPECT_EQ(a->sampleRate, 44100);
    EXPECT_TRUE(a->interleaved);
    EXPECT_EQ(a->channels, 2);
    const auto b = settings.makeOutputFormat(six);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->sampleRate, 48000);
    EXPECT_FALSE(b->interleaved);
    EXPECT_EQ(b->channels, 2);
    EXPECT_FALSE(settings.makeOutputFormat(std::nullopt));

    const std::vector<std::pair<int, std::optional<uint32_t>>> layouts{
        {1, std::nullopt},     {2, std::nullopt},     {3, (114U << 16) | 3},
        {4, (108U << 16) | 4}, {5, (109U << 16) | 5}, {6, (110U << 16) | 6},
        {7, (147U << 16) | 7}, {8, (111U << 16) | 8}, {10, (147U << 16) | 10}};
    for (const auto &[count, tag] : layouts) {
        EXPECT_EQ(makeChannelLayout(count), tag) << count;
    }

    // Big-endian 16-bit samples are kept as native ones, byte-swapped on the way in.
    AudioFormat be = s16;
    be.channels = 1;
    be.bigEndian = true;
    const auto native = makeAudioFormat(be);
    ASSERT_TRUE(native);
    EXPECT_FALSE(native->bigEndian);
    auto ring = AudioRingBuffer::make(*native);
    auto data = std::make_shared<PcmBuffer>(be, 2);
    data->setFrameLength(2);
    const uint8_t bytes[] = {0x12, 0x34, 0x00, 0x01};
    std::memcpy(data->plane(0), bytes, 4);
    ring->append(qv::AudioSampleBuffer{data, kSecond, true});
    PcmBuffer out(*native, 2);
    ring->read(2, out, 0);
    int16_t values[2];
    std::memcpy(values, out.plane(0), 4);
    EXPECT_EQ(values[0], 0x1234);
    EXPECT_EQ(values[1], 0x0001);
}

namespace {

struct Recorder : AudioMixerDelegate, AudioMixerTrackDelegate
{
    std::vector<std::vector<float>> mixes;
    std::vector<AudioTimeStamp> times;
    void mixer(AudioMixer &, const PcmBuffer &b, const AudioTimeStamp &when) override
    {
        mixes.emplace_back(b.floatPlane(0),
                           b.floatPlane(0) + b.frameLength() * b.format().channels);
        times.push_back(when);
    }
    void track(AudioMixerTrack &, const PcmBuffer &b, const AudioTimeStamp &when) override
    {
        mixes.emplace_back(b.floatPlane(0),
                           b.floatPlane(0) + b.frameLength() * b.format().channels);
        times.push_back(when);
    }
};

} // namespace

TEST(AudioMixerTrack, ConvertsInChunksWithTimesAndPutsMonoOnBothSides)
{
    const AudioFormat mono = AudioFormat::floatFormat(48000, 1);
    const AudioFormat stereo = AudioFormat::floatFormat(48000, 2);
    AudioMixerTrack track(0, stereo);
    auto sink = std::make_shared<Recorder>();
    track.delegate = sink;
    // 10 s into the clock; 480-frame buffers: the first chunk comes with the third buffer.
    const int64_t start = 480000;
    auto ramp = std::make_shared<PcmBuffer>(mono, 480);
    ramp->setFrameLength(480);
    for (int n = 0; n < 5; ++n) {
        for (int i = 0; i < 480; ++i) {
            ramp->floatPlane(0)[i] = static_cast<float>(n * 480 + i) / 4096.0F;
        }
        track.append(qv::AudioSampleBuffer{std::make_shared<PcmBuffer>(*ramp),
                                           (start + n * 480) * kSecond / 48000, true});
        // The copy above keeps its own samples.
        if (n == 1) {
            EXPECT_TRUE(sink->mixes.empty());
        }
    }
    ASSERT_EQ(sink->mixes.size(), 2U);
    for (int i = 0; i < 1024; ++i) {
        const float expected = static_cast<float>(1024 + i) / 4096.0F;
        ASSERT_FLOAT_EQ(sink->mixes[1][static_cast<size_t>(2 * i)], expected) << i;
        ASSERT_FLOAT_EQ(sink->mixes[1][static_cast<size_t>(2 * i + 1)], expected) << i;
    }
    ASSERT_TRUE(sink->times[0].hostNanos && sink->times[1].hostNanos);
    EXPECT_EQ(sink->times[0].sampleTime, start);
    EXPECT_EQ(sink->times[1].sampleTime, start + 1024);
    EXPECT_NEAR(static_cast<double>(*sink->times[1].hostNanos - *sink->times[0].hostNanos),
                1024.0 / 48000 * 1e9, 2);

    // A track whose mixer is gone still moves on by 1024 per chunk.
    sink.reset();
    for (int n = 5; n < 8; ++n) {
        track.append(qv::AudioSampleBuffer{std::make_shared<PcmBuffer>(*ramp),
                                           (start + n * 480) * kSecond / 48000, true});
    }
    EXPECT_EQ(track.audioTime().sampleTime, start + 3 * 1024);
}

TEST(AudioMixerByMultiTrack, MixesTracksAtClampedVolumesAtTheirTimes)
{
    const AudioFormat stereo = AudioFormat::floatFormat(48000, 2);
    auto mixer = AudioMixerByMultiTrack::make();
    auto sink = std::make_shared<Recorder>();
    mixer->delegate = sink;

    // A microphone chunk before any main-track buffer: no mix format, not mixed.
    EXPECT_FALSE(mixer->track(1));

    const int64_t start = 96000;
    mixer->setInSourceFormat(stereo);
    auto system = mixer->track(0);
    ASSERT_TRUE(system);
    system->append(sampleAt(stereo, start, 1024, 0.25F));
    ASSERT_EQ(sink->mixes.size(), 1U);
    EXPECT_EQ(sink->mixes[0][0], 0.25F);
    EXPECT_EQ(mixer->anchor()->sampleTime, start);

    // The second track rebuilds the mix: the next chunk anchors the timeline anew, and the mix
    // waits for the new track's sound of the same time.
    auto mic = mixer->track(1);
    ASSERT_TRUE(mic);
    EXPECT_EQ(mixer->sampleTime(), 0);
    system->append(sampleAt(stereo, start + 1024, 1024, 0.25F));
    EXPECT_EQ(sink->mixes.size(), 1U);
    mic->append(sampleAt(stereo, start + 1024, 1024, 0.0F));
    ASSERT_EQ(sink->mixes.size(), 2U);
    EXPECT_EQ(sink->mixes[1][5], 0.25F);
    EXPECT_EQ(mixer->anchor()->sampleTime, start + 1024);

    // Volumes: 1.5 counts as 1, -0.5 and NaN as 0; the sum is clamped to 1.
    EXPECT_EQ(AudioMixerByMultiTrack::busVolume(1.5F), 1.0F);
    EXPECT_EQ(AudioMixerByMultiTrack::busVolume(-0.5F), 0.0F);
    EXPECT_EQ(AudioMixerByMultiTrack::busVolume(std::nanf("")), 0.0F);
    const std::vector<std::tuple<float, float, float, float>> cases{
        // mic volume, mic value, system value, expected mix
        {1.5F, 0.5F, 0.25F, 0.75F},
        {-0.5F, 0.5F, 0.25F, 0.25F},
        {1.0F, 0.8F, 0.8F, 1.0F},
        {1.0F, -0.8F, -0.8F, -1.0F},
    };
    int64_t t = start + 2048;
    for (const auto &[volume, micValue, systemValue, expected] : cases) {
        mic->settings.volume = volume;
        const size_t before = sink->mixes.size();
        mic->append(sampleAt(stereo, t, 1024, micValue));
        // The chunk waits for the system audio's sound of the same time.
        EXPECT_EQ(sink->mixes.size(), before);
        system->append(sampleAt(stereo, t, 1024, systemValue));
        ASSERT_EQ(sink->mixes.size(), before + 1);
        EXPECT_FLOAT_EQ(sink->mixes.back()[7], expected) << volume << " " << micValue;
        t += 1024;
    }
    // Mix times follow the main track's timeline from its anchor.
    const auto &times = sink->times;
    ASSERT_GE(times.size(), 3U);
    EXPECT_EQ(*times[2].hostNanos - *times[1].hostNanos, 1024 * kSecond / 48000);

    // A muted mix is silence, and the timeline still moves on.
    AudioMixerSettings muted = mixer->settings();
    muted.isMuted = true;
    mixer->setSettings(muted);
    const int64_t before = mixer->sampleTime();
    mic->append(sampleAt(stereo, t, 1024, 0.5F));
    system->append(sampleAt(stereo, t, 1024, 0.5F));
    EXPECT_EQ(sink->mixes.back()[0], 0.0F);
    EXPECT_EQ(mixer->sampleTime(), before + 1024);
}

TEST(AudioConverter, ChangesRateAndKeepsTheTone)
{
    const AudioFormat in = AudioFormat::floatFormat(48000, 1);
    const AudioFormat out = AudioFormat::floatFormat(44100, 2, false);
    auto c = qv::AudioConverter::make(in, out);
    ASSERT_TRUE(c);
    PcmBuffer tone(in, 48000);
    tone.setFrameLength(48000);
    for (int i = 0; i < 48000; ++i) {
        tone.floatPlane(0)[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000 * i / 48000.0));
    }
    ASSERT_TRUE(c->push(tone));
    EXPECT_NEAR(c->availableFrames(), 44100, 100);
    PcmBuffer got(out, 44000);
    ASSERT_TRUE(c->pull(got, 44000));
    // Both channels carry the tone; its zero crossings come 2000 a second.
    int crossings = 0;
    for (int i = 1001; i < 44000; ++i) {
        crossings += (got.floatPlane(0)[i - 1] < 0) != (got.floatPlane(0)[i] < 0) ? 1 : 0;
        ASSERT_EQ(got.floatPlane(0)[i], got.floatPlane(1)[i]);
    }
    EXPECT_NEAR(crossings, 2000.0 * 43000 / 44100, 4);
    EXPECT_FALSE(qv::AudioConverter::make(in, [] {
        AudioFormat f = AudioFormat::floatFormat(44100, 2);
        f.kind = qv::SampleKind::int16;
        return f;
    }()));
}

TEST(AudioLevelMeter, FollowsTheScaleAndSmoothing)
{
    const std::vector<std::pair<double, double>> targets{
        {-60, 0}, {-48, 0}, {-8, 1}, {0, 1}, {-28, std::pow(0.5, 1.42)}};
    for (const auto &[db, target] : targets) {
        EXPECT_NEAR(AudioLevelMeter::targetLevel(db), target, 1e-9) << db;
    }
    EXPECT_NEAR(AudioLevelMeter::targetLevel(-28), 0.374, 0.001);

    AudioLevelMeter meter;
    std::vector<double> shown;
    meter.onLevelChanged = [&](double level) { shown.push_back(level); };
    // The first level is always reported, also a level of 0.
    meter.processPower(-90);
    ASSERT_EQ(shown.size(), 1U);
    EXPECT_EQ(shown[0], 0.0);
    meter.processPower(-90);
    EXPECT_EQ(shown.size(), 1U);
    for (int i = 0; i < 3; ++i) {
        meter.processPower(0);
    }
    ASSERT_EQ(shown.size(), 4U);
    EXPECT_NEAR(shown[1], 1.8, 1e-5);
    EXPECT_NEAR(shown[2], 3.276, 1e-5);
    EXPECT_NEAR(shown[3], 4.48632, 1e-4);
    meter.smoothedLevel = 1;
    meter.processPower(-90);
    meter.processPower(-90);
    EXPECT_NEAR(shown[4], 9.0, 1e-5);
    EXPECT_NEAR(shown[5], 8.1, 1e-5);

    // The power comes from the first channel: a full-scale sine is about -3 dB.
    const AudioFormat stereo = AudioFormat::floatFormat(48000, 2);
    auto sine = std::make_shared<PcmBuffer>(stereo, 4800);
    sine->setFrameLength(4800);
    for (int i = 0; i < 4800; ++i) {
        sine->floatPlane(0)[2 * i] = static_cast<float>(std::sin(2 * M_PI * 440 * i / 48000.0));
        sine->floatPlane(0)[2 * i + 1] = 0;
    }
    EXPECT_NEAR(*AudioLevelMeter::averagePowerLevel({sine, 0, true}), -3.01, 0.05);
}

TEST(AudioLevelMeter, DetectsSpeechOncePerWindow)
{
    const AudioFormat mono = AudioFormat::floatFormat(48000, 1);
    AudioLevelMeter meter;
    int detected = 0;
    meter.onActivityDetected = [&] { ++detected; };
    meter.isSpeechWindowActive = true;
    const auto loud = qv::AudioSampleBuffer{constant(mono, 1024, 0.05F), 0, true};
    const auto quiet = qv::AudioSampleBuffer{constant(mono, 1024, 0.01F), 0, true};
    // A quiet buffer in the run starts the count again.
    for (int i = 0; i < 5; ++i) {
        meter.process(loud);
    }
    meter.process(quiet);
    EXPECT_EQ(meter.consecutiveSpeechSeconds, 0);
    for (int i = 0; i < 7; ++i) {
        meter.process(loud);
    }
    EXPECT_EQ(detected, 0);
    meter.process(loud);
    EXPECT_EQ(detected, 1);
    EXPECT_NEAR(meter.consecutiveSpeechSeconds, 8 * 1024 / 48000.0, 1e-9);
    for (int i = 0; i < 20; ++i) {
        meter.process(loud);
    }
    EXPECT_EQ(detected, 1);
    // Data that is not ready changes nothing.
    meter.didDetectActivity = false;
    meter.consecutiveSpeechSeconds = 0.1;
    meter.process(qv::AudioSampleBuffer{constant(mono, 1024, 0.9F), 0, false});
    EXPECT_EQ(meter.consecutiveSpeechSeconds, 0.1);
}

TEST(AudioMixerByMultiTrack, SourcesOnTwoThreadsMixWithoutLosingMainChunks)
{
    // System audio and the microphone arrive on threads of their own, as in a recording.
    const AudioFormat stereo = AudioFormat::floatFormat(48000, 2);
    const AudioFormat mono = AudioFormat::floatFormat(48000, 1);
    auto mixer = AudioMixerByMultiTrack::make();
    auto sink = std::make_shared<Recorder>();
    mixer->delegate = sink;
    mixer->setInSourceFormat(stereo);
    ASSERT_TRUE(mixer->track(0));
    const int64_t start = 480000;
    std::atomic<bool> go{false};
    std::thread system([&] {
        auto track = mixer->track(0);
        while (!go) { }
        for (int n = 0; n < 200; ++n) {
            track->append(sampleAt(stereo, start + n * 1024, 1024, 0.25F));
        }
    });
    std::thread microphone([&] {
        auto track = mixer->track(1);
        while (!go) { }
        for (int n = 0; n < 400; ++n) {
            track->append(sampleAt(mono, start + n * 512, 512, 0.5F));
        }
    });
    go = true;
    system.join();
    microphone.join();
    // Every main chunk after the microphone track was added was mixed once; every sample is a
    // sum of the two sources or the system audio alone.
    ASSERT_GE(sink->mixes.size(), 190U);
    for (const auto &mix : sink->mixes) {
        for (float v : mix) {
            ASSERT_TRUE(v == 0.25F || v == 0.75F) << v;
        }
    }
}

TEST(AudioMixerByMultiTrack, SoundHandedOverInLargeLateBlocksIsMixedWholeAtItsTimes)
{
    // System audio comes in chunks as it plays; the microphone in blocks of a given length,
    // each a tenth of a second after its last sample was captured, as a device that delivers
    // in large blocks does. Alone, the microphone is the only track.
    const AudioFormat stereo = AudioFormat::floatFormat(48000, 2);
    const AudioFormat mono = AudioFormat::floatFormat(48000, 1);
    const int64_t start = 480000;
    const int total = 8 * 48000;
    struct Case
    {
        double blockSeconds;
        bool withSystemAudio;
    };
    for (const Case c :
         {Case{0.25, true}, Case{1.0, true}, Case{2.0, true}, Case{3.5, true}, Case{2.0, false}}) {
        SCOPED_TRACE(c.blockSeconds);
        SCOPED_TRACE(c.withSystemAudio);
        auto mixer = AudioMixerByMultiTrack::make();
        auto sink = std::make_shared<Recorder>();
        mixer->delegate = sink;
        mixer->setInSourceFormat(c.withSystemAudio ? stereo : mono);
        auto system = c.withSystemAudio ? mixer->track(0) : nullptr;
        auto mic = mixer->track(c.withSystemAudio ? 1 : 0);
        ASSERT_TRUE(mic);
        const int block = static_cast<int>(c.blockSeconds * 48000);
        const int blocks = total / block;
        int nextBlock = 0;
        for (int64_t clock = 0; clock <= total + 4800; clock += 1024) {
            if (system && clock + 1024 <= total) {
                system->append(sampleAt(stereo, start + clock, 1024, 0.25F));
            }
            while (nextBlock < blocks && (nextBlock + 1) * block + 4800 <= clock + 1024) {
                mic->append(
                    sampleAt(mono, start + static_cast<int64_t>(nextBlock) * block, block, 0.5F));
                ++nextBlock;
            }
        }
        mixer->flush();
        std::vector<float> mixed;
        const int channels = c.withSystemAudio ? 2 : 1;
        for (const auto &m : sink->mixes) {
            for (size_t i = 0; i < m.size(); i += static_cast<size_t>(channels)) {
                mixed.push_back(m[i]);
            }
        }
        ASSERT_TRUE(sink->times.front().hostNanos);
        EXPECT_EQ(*sink->times.front().hostNanos, start * kSecond / 48000);
        // Every sample of the microphone at its own time beside the system audio's (a track
        // hands on whole chunks: the last part of one stays with it).
        const size_t micEnd = static_cast<size_t>(blocks) * static_cast<size_t>(block);
        const size_t wholeChunks = micEnd / 1024 * 1024;
        ASSERT_GE(mixed.size(), wholeChunks);
        const float both = c.withSystemAudio ? 0.75F : 0.5F;
        EXPECT_EQ(countOf(mixed, both, 0, wholeChunks), static_cast<int>(wholeChunks));
        if (c.withSystemAudio) {
            EXPECT_EQ(mixed.size(), static_cast<size_t>(total));
            EXPECT_EQ(countOf(mixed, 0.25F, micEnd, mixed.size()),
                      static_cast<int>(mixed.size() - micEnd));
        }
    }
}

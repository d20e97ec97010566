/*
 * Captured sound is turned here into chunks of kChunkFrames in the mix format.
 * AudioMixerTrack::append fits its buffers and converter to the source, anchors the time, fills an
 * AudioRingBuffer and calls convert, which feeds the converter from the ring and hands each full
 * chunk to the delegate. AudioTime dates the chunks by counting output frames from the first
 * buffer. The mixer uses the same ring class to queue the converted chunks. The ring locks itself,
 * but append and convert of AudioMixerTrack take no lock, so calls on one track must not overlap.
 */
#include "recording/engine/audiomixertrack.h"

#include "platform/media/audioconverter.h"

#include <QJsonArray>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

QString describe(const qv::AudioFormat &f)
{
    const char *kind = f.kind == qv::SampleKind::float32 ? "float32"
        : f.kind == qv::SampleKind::int32                ? "int32"
        : f.kind == qv::SampleKind::int16                ? "int16"
                                                         : "other";
    return QStringLiteral("%1 Hz, %2 ch, %3, %4")
        .arg(f.sampleRate)
        .arg(f.channels)
        .arg(QLatin1String(kind),
             f.interleaved ? QStringLiteral("interleaved") : QStringLiteral("deinterleaved"));
}

// Sample count of a monotonic time at a rate, truncated; exact for any uptime.
int64_t samplesAt(int64_t nanos, double rate)
{
    // 128 bits are needed since nanoseconds times 48000 leave the range of int64_t after about 53
    // hours. 1.5 seconds at 48000 Hz gives 72000.
    const auto r = static_cast<__int128>(std::llround(rate));
    return static_cast<int64_t>(static_cast<__int128>(nanos) * r / 1000000000);
}

} // namespace

// Both sample times must count at the anchor's rate, which turns their difference into seconds:
// from an anchor of 48000 at 1 s and 48000 Hz, sample 72000 falls at 1.5 s. A sample before the
// anchor gets an earlier time.
std::optional<AudioTimeStamp> AudioTimeStamp::extrapolatedFrom(const AudioTimeStamp &anchor) const
{
    if (!anchor.hostNanos || anchor.sampleRate <= 0) {
        return std::nullopt;
    }
    AudioTimeStamp t = *this;
    if (t.sampleRate <= 0) {
        t.sampleRate = anchor.sampleRate;
    }
    const double seconds = static_cast<double>(sampleTime - anchor.sampleTime) / anchor.sampleRate;
    t.hostNanos = *anchor.hostNanos + static_cast<int64_t>(std::llround(seconds * 1e9));
    return t;
}

QJsonObject AudioMixerTrackSettings::toJson() const
{
    QJsonObject o{{QStringLiteral("volume"), static_cast<double>(volume)},
                  {QStringLiteral("isMuted"), isMuted},
                  {QStringLiteral("downmix"), downmix}};
    // The key is left out when no map is set, so that fromJson can tell no map from an empty one.
    if (channelMap) {
        QJsonArray map;
        for (int c : *channelMap) {
            map.append(c);
        }
        o.insert(QStringLiteral("channelMap"), map);
    }
    return o;
}

// A missing or mistyped value falls back to full volume, not muted and downmix on. A channelMap
// entry that is not a whole number reads as 0.
AudioMixerTrackSettings AudioMixerTrackSettings::fromJson(const QJsonObject &json)
{
    AudioMixerTrackSettings s;
    s.volume = static_cast<float>(json.value(QStringLiteral("volume")).toDouble(1.0));
    s.isMuted = json.value(QStringLiteral("isMuted")).toBool(false);
    s.downmix = json.value(QStringLiteral("downmix")).toBool(true);
    if (json.contains(QStringLiteral("channelMap"))) {
        std::vector<int> map;
        for (const auto &v : json.value(QStringLiteral("channelMap")).toArray()) {
            map.push_back(v.toInt());
        }
        s.channelMap = map;
    }
    return s;
}

void AudioMixerTrackSettings::apply(qv::AudioConverter &converter) const
{
    if (converter.downmix() != downmix) {
        converter.setDownmix(downmix);
    }
    const int outputs = converter.outputFormat().channels;
    const int inputs = converter.inputFormat().channels;
    // A set map counts only with one entry per output channel, each naming an existing input. {0,
    // 1} from a mono source fails at the 1 and falls through to {0, 0}, which feeds both outputs
    // from the one input. With more than two outputs and no fitting map the converter's own map
    // stays.
    if (channelMap && static_cast<int>(channelMap->size()) == outputs
        && std::all_of(channelMap->begin(), channelMap->end(),
                       [inputs](int c) { return c >= 0 && c < inputs; })) {
        converter.setChannelMap(*channelMap);
        return;
    }
    if (outputs == 2) {
        converter.setChannelMap(inputs == 1 ? std::vector<int>{0, 0} : std::vector<int>{0, 1});
    } else if (outputs == 1) {
        converter.setChannelMap({0});
    }
}

// The kind goes in the upper 16 bits and the channel count in the lower: tag(110, 6) is 7208966.
// One and two channels get no tag, which makeOutputFormat allows for.
std::optional<uint32_t> makeChannelLayout(int channelCount)
{
    auto tag = [](uint32_t kind, int count) { return (kind << 16) | static_cast<uint32_t>(count); };
    switch (channelCount) {
    case 3:
        return tag(114, 3);
    case 4:
        return tag(108, 4);
    case 5:
        return tag(109, 5);
    case 6:
        return tag(110, 6);
    case 8:
        return tag(111, 8);
    default:
        break;
    }
    if (channelCount == 7 || channelCount >= 9) {
        return tag(147, channelCount);
    }
    return std::nullopt;
}

std::optional<qv::AudioFormat> makeAudioFormat(const std::optional<qv::AudioFormat> &description)
{
    if (!description || !description->isValid()) {
        return std::nullopt;
    }
    qv::AudioFormat f = *description;
    // The big-endian mark is taken off here because AudioRingBuffer::append swaps the bytes of
    // interleaved 16-bit samples as it copies them; the two must change together.
    if (f.bigEndian) {
        f.kind = qv::SampleKind::int16;
        f.bigEndian = false;
    }
    f.layoutTag = makeChannelLayout(f.channels);
    return f;
}

// ---- AudioTime --------------------------------------------------------------------------------

void AudioTime::anchor(int64_t presentationNanos, double rate)
{
    // Only the first buffer after a reset sets the time. Later ones are ignored, and the time runs
    // on by the frames counted in convert.
    if (anchorTime) {
        return;
    }
    sampleRate = rate;
    // The count starts from the clock's own time rather than 0, so that tracks fed from one clock
    // line up in the mix: 2 seconds at 48000 Hz is 96000.
    sampleTime = samplesAt(presentationNanos, rate);
    anchorTime = AudioTimeStamp{sampleTime, rate, presentationNanos};
}

void AudioTime::anchor(const AudioTimeStamp &time)
{
    if (anchorTime) {
        return;
    }
    sampleRate = time.sampleRate;
    sampleTime = 0;
    anchorTime = time;
}

AudioTimeStamp AudioTime::now() const
{
    AudioTimeStamp t{sampleTime, sampleRate, std::nullopt};
    if (anchorTime) {
        if (auto e = t.extrapolatedFrom(*anchorTime)) {
            return *e;
        }
    }
    return t;
}

void AudioTime::reset()
{
    sampleRate = 0;
    anchorTime.reset();
    sampleTime = 0;
}

// ---- AudioRingBuffer ----------------------------------------------------------------------------

std::unique_ptr<AudioRingBuffer> AudioRingBuffer::make(const qv::AudioFormat &format,
                                                       int bufferCount)
{
    if (format.bytesPerSample() == 0 || !format.isValid() || bufferCount <= 0) {
        return nullptr;
    }
    return std::unique_ptr<AudioRingBuffer>(
        new AudioRingBuffer(format, bufferCount * kFramesPerBuffer));
}

// m_head is where the next frame goes and m_tail the oldest one held, both below m_capacity. They
// are equal in a full ring and in an empty one, and m_held tells which. m_sampleTime is the time
// just after the newest frame, and 0 means no sound yet.
AudioRingBuffer::AudioRingBuffer(const qv::AudioFormat &format, int capacity)
    : m_format(format)
    , m_capacity(capacity)
    , m_inputBuffer(std::make_unique<qv::PcmBuffer>(format, kFramesPerBuffer))
    , m_storage(std::make_unique<qv::PcmBuffer>(format, capacity))
{
    m_storage->setFrameLength(capacity);
}

void AudioRingBuffer::append(const qv::AudioSampleBuffer &buffer)
{
    if (!buffer.dataReady || !buffer.data) {
        return;
    }
    std::lock_guard lock(m_mutex);
    const int64_t count = samplesAt(buffer.presentationNanos, m_format.sampleRate);
    if (m_sampleTime == 0) {
        m_sampleTime = count;
    }
    const int frames = buffer.frameCount();
    if (m_inputBuffer->frameCapacity() < frames) {
        m_inputBuffer = std::make_unique<qv::PcmBuffer>(m_format, frames);
    }
    m_inputBuffer->setFrameLength(frames);
    const qv::PcmBuffer &src = *buffer.data;
    const int planes = std::min(m_format.planeCount(), src.format().planeCount());
    const size_t bytes
        = static_cast<size_t>(frames) * static_cast<size_t>(m_format.bytesPerFrame());
    const size_t srcBytes
        = static_cast<size_t>(frames) * static_cast<size_t>(src.format().bytesPerFrame());
    for (int p = 0; p < planes; ++p) {
        std::memcpy(m_inputBuffer->plane(p), src.plane(p), std::min(bytes, srcBytes));
    }
    if (src.format().bigEndian && m_format.interleaved && m_format.kind == qv::SampleKind::int16) {
        uint8_t *data = m_inputBuffer->plane(0);
        for (size_t i = 0; i + 1 < std::min(bytes, srcBytes); i += 2) {
            std::swap(data[i], data[i + 1]);
        }
    }
    // A ring ending at 48000 that gets a buffer dated 48480 notes 480 frames of silence in m_skip
    // and moves its end to 48480 before the write. A buffer dated earlier than the end makes no
    // gap and is joined straight on.
    m_skip = std::max<int64_t>(count - m_sampleTime, 0);
    m_sampleTime += m_skip;
    writeLocked(*m_inputBuffer);
}

void AudioRingBuffer::append(const qv::PcmBuffer &buffer, const AudioTimeStamp &when)
{
    std::lock_guard lock(m_mutex);
    if (m_sampleTime == 0) {
        m_sampleTime = when.sampleTime;
    }
    if (m_inputBuffer->frameCapacity() < buffer.frameLength()) {
        m_inputBuffer = std::make_unique<qv::PcmBuffer>(m_format, buffer.frameCapacity());
    }
    m_inputBuffer->setFrameLength(buffer.frameLength());
    m_inputBuffer->copyFrom(buffer);
    m_skip = std::max<int64_t>(when.sampleTime - m_sampleTime, 0);
    m_sampleTime += m_skip;
    writeLocked(*m_inputBuffer);
}

void AudioRingBuffer::write(const qv::PcmBuffer &buffer)
{
    std::lock_guard lock(m_mutex);
    writeLocked(buffer);
}

// The caller holds m_mutex.
void AudioRingBuffer::writeLocked(const qv::PcmBuffer &buffer)
{
    int frames = buffer.frameLength();
    int from = 0;
    // Only the newest `capacity` frames can be kept.
    if (frames > m_capacity) {
        // Ten frames into a ring of 8: the first 2 are passed over, yet m_sampleTime still moves
        // on by 10 in all, so that later times stay right.
        from = frames - m_capacity;
        m_sampleTime += from;
        frames = m_capacity;
    }
    // Not enough room: the oldest frames give way.
    const int overflow = m_held + frames - m_capacity;
    // With capacity 8, 6 held and 4 coming, overflow is 2: the tail steps past the 2 oldest, which
    // leaves 4 held and 8 after the copy.
    if (overflow > 0) {
        m_tail = (m_tail + overflow) % m_capacity;
        m_held -= overflow;
    }
    const int frameBytes = m_format.bytesPerFrame();
    while (frames > 0) {
        const int n = std::min(m_capacity - m_head, frames);
        for (int p = 0; p < m_format.planeCount(); ++p) {
            std::memcpy(m_storage->plane(p) + static_cast<ptrdiff_t>(m_head) * frameBytes,
                        buffer.plane(p) + static_cast<ptrdiff_t>(from) * frameBytes,
                        static_cast<size_t>(n) * static_cast<size_t>(frameBytes));
        }
        m_head += n;
        m_held += n;
        m_sampleTime += n;
        from += n;
        frames -= n;
        if (m_head == m_capacity) {
            m_head = 0;
        }
    }
}

void AudioRingBuffer::silence(qv::PcmBuffer &into, int offset, int frames) const
{
    const int frameBytes = into.format().bytesPerFrame();
    for (int p = 0; p < into.format().planeCount(); ++p) {
        std::memset(into.plane(p) + static_cast<ptrdiff_t>(offset) * frameBytes, 0,
                    static_cast<size_t>(frames) * static_cast<size_t>(frameBytes));
    }
}

void AudioRingBuffer::read(int frameCount, qv::PcmBuffer &into, int offset)
{
    std::lock_guard lock(m_mutex);
    // A buffer of another format is left as it was. The rate is not compared, and the frame length
    // of into is the caller's to set.
    if (!(into.format().kind == m_format.kind && into.format().channels == m_format.channels
          && into.format().interleaved == m_format.interleaved)) {
        return;
    }
    int remaining = std::min(frameCount, into.frameCapacity() - offset);
    int pos = offset;
    if (remaining <= 0) {
        return;
    }
    if (m_skip > 0) {
        const int m = static_cast<int>(std::min<int64_t>(m_skip, remaining));
        silence(into, pos, m);
        m_skip -= m;
        pos += m;
        remaining -= m;
    }
    const int frameBytes = m_format.bytesPerFrame();
    int fromRing = std::min(m_held, remaining);
    while (fromRing > 0) {
        const int n = std::min(m_capacity - m_tail, fromRing);
        for (int p = 0; p < m_format.planeCount(); ++p) {
            std::memcpy(into.plane(p) + static_cast<ptrdiff_t>(pos) * frameBytes,
                        m_storage->plane(p) + static_cast<ptrdiff_t>(m_tail) * frameBytes,
                        static_cast<size_t>(n) * static_cast<size_t>(frameBytes));
        }
        m_tail += n;
        m_held -= n;
        pos += n;
        remaining -= n;
        fromRing -= n;
        if (m_tail == m_capacity) {
            m_tail = 0;
        }
    }
    // When the ring runs short the rest is silence: 1024 frames asked, 100 of gap and 500 held
    // leave 424 to fill. Those 424 do not move m_sampleTime or readTime.
    if (remaining > 0) {
        silence(into, pos, remaining);
    }
}

// All or nothing, unlike read. Both calls below take m_mutex themselves, so it is not taken here.
bool AudioRingBuffer::readInput(int frameCount, qv::PcmBuffer &into)
{
    if (availableFrames() < frameCount || into.frameCapacity() < frameCount) {
        return false;
    }
    read(frameCount, into, 0);
    into.setFrameLength(frameCount);
    return true;
}

int AudioRingBuffer::availableFrames() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::min<int64_t>(m_held + m_skip, INT32_MAX));
}

int AudioRingBuffer::heldFrames() const
{
    std::lock_guard lock(m_mutex);
    return m_held;
}

int64_t AudioRingBuffer::skip() const
{
    std::lock_guard lock(m_mutex);
    return m_skip;
}

int64_t AudioRingBuffer::sampleTime() const
{
    std::lock_guard lock(m_mutex);
    return m_sampleTime;
}

// The time of the frame the next read hands out first: an end of 49024 with 1000 held and a gap of
// 24 gives 48000.
int64_t AudioRingBuffer::readTime() const
{
    std::lock_guard lock(m_mutex);
    return m_sampleTime - m_held - m_skip;
}

// Drops in the order read hands out, the gap first: 300 dropped from a gap of 100 and 500 held
// leave 300 held. m_sampleTime stays, so readTime moves forward by what was dropped. Too large a
// count empties the ring and a negative one does nothing.
void AudioRingBuffer::discard(int64_t frames)
{
    std::lock_guard lock(m_mutex);
    const int64_t fromSkip = std::clamp<int64_t>(frames, 0, m_skip);
    m_skip -= fromSkip;
    const int fromRing = static_cast<int>(std::clamp<int64_t>(frames - fromSkip, 0, m_held));
    m_tail = (m_tail + fromRing) % m_capacity;
    m_held -= fromRing;
}

int AudioRingBuffer::head() const
{
    std::lock_guard lock(m_mutex);
    return m_head;
}

int AudioRingBuffer::tail() const
{
    std::lock_guard lock(m_mutex);
    return m_tail;
}

// Leaves the ring empty at a chosen spot, so that a wrap can be reached with few frames.
void AudioRingBuffer::setPositionForTesting(int position)
{
    std::lock_guard lock(m_mutex);
    m_head = m_tail = position % m_capacity;
    m_held = 0;
    m_skip = 0;
    m_sampleTime = 0;
}

// ---- AudioMixerTrack ----------------------------------------------------------------------------

AudioMixerTrack::AudioMixerTrack(uint8_t id, const qv::AudioFormat &outputFormat)
    : m_id(id)
    , m_outputFormat(outputFormat)
{ }

AudioMixerTrack::~AudioMixerTrack() = default;

void AudioMixerTrack::setInSourceFormat(const std::optional<qv::AudioFormat> &description)
{
    // append calls this for each buffer, so an unchanged format must not rebuild: setUp replaces
    // the ring and the converter along with whatever they held.
    if (description == m_inSourceFormat) {
        return;
    }
    m_inSourceFormat = description;
    setUp();
}

void AudioMixerTrack::setUp()
{
    const auto source = makeAudioFormat(m_inSourceFormat);
    if (!source) {
        return;
    }
    m_inputBuffer = std::make_unique<qv::PcmBuffer>(*source, 4096);
    m_ringBuffer = AudioRingBuffer::make(*source, 16);
    m_outputBuffer = std::make_unique<qv::PcmBuffer>(m_outputFormat, kChunkFrames);
    std::fprintf(stdout, "%s\n",
                 qPrintable(QStringLiteral("inputFormat: ") + describe(*source)
                            + QStringLiteral(", outputFormat: ") + describe(m_outputFormat)));
    m_audioTime.reset();
    m_audioConverter = qv::AudioConverter::make(*source, m_outputFormat);
    // The converter can be missing, and convert then does nothing. Downmix and channel map are set
    // here, while isMuted is read anew for each chunk.
    if (m_audioConverter) {
        settings.apply(*m_audioConverter);
    }
}

void AudioMixerTrack::append(const qv::AudioSampleBuffer &buffer)
{
    if (!buffer.data) {
        return;
    }
    // The format goes first: a change resets m_audioTime in setUp, so an anchor made before it
    // would be lost.
    setInSourceFormat(buffer.format());
    m_audioTime.anchor(buffer.presentationNanos, m_outputFormat.sampleRate);
    const int frames = buffer.frameCount();
    const int piece = m_ringBuffer ? m_ringBuffer->capacity() / 2 : 0;
    if (!m_ringBuffer || frames <= piece) {
        if (m_ringBuffer) {
            m_ringBuffer->append(buffer);
        }
        convert();
        return;
    }
    // A source may hand over seconds of sound at once (a device that delivers in large
    // blocks, or a backlog after the program was held up): the ring takes it a piece at a time,
    // each converted before the next comes in, so that none of it gives way. A piece's time is
    // its offset truncated to whole nanoseconds, which the ring never counts as a gap.
    const qv::PcmBuffer &source = *buffer.data;
    const qv::AudioFormat &f = source.format();
    const int frameBytes = f.bytesPerFrame();
    for (int from = 0; from < frames; from += piece) {
        const int n = std::min(piece, frames - from);
        auto slice = std::make_shared<qv::PcmBuffer>(f, n);
        slice->setFrameLength(n);
        for (int p = 0; p < f.planeCount(); ++p) {
            std::memcpy(slice->plane(p),
                        source.plane(p) + static_cast<ptrdiff_t>(from) * frameBytes,
                        static_cast<size_t>(n) * static_cast<size_t>(frameBytes));
        }
        // 8192 frames in at 44100 Hz is 185759637 ns, which for a start at 0 turns back into
        // sample 8191. The ring already ends at 8192, so the difference of -1 makes no gap.
        const auto offset = static_cast<int64_t>(static_cast<__int128>(from) * 1000000000
                                                 / std::llround(f.sampleRate));
        m_ringBuffer->append(
            qv::AudioSampleBuffer{slice, buffer.presentationNanos + offset, buffer.dataReady});
        convert();
    }
}

void AudioMixerTrack::append(const qv::PcmBuffer &buffer, const AudioTimeStamp &when)
{
    setInSourceFormat(buffer.format());
    m_audioTime.anchor(when);
    if (m_ringBuffer) {
        m_ringBuffer->append(buffer, when);
    }
    convert();
}

void AudioMixerTrack::convert()
{
    if (!m_outputBuffer || !m_inputBuffer || !m_ringBuffer || !m_audioConverter) {
        return;
    }
    for (;;) {
        // Feeds the converter until a whole chunk is ready. When the ring runs dry first, what the
        // converter holds waits there for the next append.
        while (m_audioConverter->availableFrames() < kChunkFrames) {
            const int n = std::min(m_ringBuffer->availableFrames(), m_inputBuffer->frameCapacity());
            if (n <= 0 || !m_ringBuffer->readInput(n, *m_inputBuffer)) {
                return;
            }
            if (!m_audioConverter->push(*m_inputBuffer)) {
                return;
            }
        }
        m_audioConverter->pull(*m_outputBuffer, kChunkFrames);
        // A muted track still delivers its chunks, so renderReady does not wait for it.
        // m_outputBuffer is reused, so the mixer must copy the chunk within the call, as its ring
        // does.
        if (auto mixer = delegate.lock()) {
            mixer->track(*this, m_outputBuffer->muted(settings.isMuted), m_audioTime.now());
        }
        // Counted after the delivery, so that now() above gave the time of the chunk's first
        // frame, and counted even when the mixer is gone.
        m_audioTime.sampleTime += kChunkFrames;
    }
}

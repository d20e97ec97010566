#include "platform/media/avsynchroniser.h"

#include "platform/media/averror.h"
#include "platform/media/fmp4muxer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

namespace qv {

// One AAC track: its encoder, its stream and the samples waiting for a whole encoder frame.
// Samples wait in the FIFO until the picture written comes near them (encoded, they could no
// longer be left out when the take turns out to have ended before them).
struct AvSynchroniser::Track
{
    AVCodecContext *enc = nullptr; // not owned
    AVStream *st = nullptr;
    AVFrame *frame = nullptr;
    AVAudioFifo *fifo = nullptr;
    // Packets wait until the video written reaches their end: the file (and every segment)
    // starts with video, so the muxer never shifts the video timeline, and no segment holds
    // sound beyond its picture (the video encoder's look-ahead keeps the picture behind, and a
    // take cut off by a crash would otherwise end with sound and no picture).
    std::vector<AVPacket *> held;
    int64_t nextSample = -1; // the sample number the FIFO's end stands for
    int64_t encodedSamples = 0;
};

namespace {

// The sample of a track at `nanos` of the file's timeline.
int64_t soundSampleAt(const AVStream *stream, int64_t nanos)
{
    return av_rescale_q(nanos, AVRational{1, 1000000000}, stream->time_base);
}

} // namespace

AvSynchroniser::AvSynchroniser(const Fmp4WriterSettings &settings, Fmp4Muxer &muxer,
                               Failure failure, std::atomic<int64_t> &framesWritten)
    : m_settings(settings)
    , m_muxer(muxer)
    , m_failure(std::move(failure))
    , m_framesWritten(framesWritten)
{ }

AvSynchroniser::~AvSynchroniser()
{
    av_packet_free(&m_heldVideo);
    av_packet_free(&m_packet);
    for (Track &track : m_tracks) {
        for (AVPacket *held : track.held) {
            av_packet_free(&held);
        }
        av_frame_free(&track.frame);
        if (track.fifo != nullptr) {
            av_audio_fifo_free(track.fifo);
        }
    }
}

bool AvSynchroniser::open(const std::vector<AVCodecContext *> &soundEncoders, QString *why)
{
    m_packet = av_packet_alloc();
    m_tracks.resize(soundEncoders.size());
    for (size_t i = 0; i < soundEncoders.size(); ++i) {
        Track &track = m_tracks[i];
        track.enc = soundEncoders[i];
        track.st = m_muxer.audioStream(i);
        track.fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, m_settings.audioChannels,
                                         track.enc->frame_size * 4);
        track.frame = av_frame_alloc();
        AVFrame *aframe = track.frame;
        aframe->format = AV_SAMPLE_FMT_FLTP;
        aframe->nb_samples = track.enc->frame_size;
        av_channel_layout_copy(&aframe->ch_layout, &track.enc->ch_layout);
        aframe->sample_rate = track.enc->sample_rate;
        if (track.fifo == nullptr || av_frame_get_buffer(aframe, 0) < 0) {
            *why = QStringLiteral("No memory for the sound.");
            return false;
        }
    }
    return m_packet != nullptr;
}

void AvSynchroniser::takeVideoPacket(AVPacket *next)
{
    if (next != nullptr && m_cutAfter && (m_cutting || next->pts > *m_cutAfter)) {
        m_cutting = true;
        av_packet_free(&next);
        return;
    }
    const AVStream *vst = m_muxer.videoStream();
    if (m_heldVideo != nullptr) {
        if (next != nullptr) {
            m_heldVideo->duration = next->dts - m_heldVideo->dts;
        } else if (m_heldVideo->duration <= 0) {
            m_heldVideo->duration
                = av_rescale_q(1, AVRational{1, m_settings.framesPerSecond}, vst->time_base);
        }
        QString why;
        if (!m_muxer.writeVideo(m_heldVideo, &why)) {
            m_failure.fail(why);
        }
        m_framesWritten.fetch_add(1);
        m_videoShownUntil = std::max(m_videoShownUntil,
                                     static_cast<double>(m_heldVideo->pts + m_heldVideo->duration)
                                         * av_q2d(vst->time_base));
        av_packet_free(&m_heldVideo);
        feedSound();
    }
    if (next == nullptr) {
        return;
    }
    m_muxer.cutBefore(*next);
    m_latestPicture = std::max(m_latestPicture, next->pts);
    m_heldVideo = next;
}

void AvSynchroniser::takeSound(size_t index, const std::vector<float> &planar, int frames,
                               int64_t atNanos)
{
    if (index >= m_tracks.size()) {
        return;
    }
    Track &track = m_tracks[index];
    const int channels = m_settings.audioChannels;
    const int64_t at = av_rescale_q(atNanos, AVRational{1, 1000000000}, track.enc->time_base);
    int skip = 0;
    if (track.nextSample < 0) {
        if (at + frames <= 0) {
            return;
        }
        skip = at < 0 ? static_cast<int>(-at) : 0;
        // The track starts with the take, as the picture does: a fragment starts every track
        // at zero, so sound that began later keeps its place beside the picture only when the
        // time before it is in the track, as silence.
        track.nextSample = 0;
        track.encodedSamples = 0;
        writeSilence(track, std::max<int64_t>(at, 0));
    } else {
        // Small clock jitter is absorbed; a real gap is filled with silence, an overlap is cut
        // off, so the track stays continuous.
        const int64_t drift = at - track.nextSample;
        const int64_t tolerance = m_settings.audioSampleRate / 10;
        if (drift < -tolerance) {
            skip = static_cast<int>(std::min<int64_t>(-drift, frames));
        } else if (drift > tolerance) {
            writeSilence(track, drift);
        }
    }
    if (skip >= frames) {
        return;
    }
    std::vector<void *> planes(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c) {
        planes[static_cast<size_t>(c)]
            = const_cast<float *>(planar.data() + static_cast<ptrdiff_t>(c) * frames + skip);
    }
    av_audio_fifo_write(track.fifo, planes.data(), frames - skip);
    track.nextSample += frames - skip;
    pumpSound(track);
}

int64_t AvSynchroniser::queuedSamples(size_t track) const
{
    return track < m_tracks.size() ? av_audio_fifo_size(m_tracks[track].fifo) : 0;
}

// Puts `samples` of silence in the track's queue, encoding as it goes. The silence reaches no
// further than kSilenceAheadOfPicture past the latest picture: sound stamped that far ahead of
// every picture comes from a clock that jumped, not from a pause, and filled in whole its gap
// would wait in the queue for the picture (an hour of stereo sound is over a gigabyte). Beyond
// the bound the samples follow the silence at once, earlier than their stamps; the next ones
// find the gap again and fill it as the picture moves on, so the track is back on its stamps
// once the picture reaches them. The take's end cuts the sound at the picture's end in any case.
void AvSynchroniser::writeSilence(Track &track, int64_t samples)
{
    const int64_t bound = soundSampleAt(
        track.st,
        av_rescale_q(m_latestPicture, m_muxer.videoStream()->time_base, AVRational{1, 1000000000})
            + kSilenceAheadOfPicture * 1000000000LL);
    samples = std::min(samples, std::max<int64_t>(0, bound - track.nextSample));
    std::vector<float> zeros(static_cast<size_t>(track.enc->frame_size) * 4, 0.0F);
    std::vector<void *> planes(static_cast<size_t>(m_settings.audioChannels), zeros.data());
    while (samples > 0 && !failed()) {
        const auto count
            = static_cast<int>(std::min<int64_t>(samples, static_cast<int64_t>(zeros.size())));
        av_audio_fifo_write(track.fifo, planes.data(), count);
        track.nextSample += count;
        samples -= count;
        pumpSound(track);
    }
}

int64_t AvSynchroniser::soundLast(const Track &track) const
{
    return m_soundEnd ? soundSampleAt(track.st, *m_soundEnd) : INT64_MAX;
}

// Encodes the whole frames of waiting sound that the picture written so far lets through. The
// encoder hands a frame's packet out once it has the next frame: a frame is encoded once it
// starts at most a frame after the picture's end, so that its packet can be written as soon as
// the picture has reached its end. While finishing, no frame that runs past the sound's end is
// encoded here.
void AvSynchroniser::pumpSound(Track &track)
{
    const int size = track.enc->frame_size;
    const auto shown
        = static_cast<int64_t>(std::floor(m_videoShownUntil / av_q2d(track.st->time_base)));
    const int64_t last = soundLast(track);
    while (av_audio_fifo_size(track.fifo) >= size && !failed()
           && track.encodedSamples <= shown + size && track.encodedSamples + size <= last) {
        pumpSoundFrame(track, size);
    }
}

void AvSynchroniser::feedSound()
{
    for (Track &track : m_tracks) {
        pumpSound(track);
    }
    writeHeldSound(m_videoShownUntil);
}

void AvSynchroniser::pumpSoundFrame(Track &track, int count)
{
    AVFrame *aframe = track.frame;
    av_frame_make_writable(aframe);
    aframe->nb_samples = count;
    av_audio_fifo_read(track.fifo, reinterpret_cast<void **>(aframe->data), count);
    aframe->pts = track.encodedSamples;
    track.encodedSamples += count;
    const int rc = avcodec_send_frame(track.enc, aframe);
    if (rc < 0) {
        m_failure.fail(QStringLiteral("The audio cannot be encoded: ") + avError(rc));
        return;
    }
    drainSound(track);
}

void AvSynchroniser::drainSound(Track &track)
{
    while (!failed()) {
        const int rc = avcodec_receive_packet(track.enc, m_packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
            break;
        }
        if (rc < 0) {
            m_failure.fail(QStringLiteral("The audio cannot be encoded: ") + avError(rc));
            return;
        }
        av_packet_rescale_ts(m_packet, track.enc->time_base, track.st->time_base);
        if (m_packet->pts == AV_NOPTS_VALUE || m_packet->pts < 0) {
            av_packet_unref(m_packet);
            continue;
        }
        if (m_packet->duration <= 0) {
            m_packet->duration = track.enc->frame_size;
        }
        track.held.push_back(av_packet_clone(m_packet));
        av_packet_unref(m_packet);
    }
    writeHeldSound(m_videoShownUntil);
}

// Writes the held sound that ends by `until` (seconds), in order, and while finishing not past
// the sound's end.
void AvSynchroniser::writeHeldSound(double until)
{
    for (size_t i = 0; i < m_tracks.size(); ++i) {
        Track &track = m_tracks[i];
        const double unit = av_q2d(track.st->time_base);
        const int64_t last = soundLast(track);
        size_t written = 0;
        for (; written < track.held.size() && !failed(); ++written) {
            AVPacket *held = track.held[written];
            if (static_cast<double>(held->pts + held->duration) * unit > until + 1e-9
                || held->pts + held->duration > last) {
                break;
            }
            QString why;
            if (!m_muxer.writeAudio(i, held, &why)) {
                m_failure.fail(why);
            }
            av_packet_free(&held);
        }
        track.held.erase(track.held.begin(), track.held.begin() + static_cast<ptrdiff_t>(written));
    }
}

// Ends every sound track where the picture ends (the sound's end): the waiting samples up to
// there are encoded, the last frame shorter, and the ones after it are dropped. The encoder pads
// that frame with silence, and its packets' durations end the track at that sample. Sound the
// encoder already had past the end (a picture written past it before the end was known) is cut
// by packets: those that start at the end or after it are left out, and the one across it ends
// there on the track's timeline, though it still holds the sound of the whole frame.
void AvSynchroniser::endSound()
{
    for (Track &track : m_tracks) {
        const int64_t last = soundLast(track);
        const int size = track.enc->frame_size;
        while (!failed() && av_audio_fifo_size(track.fifo) > 0 && track.encodedSamples < last) {
            const int64_t room = std::min<int64_t>(size, last - track.encodedSamples);
            pumpSoundFrame(
                track, static_cast<int>(std::min<int64_t>(room, av_audio_fifo_size(track.fifo))));
            if (room < size) {
                break;
            }
        }
        // What is left in the FIFO is after the end: it stays unread.
        avcodec_send_frame(track.enc, nullptr);
        drainSound(track);
        size_t kept = 0;
        for (AVPacket *held : track.held) {
            if (held->pts >= last) {
                av_packet_free(&held);
                continue;
            }
            held->duration = std::min(held->duration, last - held->pts);
            track.held[kept++] = held;
        }
        track.held.resize(kept);
    }
}

void AvSynchroniser::beginEnd(int64_t endNanos, AVRational encoderTimeBase)
{
    // The pictures the encoder still holds that were grabbed after the end (a stop asked a
    // moment before it reached the recorder) are left out. The end takes the pictures' own way
    // to the stream's time base, so a picture at the end stays.
    m_cutAfter = av_rescale_q(av_rescale_q(endNanos, AVRational{1, 1000000000}, encoderTimeBase),
                              encoderTimeBase, m_muxer.videoStream()->time_base);
    // The picture ends at the end or later (its last frame's period): the sound that the
    // pictures written meanwhile let through stops short of the end.
    m_soundEnd = endNanos;
}

void AvSynchroniser::end(int64_t endNanos)
{
    const AVStream *vst = m_muxer.videoStream();
    // The last picture stands until the end (it is what the screen showed then), or for one
    // frame period when the end is not after it. The track ends where the last sample in
    // decoding order ends, and that sample may be a B-frame shown before the last picture: its
    // duration reaches over the last picture's time as well. The last segment's report ends
    // there too.
    std::optional<int64_t> trackEnd;
    if (m_heldVideo != nullptr) {
        const int64_t end = av_rescale_q(endNanos, AVRational{1, 1000000000}, vst->time_base);
        const int64_t period = av_rescale_q(
            1, AVRational{1, std::max(1, m_settings.framesPerSecond)}, vst->time_base);
        trackEnd = end > m_latestPicture ? end : m_latestPicture + period;
        m_heldVideo->duration = *trackEnd - m_heldVideo->dts;
    }
    takeVideoPacket(nullptr);
    if (trackEnd) {
        m_muxer.endVideoAt(*trackEnd);
        m_soundEnd = av_rescale_q(*trackEnd, vst->time_base, AVRational{1, 1000000000});
    }
    endSound();
    // The sound up to the picture's end ends the take with it.
    if (m_framesWritten.load() > 0) {
        writeHeldSound(std::numeric_limits<double>::infinity());
    }
}

} // namespace qv

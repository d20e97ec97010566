/*
 * Opens a movie, decodes its two sound tracks, adds them sample by sample, encodes the sum as AAC
 * and writes it with the untouched picture packets to a new MP4. One TrackMixer does one pass:
 * open, create, copyAndMix, finish, each relying on what the one before set up. Decoded samples
 * wait in a FIFO per track, lined up so that both start at time zero; mix takes equal amounts from
 * both and hands them to encode. The free functions around the class remove a failed result, swap
 * a finished one into the take's place, and count sound tracks.
 */
#include "platform/media/audiotrackmix.h"

#include "platform/ffmpeg/ffmpeg.h"
#include "platform/foundation/atomicfile.h"
#include "platform/media/averror.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
}

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace qv {

namespace {

// One sound track of the source: its decoder and the decoded samples not yet mixed.
struct SourceTrack
{
    int streamIndex = -1;
    AVCodecContext *dec = nullptr;
    AVAudioFifo *fifo = nullptr;
    int64_t nextSample = -1; // the sample number the FIFO's end stands for
};

// State for a single pass over one movie. The object owns its FFmpeg contexts, and destroying it
// is what closes the destination, so the result may be synced, renamed or removed only after that.
class TrackMixer
{
public:
    ~TrackMixer();
    bool run(const QString &source, const QString &destination);

    // The first failure's text; empty as long as nothing has failed.
    QString error;

private:
    bool fail(const QString &text);
    bool open(const QString &source);
    bool create(const QString &destination);
    bool copyAndMix();
    bool decode(SourceTrack &track, const AVPacket *packet);

    // Sums what both tracks hold into encoder frames; at the end the shorter track is padded
    // with silence.
    bool mix(bool draining);
    bool encode(const AVFrame *frame);
    bool finish();

    AVFormatContext *m_in = nullptr;
    AVFormatContext *m_out = nullptr;
    std::array<SourceTrack, 2> m_tracks;
    int m_videoIn = -1;
    AVStream *m_videoOut = nullptr;
    AVStream *m_audioOut = nullptr;
    AVCodecContext *m_enc = nullptr;
    AVFrame *m_decoded = nullptr;
    AVFrame *m_mixed = nullptr;
    AVPacket *m_packet = nullptr;
    int m_rate = 44100;
    int m_channels = 2;
    // Samples sent to the encoder so far, which is also the timestamp of the next mixed frame.
    int64_t m_mixedSamples = 0;
};

// Runs after a failure at any step too, so it has to cope with members that were never set. The
// output's I/O handle is closed separately because freeing an output context does not close it.
TrackMixer::~TrackMixer()
{
    for (SourceTrack &track : m_tracks) {
        avcodec_free_context(&track.dec);
        if (track.fifo != nullptr) {
            av_audio_fifo_free(track.fifo);
        }
    }
    avcodec_free_context(&m_enc);
    av_frame_free(&m_decoded);
    av_frame_free(&m_mixed);
    av_packet_free(&m_packet);
    if (m_out != nullptr) {
        if (m_out->pb != nullptr) {
            avio_closep(&m_out->pb);
        }
        avformat_free_context(m_out);
    }
    avformat_close_input(&m_in);
}

bool TrackMixer::run(const QString &source, const QString &destination)
{
    return open(source) && create(destination) && copyAndMix() && finish();
}

// Keeps the first reason, which is nearest the cause, and returns false so that callers can fail
// and return in one statement.
bool TrackMixer::fail(const QString &text)
{
    if (error.isEmpty()) {
        error = text;
    }
    return false;
}

bool TrackMixer::open(const QString &source)
{
    if (const auto missing = ffmpeg::unavailable()) {
        return fail(*missing);
    }
    const QByteArray src = source.toUtf8();
    int rc = avformat_open_input(&m_in, src.constData(), nullptr, nullptr);
    if (rc < 0) {
        return fail(QStringLiteral("Cannot open %1: %2").arg(source, avError(rc)));
    }
    rc = avformat_find_stream_info(m_in, nullptr);
    if (rc < 0) {
        return fail(QStringLiteral("Cannot read %1: %2").arg(source, avError(rc)));
    }
    std::vector<int> sound;
    for (unsigned i = 0; i < m_in->nb_streams; ++i) {
        const AVCodecParameters *par = m_in->streams[i]->codecpar;
        // The first video stream is the picture; further video streams, and streams that are
        // neither picture nor sound, are not carried over.
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && m_videoIn < 0) {
            m_videoIn = static_cast<int>(i);
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            sound.push_back(static_cast<int>(i));
        }
    }
    if (sound.size() != 2) {
        return fail(QStringLiteral("The movie has %1 sound tracks, not two.").arg(sound.size()));
    }
    for (size_t t = 0; t < 2; ++t) {
        SourceTrack &track = m_tracks[t];
        track.streamIndex = sound[t];
        const AVCodecParameters *par = m_in->streams[track.streamIndex]->codecpar;
        const AVCodec *codec = avcodec_find_decoder(par->codec_id);
        if (codec == nullptr) {
            return fail(QStringLiteral("No decoder for a sound track."));
        }
        track.dec = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(track.dec, par);
        // Gives the decoder the unit of the packets' times, which it needs when it trims samples
        // and has to move a frame's time accordingly.
        track.dec->pkt_timebase = m_in->streams[track.streamIndex]->time_base;
        rc = avcodec_open2(track.dec, codec, nullptr);
        if (rc < 0) {
            return fail(QStringLiteral("A sound track cannot be decoded: ") + avError(rc));
        }
    }
    // There is no resampling here: mix adds sample i of one track to sample i of the other, which
    // only makes sense at one rate and one channel count.
    const AVCodecContext *a = m_tracks[0].dec;
    const AVCodecContext *b = m_tracks[1].dec;
    if (a->sample_rate != b->sample_rate || a->ch_layout.nb_channels != b->ch_layout.nb_channels) {
        return fail(QStringLiteral("The two sound tracks differ in rate or channels."));
    }
    m_rate = a->sample_rate;
    m_channels = a->ch_layout.nb_channels;
    for (SourceTrack &track : m_tracks) {
        // One second is just the starting size; the FIFO grows on writing when one track runs
        // further ahead of the other.
        track.fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, m_channels, m_rate);
    }
    m_decoded = av_frame_alloc();
    m_packet = av_packet_alloc();
    return true;
}

bool TrackMixer::create(const QString &destination)
{
    const QByteArray dst = destination.toUtf8();
    avformat_alloc_output_context2(&m_out, nullptr, "mp4", dst.constData());
    if (m_out == nullptr) {
        return fail(QStringLiteral("The MP4 writer cannot be made."));
    }
    if (m_videoIn >= 0) {
        AVStream *st = avformat_new_stream(m_out, nullptr);
        avcodec_parameters_copy(st->codecpar, m_in->streams[m_videoIn]->codecpar);
        // The source container's tag may not be valid in MP4; zero lets the muxer choose one for
        // the codec.
        st->codecpar->codec_tag = 0;
        st->time_base = m_in->streams[m_videoIn]->time_base;
        m_videoOut = st;
    }
    const AVCodec *aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (aac == nullptr) {
        return fail(QStringLiteral("No AAC encoder is available."));
    }
    m_enc = avcodec_alloc_context3(aac);
    m_enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    m_enc->sample_rate = m_rate;
    av_channel_layout_default(&m_enc->ch_layout, m_channels);
    // At least 128 kbit/s, or the first track's rate when that is higher: 96000 gives 128000,
    // 192000 stays 192000.
    m_enc->bit_rate
        = std::max<int64_t>(128000, m_in->streams[m_tracks[0].streamIndex]->codecpar->bit_rate);
    m_enc->time_base = AVRational{1, m_rate};
    // MP4 keeps the codec's configuration in the file header, not in the packets. The flag must be
    // set before the encoder is opened, as the configuration is produced there and copied to the
    // stream below.
    m_enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int rc = avcodec_open2(m_enc, aac, nullptr);
    if (rc < 0) {
        return fail(QStringLiteral("The AAC encoder cannot be opened: ") + avError(rc));
    }
    m_audioOut = avformat_new_stream(m_out, nullptr);
    avcodec_parameters_from_context(m_audioOut->codecpar, m_enc);
    m_audioOut->time_base = m_enc->time_base;
    m_mixed = av_frame_alloc();
    m_mixed->format = AV_SAMPLE_FMT_FLTP;
    m_mixed->nb_samples = m_enc->frame_size;
    av_channel_layout_copy(&m_mixed->ch_layout, &m_enc->ch_layout);
    m_mixed->sample_rate = m_rate;
    if (av_frame_get_buffer(m_mixed, 0) < 0) {
        return fail(QStringLiteral("No memory for the mixed sound."));
    }
    // Opened only after the encoder and the frame are ready, so the earlier failures never touch
    // the destination.
    rc = avio_open(&m_out->pb, dst.constData(), AVIO_FLAG_WRITE);
    if (rc < 0) {
        return fail(QStringLiteral("Cannot create %1: %2").arg(destination, avError(rc)));
    }
    AVDictionary *opts = nullptr;
    av_dict_set(&opts, "movflags", "+faststart", 0);
    // The muxer may replace the streams' time bases here, which is why packets are rescaled to the
    // stream's own value when they are written, not to the one requested above.
    rc = avformat_write_header(m_out, &opts);
    av_dict_free(&opts);
    if (rc < 0) {
        return fail(QStringLiteral("The file header cannot be written: ") + avError(rc));
    }
    return true;
}

// Reads the source once, in file order. Picture packets go straight to the muxer and sound packets
// to their track's decoder; after each packet, whatever both tracks now have in common is mixed.
bool TrackMixer::copyAndMix()
{
    int rc = 0;
    while ((rc = av_read_frame(m_in, m_packet)) >= 0) {
        bool ok = true;
        if (m_packet->stream_index == m_videoIn && m_videoOut != nullptr) {
            av_packet_rescale_ts(m_packet, m_in->streams[m_videoIn]->time_base,
                                 m_videoOut->time_base);
            m_packet->stream_index = m_videoOut->index;
            m_packet->pos = -1;
            // Takes over the packet's data even on failure and leaves the packet blank, so the
            // unref below does nothing for pictures and frees the data of all other packets.
            const int wrc = av_interleaved_write_frame(m_out, m_packet);
            if (wrc < 0) {
                ok = fail(QStringLiteral("The picture cannot be written: ") + avError(wrc));
            }
        } else {
            for (SourceTrack &track : m_tracks) {
                if (m_packet->stream_index == track.streamIndex) {
                    ok = decode(track, m_packet);
                }
            }
        }
        av_packet_unref(m_packet);
        if (!ok || !mix(false)) {
            return false;
        }
    }
    // The loop ends on any negative code; only end of file means the whole movie was read.
    if (rc != AVERROR_EOF) {
        return fail(QStringLiteral("The movie cannot be read: ") + avError(rc));
    }
    // A null packet makes a decoder give out the frames it still holds. Both tracks must be
    // emptied before the draining mix, which takes a short FIFO for a track that has ended and
    // fills it up with silence.
    for (SourceTrack &track : m_tracks) {
        if (!decode(track, nullptr)) {
            return false;
        }
    }
    return mix(true) && encode(nullptr);
}

// Feeds one packet (null to flush) and moves every frame that comes out into the track's FIFO.
// Only the first frame's time is looked at; later frames are appended directly behind it.
bool TrackMixer::decode(SourceTrack &track, const AVPacket *packet)
{
    int rc = avcodec_send_packet(track.dec, packet);
    if (rc < 0 && rc != AVERROR_EOF) {
        return fail(QStringLiteral("A sound track cannot be decoded: ") + avError(rc));
    }
    while ((rc = avcodec_receive_frame(track.dec, m_decoded)) >= 0) {
        // The FIFOs and the float casts below assume planar float with the channel count found in
        // open, so a frame of another layout must not get past this point.
        if (m_decoded->format != AV_SAMPLE_FMT_FLTP
            || m_decoded->ch_layout.nb_channels != m_channels) {
            av_frame_unref(m_decoded);
            return fail(QStringLiteral("A sound track has an unexpected sample format."));
        }
        // The track's first sound is placed at its time in the movie; silence before it.
        int skip = 0;
        if (track.nextSample < 0) {
            const int64_t pts = m_decoded->best_effort_timestamp;
            const int64_t at = pts == AV_NOPTS_VALUE
                ? 0
                : av_rescale_q(pts, m_in->streams[track.streamIndex]->time_base,
                               AVRational{1, m_rate});
            if (at > 0) {
                std::vector<float> zeros(static_cast<size_t>(at), 0.0F);
                // Every channel points at the same zeros, since the FIFO only reads from them.
                std::vector<void *> planes(static_cast<size_t>(m_channels), zeros.data());
                av_audio_fifo_write(track.fifo, planes.data(), static_cast<int>(at));
            }
            // Samples before time zero are dropped. With a first frame of 1024 samples at -100,
            // skip is 100, 924 samples are written and nextSample becomes 924.
            skip = at < 0 ? static_cast<int>(std::min<int64_t>(-at, m_decoded->nb_samples)) : 0;
            track.nextSample = std::max<int64_t>(at, 0);
        }
        const int count = m_decoded->nb_samples - skip;
        if (count > 0) {
            std::vector<void *> planes(static_cast<size_t>(m_channels));
            for (int c = 0; c < m_channels; ++c) {
                planes[static_cast<size_t>(c)]
                    = reinterpret_cast<float *>(m_decoded->extended_data[c]) + skip;
            }
            av_audio_fifo_write(track.fifo, planes.data(), count);
            track.nextSample += count;
        }
        av_frame_unref(m_decoded);
    }
    if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) {
        return fail(QStringLiteral("A sound track cannot be decoded: ") + avError(rc));
    }
    return true;
}

// While reading, only whole encoder frames that both tracks can fill are mixed. Draining goes by
// the longer track: with 1500 and 400 samples left and a frame size of 1024, the first frame takes
// 1024 and 400, the second the last 476 and none. That short frame can only be the last one, as
// AAC encoders require.
bool TrackMixer::mix(bool draining)
{
    const int frameSize = m_enc->frame_size;
    for (;;) {
        const int a = av_audio_fifo_size(m_tracks[0].fifo);
        const int b = av_audio_fifo_size(m_tracks[1].fifo);
        const int ready = draining ? std::max(a, b) : std::min(a, b);
        if (ready <= 0 || (!draining && ready < frameSize)) {
            return true;
        }
        const int count = std::min(ready, frameSize);
        // The encoder may still hold a reference to the buffer sent last time; writing into it
        // would change sound not yet encoded.
        if (av_frame_make_writable(m_mixed) < 0) {
            return fail(QStringLiteral("No memory for the mixed sound."));
        }
        m_mixed->nb_samples = count;
        std::vector<float> other(static_cast<size_t>(count) * m_channels);
        std::vector<void *> first(static_cast<size_t>(m_channels));
        std::vector<void *> second(static_cast<size_t>(m_channels));
        for (int c = 0; c < m_channels; ++c) {
            auto *plane = reinterpret_cast<float *>(m_mixed->extended_data[c]);
            // A track with fewer than count samples fills only the start of its buffer, so the
            // rest must already be silence; the other buffer is zeroed when it is created.
            std::fill(plane, plane + count, 0.0F);
            first[static_cast<size_t>(c)] = plane;
            second[static_cast<size_t>(c)] = other.data() + static_cast<ptrdiff_t>(c) * count;
        }
        av_audio_fifo_read(m_tracks[0].fifo, first.data(), std::min(a, count));
        av_audio_fifo_read(m_tracks[1].fifo, second.data(), std::min(b, count));
        for (int c = 0; c < m_channels; ++c) {
            auto *plane = reinterpret_cast<float *>(m_mixed->extended_data[c]);
            const float *add = other.data() + static_cast<ptrdiff_t>(c) * count;
            for (int i = 0; i < count; ++i) {
                // Full-volume sums can leave the float range: 0.7 and 0.6 make 1.3, which is held
                // at 1.0.
                plane[i] = std::clamp(plane[i] + add[i], -1.0F, 1.0F);
            }
        }
        m_mixed->pts = m_mixedSamples;
        m_mixedSamples += count;
        if (!encode(m_mixed)) {
            return false;
        }
    }
}

// Sends one frame and writes all packets the encoder has ready, possibly none. A null frame
// flushes the encoder, which accepts no frames afterwards, so it comes last.
bool TrackMixer::encode(const AVFrame *frame)
{
    int rc = avcodec_send_frame(m_enc, frame);
    if (rc < 0) {
        return fail(QStringLiteral("The mixed sound cannot be encoded: ") + avError(rc));
    }
    AVPacket *out = av_packet_alloc();
    while ((rc = avcodec_receive_packet(m_enc, out)) >= 0) {
        av_packet_rescale_ts(out, m_enc->time_base, m_audioOut->time_base);
        out->stream_index = m_audioOut->index;
        // The muxer takes the packet's data and leaves it blank, ready for the next round.
        const int wrc = av_interleaved_write_frame(m_out, out);
        if (wrc < 0) {
            av_packet_free(&out);
            return fail(QStringLiteral("The mixed sound cannot be written: ") + avError(wrc));
        }
    }
    av_packet_free(&out);
    if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) {
        return fail(QStringLiteral("The mixed sound cannot be encoded: ") + avError(rc));
    }
    return true;
}

// Must follow the encoder's flush, since no packet can be written after the trailer. The trailer
// step also moves the index to the front, as asked for by faststart.
bool TrackMixer::finish()
{
    const int rc = av_write_trailer(m_out);
    if (rc < 0) {
        return fail(QStringLiteral("The movie cannot be completed: ") + avError(rc));
    }
    // Output is buffered, so a failed write may show up only in the I/O context's stored error.
    if (m_out->pb->error < 0) {
        return fail(QStringLiteral("The movie cannot be written: ") + avError(m_out->pb->error));
    }
    return true;
}

} // namespace

bool mixAudioTracks(const QString &source, const QString &destination, QString *error)
{
    bool ok = false;
    QString why;
    {
        TrackMixer mixer;
        ok = mixer.run(source, destination);
        // Copied out because the mixer and its text are gone before the result is looked at.
        why = mixer.error;
    } // the destination is closed here
    if (!ok) {
        QFile::remove(destination);
        if (error != nullptr) {
            *error = why;
        }
    }
    return ok;
}

bool mixAudioTracksInPlace(const QString &take, QString *error, QString *unsynced)
{
    const QString mixing = mixingPath(take);
    // Clears what an interrupted earlier mix may have left.
    QFile::remove(mixing);
    if (!mixAudioTracks(take, mixing, error)) {
        return false;
    }
    // Synced before the rename; otherwise a power cut could leave the take's name on a file whose
    // data never reached the disk.
    if (!syncFile(mixing, error)) {
        QFile::remove(mixing);
        return false;
    }
    // The C call replaces an existing file in one step, whereas QFile::rename refuses when the
    // target exists.
    if (::rename(QFile::encodeName(mixing).constData(), QFile::encodeName(take).constData()) != 0) {
        if (error != nullptr) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
        }
        QFile::remove(mixing);
        return false;
    }
    syncParentFolder(take, unsynced);
    return true;
}

int soundTrackCount(const QString &path)
{
    if (ffmpeg::unavailable()) {
        return -1;
    }
    AVFormatContext *in = nullptr;
    const QByteArray name = path.toUtf8();
    if (avformat_open_input(&in, name.constData(), nullptr, nullptr) < 0) {
        return -1;
    }
    // Stays -1 unless the stream information can be read, so an unreadable movie differs from one
    // without sound, which gives 0.
    int count = -1;
    if (avformat_find_stream_info(in, nullptr) >= 0) {
        count = 0;
        for (unsigned i = 0; i < in->nb_streams; ++i) {
            count += in->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ? 1 : 0;
        }
    }
    avformat_close_input(&in);
    return count;
}

// Staying in the take's folder keeps the rename within one file system. Only the last suffix is
// split off: "a.b.mp4" becomes "a.b-mixing.mp4".
QString mixingPath(const QString &take)
{
    const QFileInfo info(take);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral("-mixing.")
                               + info.suffix());
}

} // namespace qv

/*
 * Turns encoded packets into an MP4 header and a run of self-contained fragments, each handed to
 * the output callback as bytes held in memory. FFmpeg writes through collect into one shared byte
 * buffer, which is emptied each time the header or a segment goes out. The order of calls is open,
 * writeHeader, then packets, then finish, with cutBefore called for a picture before that picture
 * is written. Alongside the bytes, a span per track gathers the times that the closing segment's
 * report gives in seconds.
 */
#include "platform/media/fmp4muxer.h"

#include "platform/media/averror.h"
#include "platform/media/mp4boxes.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <climits>
#include <ctime>
#include <utility>

namespace qv {

namespace {

// Wall-clock changes do not move this clock, and its zero point is arbitrary, so a value only
// means something against another reading of the same clock.
int64_t monotonicNanos()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The file header with an edit list on its video track that starts the track's presentation
// `mediaTime` (the track's own time scale) into its media, for as long as its fragments last.
// A fragmented file starts every track's decoding at 0, so with a B-frame the first picture is
// shown a frame's delay late; the edit takes that delay out, and picture and sound start together
// as they were recorded. A header of another shape stays as it is.
QByteArray withVideoEditList(QByteArray header, int64_t mediaTime)
{
    const auto moov = mp4::findBox(header, 0, header.size(), "moov");
    // The edit entry below holds its media time in a signed 32-bit field, hence the upper limit;
    // without a delay there is nothing to take out.
    if (mediaTime <= 0 || mediaTime > INT32_MAX || !moov) {
        return header;
    }
    for (auto trak = mp4::findBox(header, moov->body, moov->end, "trak"); trak;) {
        const auto mdia = mp4::findBox(header, trak->body, trak->end, "mdia");
        const auto hdlr = mdia ? mp4::findBox(header, mdia->body, mdia->end, "hdlr") : std::nullopt;
        const auto tkhd = mp4::findBox(header, trak->body, trak->end, "tkhd");
        // The handler type follows four bytes of version and flags and four reserved ones, so the
        // body needs at least 12 bytes. A track that already has an edit list is passed over.
        if (hdlr && tkhd && hdlr->end - hdlr->body >= 12 && header.mid(hdlr->body + 8, 4) == "vide"
            && !mp4::findBox(header, trak->body, trak->end, "edts")) {
            // edts { elst version 0: one entry, duration 0 (all fragments), media time, rate 1 }
            QByteArray entries(20, '\0');
            mp4::putBigEndian(entries, 4, 4, 1);
            mp4::putBigEndian(entries, 12, 4, static_cast<quint64>(mediaTime));
            mp4::putBigEndian(entries, 16, 4, 0x00010000);
            const QByteArray edts = mp4::makeBox("edts", mp4::makeBox("elst", entries));
            const auto grown = [&](const mp4::Box &box) {
                return static_cast<quint64>(box.end - box.start + edts.size());
            };
            // The lengths are set before the insertion, while the offsets found above still hold.
            // Both enclosing boxes must grow by the size of edts, or a reader would look for the
            // next box in the wrong place.
            if (!mp4::setBoxLength(header, *trak, grown(*trak))
                || !mp4::setBoxLength(header, *moov, grown(*moov))) {
                return header;
            }
            header.insert(tkhd->end, edts);
            return header;
        }
        trak = mp4::findBox(header, trak->end, moov->end, "trak");
    }
    return header;
}

} // namespace

Fmp4Muxer::Fmp4Muxer(int segmentDuration, Fmp4Writer::SegmentHandler output)
    : m_segmentDuration(segmentDuration)
    , m_output(std::move(output))
{ }

// The I/O context is ours, so avformat_free_context does not free it, and avio_context_free leaves
// its buffer alone. The buffer is freed through pb because FFmpeg may have replaced the one first
// given.
Fmp4Muxer::~Fmp4Muxer()
{
    if (m_context != nullptr) {
        if (m_context->pb != nullptr) {
            av_freep(&m_context->pb->buffer);
            avio_context_free(&m_context->pb);
        }
        avformat_free_context(m_context);
    }
}

int Fmp4Muxer::collect(void *opaque, uint8_t *buf, int size)
{
    static_cast<Fmp4Muxer *>(opaque)->m_bytes.append(reinterpret_cast<const char *>(buf), size);
    return size;
}

bool Fmp4Muxer::open(const AVCodecContext *video, const std::vector<const AVCodecContext *> &audio,
                     QString *why)
{
    avformat_alloc_output_context2(&m_context, nullptr, "mp4", nullptr);
    if (m_context == nullptr) {
        *why = QStringLiteral("The MP4 writer cannot be made.");
        return false;
    }
    auto *buffer = static_cast<unsigned char *>(av_malloc(65536));
    m_context->pb
        = avio_alloc_context(buffer, 65536, 1, this, nullptr, &Fmp4Muxer::collect, nullptr);
    // Bytes are only ever appended, so the muxer must not try to go back and patch what it has
    // written.
    m_context->pb->seekable = 0;
    m_context->flags |= AVFMT_FLAG_CUSTOM_IO;
    m_video = avformat_new_stream(m_context, nullptr);
    avcodec_parameters_from_context(m_video->codecpar, video);
    m_video->time_base = video->time_base;
    // Writing the header may change the stream's time base, so the encoder's own is kept for
    // converting the picture delay afterwards.
    m_encoderBaseNum = video->time_base.num;
    m_encoderBaseDen = video->time_base.den;
    for (const AVCodecContext *track : audio) {
        AVStream *stream = avformat_new_stream(m_context, nullptr);
        avcodec_parameters_from_context(stream->codecpar, track);
        stream->time_base = track->time_base;
        m_audio.push_back(stream);
    }
    m_audioSpans.resize(m_audio.size());
    return true;
}

bool Fmp4Muxer::writeHeader(int64_t pictureDelay, QString *why)
{
    AVDictionary *opts = nullptr;
    // Fragments end only when closeSegment asks, the header is complete before any sample exists,
    // and data offsets count from each fragment's own start, so a segment does not depend on its
    // place in a file.
    av_dict_set(&opts, "movflags", "frag_custom+empty_moov+default_base_moof+skip_trailer", 0);
    // No track is moved as a whole: the sound keeps its times, and the picture's delay is
    // taken out by the edit list below.
    av_dict_set(&opts, "use_editlist", "0", 0);
    m_context->avoid_negative_ts = AVFMT_AVOID_NEG_TS_MAKE_NON_NEGATIVE;
    const int rc = avformat_write_header(m_context, &opts);
    av_dict_free(&opts);
    if (rc < 0) {
        *why = QStringLiteral("The file header cannot be written: ") + avError(rc);
        return false;
    }
    avio_flush(m_context->pb);
    // Converted only now that the header has settled the stream's time base: a delay of 2 at 1/60
    // becomes 512 at 1/15360.
    m_videoShift = av_rescale_q(pictureDelay, AVRational{m_encoderBaseNum, m_encoderBaseDen},
                                m_video->time_base);
    m_output(SegmentType::initialization,
             withVideoEditList(std::exchange(m_bytes, QByteArray()), m_videoShift), std::nullopt);
    return true;
}

// A segment can start only at a key frame, so it may run longer than asked. With 30720 ticks
// wanted, a key frame at 30000 does not cut but one at 38000 does, and the next cut then waits for
// 68720.
void Fmp4Muxer::cutBefore(const AVPacket &next)
{
    const int64_t segmentTicks
        = av_rescale_q(m_segmentDuration, AVRational{1, 1}, m_video->time_base);
    if ((next.flags & AV_PKT_FLAG_KEY) != 0 && next.pts >= m_segmentStart + segmentTicks) {
        closeSegment();
        m_segmentStart = next.pts;
    }
}

bool Fmp4Muxer::writeVideo(AVPacket *packet, QString *why)
{
    return write(packet, m_video, m_videoSpan, m_videoShift, why);
}

bool Fmp4Muxer::writeAudio(size_t track, AVPacket *packet, QString *why)
{
    return write(packet, m_audio[track], m_audioSpans[track], 0, why);
}

// The span keeps the recorded times while the file gets the shifted ones; the packet's times are
// put back afterwards, so the caller sees them unchanged.
bool Fmp4Muxer::write(AVPacket *p, AVStream *stream, TrackSpan &span, int64_t shift, QString *why)
{
    if (!span.any) {
        span.any = true;
        span.earliest = p->pts;
        span.end = p->pts + p->duration;
    } else {
        // Pictures come in decoding order, so neither end can be read off the first or last
        // packet: times 0, 3, 1, 2 of duration 1 span 0 to 4.
        span.earliest = std::min(span.earliest, p->pts);
        span.end = std::max(span.end, p->pts + p->duration);
    }
    p->stream_index = stream->index;
    p->pts += shift;
    p->dts += shift;
    const int rc = av_write_frame(m_context, p);
    p->pts -= shift;
    p->dts -= shift;
    if (rc < 0) {
        *why = QStringLiteral("A sample cannot be written: ") + avError(rc);
        return false;
    }
    m_segmentHasPackets = true;
    return true;
}

// Changes only the reported end, in the video stream's time base without the shift; the samples
// already written stay as they are.
void Fmp4Muxer::endVideoAt(int64_t end)
{
    if (m_videoSpan.any) {
        m_videoSpan.end = end;
    }
}

void Fmp4Muxer::closeSegment(bool last)
{
    if (!m_segmentHasPackets) {
        return;
    }
    // A null packet makes the muxer write out the fragment it has gathered; the flush then moves
    // the bytes still in the I/O buffer into m_bytes.
    av_write_frame(m_context, nullptr);
    avio_flush(m_context->pb);
    SegmentReport report;
    if (m_videoSpan.any) {
        const double unit = av_q2d(m_video->time_base);
        report.tracks.push_back(
            {true, static_cast<double>(m_videoSpan.earliest) * unit,
             static_cast<double>(m_videoSpan.end - m_videoSpan.earliest) * unit});
    }
    for (size_t i = 0; i < m_audio.size(); ++i) {
        TrackSpan &span = m_audioSpans[i];
        if (span.any) {
            const double unit = av_q2d(m_audio[i]->time_base);
            report.tracks.push_back({false, static_cast<double>(span.earliest) * unit,
                                     static_cast<double>(span.end - span.earliest) * unit});
        }
        span = {};
    }
    m_videoSpan = {};
    m_segmentHasPackets = false;
    QByteArray bytes = std::exchange(m_bytes, QByteArray());
    report.closedAtNanos = monotonicNanos();
    report.last = last;
    m_output(SegmentType::separable, bytes, report);
}

// The last segment must go out before the trailer, which ends the muxer's work; whatever bytes the
// trailer leaves are dropped.
void Fmp4Muxer::finish()
{
    closeSegment(true);
    av_write_trailer(m_context);
    m_bytes.clear();
}

} // namespace qv

/*
 * Copies the audio and video packets of a movie into a new MP4 file, leaving the encoded data as
 * it is. It opens the source, makes an output track for each audio or video stream, writes the
 * header, moves the packets one by one with their times converted, and ends with the trailer.
 * Failures after the FFmpeg check jump to one cleanup block, which also turns the reason into the
 * caller's error text.
 */
#include "platform/media/movieexport.h"

#include "platform/ffmpeg/ffmpeg.h"
#include "platform/media/averror.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <vector>

namespace qv {

bool remuxToMp4(const QString &source, const QString &destination, QString *error,
                const std::atomic<bool> *cancel)
{
    AVFormatContext *in = nullptr;
    AVFormatContext *out = nullptr;
    QString why;
    const QByteArray src = source.toUtf8();
    const QByteArray dst = destination.toUtf8();
    // Output track for each input stream, -1 for one that is left out: video, subtitles, audio
    // gives 0, -1, 1.
    std::vector<int> map;
    if (const auto missing = ffmpeg::unavailable()) {
        if (error) {
            *error = *missing;
        }
        return false;
    }
    AVPacket *packet = av_packet_alloc();
    int rc = avformat_open_input(&in, src.constData(), nullptr, nullptr);
    // Declared before the first goto, because C++ does not allow a jump past an initialised
    // variable into its scope.
    bool ok = false;
    bool cancelled = false;
    if (rc < 0) {
        why = QStringLiteral("Cannot open %1: %2").arg(source, avError(rc));
        goto done;
    }
    rc = avformat_find_stream_info(in, nullptr);
    if (rc < 0) {
        why = QStringLiteral("Cannot read %1: %2").arg(source, avError(rc));
        goto done;
    }
    rc = avformat_alloc_output_context2(&out, nullptr, "mp4", dst.constData());
    if (rc < 0 || !out) {
        why = QStringLiteral("Cannot create the MPEG-4 writer: ") + avError(rc);
        goto done;
    }
    map.assign(in->nb_streams, -1);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVCodecParameters *par = in->streams[i]->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) {
            continue;
        }
        AVStream *s = avformat_new_stream(out, nullptr);
        if (!s || avcodec_parameters_copy(s->codecpar, par) < 0) {
            why = QStringLiteral("Cannot copy a track");
            goto done;
        }
        // The tag belongs to the source's container and may not be valid in MP4; 0 lets the muxer
        // choose its own.
        s->codecpar->codec_tag = 0;
        // Only a wish: the muxer may settle on another time base in avformat_write_header, hence
        // the rescaling of each packet.
        s->time_base = in->streams[i]->time_base;
        map[i] = s->index;
    }
    rc = avio_open(&out->pb, dst.constData(), AVIO_FLAG_WRITE);
    if (rc < 0) {
        why = QStringLiteral("Cannot create %1: %2").arg(destination, avError(rc));
        goto done;
    }
    {
        AVDictionary *options = nullptr;
        // Makes the trailer step move the index to the front of the file in a second pass.
        av_dict_set(&options, "movflags", "+faststart", 0);
        rc = avformat_write_header(out, &options);
        av_dict_free(&options);
    }
    if (rc < 0) {
        why = QStringLiteral("Cannot write the movie header: ") + avError(rc);
        goto done;
    }
    while ((rc = av_read_frame(in, packet)) >= 0) {
        if (cancel && cancel->load()) {
            cancelled = true;
            av_packet_unref(packet);
            break;
        }
        const int target = map[static_cast<size_t>(packet->stream_index)];
        if (target < 0) {
            av_packet_unref(packet);
            continue;
        }
        // A time of 300 in units of 1/600 s becomes 45000 in units of 1/90000 s. This must come
        // before stream_index is overwritten, as the source's time base is looked up with it.
        av_packet_rescale_ts(packet, in->streams[packet->stream_index]->time_base,
                             out->streams[target]->time_base);
        packet->stream_index = target;
        // The byte offset in the source means nothing in the new file; -1 stands for unknown.
        packet->pos = -1;
        rc = av_interleaved_write_frame(out, packet);
        av_packet_unref(packet);
        if (rc < 0) {
            why = QStringLiteral("Cannot write the movie: ") + avError(rc);
            goto done;
        }
    }
    // `why` is still empty here, which is how the caller tells a cancelled copy from a failed one.
    // No trailer is written.
    if (cancelled) {
        goto done;
    }
    rc = av_write_trailer(out);
    if (rc < 0) {
        why = QStringLiteral("Cannot finish the movie: ") + avError(rc);
        goto done;
    }
    ok = true;
done:
    // Reached on success too. Each pointer may still be null, depending on how far the copy got.
    av_packet_free(&packet);
    if (out) {
        if (out->pb) {
            avio_closep(&out->pb);
        }
        avformat_free_context(out);
    }
    avformat_close_input(&in);
    if (!ok && error) {
        *error = why;
    }
    return ok;
}

} // namespace qv

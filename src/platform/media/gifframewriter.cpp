/*
 * Writes one picture as a still GIF. The picture is brought to 32-bit pixels, a palette of 256
 * entries is chosen for it, each pixel becomes an index into that palette, and FFmpeg's GIF
 * encoder and muxer write the file. The palette carries either an exact colour table or a table by
 * coarse colour bin, and the pixel loop follows whichever is filled. Every failure after the
 * output context exists leaves through one clean-up, which also removes the file.
 */
#include "platform/media/gifframewriter.h"

#include "platform/ffmpeg/ffmpeg.h"
#include "platform/media/averror.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include <QFile>

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <vector>

namespace qv {

namespace {

// A picture of at most 256 colours has them as its palette, each exact. Otherwise colours are
// counted on 5 bits a channel; the most frequent become the palette, each of those maps to its
// own entry, and every other counted colour to its nearest entry.
constexpr int kBins = 1 << 15;

// Drops the low 3 bits of each channel and packs the rest into 15 bits, red on top. The colour
// 200, 100, 50 becomes 25, 12, 6 and so bin 25 × 1024 + 12 × 32 + 6 = 25990.
int binOf(QRgb c)
{
    return ((qRed(c) >> 3) << 10) | ((qGreen(c) >> 3) << 5) | (qBlue(c) >> 3);
}

struct Palette
{
    // Padded with black to 256 entries, the number the frame's palette holds. Only one of the two
    // tables below is filled: indexOfBin stays empty when exact is used, and the other way round.
    std::vector<uint32_t> colours; // 0xAARRGGBB
    std::vector<uint8_t> indexOfBin;
    std::unordered_map<uint32_t, uint8_t> exact; // every colour of the picture, when it has few
};

// The picture's colours as its palette, or none when it has more than 256.
std::optional<Palette> exactPalette(const QImage &image)
{
    Palette palette;
    uint32_t last = 0;
    bool any = false;
    for (int y = 0; y < image.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // The top byte is forced to opaque, so equal colours have equal keys; the lookup while
            // writing pixels does the same.
            const uint32_t colour = 0xFF000000u | row[x];
            if (any && colour == last)
                continue;
            any = true;
            last = colour;
            if (palette.exact.count(colour))
                continue;
            // Checked after the lookup, so a picture with exactly 256 colours passes and the 257th
            // different one gives up. An index therefore fits in 8 bits.
            if (palette.exact.size() == 256)
                return std::nullopt;
            palette.exact.emplace(colour, uint8_t(palette.colours.size()));
            palette.colours.push_back(colour);
        }
    }
    palette.colours.resize(256, 0xFF000000u);
    return palette;
}

Palette choosePalette(const QImage &image)
{
    if (auto exact = exactPalette(image))
        return std::move(*exact);
    std::vector<uint32_t> count(kBins, 0);
    // The sums have 64 bits because a large plain area can overflow 32: 255 times some 16.8
    // million pixels already does.
    std::vector<uint64_t> sumR(kBins, 0), sumG(kBins, 0), sumB(kBins, 0);
    for (int y = 0; y < image.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int bin = binOf(row[x]);
            ++count[bin];
            sumR[bin] += qRed(row[x]);
            sumG[bin] += qGreen(row[x]);
            sumB[bin] += qBlue(row[x]);
        }
    }
    std::vector<int> used;
    for (int bin = 0; bin < kBins; ++bin) {
        if (count[bin])
            used.push_back(bin);
    }
    // Most frequent first, so the bins that get an entry of their own are those covering the most
    // pixels.
    std::sort(used.begin(), used.end(), [&](int a, int b) { return count[a] > count[b]; });
    Palette palette;
    const size_t size = std::min<size_t>(used.size(), 256);
    std::vector<std::array<int, 3>> rgb;
    for (size_t i = 0; i < size; ++i) {
        const int bin = used[i];
        // The entry is the mean of the bin's actual pixels, not the middle of the bin, which keeps
        // large areas close to their true colour.
        const int r = int(sumR[bin] / count[bin]);
        const int g = int(sumG[bin] / count[bin]);
        const int b = int(sumB[bin] / count[bin]);
        rgb.push_back({r, g, b});
        palette.colours.push_back(0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8)
                                  | uint32_t(b));
    }
    palette.colours.resize(256, 0xFF000000u);
    palette.indexOfBin.assign(kBins, 0);
    for (size_t i = 0; i < size; ++i)
        palette.indexOfBin[used[i]] = uint8_t(i);
    // Runs only when more than 256 bins are used. The middle of the bin stands for its colours:
    // bin 25990 is compared as 204, 100, 52.
    for (size_t u = size; u < used.size(); ++u) {
        const int bin = used[u];
        const int r = ((bin >> 10) & 31) * 8 + 4;
        const int g = ((bin >> 5) & 31) * 8 + 4;
        const int b = (bin & 31) * 8 + 4;
        int best = 0;
        int bestDistance = INT32_MAX;
        for (size_t i = 0; i < rgb.size(); ++i) {
            const int dr = rgb[i][0] - r, dg = rgb[i][1] - g, db = rgb[i][2] - b;
            const int distance = dr * dr + dg * dg + db * db;
            // On a tie the earlier entry stays, which is the one at least as frequent. The largest
            // distance, 3 × 255 × 255, fits an int easily.
            if (distance < bestDistance) {
                bestDistance = distance;
                best = int(i);
            }
        }
        palette.indexOfBin[bin] = uint8_t(best);
    }
    return palette;
}

} // namespace

bool writeGifFrame(const QImage &source, const QString &path, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (source.isNull() || source.width() < 1 || source.height() < 1)
        return fail(QStringLiteral("The picture is empty."));
    if (const auto missing = ffmpeg::unavailable())
        return fail(*missing);
    // Gives rows that can be read as QRgb, whatever the source's format; transparency is not kept.
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    const Palette palette = choosePalette(image);

    const QByteArray file = path.toUtf8();
    AVFormatContext *format = nullptr;
    int rc = avformat_alloc_output_context2(&format, nullptr, "gif", file.constData());
    if (rc < 0 || !format)
        return fail(avError(rc));
    AVCodecContext *codec = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    bool headerWritten = false;
    QString why;
    // Can run from any stage below: FFmpeg's free functions accept pointers that are still null,
    // and the file is closed only if it is still open.
    auto cleanUp = [&] {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        if (format->pb)
            avio_closep(&format->pb);
        avformat_free_context(format);
    };
    // A loop that runs once, so that a break from any step reaches the clean-up with the reason in
    // why.
    do {
        const AVCodec *gif = avcodec_find_encoder(AV_CODEC_ID_GIF);
        AVStream *stream = gif ? avformat_new_stream(format, nullptr) : nullptr;
        codec = gif ? avcodec_alloc_context3(gif) : nullptr;
        if (!stream || !codec) {
            why = QStringLiteral("The GIF encoder is not available.");
            break;
        }
        codec->width = image.width();
        codec->height = image.height();
        codec->pix_fmt = AV_PIX_FMT_PAL8;
        // GIF counts time in hundredths of a second.
        codec->time_base = {1, 100};
        if ((rc = avcodec_open2(codec, gif, nullptr)) < 0
            || (rc = avcodec_parameters_from_context(stream->codecpar, codec)) < 0) {
            why = avError(rc);
            break;
        }
        stream->time_base = codec->time_base;
        if ((rc = avio_open(&format->pb, file.constData(), AVIO_FLAG_WRITE)) < 0) {
            why = avError(rc);
            break;
        }
        AVDictionary *options = nullptr;
        av_dict_set(&options, "loop", "-1", 0); // a single picture: no looping block
        rc = avformat_write_header(format, &options);
        av_dict_free(&options);
        if (rc < 0) {
            why = avError(rc);
            break;
        }
        // From here until the trailer is written, leaving early still has to write a trailer, so
        // that the muxer can end what the header began.
        headerWritten = true;
        frame = av_frame_alloc();
        packet = av_packet_alloc();
        frame->format = AV_PIX_FMT_PAL8;
        frame->width = image.width();
        frame->height = image.height();
        frame->pts = 0;
        if (!packet || (rc = av_frame_get_buffer(frame, 0)) < 0) {
            why = avError(rc);
            break;
        }
        for (int y = 0; y < image.height(); ++y) {
            const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            // Rows step by linesize, which may be wider than the picture because of alignment.
            uint8_t *out = frame->data[0] + ptrdiff_t(y) * frame->linesize[0];
            if (palette.exact.empty()) {
                for (int x = 0; x < image.width(); ++x)
                    out[x] = palette.indexOfBin[binOf(row[x])];
                continue;
            }
            for (int x = 0; x < image.width(); ++x) {
                // Runs of one colour are the common case: each run is looked up once.
                out[x] = x > 0 && row[x] == row[x - 1] ? out[x - 1]
                                                       : palette.exact.at(0xFF000000u | row[x]);
            }
        }
        // An indexed frame has its palette in the second plane, as 256 native 32-bit ARGB values,
        // the layout the colours already have.
        std::copy(palette.colours.begin(), palette.colours.end(),
                  reinterpret_cast<uint32_t *>(frame->data[1]));
        // The null frame tells the encoder that no more follow, so the loop below ends with
        // AVERROR_EOF and does not ask for another frame.
        if ((rc = avcodec_send_frame(codec, frame)) < 0
            || (rc = avcodec_send_frame(codec, nullptr)) < 0) {
            why = avError(rc);
            break;
        }
        while ((rc = avcodec_receive_packet(codec, packet)) >= 0) {
            packet->stream_index = stream->index;
            // The muxer may have replaced the stream's time base when it wrote the header.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            if ((rc = av_interleaved_write_frame(format, packet)) < 0)
                break;
        }
        if (rc < 0 && rc != AVERROR_EOF) {
            why = avError(rc);
            break;
        }
        if ((rc = av_write_trailer(format)) < 0) {
            why = avError(rc);
            break;
        }
        headerWritten = false;
        // Closing writes out what is still buffered, so a full disk may show only here.
        if ((rc = avio_closep(&format->pb)) < 0 || format->pb) {
            why = avError(rc);
            break;
        }
    } while (false);
    if (headerWritten)
        av_write_trailer(format);
    cleanUp();
    if (!why.isEmpty()) {
        // Comes after the clean-up, because some platforms refuse to delete a file that is still
        // open.
        QFile::remove(path);
        return fail(why);
    }
    return true;
}

} // namespace qv

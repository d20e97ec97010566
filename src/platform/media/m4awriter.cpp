/*
 * Turns captured PCM buffers into AAC packets in an M4A file. Samples go from append through the
 * converter into one queue per channel, are cut there into encoder-sized chunks, and each chunk is
 * encoded and its finished packets written straight away. The calls must come as open,
 * startWriting, startSession, append, finishWriting; the status and the session flag make append
 * refuse a buffer that comes too early or after a failure. All state sits in a shared Private
 * behind one mutex, and finishWriting gives a background queue its own reference, so the file can
 * be finished after the writer object is gone.
 */
#include "platform/media/m4awriter.h"

#include "platform/dispatch/dispatchqueue.h"
#include "platform/ffmpeg/ffmpeg.h"
#include "platform/media/audioconverter.h"
#include "platform/media/averror.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <cmath>
#include <mutex>

namespace qv {

// The methods in here do not lock: callers hold the mutex already, and locking a std::mutex twice
// on one thread would hang.
struct M4aWriter::Private
{
    QString path;
    int sampleRate;
    int channels;
    int64_t bitRate;

    mutable std::mutex mutex;
    Status status = Status::unknown;
    QString error;
    bool sessionStarted = false;
    bool failNext = false;
    int64_t sessionStartNanos = 0;
    double samplesQueued = 0; // samples handed to the converter, at the file's rate
    // Also the timestamp of the next frame, since the codec's time base is one sample.
    int64_t samplesEncoded = 0;

    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    AVStream *stream = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    std::unique_ptr<AudioConverter> converter;
    std::unique_ptr<PcmBuffer> chunk;

    ~Private() { close(); }

    void fail(const QString &why)
    {
        // Only the first failure sets the text, so errors that follow from it do not hide the
        // cause.
        if (status != Status::failed) {
            error = why;
        }
        status = Status::failed;
    }

    // May run more than once (a failed open, finishWriting, the destructor): the pointers are null
    // after the first pass, and FFmpeg's free functions accept null.
    void close()
    {
        // Freeing the context does not close its I/O handle, so the handle goes first, while the
        // context still points to it.
        if (format && format->pb) {
            avio_closep(&format->pb);
        }
        avformat_free_context(format);
        format = nullptr;
        avcodec_free_context(&codec);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }

    bool drainPackets()
    {
        for (;;) {
            const int rc = avcodec_receive_packet(codec, packet);
            // EAGAIN means the encoder wants another frame, EOF that it is fully flushed; both end
            // the loop as success.
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
                return true;
            }
            if (rc < 0) {
                fail(QStringLiteral("AAC encoding failed: ") + avError(rc));
                return false;
            }
            // The codec counts in samples, but the muxer may have chosen another time base for the
            // stream when the header was written.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            const int w = av_interleaved_write_frame(format, packet);
            av_packet_unref(packet);
            if (w < 0) {
                fail(QStringLiteral("Cannot write the audio file: ") + avError(w));
                return false;
            }
        }
    }

    bool encodeChunk(int frames)
    {
        // The encoder may still hold a reference to the buffer of the frame sent before; without
        // this, the copy below could change samples it has yet to encode.
        if (av_frame_make_writable(frame) < 0) {
            fail(QStringLiteral("Cannot prepare an audio frame"));
            return false;
        }
        frame->nb_samples = frames;
        for (int ch = 0; ch < channels; ++ch) {
            std::memcpy(frame->data[ch], chunk->floatPlane(ch),
                        static_cast<size_t>(frames) * sizeof(float));
        }
        // With frames of 1024 samples the timestamps run 0, 1024, 2048.
        frame->pts = samplesEncoded;
        samplesEncoded += frames;
        const int rc = avcodec_send_frame(codec, frame);
        if (rc < 0) {
            fail(QStringLiteral("AAC encoding failed: ") + avError(rc));
            return false;
        }
        return drainPackets();
    }

    // Moves what the converter has made into the queue, then encodes every whole frame of
    // the queue; with `all`, the rest too (only at the end: the encoder takes a short frame last).
    bool encodeAvailable(bool all)
    {
        if (converter && converter->availableFrames() > 0) {
            const int n = converter->availableFrames();
            PcmBuffer tmp(AudioFormat::floatFormat(sampleRate, channels, false), n);
            converter->pull(tmp, n);
            for (int ch = 0; ch < channels; ++ch) {
                auto &q = queue[static_cast<size_t>(ch)];
                q.insert(q.end(), tmp.floatPlane(ch), tmp.floatPlane(ch) + n);
            }
        }
        // Must be the same size that open gave `chunk` and `frame`, or the copies would run past
        // their ends.
        const int size = codec->frame_size > 0 ? codec->frame_size : 1024;
        // The first queue's length stands for all of them, since each insert adds the same count
        // to each channel. With 2500 samples queued and a size of 1024, two frames go out and 452
        // samples wait for the next call; with `all`, a third frame takes those 452.
        while (static_cast<int>(queue[0].size()) >= size || (all && !queue[0].empty())) {
            const int n = std::min(size, static_cast<int>(queue[0].size()));
            for (int ch = 0; ch < channels; ++ch) {
                auto &q = queue[static_cast<size_t>(ch)];
                std::memcpy(chunk->floatPlane(ch), q.data(),
                            static_cast<size_t>(n) * sizeof(float));
                q.erase(q.begin(), q.begin() + n);
            }
            if (!encodeChunk(n)) {
                return false;
            }
        }
        return true;
    }

    void pushSilence(int64_t frames)
    {
        for (auto &q : queue) {
            q.insert(q.end(), static_cast<size_t>(frames), 0.0F);
        }
        // Silence counts as queued sound, so the next gap is measured from its end.
        samplesQueued += static_cast<double>(frames);
    }

    std::vector<std::vector<float>> queue; // per channel, at the file's rate
};

M4aWriter::M4aWriter(QString path, int sampleRate, int channels, int64_t bitRate)
    : d(std::make_shared<Private>())
{
    d->path = std::move(path);
    d->sampleRate = sampleRate;
    d->channels = channels;
    d->bitRate = bitRate;
}

M4aWriter::~M4aWriter() = default;

bool M4aWriter::open(QString *error)
{
    std::lock_guard lock(d->mutex);
    const QByteArray path = d->path.toUtf8();
    // Failures below return through this: it keeps the reason, releases what was made so far and
    // leaves the status failed, so startWriting refuses afterwards.
    auto failed = [&](const QString &why) {
        d->fail(why);
        d->close();
        if (error) {
            *error = why;
        }
        return false;
    };
    if (const auto missing = ffmpeg::unavailable()) {
        return failed(*missing);
    }
    // "ipod" is FFmpeg's name for its M4A muxer.
    int rc = avformat_alloc_output_context2(&d->format, nullptr, "ipod", path.constData());
    if (rc < 0 || !d->format) {
        return failed(QStringLiteral("Cannot create the M4A writer: ") + avError(rc));
    }
    const AVCodec *aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!aac) {
        return failed(QStringLiteral("No AAC encoder"));
    }
    d->codec = avcodec_alloc_context3(aac);
    d->codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    d->codec->sample_rate = d->sampleRate;
    av_channel_layout_default(&d->codec->ch_layout, d->channels);
    d->codec->bit_rate = d->bitRate;
    d->codec->time_base = AVRational{1, d->sampleRate};
    // Such a format keeps the codec's setup data in the file header. The flag must be set before
    // avcodec_open2, which then fills the extradata that is copied to the stream below.
    if (d->format->oformat->flags & AVFMT_GLOBALHEADER) {
        d->codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    rc = avcodec_open2(d->codec, aac, nullptr);
    if (rc < 0) {
        return failed(QStringLiteral("Cannot open the AAC encoder: ") + avError(rc));
    }
    d->stream = avformat_new_stream(d->format, nullptr);
    if (!d->stream) {
        return failed(QStringLiteral("Cannot add the audio track"));
    }
    d->stream->time_base = d->codec->time_base;
    avcodec_parameters_from_context(d->stream->codecpar, d->codec);
    rc = avio_open(&d->format->pb, path.constData(), AVIO_FLAG_WRITE);
    if (rc < 0) {
        return failed(QStringLiteral("Cannot create the file %1: %2").arg(d->path, avError(rc)));
    }
    d->frame = av_frame_alloc();
    d->packet = av_packet_alloc();
    // The encoder sets its frame size when it is opened, so the buffers can be sized only from
    // here on.
    const int size = d->codec->frame_size > 0 ? d->codec->frame_size : 1024;
    d->frame->format = AV_SAMPLE_FMT_FLTP;
    d->frame->sample_rate = d->sampleRate;
    d->frame->nb_samples = size;
    av_channel_layout_copy(&d->frame->ch_layout, &d->codec->ch_layout);
    if (av_frame_get_buffer(d->frame, 0) < 0) {
        return failed(QStringLiteral("Cannot allocate an audio frame"));
    }
    d->chunk = std::make_unique<PcmBuffer>(
        AudioFormat::floatFormat(d->sampleRate, d->channels, false), size);
    d->queue.resize(static_cast<size_t>(d->channels));
    return true;
}

bool M4aWriter::startWriting()
{
    std::lock_guard lock(d->mutex);
    // Needs a successful open, and works once: after the first call the status is no longer
    // unknown.
    if (!d->format || d->status != Status::unknown) {
        return false;
    }
    const int rc = avformat_write_header(d->format, nullptr);
    if (rc < 0) {
        d->fail(QStringLiteral("Cannot write the M4A header: ") + avError(rc));
        return false;
    }
    d->status = Status::writing;
    return true;
}

void M4aWriter::startSession(int64_t ptsNanos)
{
    std::lock_guard lock(d->mutex);
    // Only records the zero point; append turns presentation times into sample positions relative
    // to it.
    d->sessionStarted = true;
    d->sessionStartNanos = ptsNanos;
}

bool M4aWriter::hasStartedSession() const
{
    std::lock_guard lock(d->mutex);
    return d->sessionStarted;
}

bool M4aWriter::isReadyForMoreMediaData() const
{
    std::lock_guard lock(d->mutex);
    // Encoding happens inside append, so there is no backlog to wait for and the status alone
    // decides.
    return d->status == Status::writing;
}

bool M4aWriter::append(const AudioSampleBuffer &buffer)
{
    std::lock_guard lock(d->mutex);
    if (d->status != Status::writing || !d->sessionStarted || !buffer.data) {
        return false;
    }
    if (d->failNext) {
        d->failNext = false;
        d->fail(QStringLiteral("No space left on device"));
        return false;
    }
    const AudioFormat &in = buffer.format();
    // The converter is kept while the input format stays the same and rebuilt when it changes, for
    // example when the source switches its rate.
    if (!d->converter || !(d->converter->inputFormat() == in)) {
        d->converter
            = AudioConverter::make(in, AudioFormat::floatFormat(d->sampleRate, d->channels, false));
        if (!d->converter) {
            d->fail(QStringLiteral("Unsupported audio format"));
            return false;
        }
    }
    // A buffer that starts after the end of what is written is preceded by silence; one
    // before the session start loses its early frames.
    const int64_t startSample = static_cast<int64_t>(
        std::llround(static_cast<double>(buffer.presentationNanos - d->sessionStartNanos)
                     * d->sampleRate / 1e9));
    // The buffer ends at or before time zero, so it is dropped, yet reported as success so the
    // caller carries on. At equal rates, a start of -2000 with 1024 frames ends at -976.
    if (startSample + buffer.frameCount() * d->sampleRate / in.sampleRate <= 0) {
        return true;
    }
    // At 48000 Hz the limit is 960 samples: a buffer 480 late is simply joined on, one 4800 late
    // gets 4800 zeros before it. Small gaps are not added to the count, so they build up until
    // their sum passes the limit.
    const auto gap = static_cast<int64_t>(static_cast<double>(startSample) - d->samplesQueued);
    if (gap > d->sampleRate / 50) { // more than 20 ms
        // Sound already converted must reach the queue before the zeros do, or the silence would
        // land ahead of it.
        if (!d->encodeAvailable(false)) {
            return false;
        }
        d->pushSilence(gap);
    }
    if (!d->converter->push(*buffer.data)) {
        d->fail(QStringLiteral("Audio conversion failed"));
        return false;
    }
    // Counted from the input, not from what the converter has given out, so samples it still holds
    // do not look like a gap. The fraction is kept: 1024 frames at 44100 Hz are about 1114.56
    // samples at 48000 Hz.
    d->samplesQueued += buffer.frameCount() * static_cast<double>(d->sampleRate) / in.sampleRate;
    return d->encodeAvailable(false);
}

void M4aWriter::finishWriting(std::function<void()> completion)
{
    auto p = d;
    DispatchQueue::global().async([p, completion = std::move(completion)] {
        {
            std::lock_guard lock(p->mutex);
            if (p->status == Status::writing) {
                bool ok = p->encodeAvailable(true);
                if (ok) {
                    // A null frame tells the encoder that no more input comes, so it releases the
                    // packets it held back.
                    avcodec_send_frame(p->codec, nullptr);
                    ok = p->drainPackets();
                }
                if (ok) {
                    // A failed write can show up only in pb->error, so the trailer's return code
                    // alone does not prove the file complete.
                    const int rc = av_write_trailer(p->format);
                    if (rc < 0) {
                        p->fail(QStringLiteral("Cannot finish the M4A file: ") + avError(rc));
                    } else if (p->format->pb && p->format->pb->error < 0) {
                        p->fail(QStringLiteral("Cannot write the audio file: ")
                                + avError(p->format->pb->error));
                    } else {
                        p->status = Status::completed;
                    }
                }
            } else if (p->status == Status::unknown) {
                p->fail(QStringLiteral("The writer never started"));
            }
            // Runs for each outcome and before the completion, so the file is closed by the time
            // the caller hears of it.
            p->close();
        }
        // Called after the lock is released, so the completion can ask for status() or errorText()
        // without hanging.
        if (completion) {
            completion();
        }
    });
}

M4aWriter::Status M4aWriter::status() const
{
    std::lock_guard lock(d->mutex);
    return d->status;
}

QString M4aWriter::errorText() const
{
    std::lock_guard lock(d->mutex);
    return d->error;
}

void M4aWriter::failNextAppendForTesting()
{
    std::lock_guard lock(d->mutex);
    // Used up by one append that gets past the state checks; the failed status it causes stays, so
    // later appends are refused too.
    d->failNext = true;
}

} // namespace qv

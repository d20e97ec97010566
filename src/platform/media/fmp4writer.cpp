/*
 * Encodes pictures and sound into fragmented-MP4 segments on one writer thread, and reads MP4
 * boxes back to judge files on disk. The append calls and finishWriting turn their arguments into
 * jobs, and run() takes them in the order they were queued. A picture goes from the video encoder
 * through the synchroniser to the muxer, which was given the segment handler. The calls belong in
 * the order open, startWriting, appends, finishWriting; after a failure, queued encoding jobs
 * return at once. The box-reading functions are separate from this and share no state with a
 * writer.
 */
#include "platform/media/fmp4writer.h"

#include "platform/ffmpeg/ffmpeg.h"
#include "platform/media/avsynchroniser.h"
#include "platform/media/fmp4muxer.h"
#include "platform/media/mp4boxes.h"
#include "platform/media/videoencoder.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace qv {

// Shared by the Fmp4Writer and the thread's own function, so it outlives whichever lets go first.
// Jobs hold a plain pointer to it, which stays valid because run() executes them while the thread
// still holds its share.
struct Fmp4Writer::Private
{
    ~Private() { release(); }

    Fmp4WriterSettings settings;
    SegmentHandler handler;
    std::function<void(const QString &)> failureHandler;

    // Writer thread and its jobs.
    std::thread thread;
    // Guards jobs and quit. The error text and the blur regions have their own locks, so reading
    // or setting them does not contend with the queue.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool quit = false;
    // Frames posted by appendVideo whose job has not begun: raised on the caller's thread, lowered
    // by encodeVideo, and compared with videoQueueDepth.
    std::atomic<int> pendingVideo{0};
    std::atomic<Status> status{Status::unknown};
    mutable std::mutex errorMutex;
    QString error;
    std::mutex blurMutex;
    std::vector<QRect> blurRegions;
    std::atomic<int64_t> framesEncoded{0};

    // Everything below is touched on the writer thread only (after open()).
    // The three rooms of the writer: the encoders make the packets, the synchroniser decides
    // what is written when, and the muxer writes it into segments.
    std::unique_ptr<VideoEncoder> video;
    std::vector<AVCodecContext *> soundEncoders;
    std::unique_ptr<Fmp4Muxer> muxer;
    std::unique_ptr<AvSynchroniser> sync;
    AVStream *vst = nullptr;
    int64_t sessionStart = 0;
    // Set once the header is written. The status turns to writing earlier, in startWriting, so the
    // two differ while the header's job still waits.
    bool started = false;

    void post(std::function<void()> job)
    {
        {
            std::lock_guard lock(mutex);
            jobs.push_back(std::move(job));
        }
        wake.notify_one();
    }

    void run()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return quit || !jobs.empty(); });
                // Setting quit does not end the loop by itself: jobs still queued run first, so a
                // finishWriting posted just before the destructor still gets its completion
                // called.
                if (jobs.empty()) {
                    return;
                }
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            // Runs with the lock released, so callers can go on posting while a frame is being
            // encoded.
            job();
        }
    }

    void fail(const QString &text)
    {
        bool first = false;
        {
            std::lock_guard lock(errorMutex);
            if (error.isEmpty()) {
                error = text;
                first = true;
            }
        }
        // The exchange reads the old status and sets the new one in one step. A failure in open()
        // finds the status unknown and is told by the return value, not by the handler. The
        // handler runs with errorMutex released, since it may itself ask for errorText().
        const bool wasWriting = status.exchange(Status::failed) == Status::writing;
        if (first && wasWriting && failureHandler) {
            failureHandler(text);
        }
    }

    bool openCodecs(QString *why, const std::atomic<bool> *enough)
    {
        video = std::make_unique<VideoEncoder>(settings);
        if (!video->open(why, enough)) {
            return false;
        }
        // With sound on there is at least one track, even when audioTracks is 0. appendAudio
        // bounds its track number by the same expression, so the two must change together.
        const int tracks = settings.hasAudio ? std::max(1, settings.audioTracks) : 0;
        for (int i = 0; i < tracks; ++i) {
            AVCodecContext *aenc = openSoundEncoder(settings, why);
            if (aenc == nullptr) {
                return false;
            }
            soundEncoders.push_back(aenc);
        }
        return true;
    }

    bool openMuxer(QString *why)
    {
        muxer = std::make_unique<Fmp4Muxer>(settings.segmentDuration, handler);
        if (!muxer->open(video->context(), {soundEncoders.begin(), soundEncoders.end()}, why)) {
            return false;
        }
        vst = muxer->videoStream();
        // The synchroniser works on this very muxer, which cannot be copied, so the muxer has to
        // be made first and destroyed after it. The two callbacks let it report a failure and ask
        // whether one has happened.
        sync = std::make_unique<AvSynchroniser>(
            settings, *muxer,
            AvSynchroniser::Failure{[this](const QString &text) { fail(text); },
                                    [this] { return status == Status::failed; }},
            framesEncoded);
        return sync->open(soundEncoders, why);
    }

    void startOnThread()
    {
        QString why;
        // Frames queued right after startWriting wait behind this job. If the header fails,
        // started stays false and their jobs drop them.
        if (!muxer->writeHeader(video->pictureDelay(), &why)) {
            fail(why);
            return;
        }
        started = true;
    }

    void drainVideo()
    {
        QString why;
        // The stream's time base is read at each drain because FFmpeg may change it while writing
        // the header. The callback answers false once the synchroniser has reported a failure.
        if (!video->drain(
                vst->time_base,
                [this](AVPacket *packet) {
                    sync->takeVideoPacket(packet);
                    return status != Status::failed;
                },
                &why)) {
            fail(why);
        }
    }

    void encodeVideo(const std::shared_ptr<const uint8_t> &keep, int w, int h, int stride,
                     int64_t ptsNanos)
    {
        // Lowered before the early return, so that a dropped frame gives its place back too. The
        // frame being encoded no longer counts as waiting.
        pendingVideo.fetch_sub(1);
        if (!started || status == Status::failed) {
            return;
        }
        std::vector<QRect> blur;
        {
            // The regions are copied so that setBlurRegions is not held up for the length of an
            // encode; a change made meanwhile applies from the next frame.
            std::lock_guard lock(blurMutex);
            blur = blurRegions;
        }
        QString why;
        if (!video->encode(keep, w, h, stride, ptsNanos - sessionStart, blur, &why)) {
            fail(why);
            return;
        }
        drainVideo();
    }

    void encodeAudio(size_t index, const std::vector<float> &planar, int frames, int64_t ptsNanos)
    {
        if (!started || status == Status::failed) {
            return;
        }
        sync->takeSound(index, planar, frames, ptsNanos - sessionStart);
    }

    void finishOnThread(int64_t endNanos, const std::function<void()> &completion)
    {
        if (!started) {
            fail(QStringLiteral("The writer never started: no frame was written."));
        }
        if (status != Status::failed) {
            // The synchroniser learns the end before the encoder is flushed, because the flush
            // brings out the held-back packets and their handling depends on where the picture
            // ends. Only when they have all been drained is the synchroniser itself ended, and
            // after it the muxer.
            sync->beginEnd(endNanos - sessionStart, video->timeBase());
            video->flush();
            drainVideo();
            sync->end(endNanos - sessionStart);
        }
        if (status != Status::failed) {
            muxer->finish();
            status = Status::completed;
        }
        // Called after a failure as well, with the final status already set, so the completion can
        // read status() to learn the outcome.
        if (completion) {
            completion();
        }
    }

    void release()
    {
        // Taken down against the order of making: the synchroniser uses the muxer and the sound
        // encoders, so it goes first.
        sync.reset();
        muxer.reset();
        video.reset();
        for (AVCodecContext *&enc : soundEncoders) {
            avcodec_free_context(&enc);
        }
        soundEncoders.clear();
    }
};

using mp4::walkBoxes;

// Remembers the end of the last mdat that followed a moof. With moov ending at 800, moof at 1000,
// mdat at 9000 and a further moof at 9200 with no mdat after it, the answer is 9000.
qint64 wholeFragmentsLength(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    qint64 whole = 0;
    bool sawHeader = false;
    bool inFragment = false;
    walkBoxes(file, [&](const QByteArray &type, qint64 end) {
        if (type == "moov") {
            sawHeader = true;
        } else if (type == "moof") {
            // A moof counts only once the header has been seen, since a fragment cannot be played
            // without it.
            inFragment = sawHeader;
        } else if (type == "mdat" && inFragment) {
            whole = end;
            inFragment = false;
        }
    });
    return whole;
}

bool isWholePlainMovie(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    bool header = false;
    bool media = false;
    bool fragments = false;
    const qint64 end = walkBoxes(file, [&](const QByteArray &type, qint64) {
        header = header || type == "moov";
        media = media || type == "mdat";
        fragments = fragments || type == "moof";
    });
    // The walk has to stop exactly at the file's size; a box that is cut short or trailing bytes
    // make the two differ.
    return end == file.size() && header && media && !fragments;
}

namespace {

using mp4::bigEndian;
using mp4::Box;
using mp4::boxesIn;
using mp4::childrenOf;

QByteArray readWhole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

struct TrackTiming
{
    quint64 timescale = 0;
    quint64 defaultDuration = 0; // from the movie's extends box (trex)
};

// The time scale and default sample duration of each track of an initialization segment, by
// track id; none when the header is not whole or names no track.
std::optional<std::map<quint32, TrackTiming>> trackTimings(const QByteArray &header)
{
    const auto top = boxesIn(header, 0, header.size());
    if (!top) {
        return std::nullopt;
    }
    std::map<quint32, TrackTiming> tracks;
    for (const Box &moov : *top) {
        if (moov.type == "moof" || moov.type == "mdat") {
            return std::nullopt;
        }
        if (moov.type != "moov") {
            continue;
        }
        const auto parts = childrenOf(header, moov);
        if (!parts) {
            return std::nullopt;
        }
        for (const Box &part : *parts) {
            // A part whose children do not read is passed over, not refused; a track lost that way
            // is simply absent from the result.
            const auto inner = childrenOf(header, part);
            if (part.type == "trak" && inner) {
                std::optional<quint32> id;
                std::optional<quint64> timescale;
                for (const Box &b : *inner) {
                    // These boxes begin with a version byte and three bytes of flags. Version 1
                    // stores the two times in 8 bytes each and version 0 in 4, so the track id
                    // lies at offset 20 or 12 of the body; mdhd has its time scale at the same
                    // offsets.
                    const int version = b.end > b.body ? static_cast<uchar>(header[b.body]) : 0;
                    const qsizetype times = version == 1 ? 16 : 8; // creation and change times
                    if (b.type == "tkhd" && b.end - b.body >= 4 + times + 4) {
                        id = quint32(bigEndian(header, b.body + 4 + times, 4));
                    } else if (b.type == "mdia") {
                        for (const Box &m : childrenOf(header, b).value_or(std::vector<Box>{})) {
                            const int v = m.end > m.body ? static_cast<uchar>(header[m.body]) : 0;
                            const qsizetype t = v == 1 ? 16 : 8;
                            if (m.type == "mdhd" && m.end - m.body >= 4 + t + 4) {
                                timescale = bigEndian(header, m.body + 4 + t, 4);
                            }
                        }
                    }
                }
                if (id && timescale && *timescale > 0) {
                    tracks[*id].timescale = *timescale;
                }
            } else if (part.type == "mvex" && inner) {
                for (const Box &trex : *inner) {
                    if (trex.type == "trex" && trex.end - trex.body >= 16) {
                        // The track id is at offset 4 of the body and the default duration at 12,
                        // after the sample description index. Indexing the map creates the entry
                        // when mvex comes before the track's own box.
                        tracks[quint32(bigEndian(header, trex.body + 4, 4))].defaultDuration
                            = bigEndian(header, trex.body + 12, 4);
                    }
                }
            }
        }
    }
    // Drops entries made by a trex alone, whose time scale is still 0; mediaSegmentDuration
    // divides by it.
    std::erase_if(tracks, [](const auto &track) { return track.second.timescale == 0; });
    if (tracks.empty()) {
        return std::nullopt;
    }
    return tracks;
}

} // namespace

bool isInitializationSegment(const QString &path)
{
    return trackTimings(readWhole(path)).has_value();
}

std::optional<double> mediaSegmentDuration(const QString &header, const QString &segment)
{
    const auto tracks = trackTimings(readWhole(header));
    const QByteArray bytes = readWhole(segment);
    const auto top = boxesIn(bytes, 0, bytes.size());
    if (!tracks || !top || top->empty() || top->back().type != "mdat") {
        return std::nullopt;
    }
    std::map<quint32, quint64> ticks;
    bool fragment = false;
    for (const Box &box : *top) {
        if (box.type == "moov") {
            return std::nullopt;
        }
        if (box.type == "mdat") {
            fragment = false;
            continue;
        }
        if (box.type != "moof") {
            continue;
        }
        // An mdat clears the flag, so finding it set here means two moof boxes in a row.
        if (fragment) {
            return std::nullopt; // a fragment without its media
        }
        fragment = true;
        const auto trafs = childrenOf(bytes, box);
        if (!trafs) {
            return std::nullopt;
        }
        for (const Box &traf : *trafs) {
            if (traf.type != "traf") {
                continue;
            }
            const auto parts = childrenOf(bytes, traf);
            if (!parts) {
                return std::nullopt;
            }
            std::optional<quint32> id;
            quint64 defaultDuration = 0;
            // The tfhd is read in a pass of its own, because each trun needs the track id and
            // default duration it gives, wherever it stands among the parts.
            for (const Box &b : *parts) {
                if (b.type != "tfhd") {
                    continue;
                }
                if (b.end - b.body < 8) {
                    return std::nullopt;
                }
                // The top byte of the word is the version, the lower 24 bits are the flags.
                const quint64 flags = bigEndian(bytes, b.body, 4) & 0xffffff;
                id = quint32(bigEndian(bytes, b.body + 4, 4));
                const auto found = tracks->find(*id);
                if (found == tracks->end()) {
                    return std::nullopt;
                }
                defaultDuration = found->second.defaultDuration;
                qsizetype at = b.body + 8;
                at += (flags & 0x01) ? 8 : 0; // base data offset
                at += (flags & 0x02) ? 4 : 0; // sample description index
                // A duration given in the fragment overrides the one from the header. With flags
                // 0x0a the description index takes 4 bytes first, so the duration is read at
                // offset 12 of the body.
                if (flags & 0x08) {
                    if (b.end - at < 4) {
                        return std::nullopt;
                    }
                    defaultDuration = bigEndian(bytes, at, 4);
                }
            }
            if (!id) {
                return std::nullopt;
            }
            for (const Box &b : *parts) {
                if (b.type != "trun") {
                    continue;
                }
                if (b.end - b.body < 8) {
                    return std::nullopt;
                }
                const quint64 flags = bigEndian(bytes, b.body, 4) & 0xffffff;
                const quint64 count = bigEndian(bytes, b.body + 4, 4);
                qsizetype at = b.body + 8;
                at += (flags & 0x01) ? 4 : 0; // data offset
                at += (flags & 0x04) ? 4 : 0; // first sample flags
                // Each of the four flags adds a 4-byte field to every sample, and the duration
                // comes first. With flags 0x301 the samples start at offset 12 of the body with
                // two fields each, so durations lie at 12, 20, 28 and so on.
                const int fields = ((flags & 0x100) ? 1 : 0) + ((flags & 0x200) ? 1 : 0)
                    + ((flags & 0x400) ? 1 : 0) + ((flags & 0x800) ? 1 : 0);
                if (quint64(b.end - at) < count * quint64(fields) * 4) {
                    return std::nullopt;
                }
                if (!(flags & 0x100)) {
                    // No durations of their own: 30 samples with a default of 512 add 15360 ticks,
                    // one second at a time scale of 15360.
                    ticks[*id] += count * defaultDuration;
                    continue;
                }
                for (quint64 i = 0; i < count; ++i) {
                    ticks[*id] += bigEndian(bytes, at + qsizetype(i) * fields * 4, 4);
                }
            }
        }
    }
    // Ticks of different tracks compare only as seconds: 61440 at 15360 is 4 s, 176128 at 44100 is
    // about 3.99 s, and the result is 4.
    double longest = 0;
    for (const auto &[id, sum] : ticks) {
        longest = std::max(longest, double(sum) / double(tracks->at(id).timescale));
    }
    if (fragment || ticks.empty()) {
        return std::nullopt;
    }
    return longest;
}

int64_t Fmp4Writer::averageBitRate(int framesPerSecond, int width, int height)
{
    // 1920 × 1080 at 30 gives about 4 976 640; 640 × 360 at 30 gives about 552 960 and is raised
    // to 1 000 000.
    const float rate = static_cast<float>(framesPerSecond)
        * (static_cast<float>(width) * static_cast<float>(height) * 0.08F);
    return static_cast<int64_t>(std::clamp(rate, 1000000.0F, 15000000.0F));
}

Fmp4Writer::Fmp4Writer(const Fmp4WriterSettings &settings, SegmentHandler handler)
    : d(std::make_shared<Private>())
{
    d->settings = settings;
    d->handler = std::move(handler);
}

void Fmp4Writer::setFailureHandler(std::function<void(const QString &)> handler)
{
    // Stored without a lock: the writer thread reads it in fail(), so it has to be in place before
    // open() starts that thread.
    d->failureHandler = std::move(handler);
}

Fmp4Writer::~Fmp4Writer()
{
    {
        std::lock_guard lock(d->mutex);
        d->quit = true;
    }
    d->wake.notify_one();
    if (d->thread.joinable()) {
        // The last owner may let go from a segment callback on the writer thread itself: the
        // thread then ends on its own and takes the shared state down with it.
        if (d->thread.get_id() == std::this_thread::get_id()) {
            // A thread cannot join itself, and destroying a std::thread that is still joinable
            // ends the program.
            d->thread.detach();
        } else {
            d->thread.join();
        }
    }
}

bool Fmp4Writer::open(QString *error, const std::atomic<bool> *enough)
{
    QString why;
    if (const auto missing = ffmpeg::unavailable()) {
        why = *missing;
        d->fail(why);
        if (error != nullptr) {
            *error = why;
        }
        return false;
    }
    if (!d->openCodecs(&why, enough) || !d->openMuxer(&why)) {
        d->fail(why);
        if (error != nullptr) {
            *error = why;
        }
        return false;
    }
    // Started last, so the encoders and the muxer are set up on the caller's thread with nobody
    // else touching them. The captured copy of d is the thread's share of the state.
    d->thread = std::thread([p = d] { p->run(); });
    return true;
}

bool Fmp4Writer::startWriting(int64_t sessionStartNanos)
{
    if (d->status != Status::unknown || !d->thread.joinable()) {
        return false;
    }
    // Set here and not in the job, so that frames appended right after this call are accepted and
    // queue up behind the header.
    d->status = Status::writing;
    d->sessionStart = sessionStartNanos;
    d->post([p = d.get()] { p->startOnThread(); });
    return true;
}

Fmp4Writer::Status Fmp4Writer::status() const
{
    return d->status;
}

QString Fmp4Writer::errorText() const
{
    std::lock_guard lock(d->errorMutex);
    return d->error;
}

bool Fmp4Writer::isReadyForMoreVideo() const
{
    return d->status == Status::writing && d->pendingVideo.load() < d->settings.videoQueueDepth;
}

int Fmp4Writer::videoRoom() const
{
    // appendVideo does not enforce the depth, so more frames may wait than it allows: depth 4 with
    // 5 waiting gives 0, not -1.
    return d->status == Status::writing
        ? std::max(0, d->settings.videoQueueDepth - d->pendingVideo.load())
        : 0;
}

bool Fmp4Writer::appendVideo(std::shared_ptr<const uint8_t> keep, int width, int height, int stride,
                             int64_t ptsNanos)
{
    if (d->status != Status::writing) {
        return false;
    }
    // Raised before the job is posted; the other way round the writer thread could lower the count
    // first and take it below zero.
    d->pendingVideo.fetch_add(1);
    d->post([p = d.get(), keep = std::move(keep), width, height, stride, ptsNanos] {
        p->encodeVideo(keep, width, height, stride, ptsNanos);
    });
    return true;
}

bool Fmp4Writer::appendAudio(const int16_t *samples, int frames, int channels, int64_t ptsNanos,
                             int track)
{
    if (d->status != Status::writing || !d->settings.hasAudio || frames <= 0 || channels <= 0
        || track < 0 || track >= std::max(1, d->settings.audioTracks)) {
        return false;
    }
    // Converted here to the encoder's planar float, mapping or dropping channels.
    const int outChannels = d->settings.audioChannels;
    std::vector<float> planar(static_cast<size_t>(frames) * outChannels);
    for (int c = 0; c < outChannels; ++c) {
        // A missing channel repeats the last one there is, and surplus channels are dropped: mono
        // into stereo uses channel 0 twice, six channels into stereo keep the first two.
        const int from = std::min(c, channels - 1);
        float *dst = planar.data() + static_cast<ptrdiff_t>(c) * frames;
        for (int i = 0; i < frames; ++i) {
            // Maps -32768 to -1.0 and 32767 to just under 1.0. Channel c fills the stretch that
            // begins at c × frames.
            dst[i] = static_cast<float>(samples[static_cast<ptrdiff_t>(i) * channels + from])
                / 32768.0F;
        }
    }
    d->post([p = d.get(), planar = std::move(planar), frames, ptsNanos, track] {
        p->encodeAudio(static_cast<size_t>(track), planar, frames, ptsNanos);
    });
    return true;
}

void Fmp4Writer::setBlurRegions(const std::vector<QRect> &regions)
{
    std::lock_guard lock(d->blurMutex);
    d->blurRegions = regions;
}

void Fmp4Writer::finishWriting(int64_t endNanos, std::function<void()> completion)
{
    // Without a thread no job would ever run, so the completion is called here, on the caller's
    // thread.
    if (!d->thread.joinable()) {
        d->fail(QStringLiteral("The writer was never opened."));
        if (completion) {
            completion();
        }
        return;
    }
    // Queued behind the frames and sound already appended, which are therefore encoded first.
    d->post([p = d.get(), endNanos, completion = std::move(completion)] {
        p->finishOnThread(endNanos, completion);
    });
}

int64_t Fmp4Writer::framesEncoded() const
{
    return d->framesEncoded.load();
}

} // namespace qv

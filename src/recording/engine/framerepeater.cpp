#include "recording/engine/framerepeater.h"

#include "platform/dispatch/dispatchqueue.h"
#include "recording/engine/takeclock.h"

#include <ctime>
#include <vector>

VideoFrameRepeater::VideoFrameRepeater(std::shared_ptr<qv::DispatchQueue> queue, int fps, Now now)
    : fps(fps)
    , m_queue(std::move(queue))
    , m_now(now ? std::move(now) : Now(&TakeClock::now))
{
    m_recordingStartTime = m_now();
}

void VideoFrameRepeater::start()
{
    if (m_running.exchange(true)) {
        return;
    }
    scheduleTick();
}

void VideoFrameRepeater::stop()
{
    m_running = false;
}

void VideoFrameRepeater::scheduleTick()
{
    std::weak_ptr<VideoFrameRepeater> weak = weak_from_this();
    m_queue->asyncAfter(0.1, [weak] {
        auto self = weak.lock();
        if (!self || !self->m_running) {
            return;
        }
        self->repeatIfNeeded();
        self->scheduleTick();
    });
}

void VideoFrameRepeater::noteRealFrame(const qv::CapturedFramePtr &frame)
{
    if (!frame || !frame->pixels) {
        return;
    }
    if (m_recordingStartPTS == 0) {
        m_recordingStartPTS = frame->ptsNanos;
        m_gridOrigin = frame->ptsNanos;
        m_recordingStartTime = m_now();
    }
    latestRealFramePTS = frame->ptsNanos;
    m_latestRealArrival = m_now();
    m_lastSampleBuffer = frame;
}

void VideoFrameRepeater::appendRealFrame(const qv::CapturedFramePtr &frame)
{
    if (!frame || !frame->pixels) {
        return;
    }
    // Ticks whose grab was dropped (the writer had no room) stay empty: a copy there would show
    // an older picture twice where the screen had moved on, and the video's times stay those of
    // its grabs.
    noteRealFrame(frame);
    // One frame per tick of the rate: a frame for a tick that already has one (a late grab
    // whose tick a copy took, or a tick the capture made up right after a late one) would be
    // one frame too many. It is kept as the picture for the next copy instead.
    if (lastPTS > 0 && slotOf(frame->ptsNanos) <= slotOf(lastPTS)) {
        return;
    }
    if (appendSampleBuffer && appendSampleBuffer(frame)) {
        lastPTS = frame->ptsNanos;
        m_lastWritten = frame;
    }
}

void VideoFrameRepeater::repeatIfNeeded()
{
    if (isPaused || !m_lastSampleBuffer) {
        return;
    }
    const int64_t target
        = m_recordingStartPTS + std::max<int64_t>(0, m_now() - m_recordingStartTime);
    // While real frames keep coming the capture's own ticks hold the rate: a copy stamped
    // between two of them would be one frame too many, or stand in for the real picture that
    // was grabbed just before it and is still on its way. Only a capture that has delivered
    // nothing for a whole repeat interval is filled in, on the rate's grid: measured on the
    // capture clock, and on arrival, so frames that come late but steadily are not taken for
    // a quiet capture.
    if (target <= lastPTS || target - latestRealFramePTS <= m_repeatInterval
        || m_now() - m_latestRealArrival <= m_repeatInterval) {
        return;
    }
    repeatAt(target);
}

void VideoFrameRepeater::fillGapBefore(int64_t pts)
{
    if (isPaused || !m_lastSampleBuffer || lastPTS <= 0 || fps <= 0 || !appendSampleBuffer) {
        return;
    }
    constexpr int kMostCopies = 6;
    const int64_t interval = 1000000000LL / fps;
    const int64_t until = slotOf(pts);
    int copies = 0;
    for (int64_t slot = slotOf(lastPTS) + 1; slot < until && copies < kMostCopies;
         ++slot, ++copies) {
        const int64_t at = m_gridOrigin + slot * interval;
        if (at <= lastPTS) {
            continue;
        }
        if (room && room() <= 1) {
            return;
        }
        // The newest picture is the one to repeat only once it was grabbed: one refused by a
        // busy writer is newer than the ticks before it, which show the last picture written.
        const qv::CapturedFramePtr &picture = m_lastSampleBuffer->ptsNanos <= at || !m_lastWritten
            ? m_lastSampleBuffer
            : m_lastWritten;
        if (!appendSampleBuffer(makeRepeatedFrame(picture, at))) {
            return;
        }
        lastPTS = at;
        m_lastWritten = picture;
    }
}

void VideoFrameRepeater::repeatAt(int64_t pts)
{
    if (isPaused || !m_lastSampleBuffer || pts <= lastPTS || !appendSampleBuffer) {
        return;
    }
    fillGapBefore(pts);
    if (pts <= lastPTS || slotOf(pts) <= slotOf(lastPTS)) {
        return;
    }
    if (appendSampleBuffer(makeRepeatedFrame(m_lastSampleBuffer, pts))) {
        lastPTS = pts;
        m_lastWritten = m_lastSampleBuffer;
    }
}

int64_t VideoFrameRepeater::slotOf(int64_t pts) const
{
    const int64_t interval = fps > 0 ? 1000000000LL / fps : 1;
    const int64_t since = pts - m_gridOrigin;
    return since >= 0 ? (since + interval / 2) / interval : -((interval / 2 - since) / interval);
}

void VideoFrameRepeater::rebaseTimeline(int64_t pts)
{
    lastPTS = pts;
    latestRealFramePTS = pts;
    m_gridOrigin = pts;
}

qv::CapturedFramePtr VideoFrameRepeater::makeRepeatedFrame(const qv::CapturedFramePtr &from,
                                                           int64_t at)
{
    if (!from) {
        return nullptr;
    }
    auto copy = std::make_shared<qv::CapturedFrame>(*from);
    copy->ptsNanos = at;
    return copy;
}

struct SilentAudioSource::Shared
{
    int channels = 2;
    int sampleRate = 44100;
    int bufferSize = 1024;
    Tap tap;
};

SilentAudioSource::SilentAudioSource(int channels, int sampleRate)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->channels = channels;
    m_shared->sampleRate = sampleRate;
}

SilentAudioSource::~SilentAudioSource()
{
    stop();
}

void SilentAudioSource::installTap(int bufferSize, Tap handler)
{
    m_shared->bufferSize = bufferSize;
    m_shared->tap = std::move(handler);
}

void SilentAudioSource::start()
{
    if (isRunning() || m_thread.joinable()) {
        return;
    }
    // Each run has its own flag: a thread left to end by itself never sees a later start's.
    m_running = std::make_shared<std::atomic<bool>>(true);
    m_thread = std::thread([shared = m_shared, running = m_running] {
        const int bufferSize = shared->bufferSize;
        const int sampleRate = shared->sampleRate;
        std::vector<int16_t> zeros(static_cast<size_t>(bufferSize) * shared->channels, 0);
        const int64_t begin = TakeClock::now();
        int64_t produced = 0;
        while (*running) {
            const int64_t pts = begin + produced * 1000000000LL / sampleRate;
            const int64_t due = begin + (produced + bufferSize) * 1000000000LL / sampleRate;
            timespec ts{static_cast<time_t>(due / 1000000000LL),
                        static_cast<long>(due % 1000000000LL)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
            if (!*running) {
                break;
            }
            if (shared->tap) {
                shared->tap(zeros.data(), bufferSize, shared->channels, pts);
            }
            produced += bufferSize;
        }
    });
}

void SilentAudioSource::stop()
{
    if (m_running) {
        *m_running = false;
    }
    if (!m_thread.joinable()) {
        return;
    }
    // A thread cannot wait for itself: stopped from inside the tap, it is let go and ends as
    // soon as the tap returns, keeping what it reads alive until then.
    if (m_thread.get_id() == std::this_thread::get_id()) {
        m_thread.detach();
    } else {
        m_thread.join();
    }
}

#pragma once

// Two helpers of the segment-streaming recorder.
//
// VideoFrameRepeater keeps the video track moving while the screen is still: every 0.1 s on the
// recorder's video queue it checks whether the capture has delivered a real frame within the
// last 0.1 s; when it has not, the last real frame is written again on the frame rate's grid up
// to the time that corresponds to now.
//
// SilentAudioSource delivers 1024-frame buffers of silence (signed 16-bit, interleaved) at the
// real pace on a thread of its own, stamped with the monotonic clock; it keeps the audio track
// of a recording without any audio source filled.

#include "platform/screen/capturesource.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace qv {
class DispatchQueue;
}

class VideoFrameRepeater : public std::enable_shared_from_this<VideoFrameRepeater>
{
public:
    using Append = std::function<bool(const qv::CapturedFramePtr &)>;
    using Now = std::function<int64_t()>; // monotonic nanoseconds

    VideoFrameRepeater(std::shared_ptr<qv::DispatchQueue> queue, int fps, Now now = {});

    Append appendSampleBuffer;
    // How many more frames the writer takes now; unset: as many as are offered. Copies in front
    // of a frame leave the last place to it.
    std::function<int()> room;
    // Set on the video queue, or from the pause path (a single flag).
    std::atomic<bool> isPaused{false};
    int fps = 30;

    // Starts the 0.1 s timer on the queue.
    void start();
    void stop();
    void appendRealFrame(const qv::CapturedFramePtr &frame);
    void noteRealFrame(const qv::CapturedFramePtr &frame);
    // The timer's handler (on the queue).
    void repeatIfNeeded();
    // Writes the last real frame again stamped `pts` (capture clock), if it is newer than the
    // last frame written.
    void repeatAt(int64_t pts);
    // Before a copy stamped `pts`: ticks of the frame rate that got no frame since the last one
    // written get a copy of the newest picture grabbed by the tick's time, so a still screen
    // keeps a constant frame rate. At most a few copies,
    // and never the frame's own place at the writer: a writer that falls behind gets the frame
    // at its own time, so the video keeps up with the clock. A longer gap is the timer's.
    void fillGapBefore(int64_t pts);
    static qv::CapturedFramePtr makeRepeatedFrame(const qv::CapturedFramePtr &from, int64_t at);
    // The tick of the rate a capture time falls on (the nearest one).
    int64_t slotOf(int64_t pts) const;
    // After a resume: the last frame written stands at `pts` on the capture clock, and the
    // rate's ticks count from there.
    void rebaseTimeline(int64_t pts);

    // Capture-timeline times; touched on the video queue only.
    int64_t lastPTS = 0;
    int64_t latestRealFramePTS = 0;

private:
    void scheduleTick();

    std::shared_ptr<qv::DispatchQueue> m_queue;
    Now m_now;
    int64_t m_recordingStartTime = 0;
    int64_t m_recordingStartPTS = 0;
    qv::CapturedFramePtr m_lastSampleBuffer;
    // The picture of the last frame written (real or copy).
    qv::CapturedFramePtr m_lastWritten;
    std::atomic<bool> m_running{false};
    int64_t m_repeatInterval = 100000000; // 0.1 s
    // When the newest real frame reached the repeater (monotonic).
    int64_t m_latestRealArrival = 0;
    // The capture time of the rate's tick 0: the first frame, or the last one written before a
    // resume.
    int64_t m_gridOrigin = 0;
};

class SilentAudioSource
{
public:
    // Interleaved samples, frame count, channel count, monotonic time of the first sample.
    using Tap = std::function<void(const int16_t *, int frames, int channels, int64_t ptsNanos)>;

    SilentAudioSource(int channels, int sampleRate);
    ~SilentAudioSource();
    SilentAudioSource(const SilentAudioSource &) = delete;
    SilentAudioSource &operator=(const SilentAudioSource &) = delete;

    void installTap(int bufferSize, Tap handler);
    void start();
    // May be called from inside the tap (its owner letting go there): the thread then ends by
    // itself once the tap returns.
    void stop();
    bool isRunning() const { return m_running && *m_running; }

private:
    struct Shared;
    // What the thread reads: it holds both, so they outlive the source when it is stopped from
    // inside its own tap.
    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<std::atomic<bool>> m_running;
    std::thread m_thread;
};

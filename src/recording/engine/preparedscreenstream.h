#pragma once

// A capture made before its take, and the frames it grabs from the moment the take begins
// until the take's recorder takes them. Both screen recorders use it: the first picture of a
// take is the one on screen when it began, not the one on screen once its writer was open.

#include "platform/media/fmp4writer.h"
#include "platform/screen/capturesource.h"
#include "recording/engine/earlyframes.h"
#include "recording/engine/takeclock.h"

#include <QSize>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

// Where a writer's segments and its failure go: set by the recorder that takes the writer,
// which may be made before that recorder exists.
struct WriterOutputs
{
    std::mutex mutex;
    qv::Fmp4Writer::SegmentHandler segment;
    std::function<void(const QString &)> failure;
};

// A writer whose segments and failure go where `outputs` says when they come.
std::unique_ptr<qv::Fmp4Writer> makeWriter(const qv::Fmp4WriterSettings &settings,
                                           const std::shared_ptr<WriterOutputs> &outputs);

// Whether a writer made with `made` writes the file a take asking for `wanted` needs. A writer
// with an encoder fault put in (tests) serves no other take.
bool sameWriterSettings(const qv::Fmp4WriterSettings &made, const qv::Fmp4WriterSettings &wanted);

// A take's writer opened and warmed up on a worker while the user still chooses: opening
// libx264 and its warm-up take most of a second at 4K, which a writer opened at the click
// spent while the first frames waited and the capture dropped what came meanwhile. A take that
// comes while the warm-up still runs (a busy machine, a quick Record) waits only for the frame
// being warmed: the take's own first frames then make what the warm-up left, instead of
// waiting behind it while the capture thins what it grabbed. Dropping it frees the encoder
// (once its opening, when under way, has ended).
class PreparedWriter
{
public:
    struct Opened
    {
        std::unique_ptr<qv::Fmp4Writer> writer;
        std::shared_ptr<WriterOutputs> outputs;
    };

    // Starts opening a writer of `settings` now, on a worker.
    static std::shared_ptr<PreparedWriter> open(const qv::Fmp4WriterSettings &settings);
    PreparedWriter(const PreparedWriter &) = delete;
    PreparedWriter &operator=(const PreparedWriter &) = delete;
    ~PreparedWriter();

    const qv::Fmp4WriterSettings &settings() const { return m_settings; }
    // The open writer, once its opening has ended (a warm-up still running ends early); none
    // when it could not open (the take then opens its own and says why) or when it was taken
    // already.
    Opened take();

private:
    explicit PreparedWriter(const qv::Fmp4WriterSettings &settings)
        : m_settings(settings)
    { }
    struct State
    {
        std::mutex mutex;
        std::condition_variable opened;
        bool done = false;
        bool abandoned = false;
        // A take waits for the writer: its warm-up ends.
        std::atomic<bool> wanted{false};
        Opened writer;
    };
    qv::Fmp4WriterSettings m_settings;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// What a take needs before its first frame and takes long to make: the capture with its
// connection to the display and its frame memory made and touched, and the streamed take's
// writer with its encoder open and warmed up. Made while the user still chooses (the recording
// bar is up, the countdown runs), it lets the take grab its first frame as soon as it starts and
// encode it at once. Only a take of the same area and rate uses the capture, and only one of the
// same encoding the writer; dropping it frees everything it holds.
struct PreparedScreenStream
{
    qv::CaptureSource::Configuration capture;
    // The size the take's encoder takes: frames that wait long are kept at it.
    QSize encodedSize;
    std::unique_ptr<qv::CaptureSource> source;
    // Null when the take's writer is opened at the take (a single-file take has a writer of
    // its own kind).
    std::shared_ptr<PreparedWriter> writer;

    // Starts grabbing now, the moment the take begins, before the rest of its set-up (its
    // record, the microphone) is made: the frames grabbed from the take's start (`clock`) on
    // wait with their grab times (see EarlyFrames) for the take that starts this source;
    // earlier ones are let go at once. False when there is nothing to start or it could not
    // start (the take's own set-up then tries again and says why).
    bool startGrabbing(const std::shared_ptr<const TakeClock> &clock);
};

// A capture started before its take exists. What it grabs waits, with its grab time, until the
// take starts it, and is then handed on in order ahead of what it grabs next; a failure
// meanwhile is handed on then too.
class GrabbingEarly : public qv::CaptureSource
{
public:
    GrabbingEarly(std::unique_ptr<qv::CaptureSource> source, std::shared_ptr<const TakeClock> clock,
                  int room, QSize encodedSize)
        : m_source(std::move(source))
        , m_state(std::make_shared<State>(std::max(1, room), encodedSize))
    {
        m_state->clock = std::move(clock);
    }
    ~GrabbingEarly() override { m_source->stop(); }
    GrabbingEarly(const GrabbingEarly &) = delete;
    GrabbingEarly &operator=(const GrabbingEarly &) = delete;

    bool grab(QString *error)
    {
        const std::shared_ptr<State> state = m_state;
        return m_source->start([state](const qv::CapturedFramePtr &frame) { state->frame(frame); },
                               [state](const qv::CaptureError &error) { state->failed(error); },
                               error);
    }

    using Waiting = std::function<void(EarlyFrames)>;

    bool prepare(QString *) override { return true; }
    bool start(FrameHandler frames, ErrorHandler errors, QString *) override
    {
        handOver(frames, std::move(errors), [frames](EarlyFrames waiting) {
            while (!waiting.empty()) {
                frames(waiting.takeFirst());
            }
        });
        return true;
    }
    // As start(), with what waited handed on at once to `waiting`, ahead of the next frame.
    void handOver(FrameHandler frames, ErrorHandler errors, const Waiting &waiting)
    {
        m_state->handOver(std::move(frames), std::move(errors), waiting);
    }
    void stop() override { m_source->stop(); }

private:
    struct State
    {
        State(int room, QSize encodedSize)
            : waiting(room, encodedSize)
            , room(room)
            , encodedSize(encodedSize)
        { }

        std::mutex mutex;
        std::shared_ptr<const TakeClock> clock;
        EarlyFrames waiting;
        int room;
        QSize encodedSize;
        std::optional<qv::CaptureError> error;
        FrameHandler frames;
        ErrorHandler errors;

        // On the capture's thread.
        void frame(const qv::CapturedFramePtr &frame)
        {
            std::unique_lock lock(mutex);
            if (frames) {
                const FrameHandler handler = frames;
                lock.unlock();
                handler(frame);
                return;
            }
            if (!frame || (clock && clock->isBeforeStart(frame->ptsNanos))) {
                return; // before the take begins: its memory goes back to the capture at once
            }
            // As the take keeps what its writer does not take yet: the first pictures as
            // grabbed, the others copied at the encoder's size and spread evenly over the wait.
            waiting.add(frame);
        }
        void failed(const qv::CaptureError &e)
        {
            std::unique_lock lock(mutex);
            if (errors) {
                const ErrorHandler handler = errors;
                lock.unlock();
                handler(e);
                return;
            }
            error = e;
        }
        // The waiting frames go first, under the lock, so none the capture grabs meanwhile
        // overtakes them.
        void handOver(FrameHandler f, ErrorHandler e, const Waiting &early)
        {
            std::lock_guard lock(mutex);
            early(std::exchange(waiting, EarlyFrames(room, encodedSize)));
            if (error) {
                e(*std::exchange(error, std::nullopt));
            }
            frames = std::move(f);
            errors = std::move(e);
        }
    };

    std::unique_ptr<qv::CaptureSource> m_source;
    std::shared_ptr<State> m_state;
};

// Whether a capture made for `a` is the one a take asking for `b` needs.
inline bool sameCapture(const qv::CaptureSource::Configuration &a,
                        const qv::CaptureSource::Configuration &b)
{
    return a.rect == b.rect && a.framesPerSecond == b.framesPerSecond
        && a.showCursor == b.showCursor && a.leaveOut == b.leaveOut && a.framesHeld == b.framesHeld;
}

// Whether a capture made for `made` can serve a take asking for `wanted`: the same picture,
// with at least as many frames it may hold.
inline bool servesCapture(const qv::CaptureSource::Configuration &made,
                          const qv::CaptureSource::Configuration &wanted)
{
    qv::CaptureSource::Configuration same = wanted;
    same.framesHeld = made.framesHeld;
    return sameCapture(made, same) && made.framesHeld >= wanted.framesHeld;
}

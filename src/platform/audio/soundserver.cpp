/*
 * Talks to the PulseAudio server over one shared connection and records from its sources. The
 * library is loaded on the first connection, and its own loop thread then runs the callbacks,
 * while other threads touch the context or a stream only with the loop locked. Questions to the
 * server are asked synchronously with a time limit, and device changes go to listeners on a
 * separate queue. A capture stream holds on to the connection it was started on, turns incoming
 * bytes into timed buffers and hands them to its handler on the loop thread.
 */
#include "platform/audio/soundserver.h"

#include "platform/dispatch/dispatchqueue.h"
#include "platform/dispatch/monotonicclock.h"
#include "platform/loader/lazylibrary.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

namespace qv {

namespace {

// libpulse, opened with the first connection to the sound server: linked, it and the codec
// libraries it brings (libsndfile with FLAC, Vorbis, Opus and MP3) were mapped, relocated and
// started by every start of the program, which at idle never uses them.
struct Pulse
{
    // decltype takes each type from the library's header without using the function itself, so
    // nothing here has to be resolved at link time.
    decltype(&pa_context_connect) contextConnect = nullptr;
    decltype(&pa_context_disconnect) contextDisconnect = nullptr;
    decltype(&pa_context_errno) contextErrno = nullptr;
    decltype(&pa_context_get_server_info) contextGetServerInfo = nullptr;
    decltype(&pa_context_get_sink_info_by_name) contextGetSinkInfoByName = nullptr;
    decltype(&pa_context_get_source_info_list) contextGetSourceInfoList = nullptr;
    decltype(&pa_context_get_state) contextGetState = nullptr;
    decltype(&pa_context_new) contextNew = nullptr;
    decltype(&pa_context_set_state_callback) contextSetStateCallback = nullptr;
    decltype(&pa_context_set_subscribe_callback) contextSetSubscribeCallback = nullptr;
    decltype(&pa_context_subscribe) contextSubscribe = nullptr;
    decltype(&pa_context_unref) contextUnref = nullptr;
    decltype(&pa_operation_cancel) operationCancel = nullptr;
    decltype(&pa_operation_get_state) operationGetState = nullptr;
    decltype(&pa_operation_unref) operationUnref = nullptr;
    decltype(&pa_stream_connect_record) streamConnectRecord = nullptr;
    decltype(&pa_stream_disconnect) streamDisconnect = nullptr;
    decltype(&pa_stream_drop) streamDrop = nullptr;
    decltype(&pa_stream_get_context) streamGetContext = nullptr;
    decltype(&pa_stream_get_state) streamGetState = nullptr;
    decltype(&pa_stream_new) streamNew = nullptr;
    decltype(&pa_stream_peek) streamPeek = nullptr;
    decltype(&pa_stream_readable_size) streamReadableSize = nullptr;
    decltype(&pa_stream_set_overflow_callback) streamSetOverflowCallback = nullptr;
    decltype(&pa_stream_set_read_callback) streamSetReadCallback = nullptr;
    decltype(&pa_stream_set_state_callback) streamSetStateCallback = nullptr;
    decltype(&pa_stream_unref) streamUnref = nullptr;
    decltype(&pa_strerror) strerror = nullptr;
    decltype(&pa_threaded_mainloop_free) threadedMainloopFree = nullptr;
    decltype(&pa_threaded_mainloop_get_api) threadedMainloopGetApi = nullptr;
    decltype(&pa_threaded_mainloop_in_thread) threadedMainloopInThread = nullptr;
    decltype(&pa_threaded_mainloop_lock) threadedMainloopLock = nullptr;
    decltype(&pa_threaded_mainloop_new) threadedMainloopNew = nullptr;
    decltype(&pa_threaded_mainloop_set_name) threadedMainloopSetName = nullptr;
    decltype(&pa_threaded_mainloop_signal) threadedMainloopSignal = nullptr;
    decltype(&pa_threaded_mainloop_start) threadedMainloopStart = nullptr;
    decltype(&pa_threaded_mainloop_stop) threadedMainloopStop = nullptr;
    decltype(&pa_threaded_mainloop_unlock) threadedMainloopUnlock = nullptr;
    decltype(&pa_threaded_mainloop_wait) threadedMainloopWait = nullptr;
    decltype(&pa_usec_to_bytes) usecToBytes = nullptr;
};

// The table is allocated and never deleted: the connection kept in shared() is a static too, and
// its destructor still calls through these pointers at program exit.
LazyFunctions<Pulse> &pulseLibrary()
{
    static auto &library = *new LazyFunctions<Pulse>(
        runtime::pulse, "The computer's sound and microphones are unavailable",
        [](const LazyLibrary &lib, Pulse &f) {
            // The chain stops at the first name that cannot be bound and then yields false. A
            // function added to the struct needs its line here as well, or its pointer stays null.
            return lib.bind(f.contextConnect, "pa_context_connect")
                && lib.bind(f.contextDisconnect, "pa_context_disconnect")
                && lib.bind(f.contextErrno, "pa_context_errno")
                && lib.bind(f.contextGetServerInfo, "pa_context_get_server_info")
                && lib.bind(f.contextGetSinkInfoByName, "pa_context_get_sink_info_by_name")
                && lib.bind(f.contextGetSourceInfoList, "pa_context_get_source_info_list")
                && lib.bind(f.contextGetState, "pa_context_get_state")
                && lib.bind(f.contextNew, "pa_context_new")
                && lib.bind(f.contextSetStateCallback, "pa_context_set_state_callback")
                && lib.bind(f.contextSetSubscribeCallback, "pa_context_set_subscribe_callback")
                && lib.bind(f.contextSubscribe, "pa_context_subscribe")
                && lib.bind(f.contextUnref, "pa_context_unref")
                && lib.bind(f.operationCancel, "pa_operation_cancel")
                && lib.bind(f.operationGetState, "pa_operation_get_state")
                && lib.bind(f.operationUnref, "pa_operation_unref")
                && lib.bind(f.streamConnectRecord, "pa_stream_connect_record")
                && lib.bind(f.streamDisconnect, "pa_stream_disconnect")
                && lib.bind(f.streamDrop, "pa_stream_drop")
                && lib.bind(f.streamGetContext, "pa_stream_get_context")
                && lib.bind(f.streamGetState, "pa_stream_get_state")
                && lib.bind(f.streamNew, "pa_stream_new")
                && lib.bind(f.streamPeek, "pa_stream_peek")
                && lib.bind(f.streamReadableSize, "pa_stream_readable_size")
                && lib.bind(f.streamSetOverflowCallback, "pa_stream_set_overflow_callback")
                && lib.bind(f.streamSetReadCallback, "pa_stream_set_read_callback")
                && lib.bind(f.streamSetStateCallback, "pa_stream_set_state_callback")
                && lib.bind(f.streamUnref, "pa_stream_unref") && lib.bind(f.strerror, "pa_strerror")
                && lib.bind(f.threadedMainloopFree, "pa_threaded_mainloop_free")
                && lib.bind(f.threadedMainloopGetApi, "pa_threaded_mainloop_get_api")
                && lib.bind(f.threadedMainloopInThread, "pa_threaded_mainloop_in_thread")
                && lib.bind(f.threadedMainloopLock, "pa_threaded_mainloop_lock")
                && lib.bind(f.threadedMainloopNew, "pa_threaded_mainloop_new")
                && lib.bind(f.threadedMainloopSetName, "pa_threaded_mainloop_set_name")
                && lib.bind(f.threadedMainloopSignal, "pa_threaded_mainloop_signal")
                && lib.bind(f.threadedMainloopStart, "pa_threaded_mainloop_start")
                && lib.bind(f.threadedMainloopStop, "pa_threaded_mainloop_stop")
                && lib.bind(f.threadedMainloopUnlock, "pa_threaded_mainloop_unlock")
                && lib.bind(f.threadedMainloopWait, "pa_threaded_mainloop_wait")
                && lib.bind(f.usecToBytes, "pa_usec_to_bytes");
        });
    return library;
}

// The functions, once pulseLibrary().load() has succeeded (a server exists only then).
const Pulse &pulse()
{
    return pulseLibrary().table();
}

// True from connecting up to ready, false once the context has failed or terminated. A request
// waiting on such a context would get no answer, so runSync stops waiting then.
bool contextGood(pa_context *c)
{
    const pa_context_state_t s = pulse().contextGetState(c);
    return PA_CONTEXT_IS_GOOD(s);
}

// The longest the program waits for the server to answer: a server that hangs (stopped, or
// stuck) holds up nobody who asked, a take's set-up among them.
constexpr auto kAnswerTimeout = std::chrono::milliseconds(1000);

// With the loop locked: lets the loop's thread run for a moment. The loop's own wait has no
// time limit, so the caller looks again after each moment.
void waitAMoment(pa_threaded_mainloop *loop)
{
    // The loop's thread needs this lock to process anything, so holding it while sleeping would
    // keep the awaited answer from arriving. At 2 ms a moment, a wait of 1000 ms looks about 500
    // times at most.
    pulse().threadedMainloopUnlock(loop);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    pulse().threadedMainloopLock(loop);
}

} // namespace

// The connection and its listeners. The library's callbacks get a plain pointer to this object, so
// it has to outlive the loop's thread; the destructor sees to that.
struct SoundServer::Private
{
    pa_threaded_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    // Guards the listeners and nextToken, which are used from callers' threads and from the loop's
    // thread.
    std::mutex listenersMutex;
    std::map<int, std::function<void()>> listeners;
    int nextToken = 1;
    // Listeners run here and not on the loop's thread, because a listener may well ask the server
    // something, and runSync on the loop's own thread would wait for an answer that this very
    // thread has to read.
    std::shared_ptr<DispatchQueue> listenerQueue
        = DispatchQueue::serial(QStringLiteral("com.quorvella.Quorvella.audioDevices"));

    // Whether the last request was answered in time.
    std::atomic<bool> answering{true};

    // Runs one request and waits for its answer, at most kAnswerTimeout: a request without an
    // answer by then is cancelled (its callback is not called) and its result stays empty.
    template<typename Issue>
    void runSync(Issue issue)
    {
        // Taken before the lock, so time spent waiting for the loop counts towards the limit.
        const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
        pulse().threadedMainloopLock(loop);
        pa_operation *op = issue();
        bool answered = op != nullptr;
        if (op) {
            while (pulse().operationGetState(op) == PA_OPERATION_RUNNING && contextGood(context)) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    // The callbacks write into local variables of the waiting caller. Cancelling
                    // with the loop still locked makes sure none of them runs after that caller
                    // has returned.
                    pulse().operationCancel(op);
                    answered = false;
                    break;
                }
                waitAMoment(loop);
            }
            // Gives back our reference, which is owed whether the request was answered, cancelled
            // or cut off by a lost connection.
            pulse().operationUnref(op);
        }
        pulse().threadedMainloopUnlock(loop);
        answering = answered;
    }

    void notifyListeners()
    {
        // Copied under the mutex and called without it, so a listener can add or remove listeners
        // without blocking on itself.
        std::vector<std::function<void()>> copy;
        {
            std::lock_guard lock(listenersMutex);
            for (const auto &[token, l] : listeners) {
                copy.push_back(l);
            }
        }
        if (copy.empty()) {
            return;
        }
        listenerQueue->async([copy = std::move(copy)] {
            for (const auto &l : copy) {
                l();
            }
        });
    }

    static void contextState(pa_context *, void *userdata)
    {
        auto *p = static_cast<Private *>(userdata);
        pulse().threadedMainloopSignal(p->loop, 0);
    }

    static void subscription(pa_context *, pa_subscription_event_type_t type, uint32_t,
                             void *userdata)
    {
        // The event packs what it concerns and what happened into one value. A new source (0x01)
        // or a removed one (0x21) passes, while a changed source (0x11), such as a volume step, is
        // dropped to spare listeners a flood. A server event passes even as a change (0x17), since
        // a new default device is told that way.
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER
            || ((facility == PA_SUBSCRIPTION_EVENT_SOURCE || facility == PA_SUBSCRIPTION_EVENT_SINK)
                && kind != PA_SUBSCRIPTION_EVENT_CHANGE)) {
            static_cast<Private *>(userdata)->notifyListeners();
        }
    }

    // The order matters: stopping the loop first ends its thread, so no callback can reach this
    // object any more and the context can be released without the lock. The context uses the
    // loop's API, so the loop is freed last. Either pointer may be null after a set-up that broke
    // off early.
    ~Private()
    {
        if (loop) {
            pulse().threadedMainloopStop(loop);
        }
        if (context) {
            pulse().contextDisconnect(context);
            pulse().contextUnref(context);
        }
        if (loop) {
            pulse().threadedMainloopFree(loop);
        }
    }
};

SoundServer::SoundServer()
    : d(std::make_shared<Private>())
{ }

SoundServer::~SoundServer() = default;

// Returns the living connection or makes a new one, and null when there is no library or no ready
// server. The mutex is held throughout, so simultaneous callers get the same connection and may
// wait while one of them connects. A failed attempt leaves the old instance in place, which keeps
// its listeners for the next success.
std::shared_ptr<SoundServer> SoundServer::shared()
{
    static std::mutex mutex;
    static std::shared_ptr<SoundServer> instance;
    std::lock_guard lock(mutex);
    if (instance && instance->isConnected()) {
        return instance;
    }
    if (!pulseLibrary().load())
        return nullptr;
    // Owned from here on, so each early return below releases the loop and context made so far
    // through the destructor of Private.
    std::shared_ptr<SoundServer> server(new SoundServer());
    Private *p = server->d.get();
    p->loop = pulse().threadedMainloopNew();
    if (!p->loop) {
        return nullptr;
    }
    pulse().threadedMainloopSetName(p->loop, "quorvella-audio");
    p->context = pulse().contextNew(pulse().threadedMainloopGetApi(p->loop), "Quorvella");
    if (!p->context || pulse().threadedMainloopStart(p->loop) < 0) {
        return nullptr;
    }
    // The loop's thread is running now, so the context may be touched only under this lock from
    // here on.
    pulse().threadedMainloopLock(p->loop);
    pulse().contextSetStateCallback(p->context, &Private::contextState, p);
    bool ready = false;
    // Connects to the default server and does not let the library start one when none is running.
    if (pulse().contextConnect(p->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        // A server that takes the connection and never answers counts as none.
        const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
        for (;;) {
            const pa_context_state_t s = pulse().contextGetState(p->context);
            if (s == PA_CONTEXT_READY) {
                ready = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(s) || std::chrono::steady_clock::now() >= deadline) {
                break;
            }
            waitAMoment(p->loop);
        }
    }
    if (ready) {
        // The callback is set before the subscription is asked for, so no event is missed. The
        // answer is not awaited; releasing the operation below does not cancel it.
        pulse().contextSetSubscribeCallback(p->context, &Private::subscription, p);
        pa_operation *op
            = pulse().contextSubscribe(p->context,
                                       static_cast<pa_subscription_mask_t>(
                                           PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK
                                           | PA_SUBSCRIPTION_MASK_SERVER),
                                       nullptr, nullptr);
        if (op) {
            pulse().operationUnref(op);
        }
    }
    // Has to come before the return below: dropping the server stops the loop and waits for its
    // thread, which could not finish while we hold the lock.
    pulse().threadedMainloopUnlock(p->loop);
    if (!ready) {
        return nullptr;
    }
    // Listeners of a broken connection move to the new one.
    if (instance) {
        // The new connection's lock is needed too, although nobody else has the server yet: its
        // loop is unlocked and subscribed, so an event may already be reading the listeners.
        std::lock_guard l1(instance->d->listenersMutex);
        std::lock_guard l2(p->listenersMutex);
        p->listeners = instance->d->listeners;
        // Tokens go on counting, so those handed out earlier keep their meaning: after tokens 1 to
        // 3, the new connection gives 4 next.
        p->nextToken = instance->d->nextToken;
    }
    // The old connection goes away here unless a capture stream still holds it.
    instance = server;
    return instance;
}

bool SoundServer::isAnswering() const
{
    return d->answering.load();
}

// Asks the context itself under the loop's lock instead of keeping a flag, so a connection that
// broke a moment ago is noticed on the next call of shared().
bool SoundServer::isConnected() const
{
    pulse().threadedMainloopLock(d->loop);
    const bool ok = pulse().contextGetState(d->context) == PA_CONTEXT_READY;
    pulse().threadedMainloopUnlock(d->loop);
    return ok;
}

// Lists the server's sources, monitors of outputs included. The list is empty both when there are
// none and when the request failed.
std::vector<AudioDeviceInfo> SoundServer::sources()
{
    struct Query
    {
        Private *p;
        std::vector<AudioDeviceInfo> list;
    } q{d.get(), {}};
    d->runSync([&] {
        return pulse().contextGetSourceInfoList(
            d->context,
            [](pa_context *, const pa_source_info *info, int eol, void *userdata) {
                auto *query = static_cast<Query *>(userdata);
                // The callback comes once per source with eol 0, then once more with a nonzero eol
                // and no source: positive at the end of the list, negative on an error.
                if (eol == 0 && info) {
                    // A source without a description shows its name instead. The last value is
                    // true for a monitor, a source that records what an output plays.
                    query->list.push_back(
                        {QString::fromUtf8(info->name),
                         QString::fromUtf8(info->description ? info->description : info->name),
                         info->monitor_of_sink != PA_INVALID_INDEX});
                }
                if (eol != 0) {
                    pulse().threadedMainloopSignal(query->p->loop, 0);
                }
            },
            &q);
    });
    return q.list;
}

namespace {
// Collects answers about the defaults. The library's strings last only as long as the callback, so
// they are copied into these.
struct ServerQuery
{
    pa_threaded_mainloop *loop;
    QString defaultSink;
    QString defaultSource;
    QString monitor;
};
} // namespace

// Empty when the server names no default source or the request fails.
QString SoundServer::defaultSource()
{
    ServerQuery q{d->loop, {}, {}, {}};
    d->runSync([&] {
        return pulse().contextGetServerInfo(
            d->context,
            [](pa_context *, const pa_server_info *info, void *userdata) {
                auto *query = static_cast<ServerQuery *>(userdata);
                if (info && info->default_source_name) {
                    query->defaultSource = QString::fromUtf8(info->default_source_name);
                }
                pulse().threadedMainloopSignal(query->loop, 0);
            },
            &q);
    });
    return q.defaultSource;
}

// Takes two requests, since the server's info names the default sink but not its monitor: first
// the sink's name, then that sink's details. Each has its own time limit, so a hanging server can
// hold the caller for about two seconds.
QString SoundServer::defaultSinkMonitor()
{
    ServerQuery q{d->loop, {}, {}, {}};
    d->runSync([&] {
        return pulse().contextGetServerInfo(
            d->context,
            [](pa_context *, const pa_server_info *info, void *userdata) {
                auto *query = static_cast<ServerQuery *>(userdata);
                if (info && info->default_sink_name) {
                    query->defaultSink = QString::fromUtf8(info->default_sink_name);
                }
                pulse().threadedMainloopSignal(query->loop, 0);
            },
            &q);
    });
    if (q.defaultSink.isEmpty()) {
        return {};
    }
    // A named variable, so the bytes stay valid while the request that points to them is issued.
    const QByteArray sink = q.defaultSink.toUtf8();
    d->runSync([&] {
        return pulse().contextGetSinkInfoByName(
            d->context, sink.constData(),
            [](pa_context *, const pa_sink_info *info, int eol, void *userdata) {
                auto *query = static_cast<ServerQuery *>(userdata);
                if (eol == 0 && info && info->monitor_source_name) {
                    query->monitor = QString::fromUtf8(info->monitor_source_name);
                }
                if (eol != 0) {
                    pulse().threadedMainloopSignal(query->loop, 0);
                }
            },
            &q);
    });
    return q.monitor;
}

// The token is the key for removal. Numbers only count up, so a removed listener's token is not
// given to another one.
int SoundServer::addChangeListener(std::function<void()> listener)
{
    std::lock_guard lock(d->listenersMutex);
    const int token = d->nextToken++;
    d->listeners[token] = std::move(listener);
    return token;
}

void SoundServer::removeChangeListener(int token)
{
    std::lock_guard lock(d->listenersMutex);
    // An unknown or already removed token changes nothing.
    d->listeners.erase(token);
}

// ---- Capture ----------------------------------------------------------------------------------

struct AudioCaptureStream::Private
{
    // Keeps the loop and context alive for as long as the stream may need them, even after
    // shared() has moved on to a newer connection.
    std::shared_ptr<SoundServer> server;
    pa_stream *stream = nullptr;
    // Both handlers are called on the loop's thread with the loop held, so a slow one delays the
    // reading of further sound and the answers to other requests.
    SampleHandler onSamples;
    FailureHandler onFailed;
    AudioFormat format;

    // Guards state and failure, which the loop's thread writes while other threads wait for them
    // or read them.
    std::mutex stateMutex;
    std::condition_variable stateChanged;
    enum class State { idle, starting, running, failed, stopped } state = State::idle;
    QString failure;

    // The time of frame 0 of the current count and the frames delivered since. An anchor of 0
    // means that no buffer has come yet.
    int64_t anchorNanos = 0;
    int64_t framesSinceAnchor = 0;
    std::atomic<bool> overflowed{false};

    void setState(State s, const QString &why = {})
    {
        {
            std::lock_guard lock(stateMutex);
            // An empty reason leaves the earlier failure text as it was.
            state = s;
            if (!why.isEmpty()) {
                failure = why;
            }
        }
        stateChanged.notify_all();
    }

    static void streamState(pa_stream *s, void *userdata)
    {
        auto *p = static_cast<Private *>(userdata);
        switch (pulse().streamGetState(s)) {
        case PA_STREAM_READY:
            p->setState(State::running);
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED: {
            // The state before the failure decides who is told: a stream that was running reports
            // through onFailed, while one still starting is reported by waitUntilRunning. The
            // handler is called after stateMutex is released, so it may call isRunning or stop.
            State previous;
            {
                std::lock_guard lock(p->stateMutex);
                previous = p->state;
            }
            const QString why = QString::fromUtf8(
                pulse().strerror(pulse().contextErrno(pulse().streamGetContext(s))));
            p->setState(State::failed, why);
            if (previous == State::running && p->onFailed) {
                p->onFailed(why);
            }
            break;
        }
        default:
            break;
        }
    }

    static void streamRead(pa_stream *s, size_t, void *userdata)
    {
        auto *p = static_cast<Private *>(userdata);
        const void *data = nullptr;
        size_t bytes = 0;
        // One callback may stand for several fragments, so this reads until nothing is left.
        while (pulse().streamReadableSize(s) > 0) {
            // Zero bytes mean an empty buffer, and then there is nothing to drop.
            if (pulse().streamPeek(s, &data, &bytes) < 0 || bytes == 0) {
                return;
            }
            // Null data with a size is a hole in the recording: nothing is delivered for it, but
            // it still has to be dropped for the reading to move on.
            if (data) {
                p->deliver(static_cast<const uint8_t *>(data), bytes);
            }
            pulse().streamDrop(s);
        }
    }

    void deliver(const uint8_t *data, size_t bytes)
    {
        const int frameBytes = format.bytesPerFrame();
        // Whole frames only: with 8-byte stereo frames, 7684 bytes give 960 frames and the last 4
        // bytes are left out.
        const int frames = static_cast<int>(bytes / static_cast<size_t>(frameBytes));
        if (frames <= 0) {
            return;
        }
        // The fragment belongs to the library until it is dropped, so the samples are copied. The
        // shared buffer can then be kept by the handler as long as it likes.
        auto buffer = std::make_shared<PcmBuffer>(format, frames);
        buffer->setFrameLength(frames);
        std::memcpy(buffer->plane(0), data,
                    static_cast<size_t>(frames) * static_cast<size_t>(frameBytes));
        // Times follow the frame count from the first buffer (captured about its own length
        // before it arrived), so late delivery on a busy machine never bends them. They are
        // anchored anew only after the server reported lost frames. No sound is captured after
        // it arrives: a buffer that would end later shows that the sound began earlier than the
        // first buffer told (a source that hands over what it holds in pieces when the stream
        // opens), and the times move back by as much.
        const int64_t now = qv::monotonicNanos();
        const auto nanosOf = [this](int64_t count) {
            return static_cast<int64_t>(static_cast<double>(count) * 1e9 / format.sampleRate);
        };
        if (anchorNanos == 0 || overflowed.exchange(false)) {
            // At 48000 Hz, 960 frames last 20 ms: a first buffer arriving at 1000 ms puts the
            // anchor, and its own time, at 980 ms.
            anchorNanos = now - nanosOf(frames);
            framesSinceAnchor = 0;
        } else if (const int64_t end = anchorNanos + nanosOf(framesSinceAnchor + frames);
                   end > now) {
            // Continuing that example, a second buffer arriving at 1050 ms would end at 1020 ms,
            // so the anchor stays and its time is 1000 ms. Had it arrived at 1005 ms, the anchor
            // would move back 15 ms to 965 and its time would be 985 ms.
            anchorNanos -= end - now;
        }
        const int64_t pts = anchorNanos + nanosOf(framesSinceAnchor);
        framesSinceAnchor += frames;
        if (onSamples) {
            onSamples(AudioSampleBuffer{buffer, pts, true});
        }
    }

    // Ends the stream and does nothing when there is none, so it can be called repeatedly.
    void disconnect()
    {
        if (!stream) {
            return;
        }
        pa_threaded_mainloop *loop = server->d->loop;
        // A handler may stop the stream from the loop's thread, which holds the lock already and
        // must not take it through the library again.
        const bool inLoop = pulse().threadedMainloopInThread(loop) != 0;
        if (!inLoop) {
            pulse().threadedMainloopLock(loop);
        }
        // Callbacks go first: the end we cause ourselves is then not reported as a failure, and
        // none can reach this object afterwards.
        pulse().streamSetStateCallback(stream, nullptr, nullptr);
        pulse().streamSetReadCallback(stream, nullptr, nullptr);
        pulse().streamSetOverflowCallback(stream, nullptr, nullptr);
        pulse().streamDisconnect(stream);
        pulse().streamUnref(stream);
        stream = nullptr;
        if (!inLoop) {
            pulse().threadedMainloopUnlock(loop);
        }
    }
};

AudioCaptureStream::AudioCaptureStream(Options options, SampleHandler onSamples,
                                       FailureHandler onFailed)
    : m_options(std::move(options))
    , d(std::make_shared<Private>())
{
    d->onSamples = std::move(onSamples);
    d->onFailed = std::move(onFailed);
    // Interleaved floats, so one plane holds the channels together and a fragment can be copied in
    // one piece.
    d->format = AudioFormat::floatFormat(m_options.sampleRate, m_options.channels);
}

AudioCaptureStream::~AudioCaptureStream()
{
    stop();
}

// Asks for the recording and returns without waiting for it: true means that the request was
// accepted, and waitUntilRunning tells whether sound can flow. A stream already in use is stopped
// first.
bool AudioCaptureStream::start(QString *error)
{
    stop();
    d->server = SoundServer::shared();
    if (!d->server) {
        if (error) {
            *error = QStringLiteral("The sound server cannot be reached");
        }
        d->setState(Private::State::failed, QStringLiteral("no sound server"));
        return false;
    }
    pa_threaded_mainloop *loop = d->server->d->loop;
    // Has to match the format set in the constructor, as deliver reads the bytes by that format.
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32LE;
    spec.rate = static_cast<uint32_t>(m_options.sampleRate);
    spec.channels = static_cast<uint8_t>(m_options.channels);
    d->anchorNanos = 0;
    d->framesSinceAnchor = 0;
    // Set before the stream exists; later, it could overwrite the running state reported by the
    // loop's thread.
    d->setState(Private::State::starting);
    pulse().threadedMainloopLock(loop);
    const QByteArray name = m_options.name.toUtf8();
    d->stream = pulse().streamNew(d->server->d->context, name.constData(), &spec, nullptr);
    bool ok = d->stream != nullptr;
    if (ok) {
        pulse().streamSetStateCallback(d->stream, &Private::streamState, d.get());
        pulse().streamSetReadCallback(d->stream, &Private::streamRead, d.get());
        pulse().streamSetOverflowCallback(
            d->stream,
            [](pa_stream *, void *userdata) {
                static_cast<Private *>(userdata)->overflowed = true;
            },
            d.get());
        // The server chooses the largest buffer, and fragsize sets how much comes at once: 20 ms
        // of 48000 Hz stereo floats are 7680 bytes.
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        // Buffers of about 20 ms.
        attr.fragsize = static_cast<uint32_t>(pulse().usecToBytes(20000, &spec));
        const QByteArray source = m_options.source.toUtf8();
        // A stream of a named source stays on it: the server would otherwise move it to its
        // default input when the source goes (a microphone unplugged, and the system audio's
        // monitor then heard through it), and every stream to a device that comes. Without its
        // source the stream fails, and its owner may start another once it is back.
        const auto flags = source.isEmpty()
            ? PA_STREAM_ADJUST_LATENCY
            : static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        // A null device lets the server pick its default source.
        ok = pulse().streamConnectRecord(d->stream, source.isEmpty() ? nullptr : source.constData(),
                                         &attr, flags)
            >= 0;
    }
    QString why;
    if (!ok) {
        // Read with the loop still locked and before the clean-up, since later calls on the
        // context may replace its error.
        why = QString::fromUtf8(pulse().strerror(pulse().contextErrno(d->server->d->context)));
    }
    pulse().threadedMainloopUnlock(loop);
    if (!ok) {
        // Comes after the unlock because it takes the lock itself; it also copes with a stream
        // that could not be created.
        d->disconnect();
        d->setState(Private::State::failed, why);
        if (error) {
            *error = why;
        }
    }
    return ok;
}

// Waits until the stream leaves the starting state, whether by running, failing or being stopped,
// or until the time is up. A timeout does not stop the stream: it may still begin to run later.
bool AudioCaptureStream::waitUntilRunning(int timeoutMs, QString *error)
{
    std::unique_lock lock(d->stateMutex);
    const bool settled
        = d->stateChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [this] { return d->state != Private::State::starting; });
    if (settled && d->state == Private::State::running) {
        return true;
    }
    if (error) {
        *error = settled ? d->failure : QStringLiteral("The audio source did not start in time");
    }
    return false;
}

bool AudioCaptureStream::isRunning() const
{
    std::lock_guard lock(d->stateMutex);
    return d->state == Private::State::running;
}

void AudioCaptureStream::stop()
{
    // Done before stateMutex is taken: the loop's thread takes that mutex while it holds the loop,
    // so taking the two in the opposite order here could leave both threads waiting for each
    // other.
    d->disconnect();
    std::lock_guard lock(d->stateMutex);
    // A stream that was never started stays idle. The wake-up below lets a thread in
    // waitUntilRunning return at once instead of sitting out its time.
    if (d->state != Private::State::idle) {
        d->state = Private::State::stopped;
    }
    d->stateChanged.notify_all();
}

} // namespace qv

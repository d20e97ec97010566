/*
 * Records the screen on Wayland. requestScreencast walks through the desktop portal's calls, each
 * begun by the answer to the one before, and ends with a grant holding a PipeWire node, a
 * descriptor and the session's path. PortalCapture waits for that grant, then opens a stream whose
 * callbacks copy the newest buffer into one shared latest frame. A separate clock thread hands
 * that frame, or an idle one, to the frame handler at the configured rate. The two sides meet only
 * in the latest frame and its fresh flag, under one mutex. Stopping ends the clock first, then the
 * stream, then the portal session.
 */
#include "platform/screen/portalscreencast.h"

#include "platform/foundation/userdefaults.h"
#include "platform/loader/lazylibrary.h"
#include "platform/screen/displaysession.h"
#include "platform/screen/opaquepixels.h"
#include "platform/screen/portalrequest.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QThread>

#include <fcntl.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

namespace qv {

namespace {

// libpipewire, opened by the first portal capture: the program captures through the portal only
// on Wayland, and linking it would load and relocate it with every start.
struct PipeWire
{
    // Taking the type with decltype keeps each pointer in step with the PipeWire header without
    // referring to the function itself, so nothing here has to be resolved when the program is
    // linked.
    decltype(&pw_init) init = nullptr;
    decltype(&pw_thread_loop_new) threadLoopNew = nullptr;
    decltype(&pw_thread_loop_get_loop) threadLoopGetLoop = nullptr;
    decltype(&pw_context_new) contextNew = nullptr;
    decltype(&pw_thread_loop_start) threadLoopStart = nullptr;
    decltype(&pw_thread_loop_lock) threadLoopLock = nullptr;
    decltype(&pw_thread_loop_unlock) threadLoopUnlock = nullptr;
    decltype(&pw_context_connect_fd) contextConnectFd = nullptr;
    decltype(&pw_stream_new) streamNew = nullptr;
    decltype(&pw_properties_new) propertiesNew = nullptr;
    decltype(&pw_stream_add_listener) streamAddListener = nullptr;
    decltype(&pw_stream_connect) streamConnect = nullptr;
    decltype(&pw_thread_loop_stop) threadLoopStop = nullptr;
    decltype(&pw_stream_destroy) streamDestroy = nullptr;
    decltype(&pw_core_disconnect) coreDisconnect = nullptr;
    decltype(&pw_context_destroy) contextDestroy = nullptr;
    decltype(&pw_thread_loop_destroy) threadLoopDestroy = nullptr;
    decltype(&pw_stream_update_params) streamUpdateParams = nullptr;
    decltype(&pw_stream_dequeue_buffer) streamDequeueBuffer = nullptr;
    decltype(&pw_stream_queue_buffer) streamQueueBuffer = nullptr;
};

// The table is made once, on first use, and deliberately never deleted, so a capture thread still
// running while the program exits does not find it destroyed.
LazyFunctions<PipeWire> &pipeWire()
{
    static auto &library = *new LazyFunctions<PipeWire>(
        runtime::pipewire, "Recording through the desktop portal is unavailable",
        [](const LazyLibrary &lib, PipeWire &f) {
            // The chain stops at the first name that cannot be bound, and the whole load then
            // fails. A pointer added to PipeWire needs its line here too, or it stays null and
            // crashes when called.
            return lib.bind(f.init, "pw_init") && lib.bind(f.threadLoopNew, "pw_thread_loop_new")
                && lib.bind(f.threadLoopGetLoop, "pw_thread_loop_get_loop")
                && lib.bind(f.contextNew, "pw_context_new")
                && lib.bind(f.threadLoopStart, "pw_thread_loop_start")
                && lib.bind(f.threadLoopLock, "pw_thread_loop_lock")
                && lib.bind(f.threadLoopUnlock, "pw_thread_loop_unlock")
                && lib.bind(f.contextConnectFd, "pw_context_connect_fd")
                && lib.bind(f.streamNew, "pw_stream_new")
                && lib.bind(f.propertiesNew, "pw_properties_new")
                && lib.bind(f.streamAddListener, "pw_stream_add_listener")
                && lib.bind(f.streamConnect, "pw_stream_connect")
                && lib.bind(f.threadLoopStop, "pw_thread_loop_stop")
                && lib.bind(f.streamDestroy, "pw_stream_destroy")
                && lib.bind(f.coreDisconnect, "pw_core_disconnect")
                && lib.bind(f.contextDestroy, "pw_context_destroy")
                && lib.bind(f.threadLoopDestroy, "pw_thread_loop_destroy")
                && lib.bind(f.streamUpdateParams, "pw_stream_update_params")
                && lib.bind(f.streamDequeueBuffer, "pw_stream_dequeue_buffer")
                && lib.bind(f.streamQueueBuffer, "pw_stream_queue_buffer");
        });
    return library;
}

// The functions, once pipeWire().load() has succeeded.
const PipeWire &pw()
{
    return pipeWire().table();
}

const QString screencastInterface = QStringLiteral("org.freedesktop.portal.ScreenCast");

// The source type and cursor modes are bits of the portal's masks, so they can be tested with &.
// The persist mode is a plain value, not a bit.
constexpr uint monitorSource = 1;
constexpr uint cursorHidden = 1;
constexpr uint cursorEmbedded = 2;
constexpr uint persistUntilRevoked = 2;

// Asks the portal which cursor modes it offers. The call blocks its thread for up to five seconds,
// and any failure counts as "hidden only", so the recording goes on without a cursor instead of
// failing.
uint availableCursorModes()
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        portalService(), portalObjectPath(), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get.setArguments({screencastInterface, QStringLiteral("AvailableCursorModes")});
    const QDBusMessage reply = PortalRequest::bus().call(get, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return cursorHidden;
    // Properties.Get wraps its answer in a D-Bus variant, so the number is unwrapped twice: the
    // QDBusVariant out of the argument, then the value out of that.
    return reply.arguments().first().value<QDBusVariant>().variant().toUInt();
}

// Reads a D-Bus structure of two ints. Qt hands over structures it has no registered type for as a
// raw QDBusArgument, which must be read field by field in the order sent.
QSize pairOf(const QVariant &value)
{
    if (!value.canConvert<QDBusArgument>())
        return {};
    const auto arg = value.value<QDBusArgument>();
    int a = 0;
    int b = 0;
    arg.beginStructure();
    arg >> a >> b;
    arg.endStructure();
    return {a, b};
}

// The first stream of Start's answer.
bool firstStream(const QVariantMap &results, ScreencastGrant *grant)
{
    const QVariant streams = results.value(QStringLiteral("streams"));
    if (!streams.canConvert<QDBusArgument>())
        return false;
    const auto arg = streams.value<QDBusArgument>();
    bool found = false;
    arg.beginArray();
    while (!arg.atEnd()) {
        uint node = 0;
        QVariantMap properties;
        arg.beginStructure();
        arg >> node >> properties;
        arg.endStructure();
        // Later streams are still read, only not used: each entry must be consumed for the loop to
        // reach the end of the array.
        if (found)
            continue;
        found = true;
        grant->node = node;
        const QSize position = pairOf(properties.value(QStringLiteral("position")));
        grant->position = QPoint(position.width(), position.height());
        grant->size = pairOf(properties.value(QStringLiteral("size")));
    }
    arg.endArray();
    return found;
}

// Picks the text by how much is known: the call's own error first, then the user's refusal, then
// the step that failed. Response 2 with no error at step "start" gives "The desktop refused to
// share the screen (start)."
QString failureText(uint response, const QString &error, const QString &step)
{
    if (!error.isEmpty())
        return error;
    if (response == PortalRequest::cancelled)
        return QStringLiteral("Screen recording was not allowed.");
    return QStringLiteral("The desktop refused to share the screen (%1).").arg(step);
}

// The last step of the chain. This method answers directly with a descriptor and not through a
// Request object, so it is an ordinary asynchronous call and does not use PortalRequest.
void openRemote(ScreencastGrant grant, std::function<void(const ScreencastGrant &)> done)
{
    QDBusMessage open
        = QDBusMessage::createMethodCall(portalService(), portalObjectPath(), screencastInterface,
                                         QStringLiteral("OpenPipeWireRemote"));
    open.setArguments({QVariant::fromValue(QDBusObjectPath(grant.sessionPath)), QVariantMap()});
    auto *watcher = new QDBusPendingCallWatcher(PortalRequest::bus().asyncCall(open));
    // The watcher is its own context object and deletes itself once it has answered. The lambda is
    // mutable because it completes its own copy of the grant.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [grant, done](QDBusPendingCallWatcher *w) mutable {
                         w->deleteLater();
                         const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
                         if (reply.isError() || !reply.value().isValid()) {
                             grant.error
                                 = QStringLiteral("The desktop did not open the screen stream.");
                             closeScreencastSession(grant.sessionPath);
                             grant.sessionPath.clear();
                         } else {
                             // The descriptor in the reply is closed along with the reply, so the
                             // grant gets a duplicate. It is numbered 3 or higher, clear of the
                             // standard streams, and is not inherited by programs started later.
                             // Whoever receives the grant must close it or pass it on.
                             grant.pipewireFd
                                 = fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 3);
                         }
                         done(grant);
                     });
}

} // namespace

// Does nothing for an empty path, so callers may use it without knowing whether a session was
// opened. The call is sent without waiting, and its outcome is ignored.
void closeScreencastSession(const QString &sessionPath)
{
    if (sessionPath.isEmpty())
        return;
    const QDBusMessage close = QDBusMessage::createMethodCall(
        portalService(), sessionPath, QStringLiteral("org.freedesktop.portal.Session"),
        QStringLiteral("Close"));
    PortalRequest::bus().asyncCall(close);
}

// Runs CreateSession, SelectSources, Start and OpenPipeWireRemote in turn, each from the reply to
// the one before, since the later ones need the session handle from the first. Every path ends in
// one call of `done`. A failed step closes the session and clears its path in the grant, so the
// receiver has nothing left to close.
void requestScreencast(bool embedCursor, const QString &restoreToken,
                       std::function<void(const ScreencastGrant &)> done)
{
    QVariantMap create;
    // This token names the session. The token for the request itself is a separate one, which
    // PortalRequest::call adds.
    create.insert(QStringLiteral("session_handle_token"), PortalRequest::newToken());
    PortalRequest::call(
        screencastInterface, QStringLiteral("CreateSession"), {}, create,
        [embedCursor, restoreToken, done](uint response, const QVariantMap &results,
                                          const QString &error) {
            ScreencastGrant grant;
            // The handle arrives as a string here, while the later calls take it as an object
            // path, hence the conversion further down. A success without a handle is treated as a
            // failure, because no later step could run.
            grant.sessionPath = results.value(QStringLiteral("session_handle")).toString();
            if (response != PortalRequest::success || grant.sessionPath.isEmpty()) {
                grant.cancelled = response == PortalRequest::cancelled;
                grant.error = failureText(response, error, QStringLiteral("session"));
                grant.sessionPath.clear();
                done(grant);
                return;
            }
            QVariantMap select;
            select.insert(QStringLiteral("types"), monitorSource);
            select.insert(QStringLiteral("multiple"), false);
            const uint modes = availableCursorModes();
            // The cursor is embedded only if it is wanted and offered. With modes 3, 3 & 2 is 2
            // and the cursor is drawn into the picture; with modes 1, 1 & 2 is 0 and it stays
            // hidden.
            select.insert(QStringLiteral("cursor_mode"),
                          (embedCursor && (modes & cursorEmbedded) != 0) ? cursorEmbedded
                                                                         : cursorHidden);
            // Asking for a lasting permission is what makes Start return a restore token. Passing
            // that token back next time lets the portal reuse the earlier choice without asking
            // the user again.
            select.insert(QStringLiteral("persist_mode"), persistUntilRevoked);
            if (!restoreToken.isEmpty())
                select.insert(QStringLiteral("restore_token"), restoreToken);
            const QVariant session = QVariant::fromValue(QDBusObjectPath(grant.sessionPath));
            PortalRequest::call(
                screencastInterface, QStringLiteral("SelectSources"), {session}, select,
                [grant, session, done](uint response, const QVariantMap &,
                                       const QString &error) mutable {
                    if (response != PortalRequest::success) {
                        grant.cancelled = response == PortalRequest::cancelled;
                        grant.error = failureText(response, error, QStringLiteral("sources"));
                        closeScreencastSession(grant.sessionPath);
                        grant.sessionPath.clear();
                        done(grant);
                        return;
                    }
                    PortalRequest::call(
                        screencastInterface, QStringLiteral("Start"), {session, QString()}, {},
                        [grant, done](uint response, const QVariantMap &results,
                                      const QString &error) mutable {
                            // The streams are read only after a success, so reaching the failure
                            // branch with a success code means that the answer held no stream. The
                            // error text below relies on this.
                            if (response != PortalRequest::success
                                || !firstStream(results, &grant)) {
                                grant.cancelled = response == PortalRequest::cancelled;
                                grant.error = response == PortalRequest::success
                                    ? QStringLiteral("The desktop shared no screen.")
                                    : failureText(response, error, QStringLiteral("start"));
                                closeScreencastSession(grant.sessionPath);
                                grant.sessionPath.clear();
                                done(grant);
                                return;
                            }
                            grant.restoreToken
                                = results.value(QStringLiteral("restore_token")).toString();
                            openRemote(grant, done);
                        });
                });
        });
}

namespace {

// How many intervals the frame clock may fall behind before it drops the missed ticks; a smaller
// delay is made up by ticks in quick succession.
constexpr int64_t kMaxLateTicks = 3;

// A grant obtained from any thread: the portal is spoken to on the main thread, whose event loop
// carries the answers; a caller on the main thread keeps that loop turning while it waits.
ScreencastGrant grantFromAnyThread(bool embedCursor, const QString &restoreToken, int timeoutMs)
{
    // Shared by the waiting caller and the portal's reply, as the reply can come after the caller
    // has given up and returned. Under the mutex only one of `done` and `abandoned` is ever set,
    // which settles who owns the grant.
    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        bool abandoned = false;
        ScreencastGrant grant;
    };
    auto state = std::make_shared<State>();
    QCoreApplication *app = QCoreApplication::instance();
    // Without an application object there is no main event loop to deliver the portal's answers,
    // so waiting would be pointless.
    if (!app) {
        ScreencastGrant none;
        none.error = QStringLiteral("The screen cannot be shared before the program has started.");
        return none;
    }
    const auto begin = [state, embedCursor, restoreToken] {
        requestScreencast(embedCursor, restoreToken, [state](const ScreencastGrant &grant) {
            std::lock_guard lock(state->mutex);
            // The caller has timed out and nobody will take this grant, so its descriptor and
            // session are closed here. Otherwise the desktop would go on sharing the screen with
            // no one reading it.
            if (state->abandoned) {
                if (grant.pipewireFd >= 0)
                    ::close(grant.pipewireFd);
                closeScreencastSession(grant.sessionPath);
                return;
            }
            state->grant = grant;
            state->done = true;
            state->changed.notify_all();
        });
    };
    if (QThread::currentThread() == app->thread()) {
        begin();
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            {
                // The lock is held only for this check. The reply runs on this same thread inside
                // processEvents and takes the mutex itself, so holding it there would deadlock.
                std::lock_guard lock(state->mutex);
                if (state->done)
                    return state->grant;
            }
            if (waited.elapsed() > timeoutMs)
                break;
            // Handles events for up to 50 ms at a time. That includes the program's other events,
            // so code that starts a capture on the main thread must be ready for its own handlers
            // to run during the wait.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
    } else {
        // Queued to the application's thread, which must be running its event loop. The predicate
        // below also covers an answer that arrives before the wait begins.
        QMetaObject::invokeMethod(app, begin, Qt::QueuedConnection);
        std::unique_lock lock(state->mutex);
        if (state->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&] { return state->done; }))
            return state->grant;
    }
    std::lock_guard lock(state->mutex);
    // The worker's wait has released the mutex by now, so an answer may have slipped in since the
    // timeout. It is checked again under the lock before the request is abandoned, or that grant
    // would be lost with its descriptor open.
    if (state->done)
        return state->grant;
    state->abandoned = true;
    ScreencastGrant late;
    late.error = QStringLiteral("The desktop did not answer the request to share the screen.");
    return late;
}

// Recycles pixel buffers of one size, to spare a large allocation for each picture. It must be
// owned by a shared_ptr: buffers refer back to it weakly, so a frame may outlive the pool and
// still be freed.
class PixelPool : public std::enable_shared_from_this<PixelPool>
{
public:
    // Returns a buffer that goes back to the pool when its last owner lets go. A recycled one
    // still holds an old picture, so the caller must write every byte it will hand out. A new size
    // empties the free list first, because those buffers no longer fit.
    std::shared_ptr<uint8_t> take(size_t bytes)
    {
        uint8_t *buffer = nullptr;
        {
            std::lock_guard lock(m_mutex);
            if (bytes != m_bytes) {
                for (uint8_t *p : m_free)
                    std::free(p);
                m_free.clear();
                m_bytes = bytes;
            } else if (!m_free.empty()) {
                buffer = m_free.back();
                m_free.pop_back();
            }
        }
        if (!buffer)
            buffer = static_cast<uint8_t *>(std::malloc(bytes));
        std::weak_ptr<PixelPool> weak = weak_from_this();
        return {buffer, [weak, bytes](uint8_t *p) {
                    if (auto pool = weak.lock())
                        pool->give(p, bytes);
                    else
                        std::free(p);
                }};
    }
    ~PixelPool()
    {
        for (uint8_t *p : m_free)
            std::free(p);
    }

private:
    // Keeps at most eight free buffers, and only of the current size. If the picture shrinks from
    // 1920x1080 (8294400 bytes) to 1280x720 (3686400), an old buffer returned afterwards is freed
    // here instead of being handed out at the wrong size.
    void give(uint8_t *p, size_t bytes)
    {
        std::lock_guard lock(m_mutex);
        if (bytes == m_bytes && m_free.size() < 8)
            m_free.push_back(p);
        else
            std::free(p);
    }
    std::mutex m_mutex;
    size_t m_bytes = 0;
    std::vector<uint8_t *> m_free;
};

// The capture itself. Its frame clock's thread holds it too: stopped from inside the frame
// handler (the owner of the source letting go there), the thread cannot wait for itself, so it
// is let go and ends by itself once the handler returns, with everything it reads still alive.
class PortalCapture : public std::enable_shared_from_this<PortalCapture>
{
public:
    using Configuration = CaptureSource::Configuration;
    using FrameHandler = CaptureSource::FrameHandler;
    using ErrorHandler = CaptureSource::ErrorHandler;

    explicit PortalCapture(const Configuration &config)
        : m_config(config)
    { }
    ~PortalCapture()
    {
        // Only the thread's own last reference can end a capture whose thread was not waited for.
        if (m_ticker.joinable())
            m_ticker.detach();
        // After a stop() this and the next call find null pointers and an empty path, and do
        // nothing.
        closeStream();
        closeScreencastSession(m_session);
    }
    // PipeWire's listeners hold the address of this object and of its hooks, so a copy could not
    // take their place.
    PortalCapture(const PortalCapture &) = delete;
    PortalCapture &operator=(const PortalCapture &) = delete;

    // Blocks until the user has answered the portal, then sets up the stream and the clock. A
    // clock thread that has not been joined or detached marks the capture as started; the call
    // then returns true and ignores the new handlers.
    bool start(FrameHandler frames, ErrorHandler errors, QString *error)
    {
        if (m_ticker.joinable())
            return true;
        const QString token
            = UserDefaults::standard().stringForKey(QString::fromLatin1(screencastRestoreTokenKey));
        // Two minutes, because the portal may be showing a dialog that waits for the user.
        const ScreencastGrant grant = grantFromAnyThread(m_config.showCursor, token, 120000);
        if (grant.pipewireFd < 0) {
            if (error)
                *error = grant.error;
            return false;
        }
        // The portal hands out a new token with each use, so the stored one is replaced at once.
        // If none came, the old value is left alone.
        if (!grant.restoreToken.isEmpty())
            UserDefaults::standard().setString(QString::fromLatin1(screencastRestoreTokenKey),
                                               grant.restoreToken);
        // These members are set before the stream is opened, because PipeWire's thread may call
        // back while openStream is still running: keep() reads the origin and fail() the error
        // handler.
        m_session = grant.sessionPath;
        m_origin = grant.position;
        m_frames = std::move(frames);
        m_errors = std::move(errors);
        // openStream takes over the descriptor whatever the outcome, so it is not closed here.
        // What a failed attempt leaves half built is taken down by closeStream.
        if (!openStream(grant.pipewireFd, grant.node, error)) {
            closeStream();
            closeScreencastSession(m_session);
            m_session.clear();
            return false;
        }
        // Must be set before the thread starts, or tick() could see false and end without a single
        // frame.
        m_running = true;
        m_ticker = std::thread([self = shared_from_this()] { self->tick(); });
        return true;
    }

    // Called from another thread, it waits for the clock, so no frame handler runs after it
    // returns. Called from inside the frame handler, it only lets the thread go, and the loop ends
    // at its next check of m_running. A second call finds nothing left to release.
    void stop()
    {
        // The stream's own end (unconnected) is not a failure when it was asked for.
        m_stopping = true;
        m_running = false;
        if (m_ticker.joinable()) {
            if (m_ticker.get_id() == std::this_thread::get_id())
                m_ticker.detach();
            else
                m_ticker.join();
        }
        closeStream();
        closeScreencastSession(m_session);
        m_session.clear();
    }

private:
    // Builds loop, context, core and stream, in that order, and asks for the node the portal
    // named. Each early return leaves its members for closeStream, and the descriptor is closed
    // here as long as PipeWire has not taken it.
    bool openStream(int fd, quint32 node, QString *error)
    {
        // On this return every PipeWire pointer is still null, so closeStream never calls through
        // the unloaded table.
        if (!pipeWire().load()) {
            ::close(fd);
            if (error)
                *error = QStringLiteral("The screen stream could not be set up: ")
                    + pipeWire().error();
            return false;
        }
        pw().init(nullptr, nullptr);
        m_loop = pw().threadLoopNew("quorvella-screencast", nullptr);
        m_context = m_loop ? pw().contextNew(pw().threadLoopGetLoop(m_loop), nullptr, 0) : nullptr;
        if (!m_context || pw().threadLoopStart(m_loop) < 0) {
            ::close(fd);
            if (error)
                *error = QStringLiteral("The screen stream could not be set up.");
            return false;
        }
        // The loop's thread is already running, so the objects it serves may be touched only under
        // its lock until the stream is connected.
        pw().threadLoopLock(m_loop);
        // PipeWire owns the descriptor from here on and closes it on disconnect as well as on
        // error; closing it again could hit an unrelated file.
        m_core = pw().contextConnectFd(m_context, fd, nullptr, 0);
        if (!m_core) {
            // Each return must release the lock first: closeStream waits for the loop's thread to
            // end, and that thread may itself be waiting for the lock.
            pw().threadLoopUnlock(m_loop);
            if (error)
                *error = QStringLiteral("The screen stream could not be reached.");
            return false;
        }
        // PipeWire keeps a pointer to the event table and does not copy it, so the table must live
        // as long as any listener. Being static and constant, one table serves every capture, and
        // `data` tells them apart.
        static const pw_core_events coreEvents = [] {
            pw_core_events e{};
            e.version = PW_VERSION_CORE_EVENTS;
            e.error = [](void *data, uint32_t, int, int, const char *message) {
                static_cast<PortalCapture *>(data)->fail(
                    CaptureError::Kind::streamFailed,
                    QStringLiteral("The screen stream failed: %1").arg(QString::fromUtf8(message)));
            };
            return e;
        }();
        pw_core_add_listener(m_core, &m_coreListener, &coreEvents, this);
        // The stream takes ownership of the properties, so they are not freed here. The null ends
        // the variable argument list.
        m_stream
            = pw().streamNew(m_core, "Quorvella screen",
                             pw().propertiesNew(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
        static const pw_stream_events streamEvents = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            // "Unconnected" counts as the desktop ending the share only once the stream has been
            // streaming, because a stream also begins in that state.
            e.state_changed
                = [](void *data, pw_stream_state, pw_stream_state state, const char *message) {
                      auto *self = static_cast<PortalCapture *>(data);
                      if (state == PW_STREAM_STATE_ERROR)
                          self->fail(CaptureError::Kind::streamFailed,
                                     QStringLiteral("The screen stream failed: %1")
                                         .arg(QString::fromUtf8(message ? message : "")));
                      else if (state == PW_STREAM_STATE_UNCONNECTED && self->m_streaming)
                          self->fail(CaptureError::Kind::stoppedBySystem,
                                     QStringLiteral("The desktop stopped sharing the screen."));
                      else if (state == PW_STREAM_STATE_STREAMING)
                          self->m_streaming = true;
                  };
            e.param_changed = [](void *data, uint32_t id, const spa_pod *param) {
                static_cast<PortalCapture *>(data)->formatChanged(id, param);
            };
            e.process = [](void *data) { static_cast<PortalCapture *>(data)->process(); };
            return e;
        }();
        pw().streamAddListener(m_stream, &m_streamListener, &streamEvents, this);

        uint8_t buffer[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        spa_rectangle defSize{1920, 1080};
        spa_rectangle minSize{1, 1};
        spa_rectangle maxSize{16384, 16384};
        // The configured rate is only the preferred one: for 30 the offer is 30/1, with anything
        // from 0/1 to 1000/1 accepted. The lower bound of 1 keeps a zero or negative setting out
        // of the unsigned value.
        spa_fraction defRate{static_cast<uint32_t>(std::max(1, m_config.framesPerSecond)), 1};
        spa_fraction minRate{0, 1};
        spa_fraction maxRate{1000, 1};
        const spa_pod *params[1];
        // The count of 5 is the default format plus its four choices, which is why BGRx appears
        // twice. All four use four bytes a pixel, as keep() assumes; a format of another width
        // must not be added without changing it.
        params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
            SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
            SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                                   SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx,
                                   SPA_VIDEO_FORMAT_RGBA),
            SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defSize, &minSize, &maxSize),
            SPA_FORMAT_VIDEO_framerate,
            SPA_POD_CHOICE_RANGE_Fraction(&defRate, &minRate, &maxRate)));
        // Mapping the buffers gives process() a readable address even for memory passed as a
        // descriptor. Real-time processing is not requested, so process() runs on the loop's own
        // thread along with the other callbacks.
        const int connected = pw().streamConnect(
            m_stream, PW_DIRECTION_INPUT, node,
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
            params, 1);
        pw().threadLoopUnlock(m_loop);
        // Only an immediate refusal shows up here. Trouble later in the connection arrives through
        // the listeners and reaches fail().
        if (connected < 0) {
            if (error)
                *error = QStringLiteral("The screen stream could not be connected.");
            return false;
        }
        return true;
    }

    // Stops the loop's thread first, so no callback can run while the objects go, and then
    // destroys them in the reverse order of their making. Clearing each pointer makes repeated
    // calls harmless and lets it clean up after a partial openStream.
    void closeStream()
    {
        if (m_loop)
            pw().threadLoopStop(m_loop);
        if (m_stream) {
            pw().streamDestroy(m_stream);
            m_stream = nullptr;
        }
        if (m_core) {
            pw().coreDisconnect(m_core);
            m_core = nullptr;
        }
        if (m_context) {
            pw().contextDestroy(m_context);
            m_context = nullptr;
        }
        if (m_loop) {
            pw().threadLoopDestroy(m_loop);
            m_loop = nullptr;
        }
    }

    // PipeWire thread.
    void formatChanged(uint32_t id, const spa_pod *param)
    {
        // A null parameter means the format was withdrawn; the last known one is then kept. Other
        // parameter kinds are of no interest here.
        if (!param || id != SPA_PARAM_Format)
            return;
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0)
            return;
        // Can happen again in mid-stream, for instance when the monitor's resolution changes;
        // buffers after that are read with the new size.
        m_format = info.format;
        m_size = QSize(static_cast<int>(info.size.width), static_cast<int>(info.size.height));
        // Frames in memory the program can read (no GPU buffers).
        uint8_t buffer[256];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        const spa_pod *params[1];
        // The data types are a bit mask built from the type numbers, so both kinds of plain memory
        // are offered in one value.
        params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
            SPA_POD_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
        pw().streamUpdateParams(m_stream, params, 1);
    }

    // PipeWire thread: the newest buffer becomes the picture the next tick hands out.
    void process()
    {
        pw_buffer *newest = nullptr;
        // Drains the queue and keeps only the last buffer. With three waiting, the first two go
        // straight back and the third is used. Each buffer taken must be queued again, or the
        // producer runs out of them.
        while (pw_buffer *b = pw().streamDequeueBuffer(m_stream)) {
            if (newest)
                pw().streamQueueBuffer(m_stream, newest);
            newest = b;
        }
        if (!newest)
            return;
        spa_buffer *buffer = newest->buffer;
        // The header is optional metadata and may be null, so the chunk's own flag is checked for
        // corruption as well.
        const auto *header = static_cast<const spa_meta_header *>(
            spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
        const spa_data &data = buffer->datas[0];
        const bool corrupted = (header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED))
            || (data.chunk && (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED));
        // The size is empty until a format has been agreed, and a chunk of size 0 carries no
        // picture. If no stride is given, the rows are taken as tightly packed, four bytes a
        // pixel.
        if (!corrupted && data.data && data.chunk && data.chunk->size > 0 && !m_size.isEmpty())
            keep(static_cast<const uint8_t *>(data.data) + data.chunk->offset,
                 data.chunk->stride > 0 ? data.chunk->stride : m_size.width() * 4);
        // The buffer goes back only now, after keep() has copied from it; the frames handed out
        // never point into PipeWire's memory.
        pw().streamQueueBuffer(m_stream, newest);
    }

    // Cuts the wanted region out of the picture, turns it into opaque BGRA with no gaps between
    // rows, and publishes it as the latest frame.
    void keep(const uint8_t *src, int srcStride)
    {
        // The configured region, in pixels of the desktop, moved into the monitor's frame.
        const QRect whole(QPoint(0, 0), m_size);
        // An empty region means the whole monitor. For a 1920x1080 monitor at (1920, 0), a region
        // of 800x600 at (2000, 100) becomes (80, 100). Whatever lies outside the monitor is cut
        // off, and if nothing remains the picture is dropped.
        const QRect wanted = m_config.rect.isEmpty()
            ? whole
            : m_config.rect.translated(-m_origin).intersected(whole);
        if (wanted.isEmpty())
            return;
        const int stride = wanted.width() * 4;
        auto frame = std::make_shared<CapturedFrame>();
        frame->width = wanted.width();
        frame->height = wanted.height();
        frame->stride = stride;
        std::shared_ptr<uint8_t> pixels
            = m_pool->take(static_cast<size_t>(stride) * static_cast<size_t>(wanted.height()));
        const bool swap = m_format == SPA_VIDEO_FORMAT_RGBx || m_format == SPA_VIDEO_FORMAT_RGBA;
        for (int y = 0; y < wanted.height(); ++y) {
            // Skips the rows above the region, then the pixels left of it. With a source stride of
            // 7680 and the region at (80, 100), the first row begins at 100 * 7680 + 80 * 4 =
            // 768320.
            const uint8_t *row = src + static_cast<size_t>(srcStride) * (wanted.y() + y)
                + static_cast<size_t>(wanted.x()) * 4;
            uint8_t *out = pixels.get() + static_cast<size_t>(stride) * y;
            // The fourth byte of BGRx and RGBx is padding: frames are opaque BGRA.
            copyOpaquePixels(out, row, static_cast<size_t>(wanted.width()));
            // RGBx and RGBA differ from BGRA only in having red and blue exchanged, so bytes 0 and
            // 2 of each pixel are swapped in the copy, never in PipeWire's buffer.
            if (swap) {
                for (int x = 0; x < wanted.width(); ++x)
                    std::swap(out[x * 4], out[x * 4 + 2]);
            }
        }
        frame->pixels = std::move(pixels);
        // Locked only for the exchange, so the clock never waits for a copy. A picture that no
        // tick has fetched yet is simply replaced.
        std::lock_guard lock(m_mutex);
        m_latest = std::move(frame);
        m_fresh = true;
    }

    // Reports the first failure only, and none once stop() has begun; the exchange lets just one
    // caller through if several arrive together. It also ends the clock's loop, but the thread is
    // still joined or detached elsewhere. The handler runs inside the PipeWire callback that
    // reported the trouble.
    void fail(CaptureError::Kind kind, const QString &text)
    {
        if (m_stopping || m_failed.exchange(true))
            return;
        m_running = false;
        if (m_errors)
            m_errors(CaptureError{kind, text});
    }

    // The frame clock: one frame per tick, idle when the screen sent nothing new.
    void tick()
    {
        const int fps = std::max(1, m_config.framesPerSecond);
        // In whole nanoseconds: 30 frames a second give 33333333.
        const int64_t interval = 1000000000LL / fps;
        int64_t next = monotonicNanos();
        while (m_running) {
            // Sleeps until an absolute time, so the time spent in the frame handler does not add
            // up to a drift.
            timespec ts{static_cast<time_t>(next / 1000000000LL),
                        static_cast<long>(next % 1000000000LL)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
            // The capture may have been stopped during the sleep, so this is checked again before
            // another frame goes out.
            if (!m_running)
                break;
            const int64_t now = monotonicNanos();
            next += interval;
            // After a long delay the missed ticks are dropped, but the rhythm is kept. With an
            // interval of 10, `next` at 110 and `now` at 167, 110 <= 137 holds, so next = 167 + 10
            // - 57 % 10 = 170, still a multiple of 10. At `now` 135 nothing changes and the late
            // ticks follow at once.
            if (next <= now - kMaxLateTicks * interval)
                next = now + interval - ((now - next) % interval);
            std::shared_ptr<const CapturedFrame> latest;
            {
                std::lock_guard lock(m_mutex);
                // Taking the picture clears the flag, so each one goes out as complete at most
                // once; `latest` stays null if nothing new has come.
                if (m_fresh)
                    latest = m_latest;
                m_fresh = false;
            }
            // Each tick gets a frame object of its own, as the stored one is shared and must not
            // change. Only its fields are copied; the pixels stay shared.
            auto frame = std::make_shared<CapturedFrame>();
            frame->ptsNanos = now;
            if (latest) {
                *frame = *latest;
                // Set again because the copy overwrote it. The time is that of the tick, not of
                // the picture's arrival.
                frame->ptsNanos = now;
                frame->status = CapturedFrame::Status::complete;
            } else {
                frame->status = CapturedFrame::Status::idle;
            }
            // Called on the clock's thread with no lock held, so a slow handler delays the ticks
            // but not the copying of new pictures.
            m_frames(frame);
        }
    }

    Configuration m_config;
    FrameHandler m_frames;
    ErrorHandler m_errors;
    // Empty when there is no session to close.
    QString m_session;
    // The shared monitor's top left corner on the desktop, subtracted from the configured region.
    QPoint m_origin;
    pw_thread_loop *m_loop = nullptr;
    pw_context *m_context = nullptr;
    pw_core *m_core = nullptr;
    pw_stream *m_stream = nullptr;
    spa_hook m_coreListener{};
    spa_hook m_streamListener{};
    // Format and size are written and read only in PipeWire's callbacks, so they need no mutex.
    uint32_t m_format = SPA_VIDEO_FORMAT_UNKNOWN;
    QSize m_size;
    std::atomic<bool> m_running{false};
    // Set once pictures have begun to flow and never cleared; it tells a share that ended from one
    // that never began.
    std::atomic<bool> m_streaming{false};
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_stopping{false};
    std::thread m_ticker;
    std::shared_ptr<PixelPool> m_pool = std::make_shared<PixelPool>();
    std::mutex m_mutex;
    std::shared_ptr<const CapturedFrame> m_latest; // guarded by m_mutex
    bool m_fresh = false; // guarded by m_mutex
};

// The owner's handle on a capture. Keeping the capture in a shared_ptr lets its clock thread hold
// it a little longer when this object is destroyed from inside the frame handler.
class PortalCaptureSource : public CaptureSource
{
public:
    explicit PortalCaptureSource(const Configuration &config)
        : m_capture(std::make_shared<PortalCapture>(config))
    { }
    ~PortalCaptureSource() override { m_capture->stop(); }
    PortalCaptureSource(const PortalCaptureSource &) = delete;
    PortalCaptureSource &operator=(const PortalCaptureSource &) = delete;

    bool start(FrameHandler frames, ErrorHandler errors, QString *error) override
    {
        return m_capture->start(std::move(frames), std::move(errors), error);
    }
    void stop() override { m_capture->stop(); }

private:
    std::shared_ptr<PortalCapture> m_capture;
};

} // namespace

std::unique_ptr<CaptureSource> createPortalCaptureSource(const CaptureSource::Configuration &config)
{
    return std::make_unique<PortalCaptureSource>(config);
}

std::unique_ptr<CaptureSource> createScreenCaptureSource(const CaptureSource::Configuration &config)
{
    if (runsOnWayland())
        return createPortalCaptureSource(config);
    return createX11CaptureSource(config);
}

// On Wayland the size is worked out from Qt's screens, as there is no X11 screen to ask. It needs
// a QGuiApplication, and without one or without any screens the result is an empty size.
QSize captureScreenSize()
{
    if (!runsOnWayland())
        return x11ScreenSize();
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return {};
    QRect desktop;
    qreal ratio = 1.0;
    for (const QScreen *screen : QGuiApplication::screens()) {
        desktop = desktop.united(screen->geometry());
        // Screens may differ in scale, so the largest ratio is applied to the whole desktop.
        ratio = std::max(ratio, screen->devicePixelRatio());
    }
    if (desktop.isEmpty())
        return {};
    // Measured from the desktop's origin to its far edges. A 1920x1080 screen at (0, 0) with ratio
    // 1 beside a 1280x720 one at (1920, 0) with ratio 1.5 spans 3200x1080, which gives 4800x1620.
    return {qRound((desktop.x() + desktop.width()) * ratio),
            qRound((desktop.y() + desktop.height()) * ratio)};
}

} // namespace qv

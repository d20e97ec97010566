#include "platform/screen/capturesource.h"

#include "platform/screen/damagereports.h"
#include "platform/screen/leftoutwindows.h"
#include "platform/screen/shmsegment.h"

#include <QSize>

#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

namespace qv {

QSize x11ScreenSize()
{
    xcb_connection_t *conn = xcb_connect(nullptr, nullptr);
    QSize size;
    if (xcb_connection_has_error(conn) == 0) {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
        if (screen != nullptr) {
            size = QSize(screen->width_in_pixels, screen->height_in_pixels);
        }
    }
    xcb_disconnect(conn);
    return size;
}

namespace {

// How many ticks behind the capture may fall before it gives up making them up.
constexpr int64_t kMaxLateTicks = 3;
// Segments a steady take keeps in flight beside the frames the consumer holds: the one it
// converts, the last one it keeps for repeats and the one being grabbed.
constexpr size_t kSegmentsBesideHeld = 3;
// Segments made ahead, at most (before the take, see warmUp): a take whose writer keeps up holds
// four or five in flight (measured at 4K and 30 fps), and each one made ahead beyond those is a
// whole picture's memory held for nothing. A consumer that holds more (its writer fell behind)
// has them made as it asks for them, up to the pool's cap.
constexpr size_t kSegmentsMadeAhead = 5;
// Segments of this size or more (1080p and larger) are all made ahead, for every frame the
// consumer may hold: a segment made during the take stalls the grabs while it is made and the
// display first copies into it, 130-160 ms at 4K on a virtual machine (four or five frames at
// 30 fps) and at 1080p on busy cores a grab 7 ms late and the frame before it lost, and a writer
// that falls behind at the take's start (its first key frame on busy cores) fills its whole
// queue then, so the pool grew in the first second and lost those frames each time. Smaller
// pictures keep making a few ahead.
constexpr size_t kLargeSegmentBytes = size_t(4) << 20;

// The display writes each grab straight into a shared-memory segment that then travels as the
// frame's pixels, so a frame costs no copy. Segments come back when the last holder of a frame
// lets go and are used again, so a long recording maps no more memory than the few frames in
// flight at once. The pool owns the display connection: a frame still held after the capture
// stopped keeps both alive, and the last one to go detaches its segment before the connection
// closes.
class SegmentPool : public std::enable_shared_from_this<SegmentPool>
{
public:
    // At most this many segments exist at once; a grab that finds none free waits a tick.
    static constexpr size_t kMaxSegments = 20;

    SegmentPool(xcb_connection_t *connection, size_t bytes)
        : m_connection(connection)
        , m_bytes(bytes)
    { }

    ~SegmentPool()
    {
        m_free.clear(); // detaches every segment while the connection is still open
        xcb_disconnect(m_connection);
    }

    SegmentPool(const SegmentPool &) = delete;
    SegmentPool &operator=(const SegmentPool &) = delete;

    xcb_connection_t *connection() const { return m_connection; }

    // Makes one more segment (its pages made and mapped) for the free list while fewer than
    // `wanted` exist; false when there are enough or no memory is left.
    bool grow(size_t wanted)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_count >= std::min(wanted, kMaxSegments)) {
                return false;
            }
            ++m_count;
        }
        auto segment = std::make_unique<ShmSegment>(m_connection);
        if (segment->reserve(m_bytes) != ShmSegment::Reserve::ok) {
            std::lock_guard lock(m_mutex);
            --m_count;
            return false;
        }
        give(std::move(segment));
        return true;
    }

    // A free segment, or a new one while fewer than the cap exist; null when the cap is reached
    // or no shared memory is left. `why` says which, for the first segment's error message.
    std::unique_ptr<ShmSegment> take(ShmSegment::Reserve *why = nullptr)
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_free.empty()) {
                std::unique_ptr<ShmSegment> segment = std::move(m_free.back());
                m_free.pop_back();
                return segment;
            }
            if (m_count >= kMaxSegments) {
                return nullptr;
            }
            ++m_count;
        }
        auto segment = std::make_unique<ShmSegment>(m_connection);
        const ShmSegment::Reserve reserved = segment->reserve(m_bytes);
        if (why != nullptr) {
            *why = reserved;
        }
        if (reserved != ShmSegment::Reserve::ok) {
            std::lock_guard lock(m_mutex);
            --m_count;
            return nullptr;
        }
        return segment;
    }

    void give(std::unique_ptr<ShmSegment> segment)
    {
        std::lock_guard lock(m_mutex);
        m_free.push_back(std::move(segment));
    }

    // The segment's memory as a frame's pixels: the segment returns here when the last holder
    // lets go.
    std::shared_ptr<const uint8_t> share(std::unique_ptr<ShmSegment> segment)
    {
        const uint8_t *pixels = segment->data();
        auto holder = std::shared_ptr<ShmSegment>(segment.release(),
                                                  [pool = shared_from_this()](ShmSegment *s) {
                                                      pool->give(std::unique_ptr<ShmSegment>(s));
                                                  });
        return {holder, pixels};
    }

private:
    xcb_connection_t *m_connection;
    size_t m_bytes;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<ShmSegment>> m_free;
    size_t m_count = 0;
};

// The capture itself. Its thread holds it too: stopped from inside a handler (the owner of the
// source letting go there), the thread cannot wait for itself, so it is let go and ends by itself
// once the handler returns, with everything it reads still alive.
class X11Capture : public std::enable_shared_from_this<X11Capture>, private DamageReports
{
public:
    using Configuration = CaptureSource::Configuration;
    using FrameHandler = CaptureSource::FrameHandler;
    using ErrorHandler = CaptureSource::ErrorHandler;

    explicit X11Capture(const Configuration &config)
        : m_config(config)
    { }
    ~X11Capture() override
    {
        // Only the thread's own last reference can end a capture whose thread was not waited for.
        if (m_thread.joinable()) {
            m_thread.detach();
        }
        stopGrowing();
        release();
    }
    X11Capture(const X11Capture &) = delete;
    X11Capture &operator=(const X11Capture &) = delete;

    bool prepare(QString *error)
    {
        if (m_opened) {
            return true;
        }
        QString reason;
        if (!open(&reason)) {
            if (error != nullptr) {
                *error = reason;
            }
            release();
            return false;
        }
        m_opened = true;
        // The grabbing thread is made now and waits for start(): a thread made at the take's
        // start waited 1-7 ms on busy cores before its first grab, a waiting one wakes at once.
        m_thread = std::thread([self = shared_from_this()] {
            self->m_go.wait(Go::waiting);
            if (self->m_go == Go::grab) {
                self->run();
            }
        });
        return true;
    }

    bool start(FrameHandler frames, ErrorHandler errors, QString *error)
    {
        if (m_started) {
            return true;
        }
        if (!prepare(error)) {
            return false;
        }
        m_frames = std::move(frames);
        m_errors = std::move(errors);
        m_running = true;
        m_started = true;
        if (m_go == Go::waiting && m_thread.joinable()) {
            m_go = Go::grab;
            m_go.notify_one();
        } else {
            m_thread = std::thread([self = shared_from_this()] { self->run(); });
        }
        // The segments a steady take keeps in flight: made on a thread of their own once the
        // first frame is in hand, so the first grab waits for none of them.
        m_growing = true;
        m_grower = std::thread([this, pool = m_pool, wanted = steadySegments()] {
            m_firstGrabbed.wait(false);
            while (m_growing && pool->grow(wanted)) { }
        });
        return true;
    }

    void stop()
    {
        m_running = false;
        m_started = false;
        Go waiting = Go::waiting;
        if (m_go.compare_exchange_strong(waiting, Go::leave)) {
            m_go.notify_one();
        }
        stopGrowing();
        if (!m_thread.joinable()) {
            return;
        }
        if (m_thread.get_id() == std::this_thread::get_id()) {
            m_thread.detach();
        } else {
            m_thread.join();
        }
    }

private:
    size_t steadySegments() const
    {
        const size_t held
            = static_cast<size_t>(std::max(1, m_config.framesHeld)) + kSegmentsBesideHeld;
        return std::min(held,
                        pictureBytes() >= kLargeSegmentBytes ? SegmentPool::kMaxSegments
                                                             : kSegmentsMadeAhead);
    }

    size_t pictureBytes() const
    {
        return static_cast<size_t>(m_rect.width()) * m_rect.height() * 4;
    }

    void stopGrowing()
    {
        m_growing = false;
        m_firstGrabbed = true;
        m_firstGrabbed.notify_all();
        if (m_grower.joinable()) {
            m_grower.join();
        }
    }

    bool open(QString *reason)
    {
        m_conn = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_conn) != 0) {
            *reason = QStringLiteral("The X display cannot be reached.");
            return false;
        }
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data;
        m_root = screen->root;
        const QRect whole(0, 0, screen->width_in_pixels, screen->height_in_pixels);
        m_rect = m_config.rect.isEmpty() ? whole : m_config.rect.intersected(whole);
        if (m_rect.isEmpty()) {
            *reason = QStringLiteral("The capture region lies outside the display.");
            return false;
        }
        if (screen->root_depth != 24 && screen->root_depth != 32) {
            *reason = QStringLiteral("Only 24- and 32-bit displays can be captured.");
            return false;
        }

        if (!ShmSegment::serverSupports(m_conn)) {
            *reason = QStringLiteral("The display offers no shared-memory images (MIT-SHM).");
            return false;
        }
        m_pool = std::make_shared<SegmentPool>(m_conn, pictureBytes());
        ShmSegment::Reserve reserved = ShmSegment::Reserve::noMemory;
        std::unique_ptr<ShmSegment> first = m_pool->take(&reserved);
        if (first) {
            warmUp(std::move(first));
        }
        switch (reserved) {
        case ShmSegment::Reserve::ok:
            break;
        case ShmSegment::Reserve::noMemory:
            *reason = QStringLiteral("No shared memory for the capture.");
            return false;
        case ShmSegment::Reserve::refused:
            *reason = QStringLiteral("The display cannot attach the capture memory.");
            return false;
        }

        // The pointer is composited from XFixes; damage marks the ticks that saw a change.
        auto *fixes = xcb_xfixes_query_version_reply(m_conn, xcb_xfixes_query_version(m_conn, 4, 0),
                                                     nullptr);
        m_hasFixes = fixes != nullptr;
        std::free(fixes);
        const xcb_query_extension_reply_t *damageExt
            = xcb_get_extension_data(m_conn, &xcb_damage_id);
        if (damageExt != nullptr && damageExt->present != 0) {
            auto *dv = xcb_damage_query_version_reply(
                m_conn, xcb_damage_query_version(m_conn, 1, 1), nullptr);
            if (dv != nullptr) {
                std::free(dv);
                m_damage = xcb_generate_id(m_conn);
                xcb_damage_create(m_conn, m_damage, m_root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                m_damageEvent = damageExt->first_event + XCB_DAMAGE_NOTIFY;
            }
        }
        if (!m_config.leaveOut.isEmpty()) {
            m_leftOut = std::make_unique<LeftOutWindows>(m_conn, screen, m_rect, m_config.leaveOut);
            if (!m_leftOut->unavailableReason().isEmpty()) {
                giveUpLeavingOut();
            }
            // The first repair redirects the windows and reads what they cover, a tenth of a
            // second or more at 4K: made here once, before the take, its first tick does not
            // wait for it.
            if (m_leftOut && m_leftOut->needed()
                && (!m_leftOut->beginRepair() || !m_leftOut->finishRepair(nullptr, 0))) {
                giveUpLeavingOut();
            }
        }
        xcb_flush(m_conn);
        return true;
    }

    // The display maps a segment's pages one fault at a time the first time it copies into it,
    // a few milliseconds for a 1080p picture and a tenth of a second or more for a 4K one on a
    // virtual machine: the first ticks of a take would fall behind and lose their frames, and
    // the display stalls meanwhile for every other client too. Every segment made ahead is made
    // and copied into once before the take starts (a few pictures' memory beside the encoder
    // made ready with it), so a take that keeps up copies into none for the first time.
    void warmUp(std::unique_ptr<ShmSegment> first)
    {
        std::vector<std::unique_ptr<ShmSegment>> warm;
        warm.push_back(std::move(first));
        const size_t wanted = steadySegments();
        while (warm.size() < wanted) {
            std::unique_ptr<ShmSegment> segment = m_pool->take();
            if (!segment) {
                break;
            }
            warm.push_back(std::move(segment));
        }
        std::vector<xcb_shm_get_image_cookie_t> copies;
        copies.reserve(warm.size());
        for (const std::unique_ptr<ShmSegment> &segment : warm) {
            copies.push_back(segment->requestCopy(m_root, m_rect));
        }
        for (size_t i = 0; i < warm.size(); ++i) {
            warm[i]->awaitCopy(copies[i]);
            // The first read of each page here costs as much again as the display's first
            // write (the writer's first conversion of each segment took 60-190 ms at 4K):
            // read once now, one byte a page.
            const auto *pixels = static_cast<const volatile uint8_t *>(warm[i]->data());
            for (size_t at = 0, bytes = pictureBytes(); at < bytes; at += 4096) {
                (void)pixels[at];
            }
            m_pool->give(std::move(warm[i]));
        }
    }

    // The windows to leave out show from now on; the configuration's notice says why, once.
    void giveUpLeavingOut()
    {
        const QString reason = m_leftOut->unavailableReason();
        m_leftOut.reset();
        if (m_config.notice) {
            m_config.notice(reason
                            + QStringLiteral(": the program's own windows show in the recording."));
        }
    }

    void release()
    {
        m_opened = false;
        m_leftOut.reset();
        if (m_conn != nullptr) {
            if (m_damage != 0 && xcb_connection_has_error(m_conn) == 0) {
                xcb_damage_destroy(m_conn, m_damage);
                xcb_flush(m_conn);
            }
            // The pool closes the connection once the last frame still held lets go.
            if (m_pool) {
                m_pool.reset();
            } else {
                xcb_disconnect(m_conn);
            }
            m_conn = nullptr;
        }
        m_damage = 0;
    }

    // Whether the screen changed since the last grab (always true without damage reports).
    bool changedSinceGrab()
    {
        if (m_damage == 0) {
            reportArrived(); // the left-out windows hear of their changes all the same
            return true;
        }
        return screenChanged(*this);
    }

    bool reportArrived() override
    {
        bool arrived = false;
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_conn)) {
            if (m_damage != 0 && (event->response_type & 0x7f) == m_damageEvent) {
                arrived = true;
            }
            if (m_leftOut) {
                m_leftOut->handle(event);
            }
            std::free(event);
        }
        return arrived;
    }

    void roundTrip() override
    {
        std::free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr));
    }

    void run()
    {
        const int fps = std::max(1, m_config.framesPerSecond);
        const int64_t interval = 1000000000LL / fps;
        int64_t next = monotonicNanos();
        bool first = true;
        bool pending = false;
        while (m_running) {
            timespec ts{static_cast<time_t>(next / 1000000000LL),
                        static_cast<long>(next % 1000000000LL)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
            if (!m_running) {
                break;
            }
            const int64_t now = monotonicNanos();
            // A tick that came late (a slow grab, a busy display) is made up for at once, so a
            // recording keeps its frame rate; one more than a few ticks behind starts again from
            // the next tick on the rate's grid instead of grabbing back to back.
            next += interval;
            if (next <= now - kMaxLateTicks * interval) {
                next = now + interval - ((now - next) % interval);
            }
            if (xcb_connection_has_error(m_conn) != 0) {
                fail(CaptureError::Kind::stoppedBySystem,
                     QStringLiteral("The connection to the display was lost."));
                return;
            }
            bool changed = changedSinceGrab() || first || pending;
            // What a left-out window covers is drawn off screen and damages nothing there, so
            // while one stands in the picture every tick takes a new one.
            const bool leavingOut = m_leftOut && m_leftOut->needed();
            changed = changed || leavingOut;
            Cursor cursor;
            if (m_config.showCursor && m_hasFixes) {
                cursor = readCursor();
                if (cursor.serial != m_lastCursorSerial || cursor.x != m_lastCursorX
                    || cursor.y != m_lastCursorY) {
                    changed = true;
                }
            }
            if (!changed) {
                auto idle = std::make_shared<CapturedFrame>();
                idle->status = CapturedFrame::Status::idle;
                idle->ptsNanos = now;
                m_frames(idle);
                continue;
            }
            if (m_damage != 0) {
                xcb_damage_subtract(m_conn, m_damage, XCB_NONE, XCB_NONE);
            }
            bool refused = false;
            const int64_t grabStart = monotonicNanos();
            bool repairing = false;
            if (leavingOut) {
                repairing = m_leftOut->beginRepair();
                if (!repairing) {
                    giveUpLeavingOut();
                }
            }
            auto frame = grab(now, &refused);
            if (repairing
                && !m_leftOut->finishRepair(frame ? const_cast<uint8_t *>(frame->pixels.get())
                                                  : nullptr,
                                            frame ? frame->stride : 0)) {
                giveUpLeavingOut();
            }
            if (refused) {
                fail(CaptureError::Kind::stoppedBySystem,
                     QStringLiteral("The display refused the screen image."));
                return;
            }
            // Every frame buffer still held downstream: the change is grabbed on the next tick.
            pending = !frame;
            if (!frame) {
                continue;
            }
            if (first) {
                first = false;
                m_firstGrabbed = true;
                m_firstGrabbed.notify_all();
            }
            // The frame's time is when its picture was in hand: the display server copied it
            // between the request and its answer, so nothing on it is later than that, and a
            // tick that came late does not make its picture look older than it is.
            frame->ptsNanos = monotonicNanos();
            frame->grabNanos = frame->ptsNanos - grabStart;
            if (cursor.image) {
                composite(*frame, cursor);
            }
            m_lastCursorSerial = cursor.serial;
            m_lastCursorX = cursor.x;
            m_lastCursorY = cursor.y;
            m_frames(frame);
        }
    }

    // Grabs into a free segment of the pool. `refused` tells a display that would not give the
    // image from a tick with every segment still held downstream (that tick is skipped).
    std::shared_ptr<CapturedFrame> grab(int64_t pts, bool *refused)
    {
        *refused = false;
        std::unique_ptr<ShmSegment> segment = m_pool->take();
        if (!segment) {
            return nullptr;
        }
        if (!segment->copyFrom(m_root, m_rect)) {
            m_pool->give(std::move(segment));
            *refused = true;
            return nullptr;
        }
        auto frame = std::make_shared<CapturedFrame>();
        frame->ptsNanos = pts;
        frame->width = m_rect.width();
        frame->height = m_rect.height();
        frame->stride = m_rect.width() * 4;
        frame->pixels = m_pool->share(std::move(segment));
        return frame;
    }

    struct Cursor
    {
        std::shared_ptr<xcb_xfixes_get_cursor_image_reply_t> image;
        uint32_t serial = 0;
        int x = 0;
        int y = 0;
    };

    Cursor readCursor()
    {
        Cursor c;
        xcb_xfixes_get_cursor_image_reply_t *reply = xcb_xfixes_get_cursor_image_reply(
            m_conn, xcb_xfixes_get_cursor_image(m_conn), nullptr);
        if (reply == nullptr) {
            return c;
        }
        c.image.reset(reply, [](xcb_xfixes_get_cursor_image_reply_t *r) { std::free(r); });
        c.serial = reply->cursor_serial;
        c.x = reply->x;
        c.y = reply->y;
        return c;
    }

    // Blends the pointer image (premultiplied ARGB) over the frame.
    void composite(CapturedFrame &frame, const Cursor &cursor) const
    {
        const auto *img = cursor.image.get();
        const uint32_t *argb = xcb_xfixes_get_cursor_image_cursor_image(img);
        const int left = cursor.x - img->xhot - m_rect.x();
        const int top = cursor.y - img->yhot - m_rect.y();
        auto *pixels = const_cast<uint8_t *>(frame.pixels.get());
        for (int cy = 0; cy < img->height; ++cy) {
            const int y = top + cy;
            if (y < 0 || y >= frame.height) {
                continue;
            }
            for (int cx = 0; cx < img->width; ++cx) {
                const int x = left + cx;
                if (x < 0 || x >= frame.width) {
                    continue;
                }
                const uint32_t p = argb[cy * img->width + cx];
                const uint32_t a = p >> 24;
                if (a == 0) {
                    continue;
                }
                uint8_t *d = pixels + static_cast<ptrdiff_t>(y) * frame.stride + x * 4;
                const uint32_t inv = 255 - a;
                d[0] = static_cast<uint8_t>((p & 0xff) + d[0] * inv / 255);
                d[1] = static_cast<uint8_t>(((p >> 8) & 0xff) + d[1] * inv / 255);
                d[2] = static_cast<uint8_t>(((p >> 16) & 0xff) + d[2] * inv / 255);
            }
        }
    }

    void fail(CaptureError::Kind kind, const QString &text)
    {
        m_running = false;
        if (m_errors) {
            m_errors(CaptureError{kind, text});
        }
    }

    Configuration m_config;
    FrameHandler m_frames;
    ErrorHandler m_errors;
    std::atomic<bool> m_running{false};
    // The grabbing thread made beforehand waits until it grabs or leaves unused.
    enum class Go { waiting, grab, leave };
    std::atomic<Go> m_go{Go::waiting};
    bool m_started = false;
    std::thread m_thread;
    // Makes the rest of a steady take's segments once it started.
    std::atomic<bool> m_growing{false};
    std::atomic<bool> m_firstGrabbed{false};
    std::thread m_grower;
    bool m_opened = false; // the display is open and the frame memory made

    xcb_connection_t *m_conn = nullptr;
    xcb_window_t m_root = 0;
    QRect m_rect;
    bool m_hasFixes = false;
    xcb_damage_damage_t m_damage = 0;
    uint8_t m_damageEvent = 0;
    uint32_t m_lastCursorSerial = 0;
    int m_lastCursorX = -1;
    int m_lastCursorY = -1;
    std::shared_ptr<SegmentPool> m_pool;
    std::unique_ptr<LeftOutWindows> m_leftOut;
};

class X11CaptureSource : public CaptureSource
{
public:
    explicit X11CaptureSource(const Configuration &config)
        : m_capture(std::make_shared<X11Capture>(config))
    { }
    ~X11CaptureSource() override { m_capture->stop(); }
    X11CaptureSource(const X11CaptureSource &) = delete;
    X11CaptureSource &operator=(const X11CaptureSource &) = delete;

    bool prepare(QString *error) override { return m_capture->prepare(error); }
    bool start(FrameHandler frames, ErrorHandler errors, QString *error) override
    {
        return m_capture->start(std::move(frames), std::move(errors), error);
    }
    void stop() override { m_capture->stop(); }

private:
    std::shared_ptr<X11Capture> m_capture;
};

} // namespace

std::unique_ptr<CaptureSource> createX11CaptureSource(const CaptureSource::Configuration &config)
{
    return std::make_unique<X11CaptureSource>(config);
}

} // namespace qv

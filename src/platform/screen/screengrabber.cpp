#include "platform/screen/screengrabber.h"

#include "platform/screen/opaquepixels.h"
#include "platform/screen/shmsegment.h"

#include <QScreen>
#include <QtGlobal>

#include <sys/mman.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

namespace qv {

namespace {

// The most the shared segment holds: a band of rows of a larger picture.
constexpr qsizetype kBandBytes = qsizetype(256) << 10;

struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};
template<typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// The pages of a fresh screen-sized picture, made on a thread of its own from the last row back
// while the grab fills the picture from the first; the two meet in the middle. The kernel clears
// each page it hands over: at 3840x2160, with every page of the 33 MB taken as the grab first
// wrote to it, those faults were most of the time spent copying rows out of the segment. A
// kernel without MADV_POPULATE_WRITE (before 5.14) refuses, and the grab takes the pages as
// before.
class PagesFromTheEnd
{
public:
    explicit PagesFromTheEnd(QImage &picture)
        : m_stride(size_t(picture.bytesPerLine()))
    {
        constexpr size_t kWorthIt = size_t(4) << 20;
        const size_t bytes = size_t(picture.sizeInBytes());
        if (bytes < kWorthIt)
            return;
        uchar *bits = picture.bits();
        m_thread = std::thread([this, bits, bytes] {
            constexpr size_t kChunk = size_t(2) << 20;
            const auto start = reinterpret_cast<uintptr_t>(bits);
            uintptr_t end = (start + bytes) / kChunk * kChunk;
            while (end > start + kChunk) {
                const uintptr_t from = end - kChunk;
                if (from - start < m_filled.load(std::memory_order_relaxed) + kChunk)
                    break;
                if (::madvise(reinterpret_cast<void *>(from), kChunk, MADV_POPULATE_WRITE) != 0)
                    break;
                end = from;
            }
        });
    }
    ~PagesFromTheEnd() { finish(); }
    PagesFromTheEnd(const PagesFromTheEnd &) = delete;
    PagesFromTheEnd &operator=(const PagesFromTheEnd &) = delete;

    // The grab has written the rows above `rows`.
    void reached(int rows) { m_filled.store(size_t(rows) * m_stride, std::memory_order_relaxed); }
    void finish()
    {
        m_filled.store(std::numeric_limits<size_t>::max() / 2, std::memory_order_relaxed);
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    size_t m_stride;
    std::atomic<size_t> m_filled{0};
    std::thread m_thread;
};

} // namespace

struct ScreenGrabber::Private
{
    xcb_connection_t *connection = nullptr;
    xcb_screen_t *screen = nullptr;
    int bitsPerPixel = 0;
    bool shmAvailable = false;
    bool shmEnabled = true;
    // The shared segment; none until the first grab.
    std::unique_ptr<ShmSegment> segment;

    void releaseSegment()
    {
        if (segment)
            segment->release();
    }

    QImage::Format format() const
    {
        if (bitsPerPixel == 32)
            return QImage::Format_RGB32;
        if (bitsPerPixel == 16)
            return QImage::Format_RGB16;
        return QImage::Format_Invalid;
    }

    // Through the shared segment a band of rows at a time, so that the segment stays small
    // enough to keep between captures: a fresh segment of a whole screen costs the server a
    // fault on each of its pages, and the program another on reading it (about 4,000 faults for
    // 1920x1080, tens of milliseconds on a virtual machine). The server is held for the bands of
    // one picture, so that they all show the same moment.
    QImage grabShm(const QRect &r, qreal ratio, const BandSink &sink)
    {
        const qsizetype stride = static_cast<qsizetype>(r.width()) * (bitsPerPixel / 8);
        const int bandRows
            = static_cast<int>(std::clamp<qsizetype>(kBandBytes / stride, 1, r.height()));
        if (!segment)
            segment = std::make_unique<ShmSegment>(connection);
        if (segment->reserve(static_cast<size_t>(stride) * static_cast<size_t>(bandRows))
            != ShmSegment::Reserve::ok)
            return {};
        if (bandRows >= r.height()) {
            if (!segment->copyFrom(screen->root, r))
                return {};
            return whole(toImage(segment->data(), r.size(), stride), ratio, sink);
        }
        QImage image = bitsPerPixel == 32 ? newScreenPicture(r.width(), r.height())
                                          : QImage(r.size(), format());
        if (image.isNull())
            return {};
        image.setDevicePixelRatio(ratio);
        PagesFromTheEnd pages(image);
        xcb_grab_server(connection);
        bool copied = true;
        for (int top = 0; top < r.height() && copied; top += bandRows) {
            const int rows = std::min(bandRows, r.height() - top);
            copied = segment->copyFrom(screen->root, QRect(r.x(), r.y() + top, r.width(), rows));
            for (int y = 0; copied && y < rows; ++y)
                copyRow(image.scanLine(top + y), segment->data() + stride * y, r.width());
            pages.reached(top + rows);
            if (copied && sink)
                sink(image, top, rows);
        }
        pages.finish();
        xcb_ungrab_server(connection);
        xcb_flush(connection);
        return copied ? image : QImage();
    }

    // One row of the server's pixels into a picture's row (32-bit pixels come out opaque).
    void copyRow(uint8_t *dst, const uint8_t *src, int width) const
    {
        if (bitsPerPixel == 32)
            copyOpaquePixels(dst, src, static_cast<size_t>(width));
        else
            std::memcpy(dst, src, static_cast<size_t>(width) * (bitsPerPixel / 8));
    }

    // Rows of the server's pixels as a picture that owns them; 32-bit pixels come out opaque.
    QImage toImage(const uint8_t *src, QSize size, qsizetype stride) const
    {
        if (bitsPerPixel == 32)
            return opaqueImageFromPixels(src, size.width(), size.height(), stride);
        QImage image(size, format());
        if (image.isNull())
            return {};
        const auto rowBytes = static_cast<size_t>(size.width()) * (bitsPerPixel / 8);
        for (int y = 0; y < size.height(); ++y)
            std::memcpy(image.scanLine(y), src + stride * y, rowBytes);
        return image;
    }

    // A picture taken in one piece, shown to the sink as one band.
    static QImage whole(QImage image, qreal ratio, const BandSink &sink)
    {
        if (image.isNull())
            return image;
        image.setDevicePixelRatio(ratio);
        if (sink)
            sink(image, 0, image.height());
        return image;
    }

    QImage grabPlain(const QRect &r, qreal ratio, const BandSink &sink)
    {
        Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
            connection,
            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root,
                          static_cast<int16_t>(r.x()), static_cast<int16_t>(r.y()),
                          static_cast<uint16_t>(r.width()), static_cast<uint16_t>(r.height()), ~0U),
            nullptr));
        if (!reply)
            return {};
        const int length = xcb_get_image_data_length(reply.get());
        const qsizetype stride = length / r.height();
        const qsizetype rowBytes = static_cast<qsizetype>(r.width()) * (bitsPerPixel / 8);
        if (stride < rowBytes)
            return {};
        return whole(toImage(xcb_get_image_data(reply.get()), r.size(), stride), ratio, sink);
    }
};

ScreenGrabber::ScreenGrabber()
    : d(std::make_unique<Private>())
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return;
    }
    const xcb_setup_t *setup = xcb_get_setup(c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.data) {
        xcb_disconnect(c);
        return;
    }
    d->connection = c;
    d->screen = it.data;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
        if (f.data->depth == it.data->root_depth)
            d->bitsPerPixel = f.data->bits_per_pixel;
    }
    d->shmAvailable = ShmSegment::serverSupports(c);
}

ScreenGrabber::~ScreenGrabber()
{
    if (!d->connection)
        return;
    d->segment.reset();
    xcb_disconnect(d->connection);
}

bool ScreenGrabber::isValid() const
{
    return d->connection && d->format() != QImage::Format_Invalid;
}

bool ScreenGrabber::usesSharedMemory() const
{
    return d->shmAvailable && d->shmEnabled;
}

void ScreenGrabber::setSharedMemoryEnabled(bool enabled)
{
    d->shmEnabled = enabled;
    if (!enabled && d->connection)
        d->releaseSegment();
}

void ScreenGrabber::releaseSharedMemory()
{
    if (d->connection)
        d->releaseSegment();
}

QSize ScreenGrabber::rootSize() const
{
    if (!d->screen)
        return {};
    return {d->screen->width_in_pixels, d->screen->height_in_pixels};
}

QImage ScreenGrabber::grab(const QRect &rect, const BandSink &sink)
{
    return grabAt(rect, 1.0, sink);
}

QImage ScreenGrabber::grabAt(const QRect &rect, qreal ratio, const BandSink &sink)
{
    if (!isValid())
        return {};
    const QRect r = rect.intersected(QRect(QPoint(0, 0), rootSize()));
    if (r.isEmpty())
        return {};
    if (usesSharedMemory()) {
        QImage image = d->grabShm(r, ratio, sink);
        if (!image.isNull())
            return image;
        // The server refused the segment (a remote display): take the plain road from now on.
        d->releaseSegment();
        d->shmAvailable = false;
    }
    return d->grabPlain(r, ratio, sink);
}

QImage ScreenGrabber::grabRoot()
{
    return grab(QRect(QPoint(0, 0), rootSize()));
}

QImage ScreenGrabber::grabScreen(const QScreen *screen, const BandSink &sink)
{
    if (!screen)
        return {};
    return grabAt(nativeScreenRect(screen), screen->devicePixelRatio(), sink);
}

QRect nativeScreenRect(const QScreen *screen)
{
    if (!screen)
        return {};
    const qreal ratio = screen->devicePixelRatio();
    const QRect g = screen->geometry();
    return {qRound(g.x() * ratio), qRound(g.y() * ratio), qRound(g.width() * ratio),
            qRound(g.height() * ratio)};
}

} // namespace qv

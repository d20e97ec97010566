#include "platform/screen/screengrabber.h"

#include <QScreen>
#include <QtGlobal>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace qv {

namespace {

struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};
template<typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

} // namespace

struct ScreenGrabber::Private
{
    xcb_connection_t *connection = nullptr;
    xcb_screen_t *screen = nullptr;
    int bitsPerPixel = 0;
    bool shmAvailable = false;
    bool shmEnabled = true;
    // The shared segment: its server id, address and size; none until the first grab.
    xcb_shm_seg_t segment = 0;
    void *address = nullptr;
    size_t size = 0;

    void releaseSegment()
    {
        if (!address)
            return;
        xcb_shm_detach(connection, segment);
        xcb_flush(connection);
        shmdt(address);
        address = nullptr;
        size = 0;
        segment = 0;
    }

    // Makes the segment at least `bytes` large; false when the server will not attach one.
    bool ensureSegment(size_t bytes)
    {
        if (address && size >= bytes)
            return true;
        releaseSegment();
        const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0)
            return false;
        void *mapped = shmat(id, nullptr, 0);
        if (mapped == reinterpret_cast<void *>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return false;
        }
        const xcb_shm_seg_t seg = xcb_generate_id(connection);
        xcb_generic_error_t *error = xcb_request_check(
            connection, xcb_shm_attach_checked(connection, seg, static_cast<uint32_t>(id), 0));
        // Marked for removal at once: the segment goes away with the last detach, also when
        // this process dies.
        shmctl(id, IPC_RMID, nullptr);
        if (error) {
            std::free(error);
            shmdt(mapped);
            return false;
        }
        segment = seg;
        address = mapped;
        size = bytes;
        return true;
    }

    QImage::Format format() const
    {
        if (bitsPerPixel == 32)
            return QImage::Format_RGB32;
        if (bitsPerPixel == 16)
            return QImage::Format_RGB16;
        return QImage::Format_Invalid;
    }

    QImage grabShm(const QRect &r)
    {
        const QImage::Format fmt = format();
        const qsizetype stride = static_cast<qsizetype>(r.width()) * (bitsPerPixel / 8);
        const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(r.height());
        if (!ensureSegment(bytes))
            return {};
        Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
            connection,
            xcb_shm_get_image(connection, screen->root, static_cast<int16_t>(r.x()),
                              static_cast<int16_t>(r.y()), static_cast<uint16_t>(r.width()),
                              static_cast<uint16_t>(r.height()), ~0U, XCB_IMAGE_FORMAT_Z_PIXMAP,
                              segment, 0),
            nullptr));
        if (!reply)
            return {};
        QImage image(r.width(), r.height(), fmt);
        if (image.isNull())
            return {};
        const auto *src = static_cast<const uchar *>(address);
        for (int y = 0; y < r.height(); ++y)
            std::memcpy(image.scanLine(y), src + stride * y, static_cast<size_t>(stride));
        return image;
    }

    QImage grabPlain(const QRect &r)
    {
        const QImage::Format fmt = format();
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
        QImage image(r.width(), r.height(), fmt);
        if (image.isNull())
            return {};
        const uint8_t *src = xcb_get_image_data(reply.get());
        for (int y = 0; y < r.height(); ++y)
            std::memcpy(image.scanLine(y), src + stride * y, static_cast<size_t>(rowBytes));
        return image;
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
    Reply<xcb_shm_query_version_reply_t> shm(
        xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
    d->shmAvailable = shm != nullptr;
}

ScreenGrabber::~ScreenGrabber()
{
    if (!d->connection)
        return;
    d->releaseSegment();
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

QSize ScreenGrabber::rootSize() const
{
    if (!d->screen)
        return {};
    return {d->screen->width_in_pixels, d->screen->height_in_pixels};
}

QImage ScreenGrabber::grab(const QRect &rect)
{
    if (!isValid())
        return {};
    const QRect r = rect.intersected(QRect(QPoint(0, 0), rootSize()));
    if (r.isEmpty())
        return {};
    if (usesSharedMemory()) {
        QImage image = d->grabShm(r);
        if (!image.isNull())
            return image;
        // The server refused the segment (a remote display): take the plain road from now on.
        d->releaseSegment();
        d->shmAvailable = false;
    }
    return d->grabPlain(r);
}

QImage ScreenGrabber::grabRoot()
{
    return grab(QRect(QPoint(0, 0), rootSize()));
}

QImage ScreenGrabber::grabScreen(const QScreen *screen)
{
    if (!screen)
        return {};
    QImage image = grab(nativeScreenRect(screen));
    if (!image.isNull())
        image.setDevicePixelRatio(screen->devicePixelRatio());
    return image;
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

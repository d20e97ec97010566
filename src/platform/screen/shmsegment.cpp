#include "platform/screen/shmsegment.h"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <cstdlib>

namespace qv {

ShmSegment::ShmSegment(xcb_connection_t *connection)
    : m_connection(connection)
{ }

ShmSegment::~ShmSegment()
{
    release();
}

bool ShmSegment::serverSupports(xcb_connection_t *connection)
{
    if (!connection || xcb_connection_has_error(connection) != 0)
        return false;
    xcb_shm_query_version_reply_t *reply
        = xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr);
    const bool offered = reply != nullptr;
    std::free(reply);
    return offered;
}

ShmSegment::Reserve ShmSegment::reserve(size_t bytes)
{
    if (m_address && m_size >= bytes)
        return Reserve::ok;
    release();
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0)
        return Reserve::noMemory;
    void *mapped = shmat(id, nullptr, 0);
    if (mapped == reinterpret_cast<void *>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return Reserve::noMemory;
    }
    const xcb_shm_seg_t segment = xcb_generate_id(m_connection);
    xcb_generic_error_t *error = xcb_request_check(
        m_connection, xcb_shm_attach_checked(m_connection, segment, static_cast<uint32_t>(id), 0));
    // Marked for removal at once: it goes away with the last detach.
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
        std::free(error);
        shmdt(mapped);
        return Reserve::refused;
    }
    // The server fills the whole segment and the reader reads all of it: its pages are made and
    // mapped here in one call rather than one fault at a time during the first copies, which
    // costs many times more (a tenth of a second for a 4K picture on a virtual machine). Kernels
    // before 5.14 do not know the advice and leave the faults to the first copies.
    madvise(mapped, bytes, MADV_POPULATE_WRITE);
    m_segment = segment;
    m_address = static_cast<uint8_t *>(mapped);
    m_size = bytes;
    return Reserve::ok;
}

bool ShmSegment::copyFrom(xcb_drawable_t drawable, const QRect &rect)
{
    return awaitCopy(requestCopy(drawable, rect));
}

xcb_shm_get_image_cookie_t ShmSegment::requestCopy(xcb_drawable_t drawable, const QRect &rect)
{
    if (!m_address || rect.isEmpty())
        return {0};
    return xcb_shm_get_image(m_connection, drawable, static_cast<int16_t>(rect.x()),
                             static_cast<int16_t>(rect.y()), static_cast<uint16_t>(rect.width()),
                             static_cast<uint16_t>(rect.height()), ~0U, XCB_IMAGE_FORMAT_Z_PIXMAP,
                             m_segment, 0);
}

bool ShmSegment::awaitCopy(xcb_shm_get_image_cookie_t cookie)
{
    if (cookie.sequence == 0)
        return false;
    xcb_shm_get_image_reply_t *reply = xcb_shm_get_image_reply(m_connection, cookie, nullptr);
    const bool copied = reply != nullptr;
    std::free(reply);
    return copied;
}

void ShmSegment::release()
{
    if (!m_address)
        return;
    if (xcb_connection_has_error(m_connection) == 0) {
        xcb_shm_detach(m_connection, m_segment);
        xcb_flush(m_connection);
    }
    shmdt(m_address);
    m_address = nullptr;
    m_size = 0;
    m_segment = 0;
}

} // namespace qv

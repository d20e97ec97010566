/*
 * Keeps the latest camera frame and the display settings behind one mutex, so one thread can hand
 * in frames while another draws. A new frame replaces the last one, whether or not it was read,
 * and is then announced by a signal.
 */
#include "camera/capture/cameradisplay.h"

namespace qv::camera {

CameraDisplay::CameraDisplay(QObject *parent)
    : QObject(parent)
{ }

void CameraDisplay::enqueue(const QImage &frame)
{
    {
        std::lock_guard lock(m_mutex);
        m_frame = frame;
        ++m_shown;
    }
    // Emitted after the lock is released: a directly connected slot that calls currentFrame()
    // would otherwise lock the same mutex again and hang.
    Q_EMIT frameShown();
}

void CameraDisplay::flush()
{
    std::lock_guard lock(m_mutex);
    // The count of shown frames stays, and no signal is sent.
    m_frame = QImage();
}

QImage CameraDisplay::currentFrame() const
{
    std::lock_guard lock(m_mutex);
    return m_frame;
}

int64_t CameraDisplay::framesShown() const
{
    std::lock_guard lock(m_mutex);
    return m_shown;
}

void CameraDisplay::setOpaque(bool opaque)
{
    std::lock_guard lock(m_mutex);
    m_opaque = opaque;
}

bool CameraDisplay::isOpaque() const
{
    std::lock_guard lock(m_mutex);
    return m_opaque;
}

void CameraDisplay::setBackgroundColor(const QColor &color)
{
    std::lock_guard lock(m_mutex);
    m_background = color;
}

QColor CameraDisplay::backgroundColor() const
{
    std::lock_guard lock(m_mutex);
    return m_background;
}

void CameraDisplay::setAttached(bool attached)
{
    std::lock_guard lock(m_mutex);
    m_attached = attached;
}

bool CameraDisplay::isAttached() const
{
    std::lock_guard lock(m_mutex);
    return m_attached;
}

void CameraDisplay::reattach()
{
    Q_EMIT reattachRequested();
}

} // namespace qv::camera

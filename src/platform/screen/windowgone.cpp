#include "platform/screen/windowgone.h"

#include <QCoreApplication>
#include <QTimer>

#include <xcb/xcb.h>

namespace qv {

WindowGoneWatch::WindowGoneWatch(QObject *owner, std::function<WId()> held,
                                 std::function<void()> gone)
    : QObject(owner)
    , m_held(std::move(held))
    , m_gone(std::move(gone))
{
    QCoreApplication::instance()->installNativeEventFilter(this);
}

WindowGoneWatch::~WindowGoneWatch()
{
    QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool WindowGoneWatch::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t" || !m_held)
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != XCB_DESTROY_NOTIFY)
        return false;
    const auto *destroyed = reinterpret_cast<const xcb_destroy_notify_event_t *>(event);
    // The program's own destruction of a window is reported after it has let go of it (or
    // taken a new one), so only a window still held was destroyed by someone else.
    const WId held = m_held();
    if (held == 0 || destroyed->window != xcb_window_t(held))
        return false;
    QTimer::singleShot(0, this, [this] {
        if (m_gone)
            m_gone();
    });
    return false;
}

} // namespace qv

#include "capture/overlaygrab.h"

#include "core/log.h"
#include "platform/screen/displaysession.h"
#include "platform/screen/pointergrab.h"

#include <QGuiApplication>
#include <QWindow>

OverlayGrab::OverlayGrab(QWidget *window)
    : m_window(window)
{
    m_retry.setSingleShot(true);
    QObject::connect(&m_retry, &QTimer::timeout, [this] { attempt(); });
}

OverlayGrab::~OverlayGrab()
{
    release();
}

void OverlayGrab::take()
{
    if (m_held)
        return;
    if (!m_wanted) {
        m_wanted = true;
        m_attempts = 0;
    }
    m_retry.stop();
    attempt();
}

void OverlayGrab::release()
{
    m_wanted = false;
    m_retry.stop();
    QWindow *w = m_window ? m_window->windowHandle() : nullptr;
    if (m_pointer && w)
        w->setMouseGrabEnabled(false);
    if (m_keyboard && w)
        w->setKeyboardGrabEnabled(false);
    m_pointer = false;
    m_keyboard = false;
    m_held = false;
}

void OverlayGrab::attempt()
{
    if (m_held || !m_wanted || !m_window || !m_window->isVisible())
        return;
    // Each grab is kept once granted: the keys work while another client still holds the
    // pointer. A window that is not viewable yet is granted neither.
    if (QWindow *w = m_window->windowHandle()) {
        if (!m_keyboard)
            m_keyboard = w->setKeyboardGrabEnabled(true);
        // Qt's own answer for the pointer cannot be trusted under XInput 2 (it says granted
        // while another client holds the pointer), so the server is asked first. A button held
        // down over one of the program's own windows is a grab of the program's that Qt's
        // request takes over.
        if (!m_pointer && m_keyboard
            && (QGuiApplication::mouseButtons() != Qt::NoButton || qv::pointerGrabbable(w)))
            m_pointer = w->setMouseGrabEnabled(true);
        m_held = m_keyboard && m_pointer;
        if (m_held)
            return;
    }
    ++m_attempts;
    if (m_attempts < fastAttempts) {
        m_retry.start(fastInterval);
        return;
    }
    if (qv::runsOnWayland())
        return;
    if (m_attempts == fastAttempts)
        Logger::log(QStringLiteral("[Screenshot] another program holds the keyboard or the "
                                   "pointer; the grabs are taken once it lets go"),
                    LogType::General);
    m_retry.start(slowInterval);
}

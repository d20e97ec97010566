#include "capture/overlaygrab.h"

#include "core/log.h"
#include "platform/screen/displaysession.h"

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
    if (!m_held)
        return;
    m_held = false;
    if (QWindow *w = m_window ? m_window->windowHandle() : nullptr) {
        w->setMouseGrabEnabled(false);
        w->setKeyboardGrabEnabled(false);
    }
}

void OverlayGrab::attempt()
{
    if (m_held || !m_wanted || !m_window || !m_window->isVisible())
        return;
    QWindow *w = m_window->windowHandle();
    if (w && w->setKeyboardGrabEnabled(true) && w->setMouseGrabEnabled(true)) {
        m_held = true;
        return;
    }
    // Not viewable yet, or another client holds the keyboard or the pointer: neither grab is
    // kept until both can be had.
    if (w)
        w->setKeyboardGrabEnabled(false);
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

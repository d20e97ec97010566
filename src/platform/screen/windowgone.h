#pragma once

// Tells when the X server destroys a top-level window of this program that the program did not
// destroy itself (another program did, e.g. a tool that closes windows by destroying them): the
// window has gone from the screen while the program still counts it as shown. Does nothing
// outside X11.

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QWindow>

#include <functional>

namespace qv {

class WindowGoneWatch : public QObject, public QAbstractNativeEventFilter
{
public:
    // Watches the native window `held` names at the time of each report (0: none), for as long
    // as `owner` lives; `gone` runs on a later turn of the main loop.
    WindowGoneWatch(QObject *owner, std::function<WId()> held, std::function<void()> gone);
    ~WindowGoneWatch() override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    std::function<WId()> m_held;
    std::function<void()> m_gone;
};

} // namespace qv

#pragma once

// Global mouse monitoring: button presses and releases that go to any application, read as
// XInput2 raw events on the root window of the X display. Needs an X11 session: under Wayland or
// without a display, adding a monitor fails and says why. Main thread only; handlers run on it.

#include <QPointF>
#include <QString>

#include <functional>
#include <optional>

namespace qv {

// The event kinds a monitor can watch; the bit values are the stored mask values.
enum GlobalEventMask : quint64 {
    leftMouseDownMask = 1ULL << 1,
    leftMouseUpMask = 1ULL << 2,
    rightMouseDownMask = 1ULL << 3,
    rightMouseUpMask = 1ULL << 4,
    otherMouseDownMask = 1ULL << 25,
    otherMouseUpMask = 1ULL << 26,
};

struct GlobalEvent
{
    GlobalEventMask type = leftMouseDownMask;
    int button = 1; // X button number
    QPointF globalPosition; // pointer position when the event was read, in Qt's coordinates
};

class GlobalEventMonitor
{
public:
    using Handler = std::function<void(const GlobalEvent &)>;

    // Whether global monitoring works here; `reason` says why not.
    static bool isAvailable(QString *reason = nullptr);
    // Installs a monitor and returns its token, or none when monitoring is unavailable.
    static std::optional<int> add(quint64 mask, Handler handler);
    static void remove(int token);
    // Monitors installed now.
    static int count();
};

} // namespace qv

#pragma once

// The seam of the crash-reporting client: whether it has been started, and capturing a message
// text as an event. Until a reporting back end starts it, nothing is captured and callers keep
// what they want sent later.

#include <QString>

#include <functional>

namespace qv {

class CrashReporter
{
public:
    using MessageSink = std::function<void(const QString &message)>;

    static bool isStarted();
    // Starts capturing: every later message goes to the sink (on the capturing thread).
    static void start(MessageSink sink);
    // Stops capturing (quitting, tests).
    static void stop();
    // Captures the message as an event; does nothing while not started.
    static void captureMessage(const QString &message);
};

} // namespace qv

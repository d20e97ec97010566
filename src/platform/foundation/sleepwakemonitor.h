#pragma once

// Sleep and wake of the machine as notifications: kWillSleepNotification just before the
// machine suspends, kDidWakeNotification after it has resumed. The system source is logind's
// PrepareForSleep signal on the system bus; anything else (tests, another source) may post the
// same names on the default notification centre.

#include <QString>

namespace qv {

inline const QString kWillSleepNotification = QStringLiteral("QVWorkspaceWillSleepNotification");
inline const QString kDidWakeNotification = QStringLiteral("QVWorkspaceDidWakeNotification");

class SleepWakeMonitor
{
public:
    // Starts listening to logind once per process (on the main thread; safe to call from any
    // thread and more than once). Without a system bus nothing is ever posted.
    static void startSystemMonitor();
    // Whether the logind subscription succeeded (false until the main thread has run it).
    static bool isSystemMonitorActive();

    // What the logind handler does with PrepareForSleep(start).
    static void prepareForSleep(bool start);
};

} // namespace qv

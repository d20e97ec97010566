#pragma once

// Keeps the display awake while work that the user waits for runs (uploads). Every holder takes
// one reference with acquire() and gives it back with release(); the desktop is asked to inhibit
// the screen saver while at least one reference is held, so one finished holder never releases
// it while others still run. The desktop is reached over the D-Bus session bus through
// org.freedesktop.ScreenSaver (Inhibit/UnInhibit); where no session bus or no such service
// answers, the calls do nothing. D-Bus calls run on a serial queue of their own: callers never
// wait for the bus.

#include <QString>

#include <memory>

namespace qv {

class DisplaySleepInhibitor
{
public:
    static DisplaySleepInhibitor &shared();

    // An id for this holder (never 0), to give back with release().
    quint32 acquire(const QString &reason);
    // Gives back one reference; an id that is not held is ignored.
    void release(quint32 id);

    // References held now.
    int referenceCount() const;
    // Whether the desktop holds an inhibition for us now (after the queued calls ran).
    bool isInhibited() const;
    // Waits for the queued D-Bus calls (tests).
    void flush();

    // Tests: the bus to talk to, by address (empty: the session bus).
    void setBusAddressForTesting(const QString &address);

    DisplaySleepInhibitor();
    ~DisplaySleepInhibitor();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace qv

#pragma once

// SIGTERM, as the session manager or the service manager sends it at logout, turned into a
// signal of the main loop: the handler only writes a byte to a pipe, which a socket notifier
// reads on the main thread once deliver() was called (a SIGTERM that came before waits there,
// so one that comes during start-up is answered as soon as the program can). A second SIGTERM while
// the first is still being handled ends the program at once, as SIGTERM did before anything watched
// it. One watcher at a time; its end puts back the action that was there before.

#include <QObject>

#include <csignal>

class QSocketNotifier;

class TerminationSignal : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignal(QObject *parent = nullptr);
    ~TerminationSignal() override;

    // Whether SIGTERM is watched (false when the pipe could not be made).
    bool isWatching() const { return m_notifier != nullptr; }
    // From now on received() is emitted, also for a SIGTERM that came before.
    void deliver();

Q_SIGNALS:
    // On the main thread, after a SIGTERM (once for those that came together).
    void received();

private:
    int m_read = -1;
    int m_write = -1;
    QSocketNotifier *m_notifier = nullptr;
    struct sigaction m_previous = {};
};

#include "app/terminationsignal.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

// The pipe's end the handler writes to; -1 while nothing watches.
std::atomic<int> g_write{-1};
// SIGTERMs not yet taken by the main loop.
std::atomic<int> g_waiting{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Async-signal-safe: atomics of plain ints, write(2), sigaction(2) and raise(3) only.
void onTerminate(int sig)
{
    const int saved = errno;
    if (g_waiting.fetch_add(1) > 0) {
        // The main loop has not taken the first one: it cannot answer, so the program goes now.
        struct sigaction fallback = {};
        fallback.sa_handler = SIG_DFL;
        ::sigemptyset(&fallback.sa_mask);
        ::sigaction(sig, &fallback, nullptr);
        ::raise(sig);
    }
    const int fd = g_write.load();
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

TerminationSignal::TerminationSignal(QObject *parent)
    : QObject(parent)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_read = fds[0];
    m_write = fds[1];
    g_waiting = 0;
    g_write = m_write;
    m_notifier = new QSocketNotifier(qintptr(m_read), QSocketNotifier::Read, this);
    m_notifier->setEnabled(false);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        int taken = 0;
        for (ssize_t n; (n = ::read(m_read, bytes, sizeof bytes)) > 0;)
            taken += int(n);
        if (taken == 0)
            return;
        // Counted as waiting until handled: one more SIGTERM meanwhile ends the program.
        Q_EMIT received();
        g_waiting.fetch_sub(taken);
    });
    struct sigaction action = {};
    action.sa_handler = onTerminate;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &m_previous);
}

void TerminationSignal::deliver()
{
    if (m_notifier)
        m_notifier->setEnabled(true);
}

TerminationSignal::~TerminationSignal()
{
    if (!m_notifier)
        return;
    ::sigaction(SIGTERM, &m_previous, nullptr);
    g_write = -1;
    ::close(m_read);
    ::close(m_write);
}

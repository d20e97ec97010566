#pragma once

#include <QString>

#include <sys/types.h>

namespace qvtest {

// A session bus of the test's own: a dbus-daemon started for the test and stopped with it.
// `address` is empty when no daemon could be started (the test then skips).
//
// The daemon is started with posix_spawn rather than QProcess: QProcess starts children with
// vfork semantics and runs library code in the child, which leaves ThreadSanitizer's view of
// this process corrupted and makes it report races everywhere after.
class PrivateBus
{
public:
    // A daemon with the standard session configuration, or with `configFile`.
    explicit PrivateBus(const QString &configFile = {});
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    QString address;

private:
    pid_t m_pid = -1;
};

} // namespace qvtest

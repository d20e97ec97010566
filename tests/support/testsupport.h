#pragma once

#include <QString>

#include <chrono>
#include <functional>

namespace qvtest {

// Spins the Qt event loop until the predicate holds or the time-out passes; returns the
// predicate's last value. Use it for anything that hops to the main queue.
bool waitUntil(const std::function<bool()> &predicate, int timeoutMs = 5000);

// Processes pending events for a moment.
void spin(int ms = 20);

// The fresh home folder of this test executable (HOME and the XDG folders point inside it).
QString testHome();

// Writes bytes to a file, creating folders; returns the path.
QString writeFile(const QString &path, const QByteArray &bytes);

} // namespace qvtest

#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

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

// Joins a take's fragmented-MP4 segments into <home>/<name>.mp4 and decodes it with ffmpeg,
// `options` between input and output, into frames named `pattern` in the fresh folder
// <home>/<name>. Returns the folder; empty, after a test failure, when a step failed. `joined`
// gets the joined file.
QString decodeSegments(const QList<QByteArray> &segments, const QString &name,
                       const QStringList &options, const QString &pattern,
                       QString *joined = nullptr);

} // namespace qvtest

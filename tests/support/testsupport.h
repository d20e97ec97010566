#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace qvtest {

// Spins the Qt event loop until the predicate holds or the time-out passes; returns the
// predicate's last value. Use it for anything that hops to the main queue. The time-out is what
// a fast machine needs: it is multiplied by slowMachineFactor().
bool waitUntil(const std::function<bool()> &predicate, int timeoutMs = 5000);

// How many times longer than on a fast machine a wait may take here: 1 with eight or more cores
// to this process and a load below that, up to 4 with fewer cores (a run pinned to two of them)
// or a higher load. A wait ends as soon as its condition holds, so only a failing one takes
// longer.
int slowMachineFactor();

// Processes pending events for a moment.
void spin(int ms = 20);

// The fresh home folder of this test executable (HOME and the XDG folders point inside it).
QString testHome();

// For tests of what an ordinary user is refused (an unreadable file, an unwritable folder),
// which mean nothing to root: root reads and writes everything. Run as root, this runs the
// calling test again in a child of this program that holds no capabilities, so file permissions
// apply to it as to anyone, reports the child's failures (and a skip) as this test's, and returns
// true: the caller returns at once. In that child, or for an ordinary user, it returns false and
// the test goes on.
bool rerunWithoutPrivileges();

// Writes bytes to a file, creating folders; returns the path.
QString writeFile(const QString &path, const QByteArray &bytes);

// Whether this process has a file mapped whose name (the last part of its path) starts with
// `prefix`, e.g. "libcurl.so": a library the program opens on first use shows up only then.
bool processMaps(const QString &prefix);

// Starts the test `test` ("Suite.Name") of this test program in `child`, with the NAME=VALUE
// entries of `environment` added to this process's environment; whether it started.
bool startTestInChild(QProcess &child, const QString &test, const QStringList &environment);

// Runs the test `test` ("Suite.Name") of this test program in a fresh process, with `marker` set
// to 1 (so the test knows it is the child) and the NAME=VALUE entries of `environment`; the test
// fails unless the child passes within `timeoutMs` (scaled for a slow machine).
void runTestInChild(const QString &test, const char *marker, const QStringList &environment = {},
                    int timeoutMs = 60000);

// Joins a take's fragmented-MP4 segments into <home>/<name>.mp4 and decodes it with ffmpeg,
// `options` between input and output, into frames named `pattern` in the fresh folder
// <home>/<name>. Returns the folder; empty, after a test failure, when a step failed. `joined`
// gets the joined file.
QString decodeSegments(const QList<QByteArray> &segments, const QString &name,
                       const QStringList &options, const QString &pattern,
                       QString *joined = nullptr);

} // namespace qvtest

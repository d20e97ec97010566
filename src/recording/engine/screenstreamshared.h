#pragma once

// What the streamed recorder's sources share: its timing constants, its writer's queue depth,
// the segment file write, its log lines and the writer it makes.

#include "core/log.h"
#include "platform/crash/crashreporter.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/atomicfile.h"
#include "recording/engine/earlyframes.h"
#include "recording/engine/framerepeater.h"
#include "recording/engine/microphonecaptureservice.h"
#include "recording/engine/screenstreamcapturerecorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace screenstream {

inline constexpr int64_t kNanos = 1000000000LL;
// The gap left between the last frame before a pause and the first one after it.
inline constexpr int64_t kResumeTick = kNanos / 600;
// The sound kept while the first frame is on its way to the writer: more than opening the
// encoder takes on a busy machine, while the first frames wait for it.
inline constexpr int64_t kSoundHeldBeforeFirstFrame = 3 * kNanos;
// The encoder preset: the fastest that keeps a busy 1080p screen in real time on two cores.
inline constexpr const char *kDefaultPreset = "superfast";

// Frames the writer may hold queued: a quarter of a second. A key frame at a segment's start
// costs the encoder several frames' time, and at 60 fps four queued frames (67 ms) did not
// cover it on a busy machine, so the capture dropped frames at every segment's start.
inline int writerQueueDepth(int framesPerSecond)
{
    return std::max(4, (std::max(1, framesPerSecond) + 3) / 4);
}

inline QString boolText(bool v)
{
    return v ? QStringLiteral("true") : QStringLiteral("false");
}

inline bool writeFileToDisk(const QString &path, const QByteArray &bytes, QString *error)
{
    // A take is this user's alone until it is uploaded.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        *error = file.errorString();
        return false;
    }
    // Synced before the segment is handed on, so a journal line never names bytes that a power
    // loss could still take.
    if (file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0) {
        *error = file.errorString().isEmpty() ? QString::fromLocal8Bit(std::strerror(errno))
                                              : file.errorString();
        file.close();
        return false;
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return false;
    }
    return true;
}

inline void out(const QString &line)
{
    std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
}

} // namespace screenstream

#pragma once

// Re-exports a recorded movie into an MPEG-4 file without re-encoding, for the movie-file
// recorder after a recording that was paused. The completion runs exactly once, on a queue of
// its own: with the destination when the export completed, with an error when it failed, with
// neither when the source cannot be read or the export was cancelled.
//
// System audio needs nothing installed on this system: it is the monitor of the default output,
// which any program may record, so there is no audio plug-in to install or remove.

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class ScreencastHelper
{
public:
    using Completion = std::function<void(const std::optional<QString> &url,
                                          const std::optional<QString> &error)>;

    // Starts the export and returns at once; the returned flag cancels it when set.
    static std::shared_ptr<std::atomic<bool>>
    exportMovie(const QString &source, const QString &destination, Completion completion);

    ScreencastHelper() = delete;
};

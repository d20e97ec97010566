#pragma once

// Copies a movie's tracks into a new MPEG-4 file without re-encoding, with the movie header
// ahead of the media data (so playback can start while the file downloads).

#include <QString>

#include <atomic>

namespace qv {

// True when the whole movie was copied; otherwise false with the reason. A `cancel` flag that
// turns true stops the copy (the result is then false with an empty reason). The destination
// is written anew, never appended to.
bool remuxToMp4(const QString &source, const QString &destination, QString *error,
                const std::atomic<bool> *cancel = nullptr);

} // namespace qv

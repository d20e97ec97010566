#pragma once

// The length of a movie file and a small picture of its first frame.

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

namespace qv {

// The movie's duration in seconds; none when the file cannot be read or has no positive, finite
// duration.
std::optional<double> movieDuration(const QString &path);

// The first decodable video frame, scaled to fit within maxSize with its aspect ratio kept
// (never enlarged). None, with the reason in error, when the file has no video or nothing
// decodes.
std::optional<QImage> firstVideoFrame(const QString &path, QSize maxSize, QString *error = nullptr);

} // namespace qv

#pragma once

// Rewrites an MPEG-4 movie that holds two sound tracks into one whose sound is a single AAC
// track with both played together at full volume. The picture is copied as it is; the movie
// header goes ahead of the media data (so playback can start while the file downloads).

#include <QString>

namespace qv {

// True when `destination` holds the whole movie with the mixed sound; otherwise false with the
// reason, and nothing is left at `destination`. The source must hold exactly two sound tracks
// of the same rate and channel count; it is never changed.
bool mixAudioTracks(const QString &source, const QString &destination, QString *error);

// Where a take's mix is written before it replaces the take: "base-mixing.mp4" beside
// "base.mp4". A file of that name that is still there was cut short.
QString mixingPath(const QString &take);

} // namespace qv

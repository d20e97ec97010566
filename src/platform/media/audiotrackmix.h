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

// Mixes a take's two sound tracks in its own place without ever leaving its name without a whole
// movie: the mix is written beside the take (mixingPath), synced, renamed over it, and the folder
// is synced. A mix that fails (a full disk, a damaged track) leaves the take as it was: false with
// the reason. A folder that cannot be synced afterwards still gives true (the name holds a whole
// movie, mixed or not, before and after a power cut), with the reason in unsynced.
bool mixAudioTracksInPlace(const QString &take, QString *error, QString *unsynced = nullptr);

// The number of sound tracks of the movie at path; -1 when it cannot be read.
int soundTrackCount(const QString &path);

// Where a take's mix is written before it replaces the take: "base-mixing.mp4" beside
// "base.mp4". A file of that name that is still there was cut short.
QString mixingPath(const QString &take);

} // namespace qv

#pragma once

// The recording's output format: one segment per fragment the writer delivers, and the two HLS
// playlists written when the segment stream ends ("video/index.m3u8" and "master.m3u8").

#include "platform/media/fmp4writer.h"

#include <QString>

#include <optional>
#include <utility>

struct Segment
{
    int64_t index = 0; // 0 for the initialization segment, then 1, 2, 3 ...
    std::optional<QString> url;
    bool isInitializationSegment = false;
    std::optional<qv::SegmentReport> report;
};

struct IndexFileState
{
    QString content;
    // The last media segment seen, whose duration line is still outstanding.
    std::optional<std::pair<QString, qv::SegmentTrackReport>> previousSegmentInfo;
};

namespace hls {

// The name the segment was written under: the recording folder's name + ".mp4" for the
// initialization segment, prefix + index + ".m4s" for a media segment.
QString segmentFileName(const Segment &segment, const QString &recordingFolderName,
                        const QString &prefix = QStringLiteral("fileSequence"));
IndexFileState nextIndexFileState(IndexFileState state, const Segment &segment,
                                  const QString &recordingFolderName, int targetDuration = 4);
QString finalPlaylistText(IndexFileState state);
// The fixed master playlist (125 bytes, no final line feed).
QString masterPlaylistText();

} // namespace hls

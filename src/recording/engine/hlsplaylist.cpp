/*
 * Builds the text of an HLS media playlist and of the master playlist; writing the files is left
 * to the caller. The media playlist is a fold: the caller passes the segments in order to
 * nextIndexFileState, handing back the state it returned, then gives the last state to
 * finalPlaylistText. A segment's entry lags one step behind, because its duration is known only
 * when the next segment's start time arrives.
 */
#include "recording/engine/hlsplaylist.h"

namespace hls {

namespace {

QString extinf(double seconds, const QString &name)
{
    return QString::asprintf("#EXTINF:%1.5f,\t", seconds) + QLatin1Char('\n') + name
        + QLatin1Char('\n');
}

} // namespace

QString segmentFileName(const Segment &segment, const QString &recordingFolderName,
                        const QString &prefix)
{
    if (segment.isInitializationSegment) {
        return recordingFolderName + QStringLiteral(".mp4");
    }
    return prefix + QString::number(segment.index) + QStringLiteral(".m4s");
}

IndexFileState nextIndexFileState(IndexFileState state, const Segment &segment,
                                  const QString &recordingFolderName, int targetDuration)
{
    const QString name = segmentFileName(segment, recordingFolderName);
    // The header replaces the content instead of being appended, so the initialization segment has
    // to come before the media segments, whose entries would otherwise be lost.
    if (segment.isInitializationSegment) {
        state.content = QStringLiteral("#EXTM3U\n#EXT-X-TARGETDURATION:")
            + QString::number(targetDuration)
            + QStringLiteral("\n#EXT-X-VERSION:7\n#EXT-X-MEDIA-SEQUENCE:1\n"
                             "#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-INDEPENDENT-SEGMENTS\n"
                             "#EXT-X-MAP:URI=\"")
            + name + QStringLiteral("\"\n");
        return state;
    }
    // A segment without a video or audio report cannot be placed; it is left out.
    if (!segment.report) {
        return state;
    }
    const qv::SegmentTrackReport *track = nullptr;
    for (const auto &t : segment.report->tracks) {
        if (t.isVideo) {
            track = &t;
            break;
        }
    }
    if (track == nullptr && !segment.report->tracks.empty()) {
        track = &segment.report->tracks.front();
    }
    if (track == nullptr) {
        return state;
    }
    // The length is the distance between two starts: with segments starting at 0.0 s and 4.0 s,
    // the first one gets "#EXTINF:4.00000,".
    if (state.previousSegmentInfo) {
        const double duration = track->earliestPresentationTime
            - state.previousSegmentInfo->second.earliestPresentationTime;
        state.content += extinf(duration, state.previousSegmentInfo->first);
    }
    state.previousSegmentInfo = std::make_pair(name, *track);
    return state;
}

QString finalPlaylistText(IndexFileState state)
{
    // The last segment has no successor to measure against, so its own reported duration is used.
    if (state.previousSegmentInfo) {
        state.content
            += extinf(state.previousSegmentInfo->second.duration, state.previousSegmentInfo->first);
    }
    state.content += QStringLiteral("#EXT-X-ENDLIST\n");
    return state.content;
}

QString masterPlaylistText()
{
    return QStringLiteral("#EXTM3U\n#EXT-X-VERSION:7\n\n# Video stream\n"
                          "#EXT-X-STREAM-INF:BANDWIDTH=7000000, "
                          "CODECS=\"avc1.640033,mp4a.40.2\"\nvideo/index.m3u8");
}

} // namespace hls

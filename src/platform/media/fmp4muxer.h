#pragma once

// The fragmented-MP4 muxer of the writer: it decides what the file's header says (the
// initialization segment, with the edit list that takes the B-frame's delay out of the picture)
// and where a segment is cut (before a key frame at least a segment's length after the last
// cut), and hands each segment over with its report the moment its bytes are complete. It
// writes the packets it is given as they come; what is written when is the synchroniser's call.

#include "platform/media/fmp4writer.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVPacket;
struct AVStream;

namespace qv {

// The time span of one track's samples in the segment being written, its stream's time base.
struct TrackSpan
{
    bool any = false;
    int64_t earliest = 0;
    int64_t end = 0;
};

class Fmp4Muxer
{
public:
    Fmp4Muxer(int segmentDuration, Fmp4Writer::SegmentHandler output);
    ~Fmp4Muxer();
    Fmp4Muxer(const Fmp4Muxer &) = delete;
    Fmp4Muxer &operator=(const Fmp4Muxer &) = delete;

    // One video stream and one audio stream a track, of the encoders' parameters.
    bool open(const AVCodecContext *video, const std::vector<const AVCodecContext *> &audio,
              QString *why);
    AVStream *videoStream() const { return m_video; }
    AVStream *audioStream(size_t track) const { return m_audio[track]; }

    // Writes the header and hands it over. Every video packet is written `pictureDelay`
    // (the video encoder's time base) later, so that none has a negative decoding time, and the
    // header's edit list moves the track back by as much.
    bool writeHeader(int64_t pictureDelay, QString *why);
    // Called with each video packet before it is written: cuts the segment before a key frame
    // that starts the next one.
    void cutBefore(const AVPacket &next);
    bool writeVideo(AVPacket *packet, QString *why);
    bool writeAudio(size_t track, AVPacket *packet, QString *why);
    // The last segment's picture lasts until `end` (video stream time base) in its report.
    void endVideoAt(int64_t end);
    // Hands the segment written so far over, when it holds any packet.
    void closeSegment(bool last = false);
    // Closes the last segment and ends the file.
    void finish();

private:
    static int collect(void *opaque, uint8_t *buf, int size);
    bool write(AVPacket *packet, AVStream *stream, TrackSpan &span, int64_t shift, QString *why);

    int m_segmentDuration;
    int m_encoderBaseNum = 1; // the video encoder's time base
    int m_encoderBaseDen = 1;
    Fmp4Writer::SegmentHandler m_output;
    AVFormatContext *m_context = nullptr;
    AVStream *m_video = nullptr;
    std::vector<AVStream *> m_audio;
    std::vector<TrackSpan> m_audioSpans;
    TrackSpan m_videoSpan;
    QByteArray m_bytes;
    int64_t m_videoShift = 0;
    int64_t m_segmentStart = 0; // video stream time base
    bool m_segmentHasPackets = false;
};

} // namespace qv

// The streamed take's segments: each one the writer closes written to its file and synced,
// then handed on as its chunk, and the playlist of
// the segments so far kept for the end.

#include "recording/engine/screenstreamcapturerecorder.h"
#include "recording/engine/screenstreamshared.h"

using namespace screenstream; // NOLINT(google-build-using-namespace)

void ScreenStreamCaptureRecorder::didOutputSegment(qv::SegmentType type, const QByteArray &bytes,
                                                   const std::optional<qv::SegmentReport> &report)
{
    const bool isInit = type == qv::SegmentType::initialization;
    const QString folderName = QFileInfo(m_config.outputDirectoryPath).fileName();
    Segment segment;
    segment.index = m_segmentIndex;
    segment.isInitializationSegment = isInit;
    segment.report = report;
    if (!m_pipelineReady || m_segmentWriteFailed) {
        // No folder to write to, or the disk already refused a segment: nothing more is kept.
        return;
    }
    const QString path = m_outputDirectoryVideoPath + QLatin1Char('/')
        + hls::segmentFileName(segment, folderName, m_config.segmentFileNamePrefix);
    QString why;
    // The segment counts as written once its bytes and its name in the folder are synced.
    if (!m_seams.writeSegmentFile(path, bytes, &why) || !qv::syncParentFolder(path, &why)) {
        // The take ends here: the segments before this one stay, this one is neither listed
        // nor handed on, and the controller is told to save what there is.
        QFile::remove(path);
        m_segmentWriteFailed = true;
        Logger::log(QStringLiteral("Segment write failed: ") + path + QStringLiteral(" ") + why,
                    LogType::Recording);
        {
            std::lock_guard lock(m_finishGateLock);
            m_requiresLastChunkForFinish = false;
            if (m_isFinishing && !m_finishProblem) {
                // Cut short while it finished: nobody was told yet.
                m_finishProblem = QStringLiteral("The end of the recording could not be written (")
                    + why + QStringLiteral("). What was recorded before is saved.");
            }
        }
        if (!m_isFinishing) {
            m_failureTold = true;
            // At most the header before it: the take holds no picture to upload.
            const bool nothingKept = m_segmentIndex <= 1;
            streamDidStop(
                {qv::CaptureError::Kind::stoppedBySystem,
                 QString::fromUtf8(nothingKept ? kLowDiskNothingKeptText : kLowDiskText)});
        }
        return;
    }
    if (!isInit && m_isFinishing && m_discard) {
        out(QStringLiteral("This is likely the last segment."));
        return;
    }
    segment.url = path;
    // The playlist branch, then the chunk branch.
    m_indexState
        = hls::nextIndexFileState(m_indexState, segment, folderName, m_config.segmentDuration);
    emitChunk(segment);
    ++m_segmentIndex;
}

void ScreenStreamCaptureRecorder::emitChunk(const Segment &segment)
{
    const QString file = segment.url ? QFileInfo(*segment.url).fileName() : QStringLiteral("nil");
    if (m_discard) {
        Logger::log(QStringLiteral("[StreamUpload] recorder skip segment (discard/restart) init=")
                        + boolText(segment.isInitializationSegment) + QStringLiteral(" url=") + file
                        + QStringLiteral(" finishing=") + boolText(m_isFinishing),
                    LogType::Recording);
        return;
    }
    if (segment.isInitializationSegment) {
        ChunkData chunk;
        chunk.index = static_cast<int>(++m_sequenceUploadedIndex);
        chunk.videoFileUrl = segment.url;
        chunk.duration = 0;
        chunk.isLast = false;
        Logger::log(QStringLiteral("[StreamUpload] recorder emit INIT index=%1 isLast=false "
                                   "finishing=%2 bytes=%3 file=%4")
                        .arg(chunk.index)
                        .arg(boolText(m_isFinishing))
                        .arg(QFileInfo(*segment.url).size())
                        .arg(file),
                    LogType::Recording);
        if (onStreamingUploadChunk) {
            onStreamingUploadChunk(chunk);
        }
        return;
    }
    if (!segment.report) {
        return;
    }
    double videoDuration = 0;
    double largest = 0;
    for (const auto &track : segment.report->tracks) {
        if (track.isVideo && videoDuration == 0) {
            videoDuration = track.duration;
        }
        if (std::isfinite(track.duration)) {
            largest = std::max(largest, track.duration);
        }
    }
    if (videoDuration <= 0) {
        Logger::log(QStringLiteral("[StreamUpload] recorder skip media duration<=0 file=") + file,
                    LogType::Recording);
        return;
    }
    const double duration = largest > 0 ? largest : static_cast<double>(m_config.segmentDuration);
    const QString url = *segment.url;
    const int64_t closedAt = segment.report->closedAtNanos;
    const bool last = segment.report->last;
    m_segmentGenerationQueue->sync(
        [this, url, duration, closedAt, last] { emitMediaChunk(url, duration, closedAt, last); });
}

void ScreenStreamCaptureRecorder::emitMediaChunk(const QString &url, double duration,
                                                 int64_t closedAt, bool last)
{
    // Only the segment the writer finished with is the last: a writer behind the capture (a
    // busy machine) still closes earlier ones after the stop, and the upload completes the
    // recording with the one marked last.
    const bool finishing = m_isFinishing;
    const bool isLast = finishing && last;
    ChunkData chunk;
    chunk.index = static_cast<int>(++m_sequenceUploadedIndex);
    chunk.videoFileUrl = url;
    chunk.duration = duration;
    chunk.isLast = isLast;
    Logger::log(QStringLiteral("[StreamUpload] recorder emit MEDIA index=%1 isLast=%2 "
                               "finishing=%3 duration=%4 bytes=%5 file=%6")
                    .arg(chunk.index)
                    .arg(boolText(isLast))
                    .arg(boolText(finishing))
                    .arg(duration)
                    .arg(QFileInfo(url).size())
                    .arg(QFileInfo(url).fileName()),
                LogType::Recording);
    if (onStreamingUploadChunk) {
        onStreamingUploadChunk(chunk);
    }
    if (closedAt > 0) {
        const double ms = static_cast<double>(TakeClock::now() - closedAt) / 1e6;
        std::lock_guard lock(m_statsMutex);
        m_maxHandOffMs = std::max(m_maxHandOffMs, ms);
    }
    if (isLast) {
        markLastChunkDelivered(chunk.index);
    }
}

double ScreenStreamCaptureRecorder::maxSegmentHandOffMs() const
{
    std::lock_guard lock(m_statsMutex);
    return m_maxHandOffMs;
}

/*
 * Sets up a segment-streaming take and opens its gate. Capture and writer get their settings from
 * functions that are run once for parts made ahead and again for the take, which is how the two
 * are matched. Creation runs the sound, then the capture, then the writer, and start() afterwards
 * lets the waiting frames through on the video queue. Separate serial queues serve video, system
 * sound and segment storage, and the jobs queued here hold the recorder weakly, so an abandoned
 * take can be freed while some still wait.
 */
#include "recording/engine/screenstreamcapturerecorder.h"

#include "recording/engine/screenstreamshared.h"

using namespace screenstream; // NOLINT(google-build-using-namespace)

// Looks through the kept times instead of at the newest alone, so the answer does not depend on
// the order of the appends. With nothing kept it is false.
bool FixedLengthArray::containsAtOrAfter(int64_t t) const
{
    std::lock_guard lock(m_mutex);
    for (int64_t kept : m_array) {
        if (kept >= t) {
            return true;
        }
    }
    return false;
}

void FixedLengthArray::append(int64_t t)
{
    std::lock_guard lock(m_mutex);
    if (m_array.size() > 19) {
        m_array.erase(m_array.begin());
    }
    m_array.push_back(t);
}

void FixedLengthArray::clear()
{
    std::lock_guard lock(m_mutex);
    m_array.clear();
}

QString ScreenStreamCaptureRecorder::writeFailureText(const QString &error)
{
    return QStringLiteral("Your recording was stopped because it could not be written (") + error
        + QStringLiteral("). What was recorded until then has been saved.");
}

QString ScreenStreamCaptureRecorder::defaultPreset()
{
    return QString::fromLatin1(kDefaultPreset);
}

std::shared_ptr<ScreenStreamCaptureRecorder>
ScreenStreamCaptureRecorder::create(const QString &destination,
                                    std::optional<ContentVideoSettings> videoSettings,
                                    std::optional<ContentAudioSettings> audioSettings)
{
    return create(destination, videoSettings, std::move(audioSettings), Seams());
}

std::shared_ptr<ScreenStreamCaptureRecorder>
ScreenStreamCaptureRecorder::create(const QString &destination,
                                    std::optional<ContentVideoSettings> videoSettings,
                                    std::optional<ContentAudioSettings> audioSettings, Seams seams)
{
    // The empty braces mean no chunk handler and pick the overload that takes one, whose prepared
    // parts default to none. Without them this function would call itself.
    return create(destination, videoSettings, std::move(audioSettings), std::move(seams), {});
}

std::shared_ptr<ScreenStreamCaptureRecorder>
ScreenStreamCaptureRecorder::create(const QString &destination,
                                    std::optional<ContentVideoSettings> videoSettings,
                                    std::optional<ContentAudioSettings> audioSettings, Seams seams,
                                    std::function<void(const ChunkData &)> onChunk,
                                    const std::shared_ptr<PreparedScreenStream> &prepared)
{
    const int64_t requestedAt = TakeClock::now();
    // A shared pointer has to own the recorder before the set-up calls below, which use
    // shared_from_this(); the constructor is private, hence new instead of make_shared.
    std::shared_ptr<ScreenStreamCaptureRecorder> recorder(new ScreenStreamCaptureRecorder(
        destination, videoSettings, std::move(audioSettings), std::move(seams)));
    recorder->m_startRequestedAt = requestedAt;
    // Set before the writer exists: its first segment may come before this returns.
    recorder->onStreamingUploadChunk = std::move(onChunk);
    recorder->setupVideoWriter();
    recorder->setupAudioWriter();
    try {
        recorder->configureStream(prepared.get());
    } catch (const RecordingError &e) {
        Logger::log(QStringLiteral("Error: ") + e.debugDescription(), LogType::Recording);
        throw;
    }
    // The sound runs before the first frame: what is heard while the first frames wait for the
    // encoder is kept, and the take's sound starts with its picture.
    recorder->startAudio();
    // If the writer cannot be opened further down, the recorder is freed while this job may still
    // be queued; the weak pointer then finds nothing and the job does nothing.
    std::weak_ptr<ScreenStreamCaptureRecorder> weak = recorder;
    // The folders are made and synced on the segment queue ahead of the first segment it
    // stores, so the capture does not wait for the disk to start.
    recorder->m_segmentGenerationQueue->async([weak] {
        if (auto self = weak.lock()) {
            self->startSegmentWriting();
        }
    });
    // The capture grabs from here on, and the writer is taken meanwhile: the one opened
    // beforehand, or one opened now (most of a second at 4K), which the take's first frame
    // does not wait for.
    recorder->startCapture();
    // May throw while the capture already runs; the destructor then stops it as the last pointer
    // goes.
    recorder->addWriterInputs(prepared.get());
    recorder->m_writerOpenedAt = TakeClock::now();
    recorder->listenToMicrophone();
    return recorder;
}

std::shared_ptr<PreparedScreenStream>
ScreenStreamCaptureRecorder::prepare(std::optional<ContentVideoSettings> videoSettings,
                                     std::optional<ContentAudioSettings> audioSettings)
{
    return prepare(videoSettings, std::move(audioSettings), Seams());
}

// Borrows the settings functions of a recorder on the stack. No shared pointer owns that one, so
// shared_from_this() fails on it and neither setupVideoWriter() nor addWriterInputs() may be
// called there. A RecordingError ends as a log entry and null, with which create() makes all the
// parts itself.
std::shared_ptr<PreparedScreenStream>
ScreenStreamCaptureRecorder::prepare(std::optional<ContentVideoSettings> videoSettings,
                                     std::optional<ContentAudioSettings> audioSettings, Seams seams,
                                     bool withWriter)
{
    if (!videoSettings) {
        return nullptr;
    }
    try {
        // The settings a take would have: made by the take's own rules, without a take.
        const ScreenStreamCaptureRecorder shape(QString(), videoSettings, std::move(audioSettings),
                                                std::move(seams));
        auto prepared = std::make_shared<PreparedScreenStream>();
        prepared->capture = shape.captureConfiguration();
        prepared->encodedSize = shape.encodedSize();
        QString why;
        prepared->source = shape.m_seams.makeCaptureSource(prepared->capture);
        if (!prepared->source || !prepared->source->prepare(&why)) {
            Logger::log(QStringLiteral("The capture could not be made beforehand: ") + why,
                        LogType::Recording);
            return nullptr;
        }
        Logger::log(QStringLiteral("Capture made beforehand for %1x%2 at %3 fps")
                        .arg(prepared->capture.rect.width())
                        .arg(prepared->capture.rect.height())
                        .arg(prepared->capture.framesPerSecond),
                    LogType::Recording);
        if (withWriter) {
            // Comes last, so no encoder is opened for a capture that could not be made.
            prepared->writer = PreparedWriter::open(shape.writerSettings());
        }
        return prepared;
    } catch (const RecordingError &e) {
        Logger::log(QStringLiteral("Nothing made beforehand: ") + e.debugDescription(),
                    LogType::Recording);
        return nullptr;
    }
}

// The destination is used as a folder, so a file suffix is cut off together with its dot:
// /r/take.mp4 has 11 characters, less 3 for mp4 and 1 for the dot leaves 7, /r/take. A path
// without a suffix stays as it is.
ScreenStreamCaptureRecorder::ScreenStreamCaptureRecorder(
    const QString &destination, std::optional<ContentVideoSettings> videoSettings,
    std::optional<ContentAudioSettings> audioSettings, Seams seams)
    : ContentRecorder(
        QFileInfo(destination).suffix().isEmpty()
            ? destination
            : destination.left(destination.size() - QFileInfo(destination).suffix().size() - 1),
        videoSettings, std::move(audioSettings))
    , m_seams(std::move(seams))
    , m_videoSampleBufferQueue(qv::DispatchQueue::serial(
          QStringLiteral("com.quorvella.Quorvella.SampleBufferQueue.Video")))
    , m_audioSampleBufferQueue(qv::DispatchQueue::serial(
          QStringLiteral("com.quorvella.Quorvella.SampleBufferQueue.SystemAudio")))
    , m_segmentGenerationQueue(qv::DispatchQueue::serial(
          QStringLiteral("com.quorvella.Quorvella.segmentGenerationQueue")))
{
    m_config.outputDirectoryPath = m_destination;
    if (m_seams.segmentDuration > 0) {
        m_config.segmentDuration = m_seams.segmentDuration;
    }
    if (!m_seams.makeCaptureSource) {
        m_seams.makeCaptureSource = &qv::createScreenCaptureSource;
    }
    if (!m_seams.writeSegmentFile) {
        m_seams.writeSegmentFile = &writeFileToDisk;
    }
    if (m_seams.preset.isEmpty()) {
        m_seams.preset = QString::fromLatin1(kDefaultPreset);
    }
}

// The parts are checked because a recorder whose set-up threw, or the one prepare() uses for its
// settings, may lack them. The sources stop first, then the writer goes: reset here, it ends while
// the members declared after it, the queues among them, still exist; left to the member order it
// would outlast them.
ScreenStreamCaptureRecorder::~ScreenStreamCaptureRecorder()
{
    if (m_stream) {
        m_stream->stop();
    }
    if (m_frameRepeater) {
        m_frameRepeater->stop();
    }
    if (m_silentSource) {
        m_silentSource->stop();
    }
    if (m_systemAudio) {
        m_systemAudio->stop();
    }
    m_writer.reset();
}

// Prepares what stands in front of the writer, not the writer itself: the queue for frames that
// wait and the repeater, whose frames go to appendVideoFrame(). The writer comes later, from
// addWriterInputs().
void ScreenStreamCaptureRecorder::setupVideoWriter()
{
    if (!m_videoSettings) {
        throw RecordingError(
            QStringLiteral("Streams Video Input Failed: Video settings can not be null"));
    }
    const ContentVideoSettings &v = *m_videoSettings;
    const QSize encoded = encodedSize();
    m_encodedVideoSize = {encoded.width(), encoded.height()};
    m_framesBeforeWriter
        = WriterFrameQueue(writerQueueDepth(static_cast<int>(v.framesPerSecond)), encoded);
    m_frameRepeater = std::make_shared<VideoFrameRepeater>(m_videoSampleBufferQueue, 30);
    m_frameRepeater->fps = static_cast<int>(v.framesPerSecond);
    std::weak_ptr<ScreenStreamCaptureRecorder> weak
        = std::static_pointer_cast<ScreenStreamCaptureRecorder>(shared_from_this());
    // The recorder owns the repeater, so a strong pointer in this callback would close a cycle and
    // neither would be freed.
    m_frameRepeater->appendSampleBuffer = [weak](const qv::CapturedFramePtr &frame) {
        auto self = weak.lock();
        return self && self->appendVideoFrame(frame);
    };
    m_frameRepeater->room = [weak] {
        auto self = weak.lock();
        // Copies wait behind the frames that still wait for the writer.
        return self && self->m_writer
                && self->m_framesBeforeWriter.mayRepeat(self->m_handingOnWaiting)
            ? self->m_writer->videoRoom()
            : 0;
    };
}

// Dereferences the video settings unchecked, so they must have been tested before, as
// setupVideoWriter() and prepare() do. The wait queue, the writer settings and the prepared parts
// all get their size here and so agree on it.
QSize ScreenStreamCaptureRecorder::encodedSize() const
{
    const ContentVideoSettings &v = *m_videoSettings;
    return evenEncodedSize(v.rect.width(), v.rect.height(), m_scalingFactor, v.maxWidth,
                           v.maxHeight);
}

// Called for the writer opened ahead and again for the take. The two results are compared before
// that writer is used, so a value that differs between the calls can cost the early opening.
qv::Fmp4WriterSettings ScreenStreamCaptureRecorder::writerSettings() const
{
    const ContentVideoSettings &v = *m_videoSettings;
    const QSize encoded = encodedSize();
    qv::Fmp4WriterSettings s;
    s.width = encoded.width();
    s.height = encoded.height();
    s.framesPerSecond = static_cast<int>(v.framesPerSecond);
    s.averageBitRate = qv::Fmp4Writer::averageBitRate(s.framesPerSecond, s.width, s.height);
    // Counted in frames: at 30 fps this is 60, or two seconds, so a standard 4 s segment spans two
    // such intervals.
    s.keyFrameInterval = 2 * s.framesPerSecond;
    s.segmentDuration = m_config.segmentDuration;
    s.videoQueueDepth = writerQueueDepth(s.framesPerSecond);
    s.preset = m_seams.preset;
    // Set even when no audio settings were given; the track then gets 44100 Hz and two channels.
    s.hasAudio = true;
    s.audioSampleRate = m_audioSettings ? static_cast<int>(m_audioSettings->sampleRate) : 44100;
    s.audioChannels = (m_audioSettings && m_audioSettings->mono) ? 1 : 2;
    s.audioBitRate = 64000;
    s.videoEncodeFault = m_seams.videoEncodeFault;
    s.warmUpHeld = m_seams.warmUpHeld;
    return s;
}

void ScreenStreamCaptureRecorder::addWriterInputs(PreparedScreenStream *prepared)
{
    const qv::Fmp4WriterSettings s = writerSettings();
    std::weak_ptr<ScreenStreamCaptureRecorder> weak
        = std::static_pointer_cast<ScreenStreamCaptureRecorder>(shared_from_this());
    PreparedWriter::Opened opened;
    if (prepared != nullptr && prepared->writer) {
        // Waits for the opening when it is still under way; one made for other settings is
        // freed before this take's own is opened.
        const std::shared_ptr<PreparedWriter> made = std::exchange(prepared->writer, nullptr);
        if (sameWriterSettings(made->settings(), s)) {
            opened = made->take();
        }
    }
    // Also false when take() gave no writer, in which case one is opened now as if nothing had
    // been prepared.
    const bool madeBeforehand = static_cast<bool>(opened.writer);
    if (!madeBeforehand) {
        opened.outputs = std::make_shared<WriterOutputs>();
        opened.writer = makeWriter(s, opened.outputs);
    }
    const std::shared_ptr<WriterOutputs> outputs = opened.outputs;
    std::unique_ptr<qv::Fmp4Writer> writer = std::move(opened.writer);
    {
        // A writer made beforehand was given these outputs before the take had handlers for them,
        // so they are put in under the mutex. A new writer gets them before open(), so nothing it
        // reports from then on is missed.
        std::lock_guard lock(outputs->mutex);
        // Each segment is stored and handed on from the segment queue, in the order the writer
        // closed them: storing one waits for the disk (the file and its folder are synced),
        // which on the writer's thread held up the encoder for a tenth of a second or more at
        // every segment's end, and the capture dropped the frames that came meanwhile.
        outputs->segment = [weak, queue = m_segmentGenerationQueue](
                               qv::SegmentType type, const QByteArray &bytes,
                               const std::optional<qv::SegmentReport> &report) {
            queue->async([weak, type, bytes, report] {
                if (auto self = weak.lock()) {
                    self->didOutputSegment(type, bytes, report);
                }
            });
        };
        // Runs on the reporting thread instead of the segment queue, so the news of a failure does
        // not wait behind segments being synced to disk.
        outputs->failure = [weak](const QString &error) {
            if (auto self = weak.lock()) {
                self->writerDidFail(error);
            }
        };
    }
    QString why;
    if (!madeBeforehand && !writer->open(&why)) {
        throw RecordingError(QStringLiteral("Can't add input to asset video writer: ") + why);
    }
    // Read on the video queue only once writerOpened() has run there.
    m_writer = std::move(writer);
    m_writerMadeBeforehand = madeBeforehand;
    Logger::log(madeBeforehand ? QStringLiteral("Video input added to the writer made beforehand.")
                               : QStringLiteral("Video input added to the writer."),
                LogType::Recording);
}

// Position and size are scaled and rounded each on its own, halves away from zero: with a factor
// of 1.5, an x of 101 gives 151.5 and so 152. prepare() stores the result, and configureStream()
// compares it with a fresh one.
qv::CaptureSource::Configuration ScreenStreamCaptureRecorder::captureConfiguration() const
{
    const ContentVideoSettings &v = *m_videoSettings;
    qv::CaptureSource::Configuration c;
    c.rect = QRect(static_cast<int>(std::lround(v.rect.x() * m_scalingFactor)),
                   static_cast<int>(std::lround(v.rect.y() * m_scalingFactor)),
                   static_cast<int>(std::lround(v.rect.width() * m_scalingFactor)),
                   static_cast<int>(std::lround(v.rect.height() * m_scalingFactor)));
    c.framesPerSecond = static_cast<int>(v.framesPerSecond);
    c.showCursor = v.showCursor;
    c.leaveOut = windowTitlesLeftOutOfRecordings();
    c.notice = [](const QString &text) { Logger::log(text, LogType::Recording); };
    c.framesHeld = writerQueueDepth(c.framesPerSecond);
    return c;
}

void ScreenStreamCaptureRecorder::configureStream(PreparedScreenStream *prepared)
{
    if (!m_videoSettings) {
        throw RecordingError(QStringLiteral("Streams failed: Video settings can not be null"));
    }
    const qv::CaptureSource::Configuration c = captureConfiguration();
    // Moving the source out leaves the prepared parts without one, so it cannot serve two takes. A
    // source made for other settings is left where it is, and a new one is made below.
    if (prepared != nullptr && prepared->source && sameCapture(prepared->capture, c)) {
        m_stream = std::move(prepared->source);
        Logger::log(QStringLiteral("Screen capture made beforehand %1x%2 queueDepth=%3")
                        .arg(m_encodedVideoSize.first)
                        .arg(m_encodedVideoSize.second)
                        .arg(c.framesHeld),
                    LogType::Recording);
        return;
    }
    const QSize screen = qv::captureScreenSize();
    if (screen.isEmpty()) {
        throw RecordingError(QStringLiteral("Can't find display with ID in sharable content"));
    }
    m_stream = m_seams.makeCaptureSource(c);
    if (!m_stream) {
        throw RecordingError(QStringLiteral("Can't find display with ID in sharable content"));
    }
    Logger::log(QStringLiteral("Screen capture configured %1x%2 NV12 queueDepth=%3")
                    .arg(m_encodedVideoSize.first)
                    .arg(m_encodedVideoSize.second)
                    .arg(c.framesHeld),
                LogType::Recording);
}

// Runs on the segment queue while create() goes on, so a failure cannot be thrown to the caller:
// it is logged, and m_pipelineReady stays false when a folder could not be made.
void ScreenStreamCaptureRecorder::startSegmentWriting()
{
    if (!QDir().mkpath(m_destination)) {
        Logger::log(QStringLiteral("Could not create the recording folder ") + m_destination,
                    LogType::Recording);
        return;
    }
    QString video = m_config.outputDirectoryPath + QStringLiteral("/video");
    if (video.startsWith(QLatin1Char('~'))) {
        video = QDir::homePath() + video.mid(1);
    }
    if (!QDir().mkpath(video)) {
        Logger::log(QStringLiteral("Could not create the video folder ") + video,
                    LogType::Recording);
        return;
    }
    // The new folders' names outlast a power cut before the first segment is handed on.
    QString why;
    // The first call syncs the folder holding the recording folder, the second the one holding the
    // video folder; the second is skipped when the first fails. Either failure is logged and the
    // take goes on, unlike with a folder that cannot be made.
    if (!qv::syncParentFolder(m_destination, &why) || !qv::syncParentFolder(video, &why)) {
        Logger::log(QStringLiteral("The recording folder could not be synced: ") + why,
                    LogType::Recording);
    }
    m_outputDirectoryVideoPath = video;
    out(QStringLiteral("Writing video segment files to directory ") + video);
    m_pipelineReady = true;
}

void ScreenStreamCaptureRecorder::start()
{
    out(QStringLiteral("Starting Recording..."));
    std::weak_ptr<ContentRecorder> weak = weak_from_this();
    // The writer is open (create() returned) and the owner listens: the frames that waited for
    // both are written now, and the first one written tells the owner the take has begun.
    m_videoSampleBufferQueue->async([weak] {
        // On the serial video queue this runs between two samples, never in the middle of one, so
        // the gate opens at a clear point in the frame order.
        if (auto self = weak.lock()) {
            static_cast<ScreenStreamCaptureRecorder *>(self.get())->writerOpened();
        }
    });
    // Goes to another queue than the job above, so neither may count on the other having run.
    qv::DispatchQueue::global().async([weak] {
        if (auto self = weak.lock()) {
            static_cast<ScreenStreamCaptureRecorder *>(self.get())->beginCapturing();
        }
    });
}

// Needs the writer, which exists once create() has returned. The regions are passed on as they
// are, without the scaling captureConfiguration() applies to the recording area.
void ScreenStreamCaptureRecorder::setBlurRegions(const std::vector<QRect> &regions)
{
    m_writer->setBlurRegions(regions);
}

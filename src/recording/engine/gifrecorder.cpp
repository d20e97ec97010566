#include "recording/engine/gifrecorder.h"

#include "core/datahelper.h"
#include "core/log.h"
#include "platform/foundation/paths.h"
#include "platform/media/gifframewriter.h"
#include "platform/screen/screeninfo.h"
#include "prefs/coreutils.h"
#include "recording/engine/takeclock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace {

// The backing scale of the screen with this display number, or 1 when none is attached.
double gifDisplayScale(quint32 displayID)
{
    if (qGuiApp == nullptr || displayID == 0)
        return 1;
    const auto &outputs = qv::randrOutputs();
    for (QScreen *screen : QGuiApplication::screens())
        if (outputs.value(screen->name(), 0) == displayID)
            return screen->devicePixelRatio();
    return 1;
}

// A new folder for one take's frames, dated as the scratch folders are, in the folder of frame
// folders (so that the next start finds what a run that ended early left).
QString framesFolder()
{
    const QString root = GifRecorder::framesRoot();
    const QString dated = QFileInfo(DataHelper::datedFileName(false)).fileName();
    if (QDir().mkpath(root)) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QString candidate = root + QLatin1Char('/') + dated
                + (attempt == 0 ? QString() : QStringLiteral("-%1").arg(attempt));
            if (QDir().mkdir(candidate))
                return candidate;
        }
    }
    return DataHelper::datedFileName(true);
}

} // namespace

std::shared_ptr<GifRecorder> GifRecorder::create(QString outputPath, QRect frame, bool recordCursor,
                                                 quint32 displayID, Seams seams)
{
    return std::shared_ptr<GifRecorder>(
        new GifRecorder(std::move(outputPath), frame, recordCursor, displayID, std::move(seams)));
}

GifRecorder::GifRecorder(QString outputPath, QRect frame, bool recordCursor, quint32 displayID,
                         Seams seams)
    : m_seams(std::move(seams))
    , m_outputUrl(std::move(outputPath))
    , m_frame(frame)
    , m_recordCursor(recordCursor)
    , m_displayID(displayID)
    , m_gifFolder(framesFolder())
    , m_gifProcessingQueue(
          qv::DispatchQueue::serial(QStringLiteral("com.quorvella.Quorvella.GifProcessor")))
    , m_lastCapture(TakeClock::now())
{
    if (!m_seams.makeCaptureSource) {
        m_seams.makeCaptureSource = &qv::createScreenCaptureSource;
        m_capturesScreen = true;
    }
    if (!m_seams.makeGif) {
        m_seams.makeGif
            = [](const QString &folder, const QString &output, int delay, QString *why) {
                  return CoreUtils::createGifFromImages(folder, output, delay, false, true, why);
              };
    }
}

GifRecorder::~GifRecorder()
{
    tearDown();
}

void GifRecorder::setupSession()
{
    if (m_capturesScreen && qv::captureScreenSize().isEmpty())
        throw RecordingError(videoRecorderErrorMessage(VideoRecorderError::invalidScreen));
    // The selection is in points; the screen is captured in its device pixels, and the frames
    // are brought back to the selection's size when they are written.
    const double scale = gifDisplayScale(m_displayID);
    qv::CaptureSource::Configuration config;
    config.rect = QRect(static_cast<int>(std::lround(m_frame.x() * scale)),
                        static_cast<int>(std::lround(m_frame.y() * scale)),
                        static_cast<int>(std::lround(m_frame.width() * scale)),
                        static_cast<int>(std::lround(m_frame.height() * scale)));
    config.framesPerSecond = 30;
    config.showCursor = m_recordCursor;
    auto session = m_seams.makeCaptureSource(config);
    if (!session)
        throw RecordingError(videoRecorderErrorMessage(VideoRecorderError::invalidScreen));
    std::weak_ptr<GifRecorder> weak = weak_from_this();
    QString why;
    const bool started = session->start(
        [weak](const qv::CapturedFramePtr &frame) {
            if (auto self = weak.lock())
                self->captureOutput(frame);
        },
        [](const qv::CaptureError &error) {
            Logger::log(QStringLiteral("GIF capture ended: ") + error.description,
                        LogType::Recording);
        },
        &why);
    if (!started) {
        Logger::log(QStringLiteral("GIF capture could not start: ") + why, LogType::Recording);
        throw RecordingError(videoRecorderErrorMessage(VideoRecorderError::couldNotAddScreen));
    }
    {
        std::lock_guard guard(m_sessionLock);
        m_session = std::move(session);
    }
    // The first frame written in a process pays the encoder's start-up (0.4 s to 1 s in a
    // sanitizer build on a busy machine), and while a frame is written the capture keeps none:
    // the take's opening would be missing. One picture of the frame's size is written and thrown
    // away on the processing queue, idle until the take stops, while the take is set up.
    const QSize size = m_frame.size().isEmpty() ? QSize(16, 16) : m_frame.size();
    const QString scratch = m_gifFolder + QStringLiteral(".warm-up.gif");
    m_gifProcessingQueue->async([size, scratch] {
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(Qt::gray);
        qv::writeGifFrame(picture, scratch, nullptr);
        QFile::remove(scratch);
    });
}

void GifRecorder::captureOutput(const qv::CapturedFramePtr &frame)
{
    if (!frame)
        return;
    // The picture on screen is that of the last complete frame, which may have come before the
    // take started or between two kept frames: a tick without a change brings no pixels, and a
    // still screen sends none after its first picture.
    if (frame->status == qv::CapturedFrame::Status::complete && frame->pixels)
        m_latest = frame;
    if (m_recordState.load() != RecordState::recording)
        return;
    // The capture time of the frame is the clock: a frame is kept only when strictly more than
    // the interval has passed since the last kept one.
    if (frame->ptsNanos - m_lastCapture <= kFrameIntervalNanos || !m_latest)
        return;
    if (m_latest != m_lastImageSource) {
        m_lastImage = QImage(m_latest->pixels.get(), m_latest->width, m_latest->height,
                             m_latest->stride, QImage::Format_RGB32)
                          .copy();
        m_lastImageSource = m_latest;
    }
    if (m_lastImage.isNull())
        return;
    m_lastCapture = frame->ptsNanos;
    const int64_t number = ++m_gifFrame;
    writeFrame(m_lastImage, QStringLiteral("%1/%2.g").arg(m_gifFolder).arg(number));
}

bool GifRecorder::writeFrame(const QImage &image, const QString &path)
{
    std::unique_lock guard(m_lock, std::try_to_lock);
    if (!guard.owns_lock())
        return false;
    QImage picture = image;
    if (picture.size() != m_frame.size() && !m_frame.isEmpty())
        picture = picture.scaled(m_frame.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QString why;
    if (!qv::writeGifFrame(picture, path, &why)) {
        Logger::log(QStringLiteral("GIF frame not written: ") + why, LogType::Recording);
        return false;
    }
    return true;
}

void GifRecorder::stop(Screencast::FinishResponse response)
{
    auto stopSession = [this] {
        std::unique_ptr<qv::CaptureSource> session;
        {
            std::lock_guard guard(m_sessionLock);
            session = std::move(m_session);
        }
        if (session)
            session->stop();
    };
    auto self = shared_from_this();
    const RecordState state = m_recordState.load();
    if (state == RecordState::initing) {
        m_recordState.store(RecordState::finish);
        stopSession();
        m_gifProcessingQueue->async([self, response] {
            DataHelper::removeItem(self->m_gifFolder);
            if (response == Screencast::FinishResponse::save) {
                // Nothing was recorded: the take still ends, as too short to keep.
                if (self->onError)
                    self->onError(RecorderError::from(VideoRecorderError::recordingTooShort));
                return;
            }
            if (self->onFinish)
                self->onFinish(response, self->m_outputUrl, std::nullopt);
        });
    } else if (state == RecordState::pause || state == RecordState::recording) {
        m_recordState.store(RecordState::processing);
        stopSession();
        m_gifProcessingQueue->async([self, response] { self->produce(response); });
    }
}

void GifRecorder::produce(Screencast::FinishResponse response)
{
    std::optional<RecorderError> error;
    if (response == Screencast::FinishResponse::save) {
        if (stoppedRecording)
            stoppedRecording();
        if (m_seams.showNotice) {
            m_seams.showNotice(QStringLiteral("Processing GIF"),
                               QStringLiteral("Please wait a moment while we prepare your GIF"));
        }
        QString why;
        const bool made = m_seams.makeGif(m_gifFolder, m_outputUrl, kFrameDelay, &why);
        if (!made || !QFileInfo(m_outputUrl).isFile()) {
            // A GIF the tool did not make is a failed recording, never a saved one. Its frames
            // stay, so that it can be made again once the cause is gone.
            QFile::remove(m_outputUrl);
            error = RecorderError{QStringLiteral("The GIF could not be made.")
                                      + (why.isEmpty() ? QString() : QLatin1Char(' ') + why),
                                  std::nullopt};
            Logger::log(QStringLiteral("GIF tool failed for ") + m_outputUrl + QStringLiteral(": ")
                            + why,
                        LogType::Recording);
        }
    }
    if (error) {
        m_framesKept = true;
        m_recordState.store(RecordState::failed);
        // Reported as the recording's error in place of its finish, so the take keeps its
        // pending record instead of being completed without a file.
        if (onError)
            onError(*error);
        return;
    }
    DataHelper::removeItem(m_gifFolder);
    m_recordState.store(RecordState::finish);
    if (onFinish)
        onFinish(response, m_outputUrl, std::nullopt);
}

bool GifRecorder::hasKeptFrames() const
{
    return m_framesKept.load();
}

void GifRecorder::makeAgain()
{
    if (!m_framesKept.exchange(false))
        return;
    m_recordState.store(RecordState::processing);
    auto self = shared_from_this();
    m_gifProcessingQueue->async([self] { self->produce(Screencast::FinishResponse::save); });
}

void GifRecorder::discardKeptFrames()
{
    if (!m_framesKept.exchange(false))
        return;
    m_recordState.store(RecordState::finish);
    auto self = shared_from_this();
    m_gifProcessingQueue->async([self] { DataHelper::removeItem(self->m_gifFolder); });
}

void GifRecorder::discardKeptFramesNow()
{
    if (!m_framesKept.exchange(false))
        return;
    m_recordState.store(RecordState::finish);
    auto self = shared_from_this();
    m_gifProcessingQueue->sync([self] { DataHelper::removeItem(self->m_gifFolder); });
}

QString GifRecorder::framesRoot()
{
    return qv::Paths::userTemporaryDirectory() + QStringLiteral("/gif-frames");
}

void GifRecorder::removeLeftFrames()
{
    // One program runs at a time: every folder here is an earlier run's.
    QDir root(framesRoot());
    if (!root.exists())
        return;
    const QStringList left
        = root.entryList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString &name : left)
        DataHelper::removeItem(root.filePath(name));
    if (!left.isEmpty())
        Logger::log(QStringLiteral("Removed the frames of %1 GIF take(s) an earlier run left")
                        .arg(left.size()),
                    LogType::Recording);
}

void GifRecorder::tearDown()
{
    Logger::log(QStringLiteral("Destroying GifRecorder"), LogType::Recording);
    std::unique_ptr<qv::CaptureSource> session;
    {
        std::lock_guard guard(m_sessionLock);
        session = std::move(m_session);
    }
    if (session)
        session->stop();
}

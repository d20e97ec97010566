/*
 * Opens a take's writer on a worker ahead of the take, and starts a prepared capture early. The
 * worker and the PreparedWriter share one State: the worker puts the writer there and signals,
 * take() waits for it and moves it out, and the destructor marks it abandoned. The writer reports
 * through WriterOutputs, which a recorder can fill in later.
 */
#include "recording/engine/preparedscreenstream.h"

#include "core/log.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/dispatch/monotonicclock.h"

// Each callback looks up its handler when it is called, so one set after the writer was opened
// still takes effect. The lock is released before the call. What comes while no handler is set is
// dropped.
std::unique_ptr<qv::Fmp4Writer> makeWriter(const qv::Fmp4WriterSettings &settings,
                                           const std::shared_ptr<WriterOutputs> &outputs)
{
    auto writer = std::make_unique<qv::Fmp4Writer>(
        settings,
        [outputs](qv::SegmentType type, const QByteArray &bytes,
                  const std::optional<qv::SegmentReport> &report) {
            qv::Fmp4Writer::SegmentHandler handler;
            {
                std::lock_guard lock(outputs->mutex);
                handler = outputs->segment;
            }
            if (handler) {
                handler(type, bytes, report);
            }
        });
    writer->setFailureHandler([outputs](const QString &error) {
        std::function<void(const QString &)> handler;
        {
            std::lock_guard lock(outputs->mutex);
            handler = outputs->failure;
        }
        if (handler) {
            handler(error);
        }
    });
    return writer;
}

// Compares field by field, so a new setting that changes the written file has to be added here, or
// a take could get a writer made for another value.
bool sameWriterSettings(const qv::Fmp4WriterSettings &made, const qv::Fmp4WriterSettings &wanted)
{
    return !made.videoEncodeFault && !wanted.videoEncodeFault && made.width == wanted.width
        && made.height == wanted.height && made.framesPerSecond == wanted.framesPerSecond
        && made.averageBitRate == wanted.averageBitRate
        && made.keyFrameInterval == wanted.keyFrameInterval
        && made.segmentDuration == wanted.segmentDuration && made.preset == wanted.preset
        && made.hasAudio == wanted.hasAudio && made.audioSampleRate == wanted.audioSampleRate
        && made.audioChannels == wanted.audioChannels && made.audioBitRate == wanted.audioBitRate
        && made.audioTracks == wanted.audioTracks && made.videoQueueDepth == wanted.videoQueueDepth;
}

std::shared_ptr<PreparedWriter> PreparedWriter::open(const qv::Fmp4WriterSettings &settings)
{
    // The constructor is private, so std::make_shared cannot reach it. The worker below holds the
    // State and not this object, which can therefore be dropped while the opening runs.
    std::shared_ptr<PreparedWriter> prepared(new PreparedWriter(settings));
    // On a worker, so the capture made beside it starts grabbing at the click even when the
    // click comes before the encoder is open.
    qv::DispatchQueue::global().async([state = prepared->m_state, settings] {
        {
            std::lock_guard lock(state->mutex);
            if (state->abandoned) {
                state->done = true;
                state->opened.notify_all();
                return; // dropped before its opening began
            }
        }
        const int64_t began = qv::monotonicNanos();
        Opened opened;
        opened.outputs = std::make_shared<WriterOutputs>();
        opened.writer = makeWriter(settings, opened.outputs);
        QString why;
        if (opened.writer->open(&why, &state->wanted)) {
            Logger::log(
                QStringLiteral("Writer opened beforehand for %1x%2 at %3 fps in %4 ms%5")
                    .arg(settings.width)
                    .arg(settings.height)
                    .arg(settings.framesPerSecond)
                    .arg((qv::monotonicNanos() - began) / 1000000)
                    .arg(state->wanted ? QStringLiteral(", the take waiting for it") : QString()),
                LogType::Recording);
        } else {
            Logger::log(QStringLiteral("The writer could not be opened beforehand: ") + why,
                        LogType::Recording);
            // A failed opening leaves an empty result, yet done is still set below, so a waiting
            // take() wakes and gets a null writer.
            opened = Opened();
        }
        // Declared after `opened`, so the lock is released before an abandoned writer is
        // destroyed.
        std::lock_guard lock(state->mutex);
        if (!state->abandoned) {
            state->writer = std::move(opened);
        }
        state->done = true;
        state->opened.notify_all();
        // Abandoned meanwhile: the writer goes with `opened`, here.
    });
    return prepared;
}

PreparedWriter::~PreparedWriter()
{
    // Declared outside the locked block, so the writer is destroyed after the lock is released.
    Opened unused;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->abandoned = true;
        m_state->wanted = true; // a warm-up under way ends sooner
        unused = std::exchange(m_state->writer, Opened());
    }
}

PreparedWriter::Opened PreparedWriter::take()
{
    // Set before the wait, so a warm-up under way can end early. If the opening has already
    // finished, the wait returns at once.
    m_state->wanted = true;
    std::unique_lock lock(m_state->mutex);
    m_state->opened.wait(lock, [this] { return m_state->done; });
    return std::exchange(m_state->writer, Opened());
}

bool PreparedScreenStream::startGrabbing(const std::shared_ptr<const TakeClock> &clock)
{
    // A source that is already wrapped is left in place, so a second call neither wraps it again
    // nor restarts it.
    if (!source || dynamic_cast<GrabbingEarly *>(source.get()) != nullptr) {
        return false;
    }
    auto early = std::make_unique<GrabbingEarly>(std::move(source), clock, capture.framesHeld,
                                                 encodedSize);
    QString why;
    if (!early->grab(&why)) {
        Logger::log(QStringLiteral("The capture could not start early: ") + why,
                    LogType::Recording);
        return false; // the source went with it: the take makes its own
    }
    source = std::move(early);
    return true;
}

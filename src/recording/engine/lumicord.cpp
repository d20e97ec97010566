/*
 * Captures a display region and optional microphone sound, feeds both to an MP4 writer and turns
 * the intermediate movie into the destination file. The capture callbacks hand frames and samples
 * to one serial queue, where the recording state, the pause total and the timestamps are read and
 * changed, so these need no lock. create() readies the pipeline, start() lets frames through, and
 * the first frame after it opens the writer's session. stop() shuts the sources before finishing
 * the writer, and didFinishRecording() then renames or exports the movie and reports the result.
 */
#include "recording/engine/lumicord.h"

#include "core/datahelper.h"
#include "core/log.h"
#include "core/messagebus.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/media/audioconverter.h"
#include "platform/media/fmp4writer.h"
#include "platform/power/displaysleepinhibitor.h"
#include "platform/screen/capturesource.h"
#include "platform/screen/screeninfo.h"
#include "recording/engine/microphonecaptureservice.h"
#include "recording/engine/screencasthelper.h"
#include "recording/engine/takeclock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace {

QString idleReason()
{
    return QStringLiteral("Recording screen");
}

// Finds the factor from points to device pixels by matching the id against the RandR outputs by
// screen name. Without a GUI application, with id 0 or with no match, points count as pixels.
double backingScale(quint32 displayID)
{
    if (qGuiApp == nullptr || displayID == 0) {
        return 1;
    }
    const auto &outputs = qv::randrOutputs();
    for (QScreen *screen : QGuiApplication::screens()) {
        if (outputs.value(screen->name(), 0) == displayID) {
            return screen->devicePixelRatio();
        }
    }
    return 1;
}

} // namespace

// One ratio shrinks both sides, so the shape is kept, and a smaller picture is not enlarged. 1440
// x 900 points at scale 2 are 2880 x 1800 pixels; with a limit of 1920 x 1080 the ratio is
// min(0.667, 0.6) = 0.6, giving 1728 x 1080.
QSize Lumicord::outputSize(const QSizeF &points, double scale, double maxWidth, double maxHeight)
{
    double width = points.width() * scale;
    double height = points.height() * scale;
    if (width > maxWidth || height > maxHeight) {
        const double ratio = std::min(maxWidth / width, maxHeight / height);
        width *= ratio;
        height *= ratio;
    }
    auto even = [](double side) {
        // The small addend keeps a side that floating point left just under a whole number, such
        // as 1079.9999999999, from being floored to 1079 and then cut to 1078.
        auto n = static_cast<int>(std::floor(side + 1e-9));
        return n % 2 == 1 ? n - 1 : n;
    };
    return {even(width), even(height)};
}

// Works on points, not pixels, so the display's scale does not raise the rate: 1440 x 900 points
// give 1,296,000 x 4 = 5,184,000 bit/s.
int64_t Lumicord::averageBitRate(const QSizeF &points)
{
    const double area = points.width() * points.height();
    return static_cast<int64_t>(area > 0 ? area : 1) * 4;
}

Lumicord::Lumicord(const QString &destination, int framesPerSecond)
    : m_destination(destination)
    , m_intermediaMov(DataHelper::getCacheFilePathWithTitle(QStringLiteral("Screen Recording"),
                                                            QStringLiteral("mov")))
    , m_framesPerSecond(framesPerSecond)
    , m_queue(qv::DispatchQueue::serial(QStringLiteral("com.quorvella.Quorvella.Lumicord")))
{ }

std::shared_ptr<Lumicord> Lumicord::create(const QString &destination, int framesPerSecond,
                                           const std::optional<QRectF> &cropRect, bool showCursor,
                                           bool captureClicks, quint32 displayID, double maxWidth,
                                           double maxHeight,
                                           const std::optional<Devices::Audio> &audioDevice,
                                           bool mono)
{
    Q_UNUSED(captureClicks); // clicks are highlighted by the companion program, not the capture
    std::shared_ptr<Lumicord> r(new Lumicord(destination, std::max(framesPerSecond, 1)));
    r->m_displayId = displayID;
    const QSize screen = qv::captureScreenSize();
    if (screen.isEmpty()) {
        throw RecordingError(videoRecorderErrorMessage(VideoRecorderError::invalidScreen));
    }
    const double scale = backingScale(displayID);
    // Without a crop rectangle the whole display is recorded.
    r->m_rect
        = cropRect ? *cropRect : QRectF(0, 0, screen.width() / scale, screen.height() / scale);
    r->m_encodedSize = outputSize(r->m_rect.size(), scale, maxWidth, maxHeight);
    r->m_channels = mono ? 1 : 2;

    if (audioDevice) {
        const auto devices = Devices::audio();
        if (std::find(devices.begin(), devices.end(), *audioDevice) == devices.end()) {
            throw RecordingError(videoRecorderErrorMessage(VideoRecorderError::invalidAudioDevice));
        }
        // Waiting inside the try block turns a microphone that fails while starting up into the
        // same couldNotAddMic error as one that cannot be started.
        try {
            auto &mic = MicrophoneCaptureService::shared();
            mic.startCapture(audioDevice->id);
            mic.waitUntilRunning();
        } catch (const RecordingError &) {
            throw RecordingError(videoRecorderErrorMessage(VideoRecorderError::couldNotAddMic));
        }
        // Set only once the microphone runs, because the destructor uses it to decide whether the
        // shared service's handler has to be cleared.
        r->m_hasMicrophone = true;
        r->m_converter = qv::AudioConverter::make(
            qv::AudioFormat::floatFormat(MicrophoneCaptureService::kSampleRate,
                                         MicrophoneCaptureService::kChannels),
            qv::AudioFormat::floatFormat(44100, r->m_channels));
    }

    qv::Fmp4WriterSettings s;
    // outputSize can round a tiny side down to 0, so the writer is given at least 2, the smallest
    // even size.
    s.width = std::max(r->m_encodedSize.width(), 2);
    s.height = std::max(r->m_encodedSize.height(), 2);
    s.framesPerSecond = r->m_framesPerSecond;
    s.averageBitRate = averageBitRate(r->m_rect.size());
    s.keyFrameInterval = 30;
    // One movie: no fragment is cut before the end.
    s.segmentDuration = 1000000;
    s.hasAudio = r->m_hasMicrophone;
    s.audioSampleRate = 44100;
    s.audioChannels = r->m_channels;
    s.audioBitRate = 128000;
    // The callbacks below hold the recorder weakly. The writer and the capture source belong to
    // it, so a strong reference in their callbacks would form a cycle and keep it alive.
    std::weak_ptr<Lumicord> weak = r;
    const QString file = r->m_intermediaMov;
    // The bytes are appended to the intermediate file, whose path is captured by value so that
    // writing does not depend on the recorder still existing. The counter grows only after a
    // complete write; stop() reads it to tell whether anything was recorded.
    r->m_output = std::make_unique<qv::Fmp4Writer>(
        s,
        [weak, file](qv::SegmentType, const QByteArray &bytes,
                     const std::optional<qv::SegmentReport> &) {
            QFile out(file);
            if (out.open(QIODevice::WriteOnly | QIODevice::Append)
                && out.write(bytes) == bytes.size()) {
                if (auto self = weak.lock()) {
                    self->m_bytesWritten.fetch_add(bytes.size());
                }
            }
        });
    QString why;
    if (!r->m_output->open(&why)) {
        throw RecordingError(videoRecorderErrorMessage(VideoRecorderError::couldNotAddVideoOutput));
    }

    qv::CaptureSource::Configuration c;
    // The capture takes the region in full device pixels, without the size limit applied to
    // m_encodedSize, so frames can be larger than the encoded picture.
    c.rect = QRect(static_cast<int>(std::lround(r->m_rect.x() * scale)),
                   static_cast<int>(std::lround(r->m_rect.y() * scale)),
                   static_cast<int>(std::lround(r->m_rect.width() * scale)),
                   static_cast<int>(std::lround(r->m_rect.height() * scale)));
    c.framesPerSecond = r->m_framesPerSecond;
    c.showCursor = showCursor;
    r->m_session = qv::createScreenCaptureSource(c);
    auto queue = r->m_queue;
    // Frames may arrive from here on, before start() is called. handleFrame then only remembers
    // the latest complete one.
    if (!r->m_session
        || !r->m_session->start(
            [weak, queue](const qv::CapturedFramePtr &frame) {
                queue->async([weak, frame] {
                    if (auto self = weak.lock()) {
                        self->handleFrame(frame);
                    }
                });
            },
            [weak](const qv::CaptureError &error) {
                if (auto self = weak.lock()) {
                    Logger::log(QStringLiteral("Movie capture ended: ") + error.description,
                                LogType::Recording);
                }
            },
            &why)) {
        throw RecordingError(videoRecorderErrorMessage(VideoRecorderError::couldNotAddScreen));
    }
    if (r->m_hasMicrophone) {
        MicrophoneCaptureService::shared().setSampleBufferHandler(
            [weak, queue](const qv::AudioSampleBuffer &buffer) {
                queue->async([weak, buffer] {
                    if (auto self = weak.lock()) {
                        self->handleMicrophone(buffer);
                    }
                });
            });
    }
    return r;
}

Lumicord::~Lumicord()
{
    *m_alive = false;
    // The sources are stopped first, so that they add no new work to the queue while it is drained
    // below.
    if (m_session) {
        m_session->stop();
    }
    if (m_hasMicrophone) {
        MicrophoneCaptureService::shared().clearSampleBufferHandler();
    }
    // The last reference may go inside one of the queue's own tasks.
    if (!m_queue->isCurrent()) {
        // The empty task returns once the tasks queued before it have run. Waiting like this from
        // inside the serial queue would block on itself, hence the check.
        m_queue->sync([] {});
    }
    if (m_activity) {
        qv::DisplaySleepInhibitor::shared().release(*m_activity);
    }
}

void Lumicord::report(const std::function<void()> &call)
{
    // exchange sets the flag and returns its old value in one step, so even with callers on
    // different threads just the first one gets through.
    if (!m_reported.exchange(true)) {
        call();
    }
}

// Takes effect only from the ready state; a paused recording has to go through resume(), which
// also accounts for the time left out.
void Lumicord::start()
{
    m_queue->async([weak = weak_from_this()] {
        if (auto self = weak.lock(); self && self->m_state == State::ready) {
            self->m_state = State::recording;
        }
    });
}

void Lumicord::handleFrame(const std::shared_ptr<const qv::CapturedFrame> &frame)
{
    // Only a complete frame brings a new picture. Any other frame still carries a time, and the
    // remembered picture is written again at that time, so a still screen keeps producing video.
    if (frame->status == qv::CapturedFrame::Status::complete) {
        m_lastFrame = frame;
    }
    if (m_state != State::recording || !m_lastFrame) {
        return;
    }
    // Zero means that the writer's session has not begun. The first frame's capture time becomes
    // its origin, and handleMicrophone drops sound until then.
    if (m_sessionStart == 0) {
        m_sessionStart = frame->ptsNanos;
        m_output->startWriting(m_sessionStart);
        m_activity = qv::DisplaySleepInhibitor::shared().acquire(idleReason());
        // onStart is called on the main queue, unlike onPause and onResume, which run on the
        // recorder's own queue.
        qv::DispatchQueue::main().async([weak = weak_from_this()] {
            if (auto self = weak.lock(); self && self->onStart) {
                self->onStart();
            }
        });
    }
    // Paused time is cut out of the timeline: after pauses of 3 s in total, a frame captured at 10
    // s is written at 7 s.
    const int64_t pts = frame->ptsNanos - m_pausedNanos;
    // Writer times must strictly increase, so a frame that does not advance is dropped. So is one
    // that finds the writer busy, rather than holding up the queue.
    if (pts <= m_lastPts || !m_output->isReadyForMoreVideo()) {
        return;
    }
    const auto &f = *m_lastFrame;
    // The time moves on only when the frame was accepted, since stop() ends the movie at
    // m_lastPts.
    if (m_output->appendVideo(f.pixels, f.width, f.height, f.stride, pts)) {
        m_lastPts = pts;
    }
}

void Lumicord::handleMicrophone(const qv::AudioSampleBuffer &buffer)
{
    if (m_state != State::recording || m_sessionStart == 0 || !m_converter || !buffer.data) {
        return;
    }
    if (!m_converter->push(*buffer.data)) {
        return;
    }
    // The converter can hold input back while resampling; with nothing ready yet, the sound comes
    // out with a later buffer.
    const int frames = m_converter->availableFrames();
    if (frames <= 0) {
        return;
    }
    qv::PcmBuffer out(m_converter->outputFormat(), frames);
    m_converter->pull(out, frames);
    // Counts samples over all channels, read from plane 0 as interleaved data: 441 stereo frames
    // make 882 values.
    std::vector<int16_t> samples(static_cast<size_t>(frames) * static_cast<size_t>(m_channels));
    for (size_t i = 0; i < samples.size(); ++i) {
        // Clamping comes before scaling, because a peak of 1.2 would become 39320 and not fit into
        // 16 bits; clamped, it becomes 32767.
        samples[i] = static_cast<int16_t>(
            std::lround(std::clamp(out.floatPlane(0)[i], -1.0F, 1.0F) * 32767.0F));
    }
    const int64_t pts = buffer.presentationNanos - m_pausedNanos;
    if (pts >= m_sessionStart) {
        m_output->appendAudio(samples.data(), frames, m_channels, pts);
    }
}

void Lumicord::pause()
{
    // This is not reset by resume(): one pause is enough to make didFinishRecording() export the
    // movie instead of renaming it.
    m_didPauseResume = true;
    m_queue->async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || self->m_state != State::recording) {
            return;
        }
        self->m_state = State::paused;
        self->m_pausedAt = TakeClock::now();
        // The display may sleep during a pause; resume() takes a new hold.
        if (self->m_activity) {
            qv::DisplaySleepInhibitor::shared().release(*self->m_activity);
            self->m_activity.reset();
        }
        if (self->onPause) {
            self->onPause();
        }
    });
}

void Lumicord::resume()
{
    m_queue->async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || self->m_state != State::paused) {
            return;
        }
        self->m_state = State::recording;
        // Adds to the sum of earlier pauses. Paused at 20 s and resumed at 25 s, 5 s are added, so
        // a frame captured at 25.04 s follows at 20.04 s. TakeClock has to count in the same unit
        // as the frame times for this to hold.
        self->m_pausedNanos += TakeClock::now() - self->m_pausedAt;
        self->m_activity = qv::DisplaySleepInhibitor::shared().acquire(idleReason());
        if (self->onResume) {
            self->onResume();
        }
    });
}

// Waits on the recorder's queue with sync, so it has to be called from outside that queue.
void Lumicord::stop(Screencast::FinishResponse response)
{
    // Nothing recorded yet: the recording is reported at once, and only then.
    if (m_bytesWritten == 0) {
        report([&] {
            if (onFinish) {
                onFinish(response, m_destination);
            }
        });
    }
    bool started = false;
    bool alreadyStopping = false;
    m_queue->sync([&] {
        if (m_state == State::stopping || m_state == State::done) {
            alreadyStopping = true;
            return;
        }
        m_finishResponse = response;
        // Changed before the sources are shut down, so that frames and samples still waiting in
        // the queue are ignored and m_lastPts no longer moves.
        m_state = State::stopping;
        started = m_sessionStart != 0;
    });
    // A second stop changes nothing: the first one reports.
    if (alreadyStopping) {
        return;
    }
    if (m_session) {
        m_session->stop();
    }
    if (m_hasMicrophone) {
        MicrophoneCaptureService::shared().clearSampleBufferHandler();
    }
    std::weak_ptr<Lumicord> weak = weak_from_this();
    // Without a first frame the writer's session was not begun, so there is nothing to finish and
    // the end is handled directly.
    if (!started) {
        m_queue->async([weak] {
            if (auto self = weak.lock()) {
                self->didFinishRecording();
            }
        });
        return;
    }
    int64_t end = 0;
    // Read on the queue, because handleFrame writes it there.
    m_queue->sync([&] { end = m_lastPts; });
    // The writer's completion is passed back to the queue, where didFinishRecording() may touch
    // the state.
    m_output->finishWriting(end, [weak, queue = m_queue] {
        queue->async([weak] {
            if (auto self = weak.lock()) {
                self->didFinishRecording();
            }
        });
    });
}

void Lumicord::didFinishRecording()
{
    if (m_state == State::done) {
        return;
    }
    m_state = State::done;
    // Empty when the recording was stopped during a pause or before its first frame.
    if (m_activity) {
        qv::DisplaySleepInhibitor::shared().release(*m_activity);
        m_activity.reset();
    }
    const Screencast::FinishResponse response = m_finishResponse;
    if (m_output->status() != qv::Fmp4Writer::Status::completed) {
        const RecorderError error{m_output->errorText(), std::nullopt};
        report([&] {
            if (onError) {
                onError(error);
            }
        });
        return;
    }
    if (!m_didPauseResume) {
        // QFile::rename does not overwrite an existing file, so an old one at the destination has
        // to go first.
        QFile::remove(m_destination);
        QFile::rename(m_intermediaMov, m_destination);
        report([&] {
            if (onFinish) {
                onFinish(response, m_destination);
            }
        });
        return;
    }
    const QFileInfo recorded(m_intermediaMov);
    // Only a movie above 100,000,000 bytes brings up the notice; shorter exports go ahead without
    // one.
    if (recorded.exists() && recorded.size() > kLargeMovieBytes) {
        const QVariantMap notice{
            {QStringLiteral("title"), QStringLiteral("Processing Video\u2026")},
            {QStringLiteral("message"),
             QStringLiteral("Please wait a moment while we process your video")}};
        if (showNotification) {
            showNotification(notice);
        } else {
            QVMessageManager::sharedManager().send(QStringLiteral("MSG_SHOW_NOTIFICATION"), notice);
        }
    }
    std::weak_ptr<Lumicord> weak = weak_from_this();
    const QString source = m_intermediaMov;
    ScreencastHelper::exportMovie(
        source, m_destination,
        [weak, response, source](const std::optional<QString> &url,
                                 const std::optional<QString> &error) {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            if (url) {
                // Gone before the take is reported: whoever hears of it finds only the movie.
                QFile::remove(source);
                self->report([&] {
                    if (self->onFinish) {
                        self->onFinish(response, *url);
                    }
                });
            } else if (error) {
                // The intermediate movie is left in place after a failed export.
                self->report([&] {
                    if (self->onError) {
                        self->onError(RecorderError{*error, std::nullopt});
                    }
                });
            } else {
                // Neither a movie nor an error: the take is reported as discarded, with the path
                // of the intermediate movie, which is kept.
                self->report([&] {
                    if (self->onFinish) {
                        self->onFinish(Screencast::FinishResponse::discard, source);
                    }
                });
            }
        });
}

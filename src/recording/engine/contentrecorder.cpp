/*
 * Holds what the recorders share: the capture state with its pause and resume, a clock that leaves
 * out paused time, and helpers for picture size, hidden window titles and take times.
 * beginCapturing starts the clock, pause and resume stop and restart it along with the state, and
 * the callbacks are posted to the main queue. CustomClock locks itself, while the state changes
 * here take no lock of their own.
 */
#include "recording/engine/contentrecorder.h"

#include "core/log.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/userdefaults.h"
#include "platform/screen/capturesource.h"
#include "platform/screen/screeninfo.h"
#include "recording/engine/takeclock.h"
#include "ui/windownames.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <ctime>

namespace {

double monotonicSeconds()
{
    return static_cast<double>(TakeClock::now()) / 1e9;
}

// The backing scale of the screen with this display number, or 1 when none is attached.
double scaleOfDisplay(quint32 displayID)
{
    if (qGuiApp == nullptr) {
        return 1;
    }
    const auto &outputs = qv::randrOutputs();
    for (QScreen *screen : QGuiApplication::screens()) {
        // A screen missing from the outputs yields 0, so a display number of 0 must not match, or
        // it would pick such a screen's scale.
        if (outputs.value(screen->name(), 0) == displayID && displayID != 0) {
            return screen->devicePixelRatio();
        }
    }
    return 1;
}

} // namespace

// Scales to pixels, shrinks by the larger overshoot so that both sides fit and the proportions
// hold, then rounds each side down to an even number, at least 2. It never enlarges. For example,
// 1602 by 1001 at scale 2 is 3204 by 2002; with a limit of 1602 by 1200 the ratio is 2, giving
// 1602 by 1001 and finally 1602 by 1000.
QSize evenEncodedSize(double width, double height, double scale, double maxWidth, double maxHeight)
{
    double w = width * scale;
    double h = height * scale;
    const double ratio = std::max(w / maxWidth, h / maxHeight);
    if (ratio > 1) {
        w /= ratio;
        h /= ratio;
    }
    auto even = [](double side) {
        const auto n = static_cast<int64_t>(side);
        return static_cast<int>(n < 3 ? 2 : n - n % 2);
    };
    return {even(w), even(h)};
}

QStringList windowTitlesLeftOutOfRecordings()
{
    QStringList titles{QStringLiteral("com.quorvella.ScreenRecorder.SpeakerNotes"),
                       QStringLiteral("com.quorvella.ScreenRecorder.SizeDisplay")};
    if (qv::UserDefaults::standard().integerForKey(
            QStringLiteral("screencast.showrecordingcontrols"))
        == 2) {
        titles << QStringLiteral("com.quorvella.ScreenRecorder.Controls")
               << QStringLiteral("com.quorvella.ScreenRecorder.CameraControls")
               << QStringLiteral("com.quorvella.ScreenRecorder.CamBackgroundView")
               << QStringLiteral("com.quorvella.tooltips.text")
               << QStringLiteral("com.quorvella.ScreenRecorder.picker");
    }
    // The windows show people a title in words; the X server knows them by that title.
    const QStringList identifiers = titles;
    // Walks the copy, because appending to titles while iterating over it could invalidate the
    // iterators.
    for (const QString &identifier : identifiers) {
        const QString human = WindowNames::humanTitle(identifier);
        // An identifier without words of its own gives the program's bare name: not one window.
        if (human != QLatin1String("Quorvella") && !titles.contains(human))
            titles << human;
    }
    return titles;
}

CustomClock::CustomClock(Now now)
    : m_now(now ? std::move(now) : Now(&monotonicSeconds))
{ }

// Covers three cases: after a pause it adds the gap to m_pausedTime, on a fresh clock it sets the
// start, and on a running clock it changes nothing.
void CustomClock::start()
{
    std::lock_guard lock(m_mutex);
    if (m_isPaused && m_lastPausedAt) {
        m_pausedTime += m_now() - *m_lastPausedAt;
        m_lastPausedAt.reset();
    } else if (!m_startTime) {
        m_startTime = m_now();
    }
    m_isPaused = false;
}

void CustomClock::pause()
{
    std::lock_guard lock(m_mutex);
    // A second pause is ignored, so m_lastPausedAt keeps the first moment and the whole gap is
    // counted.
    if (!m_isPaused && m_startTime) {
        m_isPaused = true;
        m_lastPausedAt = m_now();
    }
}

double CustomClock::elapsed() const
{
    std::lock_guard lock(m_mutex);
    if (!m_startTime) {
        return 0;
    }
    // While paused the end is frozen at the pause. Started at 10, paused at 14 and restarted at
    // 20, the clock gives 4 at time 17 and 25 - 10 - 6 = 9 at time 25.
    const double end = (m_isPaused && m_lastPausedAt) ? *m_lastPausedAt : m_now();
    return end - *m_startTime - m_pausedTime;
}

void CustomClock::reset()
{
    std::lock_guard lock(m_mutex);
    m_startTime.reset();
    m_pausedTime = 0;
    m_lastPausedAt.reset();
    m_isPaused = false;
}

std::optional<double> CustomClock::startTime() const
{
    std::lock_guard lock(m_mutex);
    return m_startTime;
}

bool CustomClock::isPaused() const
{
    std::lock_guard lock(m_mutex);
    return m_isPaused;
}

QString ContentRecorder::captureStateName(CaptureState state)
{
    switch (state) {
    case CaptureState::idle:
        return QStringLiteral("idle");
    case CaptureState::start:
        return QStringLiteral("start");
    case CaptureState::initializing:
        return QStringLiteral("initializing");
    case CaptureState::pause:
        return QStringLiteral("pause");
    case CaptureState::capturing:
        return QStringLiteral("capturing");
    case CaptureState::end:
        return QStringLiteral("end");
    }
    return {};
}

ContentRecorder::ContentRecorder(QString destination,
                                 std::optional<ContentVideoSettings> videoSettings,
                                 std::optional<ContentAudioSettings> audioSettings)
    : m_destination(std::move(destination))
    , m_videoSettings(videoSettings)
    , m_audioSettings(std::move(audioSettings))
{
    // Throws before any recorder exists, so one side may be missing but not both.
    if (!m_videoSettings && !m_audioSettings) {
        throw RecordingError(QStringLiteral("Both Audio and video can not be nil"));
    }
    if (m_videoSettings) {
        m_scalingFactor = scaleOfDisplay(m_videoSettings->displayID);
    }
}

// Takes no lock, which lets a subclass call it while holding its own, as AudioRecorder does.
void ContentRecorder::setCaptureState(CaptureState state)
{
    m_captureState = state;
    Logger::log(QStringLiteral("capture state changed: ") + captureStateName(state),
                LogType::Recording);
}

void ContentRecorder::stopAsked(Screencast::FinishResponse response, int64_t askedAt)
{
    // Stored before stop, so that a stop which calls stopMoment already gets the time of the
    // request.
    m_stopAskedAt = askedAt;
    stop(response);
}

int64_t ContentRecorder::stopMoment() const
{
    const int64_t now = TakeClock::now();
    const int64_t asked = m_stopAskedAt;
    // A request time of zero or less, or one not yet reached, counts as now, so the result is
    // never in the future.
    return asked > 0 && asked < now ? asked : now;
}

int64_t ContentRecorder::shownFrom(int64_t began, int64_t firstPicture) const
{
    // The screen could not be grabbed before the window that started the take had left it, a
    // moment after the press; its first picture is what the screen showed meanwhile. Moved by
    // no more than a frame period, as any frame may stand off its grab: a first picture that
    // came later leaves the file that much short rather than show it for a screen it was not
    // grabbed from.
    if (began <= 0 || began >= firstPicture || !m_videoSettings) {
        return firstPicture;
    }
    // At 50 frames a second the period is 20 ms: with a first picture at 100 ms, a start at 95 ms
    // gives 95 and a start at 60 ms gives 80. The floor of 1 keeps a rate of 0 from dividing by
    // zero.
    const int64_t period = 1'000'000'000 / std::max<int64_t>(1, m_videoSettings->framesPerSecond);
    return std::max(began, firstPicture - period);
}

void ContentRecorder::beginCapturing()
{
    // Only idle passes, so repeated calls, or one during a pause, neither touch the clock nor
    // override the state.
    if (m_captureState != CaptureState::idle) {
        return;
    }
    m_clock.start();
    setCaptureState(CaptureState::capturing);
}

void ContentRecorder::pause()
{
    Logger::log(QStringLiteral("Pause Recording"), LogType::Verbose);
    const CaptureState state = m_captureState;
    if (state != CaptureState::capturing && state != CaptureState::start) {
        return;
    }
    // In state start the clock may not have run yet; pausing it then does nothing, and the start
    // in resume sets its beginning.
    m_clock.pause();
    setCaptureState(CaptureState::pause);
    std::weak_ptr<ContentRecorder> weak = weak_from_this();
    qv::DispatchQueue::main().async([weak] {
        if (auto self = weak.lock(); self && self->onPause) {
            self->onPause();
        }
    });
    Logger::log(QStringLiteral("Recording Paused."), LogType::Verbose);
}

void ContentRecorder::resume()
{
    Logger::log(QStringLiteral("Resumed Recording"), LogType::Verbose);
    if (m_captureState != CaptureState::pause) {
        return;
    }
    m_isResume = true;
    // Starting the paused clock books the gap as paused time, so elapsed goes on from where it
    // stood.
    m_clock.start();
    setCaptureState(CaptureState::capturing);
    std::weak_ptr<ContentRecorder> weak = weak_from_this();
    qv::DispatchQueue::main().async([weak] {
        if (auto self = weak.lock(); self && self->onResume) {
            self->onResume();
        }
    });
    Logger::log(QStringLiteral("Recording Resumed."), LogType::Verbose);
}

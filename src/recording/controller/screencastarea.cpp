// The area: the selection mode, the window highlighter's pick, the saved area, the screens
// coming and going, and the click-highlight companion started for the take's screen.

#include "platform/foundation/userdefaults.h"
#include "recording/controller/screencastcontroller.h"
#include "recording/controller/screencastcontrollershared.h"

#include <QCoreApplication>
#include <QProcess>

#include <csignal>
#include <utility>

using Screencast::RecordingType;
using screencastshared::isValidArea;
using screencastshared::logRecording;
using screencastshared::rectText;

// ---- Area and screens
// -----------------------------------------------------------------------------

void ScreencastController::handleModeSelection(SelectionMode mode)
{
    // The mode is stored even when the highlighter is not started. The highlighter stays off while
    // one is running, and while selectArea is at work, since a mode reported by a window at that
    // time belongs to the pick being completed.
    m_mode = mode;
    // Window mode: the recording windows make way for the highlighter until it reports a pick.
    if (mode != SelectionMode::window || m_highlighterRunning || m_isCompletingWindowSelection
        || !m_services.startWindowHighlighter)
        return;
    // Set before the windows are ordered out, so a mode report coming back from them finds the
    // highlighter running and does not start a second one.
    m_highlighterRunning = true;
    for (const auto &w : m_windows)
        w->orderOut();
    // The service keeps the callback for as long as the user takes to choose. A weak reference
    // means that it does not keep the controller alive, and a pick that comes too late is dropped.
    const std::weak_ptr<ScreencastController> weakSelf = weak();
    m_services.startWindowHighlighter(
        [weakSelf](const QRectF &rect, const std::optional<QRectF> &screen) {
            if (auto self = weakSelf.lock())
                self->windowPicked(rect, screen);
        });
}

void ScreencastController::stopHighlighter()
{
    if (!m_highlighterRunning)
        return;
    // Cleared before the service is called, so a nested or repeated call returns at once.
    m_highlighterRunning = false;
    if (m_services.stopWindowHighlighter)
        m_services.stopWindowHighlighter();
}

void ScreencastController::windowPicked(const QRectF &rect, const std::optional<QRectF> &screen)
{
    // Ends the highlighter's run first; otherwise m_highlighterRunning would stay set and window
    // mode could not be entered again.
    stopHighlighter();
    logRecording(QStringLiteral("HighlightWindow: picked ") + rectText(rect));
    const auto screens = m_services.screens ? m_services.screens() : std::vector<RecordingScreen>{};
    RecordingScreen reported;
    // The highlighter reports a rectangle and not a display number, so the screen is found by its
    // exact frame. Without a match, or when the match has no display number, the first screen
    // stands in.
    for (const auto &s : screens)
        if (screen && QRectF(s.frame) == *screen) {
            reported = s;
            break;
        }
    if (!reported.displayID && !screens.empty())
        reported = screens.front();
    // selectArea takes the screen holding most of the rectangle, else the reported one.
    selectArea(rect, reported);
}

void ScreencastController::reuseSavedArea()
{
    auto &defaults = qv::UserDefaults::standard();
    const QVariant saved = defaults.object(QStringLiteral("savedRect"));
    // Nothing saved, or a value of another type, leaves the windows as they are. Within the map a
    // missing key reads as 0, so a map without sizes gives a null rectangle, for which selectArea
    // chooses the full screen.
    if (saved.metaType().id() != QMetaType::QVariantMap)
        return;
    const QVariantMap map = saved.toMap();
    const QRectF rect(map.value(QStringLiteral("x")).toDouble(),
                      map.value(QStringLiteral("y")).toDouble(),
                      map.value(QStringLiteral("width")).toDouble(),
                      map.value(QStringLiteral("height")).toDouble());
    const qint64 screenId = defaults.integerForKey(QStringLiteral("savedScreenId"));
    const auto screens = m_services.screens ? m_services.screens() : std::vector<RecordingScreen>{};
    // The saved area is used only if its screen is attached now; otherwise nothing is selected.
    for (const auto &screen : screens) {
        if (screen.displayID && qint64(*screen.displayID) == screenId) {
            selectArea(rect, screen);
            return;
        }
    }
}

// Settles on a screen, then on a recording window, and hands that window the part of the rectangle
// lying on the screen. With screens at x 0 to 1920 and 1920 to 3840, a rectangle from 1800 to 2200
// overlaps them by 120 and 280 across, so the second screen is taken and the local area starts at
// x 0 with width 280.
void ScreencastController::selectArea(const QRectF &rect, const RecordingScreen &screen)
{
    // Stays set until the method returns, because the calls on the window below can report a mode,
    // which handleModeSelection must not answer with a new highlighter. Every way out has to clear
    // it.
    m_isCompletingWindowSelection = true;
    // The screen that holds most of the rectangle, else the one given.
    RecordingScreen target = screen;
    double best = 0;
    const auto screens = m_services.screens ? m_services.screens() : std::vector<RecordingScreen>{};
    for (const auto &s : screens) {
        const QRectF overlap = rect.intersected(QRectF(s.frame));
        const double area = overlap.width() * overlap.height();
        if (area > best) {
            best = area;
            target = s;
        }
    }
    std::shared_ptr<RecordingWindow> window;
    for (const auto &w : m_windows)
        if (target.displayID && w->screenId() == target.displayID) {
            window = w;
            break;
        }
    if (!window)
        for (const auto &w : m_windows)
            if (screen.displayID && w->screenId() == screen.displayID) {
                window = w;
                break;
            }
    if (!window)
        window = firstWindow();
    if (!window) {
        logRecording(QStringLiteral("HighlightWindow: no ScreencastWindow available for screen ")
                     + QString::number(target.displayID.value_or(0)));
        m_isCompletingWindowSelection = false;
        return;
    }
    // From here on the chosen window is the only one in m_windows. The local shared pointer holds
    // it while the list is rebuilt.
    dismissOtherWindows(window.get());
    const QRectF frame(target.frame);
    window->bringToFront();
    const QRectF inter = rect.intersected(frame);
    // A null rectangle is what the highlighter reports for a bare screen, so a click on the
    // desktop leads to the full screen.
    if (rect.isNull() || !isValidArea(inter)) {
        logRecording(QStringLiteral("HighlightWindow: empty intersection (rect: ") + rectText(rect)
                     + QStringLiteral(", screen: ") + rectText(frame)
                     + QStringLiteral("); falling back to fullscreen"));
        window->selectFullscreen();
    } else {
        // Moves the rectangle from screen coordinates to the window's own, whose origin is the top
        // left corner of the screen.
        const QRectF local
            = QRectF(inter.x() - frame.x(), inter.y() - frame.y(), inter.width(), inter.height())
                  .intersected(QRectF(0, 0, frame.width(), frame.height()));
        if (isValidArea(local)) {
            logRecording(QStringLiteral("Selected recording rect: ") + rectText(local)
                         + QStringLiteral(" on screen ") + rectText(frame));
            window->setRecordingFrame(local);
        } else {
            logRecording(QStringLiteral("HighlightWindow: local rect invalid ") + rectText(local)
                         + QStringLiteral("; falling back to fullscreen"));
            window->selectFullscreen();
        }
    }
    m_isCompletingWindowSelection = false;
}

void ScreencastController::screenConnections()
{
    const auto screens = m_services.screens ? m_services.screens() : std::vector<RecordingScreen>{};
    const auto attached = [&](const std::optional<quint32> &id) {
        // A window whose display number is unknown counts as detached and leaves the list.
        if (!id)
            return false;
        for (const auto &s : screens)
            if (s.displayID && *s.displayID == *id)
                return true;
        return false;
    };
    std::vector<std::shared_ptr<RecordingWindow>> kept;
    // Stays true while every window still has its screen. Once false, it tells the camera step
    // below that a screen with a window has gone; a screen being added does not change it.
    bool first = true;
    for (const auto &w : m_windows) {
        if (attached(w->screenId())) {
            kept.push_back(w);
            continue;
        }
        if (first) {
            w->orderOut();
            w->reset(true);
            first = false;
        }
    }
    m_windows = std::move(kept);
    // A screen of the recording is gone: the camera window lets its camera go and leaves.
    if (!first && m_webcamSource && m_services.setWebcamSource) {
        m_webcamSource.reset();
        m_services.setWebcamSource(std::nullopt);
    }
    if (m_windows.empty() && m_services.deactivateDesktopCover)
        m_services.deactivateDesktopCover();
}

// ---- Click-highlight companion
// --------------------------------------------------------------------

std::optional<QString> ScreencastController::clickHighlightColour(const QString &setting)
{
    static const std::pair<const char *, const char *> colours[] = {
        {"Yellow", "#FEE333A8"}, {"Pink", "#FD346EA8"},   {"Red", "#FF2A1AA8"},
        {"Blue", "#2691FCA8"},   {"Orange", "#FF9331A8"}, {"Green", "#00E528A8"},
    };
    // The match is exact, including case. Any other setting gives none, which startClickTracker
    // takes as highlights being off.
    for (const auto &[name, colour] : colours)
        if (setting == QLatin1String(name))
            return QString::fromLatin1(colour);
    return std::nullopt;
}

qint64 ScreencastController::clickTrackerProcess() const
{
    // Remains 0 when no companion was started or the last one has been told to stop.
    qint64 pid = 0;
    // After the launches and stops queued so far.
    m_taskQueue->sync([&] { pid = m_clickCapture->load(); });
    return pid;
}

void ScreencastController::startClickTracker(quint32 displayID)
{
    const auto colour = clickHighlightColour(
        qv::UserDefaults::standard().stringForKey(QStringLiteral("screencast.clickhighlight")));
    if (!colour || m_recordingType == RecordingType::audio)
        return;
    const QString path = !m_services.clickTrackerPath.isEmpty()
        ? m_services.clickTrackerPath
        : QCoreApplication::applicationDirPath() + QStringLiteral("/ClickTracker/Tapglimmer");
    // The task holds the shared process number and not the controller, so it can still run after
    // the controller is gone. Taking the number with exchange(0) means that a companion is
    // signalled by one party only, be it this task, stopClickTracker or the destructor.
    m_taskQueue->async([handle = m_clickCapture, path, displayID, colour = *colour] {
        // An earlier companion still running would draw twice: it goes first.
        if (const qint64 earlier = handle->exchange(0); earlier > 0)
            ::kill(static_cast<pid_t>(earlier), SIGTERM);
        qint64 pid = 0;
        // A detached process is not ended by a QProcess object, so its number is the only handle
        // for stopping it later.
        if (QProcess::startDetached(path, {QString::number(displayID), colour}, QString(), &pid))
            handle->store(pid);
        else
            logRecording(QStringLiteral("Click highlights unavailable: cannot start ") + path);
    });
}

void ScreencastController::stopClickTracker()
{
    // Goes through the same serial queue as the launch. A stop asked for right after a start
    // therefore runs when the number has been stored, and finds it.
    m_taskQueue->async([handle = m_clickCapture] {
        if (const qint64 pid = handle->exchange(0); pid > 0)
            ::kill(static_cast<pid_t>(pid), SIGTERM);
    });
}

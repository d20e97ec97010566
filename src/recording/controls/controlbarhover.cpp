/*
 * Drives the control bar's reaction to the pointer and its microphone meter. Enter and leave
 * events meet in handleHover, which records the hover in the model and, during a recording, grows
 * or shrinks the column in two timed steps held by one shared timer. Showing or hiding the extra
 * buttons compares the widgets before and after a refresh and fades the difference. Microphone
 * levels arrive on the capture service's queue, are filtered for repeats there, and reach the
 * model through the main queue. A shared owner token ties each level callback to the observation
 * that created it.
 */
#include "core/datahelper.h"
#include "core/questionbox.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/screen/inputshape.h"
#include "recording/aids/recordingwallpaper.h"
#include "recording/controls/controlbar.h"
#include "recording/controls/controlbarstyle.h"
#include "recording/controls/drawingpickers.h"
#include "recording/controls/recorderwindows.h"
#include "recording/engine/microphonecaptureservice.h"
#include "ui/colors.h"
#include "ui/windownames.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cmath>

using RecorderControls::AudioStates;
using namespace RecorderPanel;

// ---- Hover: the recording column grows and shows its extra buttons while the pointer is over it

void ControlBar::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    handleHover(true);
}

void ControlBar::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    handleHover(false);
}

// There is one timer and one slot for the step, so a new step replaces one that is still waiting.
void ControlBar::scheduleHoverStep(int ms, std::function<void()> step)
{
    m_pendingHover.stop();
    m_pendingHoverStep = std::move(step);
    m_pendingHover.start(ms);
}

// During a drag the hover flag keeps its earlier value, because the bar moves under the pointer.
// Outside a recording only leaving has an effect: the normal height comes back after 200 ms.
void ControlBar::handleHover(bool hovering)
{
    if (m_model->layoutDisplay.isDragging || isDraggingControlBar)
        return;
    m_model->layoutDisplay.isHover = hovering;
    if (m_model->state() == ControlsState::recording) {
        // The hover flag is already updated at this point, but in blur mode the column keeps the
        // height that mode gave it.
        if (m_model->blurOn())
            return;
        applyRecordingHover(hovering);
        return;
    }
    if (hovering)
        return;
    scheduleHoverStep(200, [this] {
        m_model->layoutDisplay.heightState = ControlHeightState::normal;
        Q_EMIT m_model->changed();
    });
}

// The two directions run in opposite order. Growing changes the height state first and shows the
// buttons 10 ms later; shrinking hides the buttons first and lowers the height state after 200 ms.
void ControlBar::applyRecordingHover(bool hovering)
{
    m_pendingHover.stop();
    m_pendingHoverStep = nullptr;
    if (hovering) {
        m_model->layoutDisplay.heightState = ControlHeightState::expanded;
        Q_EMIT m_model->changed();
        scheduleHoverStep(10, [this] { setShowButtons(true); });
        return;
    }
    if (isControlMenuOpen)
        return; // stays expanded until the menu closes
    setShowButtons(false);
    scheduleHoverStep(200, [this] {
        // The flag can turn true without this step being cancelled, for example when blur mode
        // makes handleHover return early, so it is checked again here.
        if (m_model->layoutDisplay.isHover)
            return;
        m_model->layoutDisplay.heightState = ControlHeightState::short_;
        Q_EMIT m_model->changed();
    });
}

// Heights, pictures and the list of visible widgets must all be taken before refresh(), which
// applies the new flag and so changes which widgets are hidden. Comparing both sides afterwards
// tells what enters and what leaves.
void ControlBar::setShowButtons(bool show)
{
    if (m_showButtons == show)
        return;
    const bool animate = isVisible();
    // The height the panel is drawn at now: while the buttons are still coming or going that
    // is the end their fade is measured from (the column's own height), else what a change of
    // phase under way has reached.
    const int laidOut = contentHeight();
    const int heightBefore = m_overflowFade->state() == QAbstractAnimation::Running
        ? laidOut
        : static_cast<int>(std::lround(panelHeightNow()));
    std::vector<std::pair<QWidget *, QPixmap>> pictures; // what may fold away, as it looks now
    if (!show && animate)
        for (QWidget *w : m_order)
            if (!w->isHidden()) {
                setPanelFade(w, m_contentOpacity);
                pictures.emplace_back(w, w->grab());
            }
    std::vector<QWidget *> before;
    for (QWidget *w : m_order)
        if (!w->isHidden())
            before.push_back(w);
    m_showButtons = show;
    refresh();
    if (!animate) {
        // A bar that is not on screen has no fade to run, so the openness jumps straight to its
        // end value.
        m_openness = show ? 1.0 : 0.0;
        return;
    }
    const int heightAfter = contentHeight();
    m_overflowFade->stop();
    if (show) {
        m_collapsedHeight = heightBefore;
        m_expandedHeight = heightAfter;
        m_leaving.clear();
        m_overflowEntering.clear();
        for (QWidget *w : m_order)
            if (!w->isHidden() && std::find(before.begin(), before.end(), w) == before.end())
                m_overflowEntering.emplace_back(w);
    } else {
        m_expandedHeight = heightBefore;
        m_collapsedHeight = heightAfter;
        m_overflowEntering.clear();
        m_leaving.clear();
        // Only widgets that refresh() really hid are kept as fading pictures; the other pictures
        // are dropped.
        for (auto &[w, picture] : pictures)
            if (w->isHidden())
                m_leaving.push_back({nameOf(w), w->geometry(), std::move(picture)});
    }
    // Starting from the current openness lets a reversal carry on from where it stands: at 0.4,
    // reopening runs from 0.4 to 1.0 instead of jumping to 0.
    m_overflowFade->setStartValue(m_openness);
    m_overflowFade->setEndValue(show ? 1.0 : 0.0);
    m_overflowFade->start();
    applyFades();
    resizeToContent();
}

// Makes up for the collapse that applyRecordingHover(false) skipped while a menu was open.
// isControlMenuOpen must be false by now, or that method returns early again.
void ControlBar::menuDidClose()
{
    if (m_model->state() == ControlsState::recording && !m_model->blurOn()
        && !m_model->layoutDisplay.isHover)
        applyRecordingHover(false);
}

void ControlBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_model->didUpdateSize)
        m_model->didUpdateSize();
}

// Follows resizes of other top-level windows, apart from the one with the desktop cover's
// identifier. The event itself still goes on to the base class.
bool ControlBar::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize && watched->isWidgetType() && watched != this) {
        auto *w = static_cast<QWidget *>(watched);
        if (w->isWindow()
            && WindowNames::identifier(w)
                != QLatin1String("com.quorvella.ScreenRecorder.DesktopCover")
            && m_model->didUpdateSize) {
            // Answered after the resize is done (the answer may move this bar).
            QTimer::singleShot(0, this, [this] {
                // The callback may have been cleared between the resize and this deferred call.
                if (m_model->didUpdateSize)
                    m_model->didUpdateSize();
            });
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Microphone level

int ControlBar::meterLevel(double level)
{
    // NaN and infinities give 0, and the rest ends up between 0 and 10: 0.4 gives 0, 0.5 gives 1,
    // 14.2 gives 10. The upper limit is applied before the cast, so a huge value cannot overflow
    // the int.
    if (!std::isfinite(level))
        return 0;
    const double rounded = std::round(level); // halves away from zero
    if (rounded < 1)
        return 0;
    return static_cast<int>(std::min(rounded, 10.0));
}

void ControlBar::startObservingMicrophoneLevel()
{
    const auto &device = m_model->selectedAudioDevice;
    const bool microphone = m_model->audioMeter.audioStates.contains(AudioStates::microphone);
    auto &service = MicrophoneCaptureService::shared();
    if (!microphone || !device || device->name == QLatin1String("None") || device->id.isEmpty()
        || !m_menus->listsMicrophone(device->id)) {
        stopObservingMicrophoneLevel();
        m_levelOwner = std::make_shared<int>(0); // still observing: a later choice starts it
        setAudioLevel(0);
        return;
    }
    // The token's address is what identifies the observer, so the old one has to be removed before
    // the pointer is replaced.
    if (m_levelOwner)
        service.removeLevelObserver(m_levelOwner.get());
    m_levelOwner = std::make_shared<int>(0);
    // Read on the service's queue: only the bar's own flags, through a weak guard.
    std::weak_ptr<int> owner = m_levelOwner;
    QPointer<ControlBar> self(this);
    // Remembers the last level passed on, so an unchanged reading queues nothing on the main
    // queue. It is atomic and shared because the callback runs on the service's queue.
    auto shown = std::make_shared<std::atomic<int>>(m_audioLevel);
    service.addLevelObserver(m_levelOwner, [owner, self, shown](double level) {
        if (!owner.lock())
            return;
        const int value = meterLevel(level);
        if (shown->exchange(value) == value)
            return;
        // By the time this runs the bar may be gone, the observation replaced or the microphone
        // switched off, so all three are checked again.
        qv::DispatchQueue::main().async([self, owner, value] {
            if (self && owner.lock()
                && self->m_model->audioMeter.audioStates.contains(AudioStates::microphone))
                self->setAudioLevel(value);
        });
    });
    // A failed start is swallowed and the observer stays registered.
    try {
        service.startCapture(device->id);
    } catch (...) {
        // The meter keeps its last level.
    }
}

// An empty m_levelOwner means nothing is being observed. The displayed level is left alone; a
// caller that wants it at zero sets it separately.
void ControlBar::stopObservingMicrophoneLevel()
{
    if (!m_levelOwner)
        return;
    MicrophoneCaptureService::shared().removeLevelObserver(m_levelOwner.get());
    m_levelOwner.reset();
}

// The level is stored even when it cannot be shown yet. The model is updated in a deferred call
// that reads the newest value, so levels 3 and 5 set in a row lead to one change signal, for 5.
void ControlBar::setAudioLevel(int level)
{
    m_audioLevel = level;
    if (!m_model->audioMeter.audioStates.contains(AudioStates::microphone) || isDraggingControlBar)
        return;
    QTimer::singleShot(0, this, [this] {
        if (m_model->audioMeter.audioLevel == m_audioLevel)
            return;
        m_model->audioMeter.audioLevel = m_audioLevel;
        Q_EMIT m_model->changed();
    });
}

#include "capture/scrolling/scrollingwindow.h"

#include "capture/scrolling/scrollinginfo.h"
#include "capture/scrolling/scrollingrecorder.h"
#include "core/log.h"
#include "platform/foundation/userdefaults.h"
#include "platform/screen/displaysession.h"
#include "ui/screenhelpers.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <cmath>

std::optional<ScrollingScreenshotWindow::SelectionMode>
ScrollingScreenshotWindow::selectionMode(const QString &raw)
{
    if (raw == QLatin1String("None"))
        return SelectionMode::none;
    if (raw == QLatin1String("Partial"))
        return SelectionMode::partial;
    if (raw == QLatin1String("Window"))
        return SelectionMode::window;
    if (raw == QLatin1String("Fullscreen"))
        return SelectionMode::fullscreen;
    return std::nullopt;
}

bool ScrollingScreenshotWindow::autoScrollAllowed(const QSizeF &selection, const QSizeF &screen)
{
    if (screen.isEmpty())
        return true;
    return selection.width() * selection.height() >= 20000
        && selection.height() / screen.height() >= 0.11
        && selection.width() / screen.width() >= 0.11;
}

qreal ScrollingScreenshotWindow::evenWidth(qreal width)
{
    const qreal c = std::ceil(width);
    return std::fmod(c, 2.0) != 0 ? c - 1 : c;
}

ScrollingScreenshotWindow::ScrollingScreenshotWindow(QScreen *screen)
{
    m_overlay = new ScrollingScreenshotOverlay(screen);
    m_controls = new ScrollingScreenshotControls;
    m_controls->parentWindow = m_overlay;
    if (qv::runsOnWayland()) {
        // A Wayland client cannot place its windows: while the rectangle is chosen the bar lives
        // inside the full-screen overlay, under the rectangle as on X11. Automatic scrolling is
        // not offered, since no program may scroll another's window there.
        m_controls->setParent(m_overlay, Qt::Widget);
        m_controls->autoScrollButton()->setEnabled(false);
        m_controls->autoScrollButton()->setToolTip(ScrollingScreenshotOverlay::handScrollingText());
    }
    m_overlay->aspectRatio.reset();
    m_overlay->setSelectionSize(QRectF(0, 0, 768, 432));
    m_overlay->isScrollingCapture = true;
    m_overlay->showScrollingLabels();
    bind();
    // The pointer's moves, wherever they go (the overlay lets them through while recording).
    m_pointerMonitor.setInterval(50);
    connect(&m_pointerMonitor, &QTimer::timeout, this, [this] {
        const QPoint p = QCursor::pos();
        if (p == m_lastPointer || !m_overlay)
            return;
        m_lastPointer = p;
        m_overlay->handleMouseMoved(p);
    });
    m_pointerMonitor.start();
}

ScrollingScreenshotWindow::~ScrollingScreenshotWindow()
{
    if (isAutoScrolling)
        stopOverlayAutoScroll();
    m_pointerMonitor.stop();
    delete m_info.data();
    delete m_controls.data();
    delete m_overlay.data();
}

void ScrollingScreenshotWindow::show()
{
    if (!m_overlay)
        return;
    if (qv::runsOnWayland()) {
        // A full-screen window on the chosen output is how a Wayland client covers one screen.
        if (QScreen *screen = m_overlay->screen()) {
            m_overlay->winId(); // makes the window, so it can be given its screen
            m_overlay->windowHandle()->setScreen(screen);
        }
        m_overlay->showFullScreen();
    } else {
        m_overlay->show();
    }
    m_overlay->raise();
    m_overlay->activateWindow();
    m_overlay->setFocus();
}

void ScrollingScreenshotWindow::bind()
{
    QPointer<ScrollingScreenshotWindow> self(this);
    m_controls->startRecord = [self](const QVariantMap &options) {
        if (self)
            self->startHandler(options);
    };
    m_controls->paused = [self](bool paused) {
        if (self)
            self->pauseHandler(paused);
    };
    m_controls->finishRecord = [self](ScrollFinishResponse response) {
        if (self)
            self->finishHandler(response);
    };
    m_controls->showInfo = [self](bool showing) {
        if (self)
            self->infoHandler(showing);
    };
    m_controls->autoScrolled = [self](bool on) {
        if (self)
            self->autoScrollHandler(on);
    };
    // The preview stays out of the way while a question is open; the answer that ends or restarts
    // the capture leaves it hidden.
    m_controls->asking = [self](bool open) {
        if (self)
            self->setHideImage(open);
    };
    m_controls->didUpdateSize = [self] {
        if (self && self->m_overlay && self->m_barVisible)
            self->placeBar(self->m_overlay->recordingRect);
    };
    m_overlay->selectionUpdated = [self](const QRectF &rect, bool changing) {
        if (self)
            self->selectionHandler(rect, changing);
    };
    m_overlay->isDragging = [self](bool dragging) {
        if (self)
            self->dragHandler(dragging);
    };
    m_overlay->keyHandler = [self](QKeyEvent *event) { return self && self->keyHandler(event); };
}

void ScrollingScreenshotWindow::placeBar(const QRectF &rect)
{
    if (!m_controls || !m_overlay)
        return;
    QScreen *screen = m_overlay->screen();
    const QRectF area
        = screen ? QRectF(screen->availableGeometry()) : QRectF(m_overlay->geometry());
    if (m_controls->isWindow()) {
        const bool wayland = qv::runsOnWayland();
        if (wayland) {
            m_controls->setMinimumSize(0, 0);
            m_controls->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        }
        m_controls->positionBar(rect.translated(m_overlay->geometry().topLeft()), area);
        // A window of fixed size is one a tiling desktop leaves floating at its own size.
        if (wayland) {
            m_controls->setMinimumSize(m_controls->size());
            m_controls->setMaximumSize(m_controls->size());
        }
        return;
    }
    // The bar inside the overlay (Wayland): in the overlay's own coordinates.
    m_controls->positionBar(rect, area.translated(-m_overlay->geometry().topLeft()));
}

void ScrollingScreenshotWindow::setBarVisible(bool visible)
{
    m_barVisible = visible;
    if (!m_controls)
        return;
    if (visible && m_overlay && m_overlay->isVisible()) {
        m_controls->show();
        m_controls->raise();
    } else if (!visible) {
        m_controls->hide();
    }
}

void ScrollingScreenshotWindow::leaveScreenForRecording()
{
    // Under Wayland the overlay cannot let the live screen through (a full-screen window may
    // hide what lies beneath it), so it leaves the screen while recording; the bar becomes a
    // small window of its own, which the desktop places.
    m_controls->setParent(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    placeBar(m_overlay->recordingRect);
    m_overlay->hide();
    m_controls->show();
    m_controls->raise();
}

void ScrollingScreenshotWindow::coverScreenForChoosing()
{
    m_controls->hide();
    m_controls->setMinimumSize(0, 0);
    m_controls->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    m_controls->setParent(m_overlay, Qt::Widget);
    show();
    setBarVisible(!m_overlay->recordingRect.isEmpty());
    placeBar(m_overlay->recordingRect);
}

void ScrollingScreenshotWindow::startHandler(const QVariantMap &options)
{
    if (!m_overlay || !m_controls)
        return;
    if (qv::runsOnWayland()) {
        m_overlay->setLocked(true);
        if (!m_controls->isWindow())
            leaveScreenForRecording();
    } else {
        // The overlay keeps the pointer off the page until the recorder holds its first frame:
        // a scroll that reached the page before would be missing from the top of the result.
        // Until then the rectangle shows the page as it is (live under a compositor, else the
        // frozen picture of it), which is what the first frame takes.
        m_overlay->canDrag = false;
        m_overlay->drawAnchors = false;
        m_overlay->update();
    }
    const QScreen *screen = m_overlay->screen();
    m_controls->canAutoScroll = !qv::runsOnWayland()
        && autoScrollAllowed(m_overlay->recordingRect.size(),
                             screen ? QSizeF(screen->geometry().size()) : QSizeF());
    QPointer<ScrollingScreenshotWindow> self(this);
    QTimer::singleShot(0, this, [self, options] {
        if (!self || !self->screenId || !self->m_overlay)
            return;
        const QRectF r = self->m_overlay->recordingRect;
        const QRectF area(r.x(), r.y(), evenWidth(r.width()), r.height());
        const QRectF global = area.translated(self->m_overlay->geometry().topLeft());
        if (qv::UserDefaults::standard().boolForKey(QStringLiteral("screenshot.windowtitlename"))
            && self->titleLookup)
            self->windowTitle = self->titleLookup(global);
        if (self->record)
            self->record(self, *self->screenId, area, self->windowTitle, options);
    });
}

void ScrollingScreenshotWindow::stopOverlayAutoScroll()
{
    if (!m_overlay)
        return;
    m_overlay->isAutoScrolling = false;
    m_overlay->updateAutoScrollState();
    m_overlay->stopAutoScrollTimer();
}

void ScrollingScreenshotWindow::pauseHandler(bool paused)
{
    if (isAutoScrolling && m_overlay) {
        if (paused) {
            stopOverlayAutoScroll();
        } else {
            m_overlay->isAutoScrolling = true;
            m_overlay->updateAutoScrollState();
            scrollIfPointerInside();
        }
    }
    if (pause)
        pause(paused);
    if (m_overlay)
        m_overlay->setCursor(Qt::ArrowCursor);
}

void ScrollingScreenshotWindow::finishHandler(ScrollFinishResponse response)
{
    if (isAutoScrolling) {
        stopOverlayAutoScroll();
        isAutoScrolling = false;
    }
    finishCapture(response);
}

void ScrollingScreenshotWindow::autoScrollHandler(bool on)
{
    isAutoScrolling = on;
    if (!m_overlay)
        return;
    m_overlay->isAutoScrolling = on;
    m_overlay->updateAutoScrollState();
    if (!on)
        m_overlay->stopAutoScrollTimer();
    else
        scrollIfPointerInside();
}

// Scrolling starts when the pointer enters the area; turned on (or resumed) with the pointer
// already resting there, as after a key press, it starts at once.
void ScrollingScreenshotWindow::scrollIfPointerInside()
{
    const QPoint p = QCursor::pos();
    m_lastPointer = p;
    m_overlay->handleMouseMoved(p);
    if (m_overlay->isAutoScrolling && m_overlay->isMouseInsideRecordRect)
        m_overlay->startAutoScrollTimer();
}

void ScrollingScreenshotWindow::infoHandler(bool)
{
    // Every press of the info button opens the instructions (the bar's flag flips each time).
    if (m_overlay)
        m_overlay->hide();
    if (m_controls)
        m_controls->hide();
    delete m_info.data();
    auto *info = new ScrollingScreenshotInfoWC;
    m_info = info;
    if (QScreen *screen = qv::screen::screenUnderMouse()) {
        const QRect v = screen->availableGeometry();
        const QSize s0 = info->size();
        info->setGeometry(v.x() + v.width() / 2 - s0.width() / 2,
                          v.y() + v.height() / 2 - s0.height() / 2, 650, 500);
    }
    QPointer<ScrollingScreenshotWindow> self(this);
    info->infoDone = [self] {
        if (!self || self->m_torn)
            return;
        self->show();
        if (self->m_barVisible && self->m_controls)
            self->m_controls->show();
    };
    info->show();
    info->raise();
    info->activateWindow();
}

void ScrollingScreenshotWindow::selectionHandler(const QRectF &rect, bool changing)
{
    setBarVisible(!(changing || rect.isEmpty()));
    if (!changing)
        placeBar(rect);
}

void ScrollingScreenshotWindow::dragHandler(bool dragging)
{
    if (dragging && mode == SelectionMode::none) {
        mode = SelectionMode::partial;
        if (didSelectMode)
            didSelectMode(SelectionMode::partial);
    }
    if (m_overlay && m_overlay->recordingRect.isEmpty()) {
        if (!windowSelected && didSelectWindow)
            didSelectWindow(this);
        windowSelected = true;
    }
    setBarVisible(!dragging && m_overlay && !m_overlay->recordingRect.isEmpty());
}

bool ScrollingScreenshotWindow::keyHandler(QKeyEvent *event)
{
    const ScrollingScreenshotControls::State state
        = m_controls ? m_controls->state() : ScrollingScreenshotControls::State::ready;
    if (event->key() != Qt::Key_Escape)
        return false;
    // While the screenshot is taken, Escape asks what the bar's Discard asks.
    if (state == ScrollingScreenshotControls::State::recording) {
        m_controls->confirmDiscard();
        return true;
    }
    if (state == ScrollingScreenshotControls::State::ready) {
        if (m_overlay)
            m_overlay->releaseCallbacks();
        finishCapture(ScrollFinishResponse::discard);
    }
    return true;
}

void ScrollingScreenshotWindow::finishCapture(ScrollFinishResponse response)
{
    QPointer<ScrollingScreenshotWindow> self(this);
    QTimer::singleShot(0, this, [self, response] {
        if (!self)
            return;
        if (response == ScrollFinishResponse::restart && self->m_overlay) {
            self->m_overlay->setLocked(false);
            if (self->m_controls && self->m_controls->isWindow() && qv::runsOnWayland())
                self->coverScreenForChoosing();
            self->setHideImage(true);
            self->isAutoScrolling = false;
            self->stopOverlayAutoScroll();
        }
        if (self->finished)
            self->finished(response);
    });
}

void ScrollingScreenshotWindow::setHideImage(bool hide)
{
    if (m_overlay)
        m_overlay->setPreviewHidden(hide);
}

void ScrollingScreenshotWindow::startRecording()
{
    if (!m_controls)
        return;
    Logger::log(QStringLiteral("Recorder Start Clicked."), LogType::Recording);
    if (m_controls->startRecord)
        m_controls->startRecord({{QStringLiteral("preset"), QSize(3840, 2160)}});
}

void ScrollingScreenshotWindow::firstFrameTaken()
{
    if (!m_overlay || !m_controls
        || m_controls->state() != ScrollingScreenshotControls::State::starting)
        return;
    m_overlay->setLocked(true);
    m_controls->setState(ScrollingScreenshotControls::State::recording);
}

void ScrollingScreenshotWindow::refreshActiveState()
{
    if (!m_overlay || !m_controls)
        return;
    setBarVisible(!m_overlay->recordingRect.isEmpty());
    const auto state = m_controls->state();
    if (state == ScrollingScreenshotControls::State::starting
        || state == ScrollingScreenshotControls::State::recording)
        return;
    const QPoint p = QCursor::pos();
    if (m_controls->isVisible() && m_controls->geometry().contains(p))
        return;
    if (m_overlay->geometry().contains(p)) {
        m_overlay->isActive = true;
        m_overlay->applyActiveState();
        return;
    }
    setBarVisible(false);
    m_overlay->isActive = false;
    m_overlay->applyActiveState();
}

void ScrollingScreenshotWindow::setInvisible()
{
    if (m_overlay) {
        m_overlay->hide();
        if (m_overlay->previewView())
            m_overlay->previewView()->hide();
    }
    if (m_controls)
        m_controls->hide();
}

void ScrollingScreenshotWindow::tearDownCapture()
{
    m_torn = true;
    if (m_overlay)
        m_overlay->releaseCallbacks();
    record = nullptr;
    finished = nullptr;
    pause = nullptr;
    didSelectWindow = nullptr;
    didSelectMode = nullptr;
    screenId.reset();
    setInvisible();
    if (m_controls) {
        m_controls->startRecord = nullptr;
        m_controls->paused = nullptr;
        m_controls->finishRecord = nullptr;
    }
    if (m_info)
        m_info->close();
}

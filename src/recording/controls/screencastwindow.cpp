/*
 * Ties together the recording controls of one display: overlay, drawing layer, control bar, size
 * HUD, confetti window and the camera's place beside them. wire() joins them with callbacks
 * guarded by m_alive. Selection changes arrive in selectionUpdated(), which places the bar, HUD
 * and camera, and settled choices go out through reportChosenArea(). startRecord() hands the area
 * to the controller, startCountdown() reports the take's start and the moment the area is clear,
 * and finishRecording() reports the end on a later turn. The selection is kept in the overlay's
 * coordinates and passed through global() for anything outside the window.
 */
#include "recording/controls/screencastwindow.h"

#include "core/log.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/userdefaults.h"
#include "platform/input/inputmoment.h"
#include "platform/screen/displaysession.h"
#include "platform/screen/inputshape.h"
#include "recording/aids/speakernotes.h"
#include "recording/controls/recorderwindows.h"
#include "recording/controls/screencastwindowlog.h"
#include "ui/confettiview.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

using Screencast::FinishResponse;
using SelectionGeometry::isZero;

namespace {

QString modeText(ScreencastWindow::Mode mode)
{
    switch (mode) {
    case ScreencastWindow::Mode::partial:
        return QStringLiteral("Partial");
    case ScreencastWindow::Mode::window:
        return QStringLiteral("Window");
    case ScreencastWindow::Mode::fullscreen:
        return QStringLiteral("Fullscreen");
    case ScreencastWindow::Mode::none:
        break;
    }
    return QStringLiteral("None");
}

QString rectText(const QRectF &r)
{
    return QStringLiteral("(%1, %2, %3, %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

// The order matters: the HUD takes the overlay as its parent, and wire() sets callbacks on each
// part, so it follows the last of them. The overlay is shown only after that, so its first reports
// already have a receiver.
ScreencastWindow::ScreencastWindow(const RecordingScreen &screen, int recordingType,
                                   Services services)
    : m_services(std::move(services))
    , m_screenId(screen.displayID)
    , m_frame(screen.frame)
    , m_recordingType(recordingType)
{
    ScreencastWindowLog::log(QStringLiteral("windowDidLoad started"));
    m_model.type = static_cast<Screencast::RecordingType>(recordingType);

    m_overlay = std::make_unique<ScreencastOverlay>();
    m_overlay->setGeometry(m_frame);

    m_drawing = std::make_unique<DrawingLayer>();
    RecorderWindows::configure(m_drawing.get(),
                               QStringLiteral("com.quorvella.ScreenRecorder.Annotation"),
                               RecorderWindows::Level::drawing);
    m_drawing->setAttribute(Qt::WA_TranslucentBackground);
    m_drawing->setGeometry(m_frame);
    m_drawing->setLayerSize(m_frame.size());
    m_drawing->isMoveAllowed = false;
    const qint64 seconds
        = qv::UserDefaults::standard().integerForKey(QStringLiteral("drawingseconds"));
    // The stored value 100 switches automatic hiding off; other values are taken as the delay in
    // seconds.
    m_drawing->shouldAutoHide = seconds != 100;
    m_drawing->autoHideSecs = static_cast<int>(seconds);
    ScreencastWindowLog::log(QStringLiteral("Annotation auto-hide seconds: ")
                             + QString::number(seconds));
    setDrawingTakesPointer(false);

    m_bar = std::make_unique<ControlBar>(&m_model);
    m_confettiWindow = std::make_unique<ConfettiWindowController>();
    m_hud = std::make_unique<ResolutionHUDController>();
    m_hud->setParentWindow(m_overlay.get());

    applyStoredRatio();
    wire();
    RecordingOptionMenus *menus = m_bar->menus();
    // Without a service the menu gets no list at all, which it can tell from a list with no
    // devices in it.
    menus->buildAudioMenu(m_services.microphones
                              ? std::optional<std::vector<AudioDevice>>(m_services.microphones())
                              : std::nullopt);
    menus->selectAudio(m_services.defaultMicrophone ? m_services.defaultMicrophone()
                                                    : std::nullopt);
    menus->buildVideoMenu(m_services.cameras
                              ? std::optional<std::vector<VideoDevice>>(m_services.cameras())
                              : std::nullopt);
    menus->selectVideo(m_services.chosenCamera ? m_services.chosenCamera() : std::nullopt, false);
    menus->videoSourceSwitched = [this](const std::optional<VideoDevice> &camera) {
        if (videoSourceSwitched)
            videoSourceSwitched(camera);
    };
    // Sees the events of the whole application, not only those of this window's parts, until the
    // destructor takes it out.
    qApp->installEventFilter(this);
    if (auto *camera = webcam())
        camera->setStartInFullscreen(m_model.type == Screencast::RecordingType::webcam);

    if (m_model.type == Screencast::RecordingType::audio) {
        // A voice note has nothing to choose: the whole display, once the controller has
        // installed its callbacks.
        qv::DispatchQueue::main().async([this, alive = std::weak_ptr<bool>(m_alive)] {
            if (alive.lock())
                selectFullscreen();
        });
    } else {
        m_overlay->show();
        m_overlay->raise();
        m_overlay->activateWindow();
        m_overlay->setFocus();
    }
    // The bar is made invisible by opacity until there is a selection; selectionUpdated() and
    // selectFullscreen() bring it back.
    m_bar->setWindowOpacity(isZero(m_overlay->recordingRect()) ? 0 : 1);
    m_pointerWatch = new QTimer(this);
    m_pointerWatch->setInterval(100);
    // Runs ten times a second, but only from the start of a recording until the controls are ready
    // again or the window is reset.
    connect(m_pointerWatch, &QTimer::timeout, this, [this] {
        m_drawing->updateShape(); // shapes fade by themselves
        pointerMoved(QCursor::pos());
    });
    ScreencastWindowLog::log(QStringLiteral("windowDidLoad completed"));
}

QString ScreencastWindow::windowModeUnavailableText()
{
    return QStringLiteral("Window recording needs an X11 session: a Wayland desktop does not tell "
                          "programs where its windows are. Drag across the window instead.");
}

ScreencastWindow::~ScreencastWindow()
{
    ScreencastWindowLog::log(QStringLiteral("Starting deinit"));
    // Removed first, because an event that arrives while the members are being destroyed would
    // still reach the filter.
    qApp->removeEventFilter(this);
    m_hud->closeWindow();
    ScreencastWindowLog::log(QStringLiteral("Deinit complete"));
}

// The view model has already checked that neither blurring nor a burst is on, and marked the
// burst; it clears the mark after the same 3 s.
void ScreencastWindow::startConfetti()
{
    ScreencastWindowLog::log(QStringLiteral("confetti called"));
    m_confettiWindow->showWindow();
    m_confettiWindow->confettiVC()->startConfetti();
    qv::DispatchQueue::main().asyncAfter(3.0, [this, alive = std::weak_ptr<bool>(m_alive)] {
        if (alive.lock())
            confettiDidClose();
    });
}

void ScreencastWindow::confettiDidClose()
{
    ScreencastWindowLog::log(QStringLiteral("confetti closed"));
    m_confettiWindow->close();
}

// Makes three groups of connections: the model and the bar (the user's commands), the HUD (size
// and ratio), and the overlay and drawing layer (the selection and blur boxes). The lambdas hold a
// weak pointer to m_alive; a strong one would keep the flag alive past the window and defeat the
// check.
void ScreencastWindow::wire()
{
    const std::weak_ptr<bool> alive = m_alive;
    // Wraps a member function so that it does nothing once the window is gone. The wrapper returns
    // nothing, so a callback that must answer, such as pressInterceptor, is written out by hand.
    auto guarded = [this, alive](auto fn) {
        return [this, alive, fn](auto &&...args) {
            if (alive.lock())
                (this->*fn)(std::forward<decltype(args)>(args)...);
        };
    };
    m_model.startRecord = guarded(&ScreencastWindow::startRecord);
    m_model.didStartConfetti = [this, alive](bool) {
        if (alive.lock())
            startConfetti();
    };
    m_model.paused = guarded(&ScreencastWindow::paused);
    m_model.finishRecord = [this, alive](FinishResponse response) {
        if (!alive.lock())
            return;
        Logger::log(QStringLiteral("Finish recording ScreenCast"), LogType::Recording);
        finishRecording(response);
        // A second after any finish request the bar takes the pointer again and is opaque,
        // whatever the response was.
        qv::DispatchQueue::main().asyncAfter(1.0, [this, alive] {
            if (!alive.lock())
                return;
            m_bar->setAttribute(Qt::WA_TransparentForMouseEvents, false);
            m_bar->setWindowOpacity(1);
        });
    };
    m_model.requestPermission = [this, alive](RecorderControls::Permission permission) {
        if (alive.lock() && m_services.requestPermission)
            m_services.requestPermission(RecorderControls::permissionText(permission));
    };
    m_model.annotationColor = guarded(&ScreencastWindow::annotationColor);
    m_model.annotationToggle = guarded(&ScreencastWindow::annotationToggle);
    m_model.didUpdateNotes = guarded(&ScreencastWindow::showNotes);
    m_model.annotationType = [this, alive](qv::editor::AnnotationType type) {
        if (!alive.lock())
            return;
        ScreencastWindowLog::log(QStringLiteral("Annotation cursor set"));
        m_drawing->annotateType = type;
    };
    m_model.setAnnotationLineWidth([this, alive](double width) {
        // Zero, negative and infinite widths are dropped, and so is NaN, which fails the first
        // comparison. The last good width stays.
        if (alive.lock() && width > 0 && std::isfinite(width))
            m_drawing->lineWidth = width;
    });
    m_model.annotationHideInSecs = [this, alive](int seconds) {
        if (!alive.lock())
            return;
        m_drawing->shouldAutoHide = seconds != 100;
        m_drawing->autoHideSecs = seconds;
        m_drawing->applyAutoHide();
        // Read back by the constructor, so the next recording starts with the same delay.
        qv::UserDefaults::standard().setInteger(QStringLiteral("drawingseconds"), seconds);
    };
    m_model.deleteAllblurs = guarded(&ScreencastWindow::deleteAllBlurs);

    m_bar->fullscreen = [this, alive] {
        if (!alive.lock())
            return;
        // Sets the selection but not the mode; selectFullscreen() sets the mode first and then
        // calls this.
        m_overlay->setRecordingRect(QRectF(QPointF(0, 0), QSizeF(m_frame.size())));
        m_overlay->updateSelection();
        // The whole display is chosen: the size HUD has nothing left to size.
        if (QWidget *hud = hudWindow()) {
            hud->setWindowOpacity(0);
            hud->hide();
        }
    };
    m_bar->exitFullscreen = [this, alive] {
        if (alive.lock())
            exitFullscreenSelection();
    };
    // The camera keeps its gap beside the bar: a moved bar is noted, a bar of a new size
    // places the camera again.
    m_bar->onFrameChanged = [this, alive] {
        if (alive.lock())
            syncWebcamRecordBar(false, false, false);
    };
    m_model.didUpdateSize = [this, alive] {
        // Placing the camera can bring another size change back here. The flag stops that from
        // nesting, and during a drag nothing is placed at all.
        if (!alive.lock() || m_isDragging || m_isHandlingControlsSizeUpdate)
            return;
        m_isHandlingControlsSizeUpdate = true;
        // The camera covers the selection again before it keeps its gap beside the new bar.
        if (m_didWireSharedWebcamHostCallbacks)
            setWebcamFrameAroundSelection(m_overlay->recordingRect());
        syncWebcamRecordBar(true, false, false);
        m_isHandlingControlsSizeUpdate = false;
    };

    // The HUD reports; the window resizes the selection, stores the ratio and places the HUD
    // again, which writes the selection's real size back into it.
    m_hud->aspectRatioChanged = [this, alive](SelectionGeometry::SizeRatio option) {
        if (!alive.lock() || option == SelectionGeometry::SizeRatio::none)
            return;
        // A request for one animated change, used up the next time the overlay passes its
        // selection to the dimming.
        m_overlay->focusLayer().animated = true;
        qv::UserDefaults::standard().setString(QStringLiteral("screencast.ratio"),
                                               SelectionGeometry::sizeRatioText(option));
        m_overlay->aspectRatio = SelectionGeometry::sizeRatioValue(option);
        const QRectF current = m_overlay->recordingRect();
        // Reshaped about its centre and kept within the display. Without a selection the result is
        // not used, and only the ratio is remembered for the next drag.
        const QRectF reshaped = qv::geometry::constrainedToAspectRatio(
            current, m_overlay->aspectRatio, qv::geometry::ShapeAnchor::center,
            QRectF(QPointF(0, 0), QSizeF(m_frame.size())));
        if (!isZero(current)) {
            m_overlay->setRecordingRect(reshaped);
            m_overlay->updateSelection();
        }
    };
    // The new size grows from the top left corner. With a locked ratio the rectangle is then
    // corrected, and the anchor tells which of the two sides the user typed.
    m_hud->sizeChanged = [this, alive](const QSizeF &size, bool locked, bool widthEdited) {
        if (!alive.lock() || isZero(m_overlay->recordingRect()))
            return;
        QRectF r(m_overlay->recordingRect().topLeft(), size);
        // The test for a positive value matters because applyStoredRatio() writes 0 for "no
        // ratio".
        if (locked && m_overlay->aspectRatio && *m_overlay->aspectRatio > 0)
            r = qv::geometry::constrainedToAspectRatio(
                r, m_overlay->aspectRatio,
                widthEdited ? qv::geometry::ShapeAnchor::rightCenter
                            : qv::geometry::ShapeAnchor::centerBottom,
                QRectF(QPointF(0, 0), QSizeF(m_frame.size())));
        m_overlay->setRecordingRect(r);
        m_overlay->updateSelection();
    };
    // Takes the ratio from the selection as it stands: 1280 by 720 gives 1.78 and the text
    // "1280:720". Unlocking takes it too; whether it binds is decided by lockAspectRatio alone. An
    // empty selection clears both the ratio and the text.
    m_hud->aspectLockChanged = [this, alive](bool locked) {
        if (!alive.lock())
            return;
        const QRectF r = m_overlay->recordingRect();
        std::optional<qreal> ratio;
        if (r.width() > 0 && r.height() > 0)
            ratio = r.width() / r.height();
        m_overlay->aspectRatio = ratio;
        const QString text = ratio
            ? QStringLiteral("%1:%2").arg(qint64(r.width())).arg(qint64(r.height()))
            : QString();
        m_hud->aspectRatioCustom = text;
        m_hud->viewModel().setCustomRatio(text);
        m_overlay->lockAspectRatio = locked;
    };

    m_overlay->selectionUpdated = guarded(&ScreencastWindow::selectionUpdated);
    m_overlay->isDragging = [this, alive](bool dragging) {
        if (!alive.lock())
            return;
        // Set before the rest, because reportChosenArea() stays silent while it is true and the
        // final report is sent at the end of this callback.
        m_isDragging = dragging;
        if (dragging && m_mode == Mode::none)
            setMode(Mode::partial);
        m_isModeSelected = true;
        setWindowSelected(true);
        m_bar->setWindowOpacity(dragging ? 0 : 1);
        showAttachedWebcam();
        if (!dragging)
            reportChosenArea();
    };
    m_overlay->didClick = [this, alive] {
        // A click stands for the whole display only while no mode is chosen; after that it does
        // nothing here.
        if (alive.lock() && m_mode == Mode::none)
            selectFullscreen();
    };
    m_overlay->skip = [this, alive] {
        // Outside the starting state there is no countdown to cut short, so a late skip is
        // ignored.
        if (alive.lock() && m_model.state() == ControlsState::starting)
            m_overlay->finishCountdown();
    };
    m_overlay->pressInterceptor = [this, alive](const QPointF &local) {
        // Presses are taken only while a window is still to be picked. In other cases false lets
        // the overlay begin its usual drag.
        if (!alive.lock() || m_mode != Mode::window || m_windowSelected)
            return false;
        const std::optional<QRectF> frame = m_services.windowAt
            ? m_services.windowAt(global(QRectF(local, QSizeF())).topLeft())
            : std::nullopt;
        m_overlay->highlightRect.reset();
        // Window frames come in desktop coordinates. On a display at x = 1920 of width 1920, a
        // frame from 1800 to 2200 becomes -120 to 280 and is cut to 0 to 280, the part this
        // display can record.
        const QRectF localFrame = frame
            ? frame->translated(-QPointF(m_frame.topLeft()))
                  .intersected(QRectF(QPointF(0, 0), QSizeF(m_frame.size())))
            : QRectF();
        // With no window under the pointer, or less than a pixel of it on this display, the press
        // chooses the whole display.
        if (localFrame.width() < 1 || localFrame.height() < 1)
            selectFullscreen();
        else
            setRecordingFrame(localFrame);
        return true;
    };
    m_overlay->hoverHandler = [this, alive](const QPointF &local) {
        if (!alive.lock() || m_mode != Mode::window || m_windowSelected || !m_services.windowAt)
            return;
        const auto frame = m_services.windowAt(global(QRectF(local, QSizeF())).topLeft());
        // Not cut to the display, unlike the pick: what lies outside the overlay is simply not
        // painted.
        m_overlay->highlightRect = frame
            ? std::optional<QRectF>(frame->translated(-QPointF(m_frame.topLeft())))
            : std::nullopt;
        m_overlay->update();
    };

    m_drawing->hideBlurMessage = guarded(&ScreencastWindow::blurBoxesChanged);
    m_drawing->blurRegionsChanged = [this, alive](const std::vector<QRectF> &rects) {
        if (!alive.lock() || !blurRegionsChanged)
            return;
        // The drawing layer reports in its own coordinates; receivers get desktop coordinates, in
        // the same order.
        std::vector<QRectF> out;
        out.reserve(rects.size());
        for (const QRectF &r : rects)
            out.push_back(global(r));
        blurRegionsChanged(out);
    };
}

// Reads the remembered ratio. During construction there is no selection yet, so only the ratio is
// set.
void ScreencastWindow::applyStoredRatio()
{
    const QString stored
        = qv::UserDefaults::standard().stringForKey(QStringLiteral("screencast.ratio"));
    const auto option = SelectionGeometry::sizeRatioFromText(stored);
    m_overlay->aspectRatio = option ? SelectionGeometry::sizeRatioValue(*option) : std::nullopt;
    if (!m_overlay->aspectRatio)
        m_overlay->aspectRatio = 0.0; // no ratio: the overlay reads it as none
    m_overlay->lockAspectRatio = false;
    // An existing selection is replaced by the option's starting size in the top left corner, not
    // reshaped in place.
    if (!isZero(m_overlay->recordingRect())) {
        m_overlay->setRecordingRect(QRectF(QPointF(0, 0), SelectionGeometry::startupSize(option)));
        m_overlay->updateSelection();
    }
}

void ScreencastWindow::setMode(Mode mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    ScreencastWindowLog::log(QStringLiteral("mode changed to ") + modeText(mode));
    // The new mode is already stored when the callback runs, so hasActiveSelection() answers for
    // it. Going back to none is not reported.
    if (!didSelectMode || mode == Mode::none)
        return;
    switch (mode) {
    case Mode::partial:
        didSelectMode(SelectionMode::area);
        break;
    case Mode::window:
        didSelectMode(SelectionMode::window);
        break;
    case Mode::fullscreen:
        didSelectMode(SelectionMode::fullscreen);
        break;
    case Mode::none:
        break;
    }
}

// didSelectWindow runs only on the change from false to true. A drag sets true at both its
// beginning and its end, and only the first of these gets through.
void ScreencastWindow::setWindowSelected(bool selected)
{
    ScreencastWindowLog::log(QStringLiteral("windowSelected will change to ")
                             + (selected ? QStringLiteral("true") : QStringLiteral("false")));
    const bool was = m_windowSelected;
    m_windowSelected = selected;
    if (selected && !was) {
        if (didSelectWindow)
            didSelectWindow(this);
    } else {
        ScreencastWindowLog::log(QStringLiteral("windowSelected change skipped"));
    }
}

// What counts depends on the mode: a window has to be picked, the whole display always counts, and
// for an area a drag in progress is enough.
bool ScreencastWindow::hasActiveSelection() const
{
    switch (m_mode) {
    case Mode::none:
        return false;
    case Mode::partial:
        return m_isDragging || m_windowSelected || !isZero(m_overlay->recordingRect());
    case Mode::window:
        return m_windowSelected;
    case Mode::fullscreen:
        return true;
    }
    return false;
}

// Called by the overlay with dragging true for each intermediate rectangle and false once it has
// settled. Only the settled one moves the bar and the camera.
void ScreencastWindow::selectionUpdated(const QRectF &rect, bool dragging)
{
    // Looks at m_isDragging as well, because the overlay sends the final rectangle before it says
    // that the drag is over; the bar turns visible with that second message.
    m_bar->setWindowOpacity(isZero(rect) || m_isDragging ? 0 : 1);
    if (QWidget *hud = hudWindow()) {
        hud->setWindowOpacity(isZero(rect) ? 0 : 1);
        // Outside the ready state a hidden HUD stays hidden, so a selection change during a
        // recording does not bring it back.
        if (!isZero(rect) && m_model.state() == ControlsState::ready && m_mode != Mode::fullscreen
            && !hud->isVisible())
            hud->show();
    }
    // The bar first: the HUD keeps clear of where the bar will be pressed.
    const bool barPlaced = !dragging && !isZero(rect);
    if (barPlaced)
        placeBar(rect);
    // During a drag the bar's place is out of date, so an empty rectangle is passed. Otherwise its
    // geometry is read after placeBar() has moved it.
    placeHud(rect, barPlaced ? QRectF(m_bar->frameGeometry()) : QRectF());
    if (dragging)
        return;
    syncWebcamSelection(rect);
}

void ScreencastWindow::placeHud(const QRectF &local, const QRectF &bar)
{
    // The HUD stands on the side away from the bar's tooltips.
    if (RecorderPanel::GlobalHoverWindowManager::shared().direction
        == RecorderPanel::GlobalHoverWindowManager::Direction::right)
        m_hud->placeBeside(local, bar);
    else
        m_hud->placeBesideInside(local, bar);
}

void ScreencastWindow::placeBar(const QRectF &local)
{
    // Within the screen less its panels: the bar's top stays clear of a panel's strip.
    m_bar->placeBeside(global(local), QRectF(visibleFrame()), m_mode == Mode::fullscreen);
    if (!m_bar->isVisible())
        m_bar->show();
    RecorderWindows::raiseInOrder({m_drawing.get(), m_bar.get(), hudWindow()});
}

void ScreencastWindow::selectFullscreen()
{
    // A window pick over a bare screen comes back while the overlay made way for the
    // highlighter: it shows again for the countdown.
    if (m_mode == Mode::window && !m_windowSelected && !m_overlay->isVisible()
        && m_model.type != Screencast::RecordingType::audio) {
        m_overlay->show();
        m_overlay->raise();
        m_overlay->activateWindow();
        m_overlay->setFocus();
    }
    // The mode comes before the selection, because the bar's callback leads through
    // updateSelection() to selectionUpdated(), which asks for the mode when it places the bar and
    // decides about the HUD.
    setMode(Mode::fullscreen);
    setWindowSelected(true);
    m_bar->setFullscreenChosen(true);
    if (m_bar->fullscreen)
        m_bar->fullscreen();
    m_bar->setWindowOpacity(1);
    placeBar(QRectF(QPointF(0, 0), QSizeF(m_frame.size())));
    // selectionUpdated() makes the HUD opaque for any selection that is not empty, so this has to
    // come after it.
    if (QWidget *hud = hudWindow())
        hud->setWindowOpacity(0);
    reportChosenArea();
}

// Takes a picked rectangle in the overlay's coordinates, from the overlay's own pick or from
// outside. A mode already chosen is kept; without one it becomes window.
void ScreencastWindow::setRecordingFrame(const QRectF &localRect)
{
    ScreencastWindowLog::log(QStringLiteral("setRecordingFrame called with rect: ")
                             + rectText(localRect));
    if (m_mode == Mode::none)
        setMode(Mode::window);
    // After the highlighter's pick the overlay comes back and takes the keys again.
    const bool wasHidden = !m_overlay->isVisible();
    m_overlay->highlightRect.reset();
    m_overlay->setRecordingRect(localRect);
    // This call reports the rectangle; showSelection() reports nothing, but makes the overlay
    // visible, opaque to the pointer and adjustable again.
    m_overlay->updateSelection();
    m_overlay->showSelection(localRect);
    if (wasHidden) {
        m_overlay->activateWindow();
        m_overlay->setFocus();
    }
    setWindowSelected(true);
    m_bar->setWindowOpacity(1);
    placeBar(localRect);
    // The camera comes to the picked window, starting beside the bar.
    setWebcamFrameAroundSelection(localRect);
    showAttachedWebcam();
    // Forgotten before the sync below, so that it starts from no earlier state.
    m_lastWebcamRecordBarSyncState.reset();
    syncWebcamRecordBar(false, true, true);
    if (auto *camera = webcam(); camera && showsWebcam())
        camera->snapSettingChanged();
    lockWebcamStartPosition();
    // Takes one cursor off Qt's override stack, and does nothing when the stack is empty.
    QApplication::restoreOverrideCursor();
    // Last, so that the bar and the camera are in place before the controller hears of the area.
    reportChosenArea();
}

void ScreencastWindow::exitFullscreenSelection()
{
    const QString stored
        = qv::UserDefaults::standard().stringForKey(QStringLiteral("screencast.ratio"));
    // A null string means that nothing was ever stored, and is passed on as no title rather than
    // as an empty one.
    const auto option = RecorderControls::aspectRatioFromStoredTitle(
        stored.isNull() ? std::nullopt : std::optional<QString>(stored));
    const auto choice = SelectionGeometry::barRatioSelection(option);
    m_overlay->aspectRatio = choice.ratio;
    const QRectF r = SelectionGeometry::centredAboveMiddle(
        QRectF(QPointF(0, 0), QSizeF(m_frame.size())), choice.size);
    // A selection that covers the display is replaced by one of the ratio's size; an empty one is
    // left empty.
    if (!isZero(m_overlay->recordingRect())) {
        m_overlay->setRecordingRect(r);
        m_overlay->updateSelection();
    }
    m_overlay->showSelection(m_overlay->recordingRect());
    m_bar->setFullscreenChosen(false);
    setMode(Mode::partial);
    setWebcamFrameAroundSelection(m_overlay->recordingRect());
    reportChosenArea();
}

// Freezes the selection, puts the HUD away and passes the recorded area, microphone and options to
// the controller. showSelection() and finishRecording() undo the freezing for a restart.
void ScreencastWindow::startRecord(const QVariantMap &options,
                                   const std::optional<AudioDevice> &microphone)
{
    m_startsPaused = false;
    if (auto *camera = webcam())
        camera->closeEffectsPopover();
    m_overlay->canDrag = false;
    m_overlay->drawAnchors = false;
    m_overlay->update();
    m_recordingStarted = true;
    m_drawing->setRecordingStarted(true);
    if (QWidget *hud = hudWindow()) {
        hud->setWindowOpacity(0);
        hud->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        hud->hide();
    }
    // reset() clears the display's number, and without one there is nothing to record from.
    if (!m_screenId)
        return;
    std::optional<AudioDevice> mic = microphone;
    // A missing microphone has two meanings. If the user ever stored a choice, it means "none" and
    // is respected; if not, the default microphone steps in. Voice notes keep their choice under a
    // key of their own.
    const bool chosen = qv::UserDefaults::standard().contains(
        m_model.type == Screencast::RecordingType::audio ? QStringLiteral("screencast.audiorecord")
                                                         : QStringLiteral("screencast.audio"));
    if (!mic && !chosen && m_services.defaultMicrophone)
        mic = m_services.defaultMicrophone();
    if (record)
        record(this, *m_screenId, recordedArea(), mic, options);
}

// In desktop coordinates. Fullscreen mode without a selection still gives the whole display; in
// the other modes the selection is used as it is.
QRectF ScreencastWindow::recordedArea() const
{
    const QRectF local = isZero(m_overlay->recordingRect()) && m_mode == Mode::fullscreen
        ? QRectF(QPointF(0, 0), QSizeF(m_frame.size()))
        : m_overlay->recordingRect();
    return global(SelectionGeometry::recordedRect(local));
}

// Tells the controller of a settled choice before Record is pressed, with the options as they
// stand at that moment.
void ScreencastWindow::reportChosenArea()
{
    // Silent during a drag, once recording has started, and after reset(), which clears both the
    // display's number and the mode.
    if (!areaChosen || !m_screenId || m_recordingStarted || m_isDragging || m_mode == Mode::none)
        return;
    const QRectF area = recordedArea();
    if (area.width() < 1 || area.height() < 1)
        return;
    areaChosen(this, *m_screenId, area, m_model.recordOptions());
}

void ScreencastWindow::paused(bool isPaused)
{
    Logger::log(QStringLiteral("isPause: ")
                    + (isPaused ? QStringLiteral("true") : QStringLiteral("false")),
                LogType::General);
    // While paused the drawing layer is told that no recording runs, and it is told again on
    // resuming.
    m_drawing->setRecordingStarted(!isPaused);
    if (pause)
        pause(isPaused);
}

void ScreencastWindow::setState(ControlsState state)
{
    const ControlsState old = m_model.state();
    m_model.setState(state);
    // The drawing state is part of a running recording, so coming back from it is not a new start
    // and must not collapse the overlay again.
    if (state == ControlsState::recording && old != ControlsState::recording
        && old != ControlsState::drawing) {
        // After a countdown the collapse is usually under way or over. This call then finds
        // nothing left to animate, while a start without a countdown gets its collapse from here.
        m_overlay->animateRecordingStart();
        m_drawing->setWindowOpacity(1);
        showDrawing();
        RecorderWindows::raiseInOrder({m_drawing.get(), m_bar.get()});
        m_pointerWatch->start();
    }
    if (state == ControlsState::ready && old != ControlsState::ready)
        m_pointerWatch->stop();
}

// The model's callback leads to paused() and from there to the pause callback, so a call made by
// the controller comes back to it. After reset() only the display changes.
void ScreencastWindow::setPaused(bool isPaused)
{
    m_model.isPaused = isPaused;
    Q_EMIT m_model.changed();
    if (m_model.paused)
        m_model.paused(isPaused);
}

void ScreencastWindow::setRecordTime(const QString &text)
{
    m_model.timerDisplay.recordTime = text;
    Q_EMIT m_model.changed();
}

void ScreencastWindow::startObservingMicrophoneLevel()
{
    m_bar->startObservingMicrophoneLevel();
}

void ScreencastWindow::confirmRestart()
{
    m_model.confirm(QStringLiteral("Restart"), QStringLiteral("Restart recording?"),
                    QStringLiteral("Do you want to restart your recording?"),
                    FinishResponse::restart);
}

void ScreencastWindow::startCountdown()
{
    ScreencastWindowLog::log(QStringLiteral("startCountdown called"));
    // Both callbacks serve one countdown. They are moved out of the members, so the next countdown
    // has to be given its own.
    auto elapsed = std::move(countdownElapsed);
    countdownElapsed = nullptr;
    auto clear = std::move(screenClear);
    screenClear = nullptr;
    // Tells this countdown from later ones. If number 4 is running, reset() makes the count 5, and
    // what number 4 still has queued finds a different value and stays silent.
    const int generation = ++m_countdownGeneration;
    m_overlay->countdownElapsed = [this, alive = std::weak_ptr<bool>(m_alive), elapsed, clear,
                                   generation](int64_t endedAt) {
        if (!alive.lock())
            return;
        // The take is set up while the overlay's dimming collapses around the recorded
        // area, and records from the moment the overlay has left that area (the capture
        // sees every window): once the display server has carried out the change, or
        // where that cannot be asked, on the next turn of the event loop, when it has
        // reached the server.
        const QRectF recorded = m_mode == Mode::fullscreen
            ? QRectF(QPointF(0, 0), QSizeF(m_frame.size()))
            : m_overlay->recordingRect();
        // The overlay calls the lambda before this returns. If the display server can be waited
        // for, clear() therefore runs before elapsed(); otherwise it is queued and runs after it.
        // The controller has to accept either order.
        m_overlay->animateRecordingStart(
            [this, alive, clear, generation] {
                if (qv::syncWithDisplay()) {
                    if (alive.lock() && generation == m_countdownGeneration && clear)
                        clear();
                    return;
                }
                qv::DispatchQueue::main().async([this, alive, clear, generation] {
                    if (alive.lock() && generation == m_countdownGeneration && clear)
                        clear();
                });
            },
            recorded);
        // Compared again because clear() may just have run and reset the window.
        if (generation == m_countdownGeneration && elapsed)
            elapsed(endedAt);
    };
    m_overlay->startCountdown();
}

void ScreencastWindow::pauseRecording()
{
    m_model.isPaused = true;
    Q_EMIT m_model.changed();
    if (m_model.paused)
        m_model.paused(true);
}

void ScreencastWindow::finishRecording(FinishResponse response)
{
    // While blurring is on a finish request is dropped, not put off.
    if (m_model.blurOn())
        return;
    ScreencastWindowLog::log(QStringLiteral("finishRecording called with response: ")
                             + Screencast::finishResponseName(response));
    // The take ends when the user pressed Stop, not when the request gets to the controller.
    const int64_t askedAt = qv::askedMoment();
    // The rest waits until the handler that asked has returned, because the controller may reset
    // this window in answer.
    qv::DispatchQueue::main().async(
        [this, alive = std::weak_ptr<bool>(m_alive), response, askedAt] {
            if (!alive.lock())
                return;
            m_recordingStarted = false;
            m_drawing->setRecordingStarted(false);
            // A restart gives the chosen area back for adjusting. In fullscreen mode there is no
            // smaller area to adjust, so the overlay is left alone.
            if (response == FinishResponse::restart && m_mode != Mode::fullscreen) {
                ScreencastWindowLog::log(QStringLiteral("Enabling overlay drag for restart"));
                m_overlay->showSelection(m_overlay->recordingRect());
                // Reverses the three settings startRecord() made on the HUD; undoing only some
                // would leave it unseen or deaf to the pointer.
                if (QWidget *hud = hudWindow()) {
                    hud->setWindowOpacity(1);
                    hud->setAttribute(Qt::WA_TransparentForMouseEvents, false);
                    hud->show();
                }
            }
            // Called last, after the recording flags are cleared, so the controller finds the
            // window ready for another start.
            if (finished)
                finished(response, askedAt);
        });
}

// Cuts the window off from its controller and puts its parts out of sight. The callbacks go first,
// so nothing done afterwards, such as the change of mode, is reported.
void ScreencastWindow::reset(bool preserve)
{
    ScreencastWindowLog::log(QStringLiteral("Starting reset preserve=")
                             + (preserve ? QStringLiteral("true") : QStringLiteral("false"))
                             + QStringLiteral(" screen=")
                             + QString::number(m_screenId.value_or(0)));
    m_overlay->reset();
    // The overlay's reset stops the countdown; this also silences a clear() already queued by one
    // that has ended.
    ++m_countdownGeneration;
    didSelectWindow = nullptr;
    record = nullptr;
    pause = nullptr;
    didSelectPreviousWindow = nullptr;
    didSelectMode = nullptr;
    finished = nullptr;
    countdownElapsed = nullptr;
    screenClear = nullptr;
    detachSharedWebcam();
    m_lastWebcamRecordBarSyncState.reset();
    m_lastWebcamSelectionSyncState.reset();
    // From here on startRecord() and reportChosenArea() return without calling the controller.
    m_screenId.reset();
    setMode(Mode::none);
    m_windowSelected = false;
    ScreencastWindowLog::log(QStringLiteral("Closing annotation window during reset"));
    m_drawing->present(false);
    m_pointerWatch->stop();
    m_overlay->hide();
    m_bar->hide();
    if (QWidget *hud = hudWindow())
        hud->hide();
    // With these gone the bar's commands no longer reach the window, even while the window itself
    // still exists.
    m_model.startRecord = nullptr;
    m_model.paused = nullptr;
    m_model.finishRecord = nullptr;
    m_model.requestPermission = nullptr;
    m_model.annotationType = nullptr;
    m_model.annotationColor = nullptr;
    m_overlay->skip = nullptr;
}

// Only hides: unlike reset(), it keeps the callbacks, the selection and the display's number, so
// the window can be used again.
void ScreencastWindow::orderOut()
{
    m_overlay->hide();
    m_bar->hide();
    if (m_notes)
        m_notes->hide();
    m_drawing->present(false);
    if (QWidget *hud = hudWindow())
        hud->hide();
}

// Covers the overlay, the drawing layer and the bar, not the HUD. The bar's value lasts only until
// the next selection change, which writes its own.
void ScreencastWindow::setAlpha(double alpha)
{
    for (QWidget *w :
         {static_cast<QWidget *>(m_overlay.get()), static_cast<QWidget *>(m_drawing.get()),
          static_cast<QWidget *>(m_bar.get())})
        w->setWindowOpacity(alpha);
}

/*
 * Connects the recording window to one camera window that several recording windows can share. The
 * camera's `host` field says which window owns it: attaching claims it and installs callbacks,
 * detaching releases it, and a window that is not the host leaves it alone. Selection changes
 * enter through syncWebcamSelection, which sets the area the camera may use, places it by the bar,
 * shows it and then locks its start position. The last synced states are remembered so that
 * repeated calls with the same values do not move the camera again.
 */
#include "core/log.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/userdefaults.h"
#include "platform/input/inputmoment.h"
#include "platform/screen/displaysession.h"
#include "platform/screen/inputshape.h"
#include "recording/aids/speakernotes.h"
#include "recording/controls/recorderwindows.h"
#include "recording/controls/screencastwindow.h"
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

using SelectionGeometry::isZero;

// ---- The shared camera window
// -------------------------------------------------------------------------------

qv::camera::ScreencastWebcam *ScreencastWindow::webcam() const
{
    // The service may be unset and may return null, so callers test the result. A true
    // isWebcamHostedHere() already implies a camera, which is why code behind that check uses it
    // directly.
    return m_services.webcam ? m_services.webcam() : nullptr;
}

bool ScreencastWindow::showsWebcam() const
{
    return m_model.type == Screencast::RecordingType::video
        || m_model.type == Screencast::RecordingType::webcam;
}

bool ScreencastWindow::isWebcamHostedHere() const
{
    const auto *camera = webcam();
    return camera && camera->host == this;
}

QRect ScreencastWindow::visibleFrame() const
{
    // The screen is found by an exact match with this window's frame, and its area without panels
    // and docks is returned. If no screen matches, the whole frame is used.
    for (const QScreen *screen : QGuiApplication::screens())
        if (screen->geometry() == m_frame)
            return screen->availableGeometry();
    return m_frame;
}

void ScreencastWindow::setWebcamFrame(const QRect &frame)
{
    if (auto *camera = webcam(); camera && camera->frame() != frame)
        camera->setFrame(frame);
}

void ScreencastWindow::setWebcamFrameAroundSelection(const QRectF &selection)
{
    // The whole display keeps the frame its mode gave the camera; no selection, no frame.
    if (!showsWebcam() || m_mode == Mode::fullscreen || isZero(selection))
        return;
    // The camera area reaches beyond the selection by the outset on all four sides.
    // toAlignedRect() rounds outward, so edges at 10.4 and 20.2 become 10 and 21 and nothing is
    // cut off.
    setWebcamFrame(global(selection.adjusted(-kWebcamSelectionOutset, -kWebcamSelectionOutset,
                                             kWebcamSelectionOutset, kWebcamSelectionOutset))
                       .toAlignedRect());
}

void ScreencastWindow::attachSharedWebcam()
{
    auto *camera = webcam();
    if (!showsWebcam() || !camera)
        return;
    // A new host clears the wired flag, because the callbacks on the camera may still belong to
    // the window that had it before. Without this, moving the camera would act on the other
    // window's selection.
    if (camera->host != this) {
        camera->host = this;
        Logger::log(QStringLiteral("WebcamCapture: reparented shared webcam to screen=")
                        + QString::number(m_screenId.value_or(0)),
                    LogType::Recording);
        m_didWireSharedWebcamHostCallbacks = false;
    }
    // The callbacks are installed once for each time the camera is claimed, so repeated calls are
    // cheap. Each holds a weak reference to m_alive, as the camera can outlive this window.
    if (!m_didWireSharedWebcamHostCallbacks) {
        m_didWireSharedWebcamHostCallbacks = true;
        const std::weak_ptr<bool> alive = m_alive;
        camera->moved = [this, alive](QSizeF offset) {
            // Dragging the full-size camera drags the region with it.
            if (!alive.lock())
                return;
            const QRectF r = m_overlay->recordingRect();
            if (isZero(r))
                return;
            // The region moves by the same offset as the camera and keeps its size. With no
            // region, the move is ignored.
            m_overlay->setRecordingRect(r.translated(offset.width(), offset.height()));
            m_overlay->updateSelection();
        };
        camera->finishMoved = [this, alive] {
            if (alive.lock())
                m_bar->setWindowOpacity(1);
        };
        camera->didChangeCamera = [this, alive](qv::camera::CameraType type) {
            if (!alive.lock())
                return;
            switch (type) {
            // The choice is cleared in the bar's menu and in the settings, and then reported to
            // videoSourceSwitched if someone listens.
            case qv::camera::CameraType::closed:
                // The user closed the camera in its own window: no camera from now on.
                m_bar->menus()->selectVideo(std::nullopt, false);
                qv::UserDefaults::standard().setString(QStringLiteral("screencast.video"),
                                                       QString());
                if (videoSourceSwitched)
                    videoSourceSwitched(std::nullopt);
                break;
            case qv::camera::CameraType::fullscreen:
                setWebcamFrame(m_frame);
                break;
            case qv::camera::CameraType::small:
            case qv::camera::CameraType::big:
            case qv::camera::CameraType::vertical: {
                // A region keeps the camera inside it: the camera sized from its strip stays
                // in the recording.
                const QRectF selection = m_overlay->recordingRect();
                // Outside full screen mode an active, non-zero selection limits the camera.
                // Otherwise it gets the screen's available area, clear of panels.
                if (m_mode != Mode::fullscreen && hasActiveSelection() && !isZero(selection))
                    setWebcamFrame(global(selection).toAlignedRect());
                else
                    setWebcamFrame(visibleFrame());
                break;
            }
            }
        };
    }
    // A camera claimed in the middle of a drag stays invisible until showAttachedWebcam() runs
    // after the drag.
    if (m_isDragging)
        camera->setAlpha(0);
}

void ScreencastWindow::showWebcamWindow()
{
    auto *camera = webcam();
    if (!camera)
        return;
    // Opacity is restored before the window is ordered in, because a hide or a drag may have left
    // it at 0. The controls are raised last, since a camera that has just come to the front could
    // cover them.
    camera->setAlpha(1);
    if (!camera->isVisible())
        camera->orderFront();
    raiseControlsAboveWebcam();
}

void ScreencastWindow::raiseControlsAboveWebcam()
{
    // The order matters: the camera goes up first, then the layer, the bar and the HUD window, so
    // the camera does not cover the controls.
    if (auto *camera = webcam(); camera && camera->isVisible())
        camera->window()->raise();
    RecorderWindows::raiseInOrder({m_drawing.get(), m_bar.get(), hudWindow()});
}

void ScreencastWindow::showAttachedWebcam()
{
    auto *camera = webcam();
    if (!camera)
        return;
    ScreencastWindowLog::log(QStringLiteral("WebcamCapture: showAttached dragging=")
                             + (m_isDragging ? QStringLiteral("true") : QStringLiteral("false"))
                             + QStringLiteral(" mode=") + QString::number(static_cast<int>(m_mode))
                             + QStringLiteral(" selected=")
                             + (m_windowSelected ? QStringLiteral("true") : QStringLiteral("false"))
                             + QStringLiteral(" screen=")
                             + QString::number(m_screenId.value_or(0)));
    if (!hasActiveSelection()) {
        ScreencastWindowLog::log(
            QStringLiteral("WebcamCapture: showAttached skipped \u2014 no screen selected yet"));
        return;
    }
    attachSharedWebcam();
    if (!showsWebcam())
        return;
    // During a drag the camera stays attached and may be positioned, but it is kept invisible and
    // restores are suppressed, so that nothing brings it back before the drag ends.
    if (m_isDragging) {
        camera->setSuppressVisibilityRestores(true);
        camera->setAlpha(0);
        if (!camera->allowsPositionUpdates())
            camera->setPositionUpdatesEnabled(true, false);
        return;
    }
    // This is worked out before suppression is lifted below, because a suppressed camera must
    // count as not visible. After a drag the opacity is 0, which fails the 0.9 test, so the camera
    // is shown again.
    const bool alreadyVisible = camera->allowsPositionUpdates()
        && !camera->suppressVisibilityRestores() && camera->alpha() > 0.9 && camera->isVisible()
        && isWebcamHostedHere();
    camera->setSuppressVisibilityRestores(false);
    if (alreadyVisible) {
        ScreencastWindowLog::log(
            QStringLiteral("WebcamCapture: showAttached skipped \u2014 already visible"));
    } else {
        showWebcamWindow();
        camera->setPositionUpdatesEnabled(true, true);
    }
    // An already visible camera skips showWebcamWindow(), so the stacking order is put right here
    // for both cases.
    raiseControlsAboveWebcam();
}

void ScreencastWindow::detachSharedWebcam()
{
    auto *camera = webcam();
    // A window that has lost the camera to another host must not hide it or clear the new host's
    // callbacks.
    if (!camera || !isWebcamHostedHere())
        return;
    camera->host = nullptr;
    camera->orderOut();
    camera->moved = nullptr;
    camera->finishMoved = nullptr;
    camera->didChangeCamera = nullptr;
    // The flag goes back together with the callbacks, so the next attachSharedWebcam() installs
    // them again.
    m_didWireSharedWebcamHostCallbacks = false;
}

void ScreencastWindow::syncWebcamRecordBar(bool reposition, bool preferRecordBarPlacement,
                                           bool resetStartPosition)
{
    auto *camera = webcam();
    if (!camera || !showsWebcam())
        return;
    const QRectF barFrame = m_bar->isVisible() ? QRectF(m_bar->geometry()) : QRectF();
    // The camera is told the bar's frame on every call, even when no move is asked for. A hidden
    // bar is passed as an empty rectangle.
    camera->setRecordBarScreenFrame(barFrame);
    if (!reposition && !preferRecordBarPlacement && !resetStartPosition)
        return;
    // This check comes before the state is stored. A request refused here is not remembered, so
    // the same request can still take effect once updates are allowed.
    if (!camera->allowsPositionUpdates())
        return;
    const WebcamRecordBarSyncState state{barFrame, preferRecordBarPlacement, resetStartPosition};
    // The same bar frame with the same two options would place the camera where it was already
    // put, so the repeat is dropped.
    if (m_lastWebcamRecordBarSyncState == state)
        return;
    m_lastWebcamRecordBarSyncState = state;
    camera->applyPositionUpdate({true,
                                 resetStartPosition,
                                 preferRecordBarPlacement,
                                 resetStartPosition
                                     ? qv::camera::PositionUpdateReason::initial
                                     : qv::camera::PositionUpdateReason::snapSettingChanged,
                                 {}});
}

void ScreencastWindow::syncWebcamSelection(const QRectF &rect)
{
    auto *camera = webcam();
    if (!camera || !showsWebcam())
        return;
    // Mode and camera type are part of the key, because either can change the area below while the
    // rectangle stays the same.
    const WebcamSelectionSyncState state{rect, false, m_mode, camera->cameraType()};
    if (m_lastWebcamSelectionSyncState == state)
        return;
    m_lastWebcamSelectionSyncState = state;
    const bool active = hasActiveSelection();
    // In full screen mode a full-screen camera gets the whole frame and the other types the
    // available area. In other modes the area changes just for an active, non-zero selection.
    if (m_mode == Mode::fullscreen)
        setWebcamFrame(camera->cameraType() == qv::camera::CameraType::fullscreen ? m_frame
                                                                                  : visibleFrame());
    else if (active && !isZero(rect))
        setWebcamFrame(global(rect).toAlignedRect());
    if (!active)
        return;
    // The bar may not have moved since the last sync, so its remembered state is dropped.
    // Otherwise syncWebcamRecordBar() could take this request for a repeat and leave the camera
    // unplaced for the new selection.
    m_lastWebcamRecordBarSyncState.reset();
    syncWebcamRecordBar(false, true, true);
    showAttachedWebcam();
    camera->snapSettingChanged();
    lockWebcamStartPosition();
}

void ScreencastWindow::lockWebcamStartPosition()
{
    // Once placed beside the bar for the selection, the camera keeps its start position: later
    // changes of the selection's size keep it where it is.
    qv::DispatchQueue::main().async([this, alive = std::weak_ptr<bool>(m_alive)] {
        // This runs later on the main queue, after the placement that queued it. By then the
        // window may be gone or the camera hosted elsewhere, so everything is checked again.
        if (!alive.lock() || !showsWebcam() || !isWebcamHostedHere())
            return;
        webcam()->completeInitialPlacement();
    });
}

void ScreencastWindow::toggleWebCam(bool close)
{
    ScreencastWindowLog::log(QStringLiteral("toggleWebCam called with close: ")
                             + (close ? QStringLiteral("true") : QStringLiteral("false")));
    auto *camera = webcam();
    if (!camera)
        return;
    // Closing hides the camera but keeps its host and callbacks, unlike detachSharedWebcam().
    // Suppression is set as well, so that it stays hidden until it is asked for.
    if (close) {
        camera->closeEffectsPopover();
        camera->setSuppressVisibilityRestores(true);
        camera->setAlpha(0);
        camera->orderOut();
        return;
    }
    // With suppression lifted, showAttachedWebcam() finds a camera with opacity 0, treats it as
    // not visible and orders it in again. It still needs an active selection to do so.
    camera->setSuppressVisibilityRestores(false);
    showAttachedWebcam();
}

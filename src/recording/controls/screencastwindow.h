#pragma once

// The recording window of one display: what the recording controller drives while the user
// chooses what to record and while the recording runs. It owns the selection overlay with its
// countdown, the drawing and blur layer, the control bar with its view model and the size
// HUD, turns presses, drags and keys into selections and into requests to the controller,
// and follows the controller's phases.
//
// Selection modes: a drag on the overlay chooses a region, a click without a drag the whole
// display, Space lets the user pick a window (then a click on it), and L reuses the last
// recorded region. Coordinates: the overlay's are local to the display (points, origin top
// left); the rectangle handed to `record`, and the blur regions reported, are global, as the
// recorder captures the X screen. Main thread only.

#include "camera/window/screencastwebcam.h"
#include "recording/controller/recordingwindow.h"
#include "recording/controller/screencastcontroller.h"
#include "recording/controls/controlbar.h"
#include "recording/controls/controlsviewmodel.h"
#include "recording/controls/drawinglayer.h"
#include "recording/controls/resolutionhud.h"
#include "recording/controls/screencastoverlay.h"

#include <QObject>
#include <QPointer>

#include <memory>

class ConfettiWindowController;
class QKeyEvent;
class ScreencastSpeakerNotes;
class QTimer;

class ScreencastWindow : public QObject, public RecordingWindow
{
    Q_OBJECT

public:
    enum class Mode { none, partial, window, fullscreen };

    struct Services
    {
        // The microphone of a take when the user never chose one; none for no microphone.
        std::function<std::optional<AudioDevice>()> defaultMicrophone;
        // Asks the program to show the permission window ("Camera", "Microphone", ...).
        std::function<void(const QString &)> requestPermission;
        // The frame (global) of the ordinary window under a global point, if any.
        std::function<std::optional<QRectF>(const QPointF &)> windowAt;
        // The attached microphones and cameras the option menus offer (unset: not known), and
        // the camera the recording would show (none: no camera).
        std::function<std::vector<AudioDevice>()> microphones;
        std::function<std::vector<VideoDevice>()> cameras;
        std::function<std::optional<VideoDevice>()> chosenCamera;
        // The floating camera window shared by the recording's windows (none: no camera
        // window); the window whose display holds the selection hosts it.
        std::function<qv::camera::ScreencastWebcam *()> webcam;
    };

    ScreencastWindow(const RecordingScreen &screen, int recordingType, Services services);
    ~ScreencastWindow() override;

    // --- What the controller uses ----------------------------------------------------------
    std::optional<quint32> screenId() const override { return m_screenId; }
    bool hasWindow() const override { return true; }
    QRectF toScreen(const QRectF &rect) const override { return rect; }
    void setRecordTime(const QString &text) override;
    QString recordTime() const override { return m_model.timerDisplay.recordTime; }
    ControlsState state() const override { return m_model.state(); }
    void setState(ControlsState state) override;
    bool isPaused() const override { return m_model.isPaused; }
    void setPaused(bool paused) override;
    bool blurOn() const override { return m_model.blurOn(); }
    bool startsPaused() const override { return m_startsPaused; }
    void clearStartsPaused() override { m_startsPaused = false; }
    void startRecording() override { m_model.startRecording(); }
    void exitBlurIfActive() override { m_model.exitBlurIfActive(); }
    void setBlur(bool on) override { m_model.setBlur(on); }
    void toggleDrawing() override { m_model.toggleDrawing(); }
    void requestDiscard() override { m_model.requestDiscard(); }
    void confirmRestart() override;
    void resetControls() override { m_model.reset(); }
    void startObservingMicrophoneLevel() override;
    bool isConfettiEnabled() const override { return m_model.isConfettiEnabled; }
    void showConfetti() override { m_model.fireConfetti(); }
    void startCountdown() override;
    void pauseRecording() override;
    void finishRecording(Screencast::FinishResponse response) override;
    void reset(bool preserve) override;
    void orderOut() override;
    void setAlpha(double alpha) override;
    void toggleNotes() override;
    void playPauseNotes() override;
    void toggleWebCam(bool close) override;
    void bringToFront() override;
    void selectFullscreen() override;
    void setRecordingFrame(const QRectF &localRect) override;
    void showSheet(const QString &message, const QString &informativeText,
                   const QStringList &buttons, std::function<void(int)> completion) override;

    // What Space says under Wayland, where no window can be picked.
    static QString windowModeUnavailableText();

    // --- Keys and the pointer ---------------------------------------------------------------
    // True when the key is taken (not passed on).
    bool handleKeyDown(QKeyEvent *event);

    // --- Observation (tests) ----------------------------------------------------------------
    Mode mode() const { return m_mode; }
    bool windowSelected() const { return m_windowSelected; }
    bool hasActiveSelection() const;
    ScreencastOverlay *overlay() const { return m_overlay.get(); }
    DrawingLayer *drawing() const { return m_drawing.get(); }
    ControlBar *controls() const { return m_bar.get(); }
    ConfettiWindowController *confettiWindow() const { return m_confettiWindow.get(); }
    // The speaker notes, once shown.
    ScreencastSpeakerNotes *notes() const { return m_notes.get(); }
    ResolutionHUDController *sizeHUD() const { return m_hud.get(); }
    // The size HUD's window (none once closed).
    QWidget *hudWindow() const { return m_hud ? m_hud->window() : nullptr; }
    ScreencastControlsViewModel &viewModel() { return m_model; }
    QRect frame() const { return m_frame; }
    bool drawingTakesPointer() const;
    bool isWebcamHostedHere() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setMode(Mode mode);
    void setWindowSelected(bool selected);
    void wire();
    void applyStoredRatio();
    void selectionUpdated(const QRectF &rect, bool dragging);
    void placeBar(const QRectF &local);
    // Places the size HUD for the selection, clear of the bar's frame (global; empty: the bar
    // is not placed yet).
    void placeHud(const QRectF &local, const QRectF &bar);
    void startRecord(const QVariantMap &options, const std::optional<AudioDevice> &microphone);
    void paused(bool paused);
    void annotationColor(const std::optional<QColor> &colour);
    void annotationToggle(bool on);
    void deleteAllBlurs();
    void blurBoxesChanged(bool empty);
    void setDrawingTakesPointer(bool takes);
    void showDrawing();
    void exitFullscreenSelection();
    // The area Record records, in screen coordinates.
    QRectF recordedArea() const;
    // Tells the controller the area Record would record now, when one is chosen.
    void reportChosenArea();
    void showNotes(bool shown);
    void startConfetti();
    void confettiDidClose();
    void pointerMoved(const QPointF &global);
    QRectF global(const QRectF &local) const { return local.translated(m_frame.topLeft()); }

    // The shared camera window on this display.
    qv::camera::ScreencastWebcam *webcam() const;
    bool showsWebcam() const;
    void attachSharedWebcam();
    void showWebcamWindow();
    void raiseControlsAboveWebcam();
    void showAttachedWebcam();
    void detachSharedWebcam();
    // The camera window over a selection (local) takes 2 points more on every side.
    static constexpr double kWebcamSelectionOutset = 2;
    void setWebcamFrameAroundSelection(const QRectF &selection);
    void syncWebcamRecordBar(bool reposition, bool preferRecordBarPlacement,
                             bool resetStartPosition);
    void syncWebcamSelection(const QRectF &rect);
    void lockWebcamStartPosition();
    void setWebcamFrame(const QRect &frame);
    QRect visibleFrame() const;

    struct WebcamRecordBarSyncState
    {
        QRectF recordBarFrame;
        bool preferRecordBarPlacement = false;
        bool resetStartPosition = false;
        bool operator==(const WebcamRecordBarSyncState &other) const = default;
    };
    struct WebcamSelectionSyncState
    {
        QRectF rect;
        bool isDragging = false;
        Mode mode = Mode::none;
        qv::camera::CameraType cameraType = qv::camera::CameraType::small;
        bool operator==(const WebcamSelectionSyncState &other) const = default;
    };
    std::optional<WebcamRecordBarSyncState> m_lastWebcamRecordBarSyncState;
    bool m_isHandlingControlsSizeUpdate = false;
    std::optional<WebcamSelectionSyncState> m_lastWebcamSelectionSyncState;
    bool m_didWireSharedWebcamHostCallbacks = false;

    Services m_services;
    std::optional<quint32> m_screenId;
    QRect m_frame;
    int m_recordingType = 0;
    ScreencastControlsViewModel m_model;
    std::unique_ptr<ScreencastOverlay> m_overlay;
    std::unique_ptr<DrawingLayer> m_drawing;
    std::unique_ptr<ControlBar> m_bar;
    std::unique_ptr<ResolutionHUDController> m_hud;
    std::unique_ptr<ScreencastSpeakerNotes> m_notes;
    std::unique_ptr<ConfettiWindowController> m_confettiWindow;
    QTimer *m_pointerWatch = nullptr; // shapes take the pointer while it is over them
    Mode m_mode = Mode::none;
    bool m_windowSelected = false;
    bool m_isDragging = false;
    bool m_isModeSelected = false;
    bool m_allowClicks = true;
    bool m_shownBlurMessage = false;
    bool m_startsPaused = false;
    bool m_drawingOn = false;
    bool m_recordingStarted = false;
    int m_countdownGeneration = 0; // a reset forgets the countdown that runs
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

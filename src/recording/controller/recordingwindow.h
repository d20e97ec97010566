#pragma once

// What the recording controller sees of one recording window: the window laid over one screen
// with its countdown overlay and its control bar. The controller creates one per screen, wires
// the callbacks below and drives the window through the operations; the window reports the
// user's choices back through the callbacks.

#include "recording/engine/recordingtypes.h"

#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// A microphone as the device menus carry it.
struct AudioDevice
{
    QString id;
    QString name;
};

// A camera as the device menus carry it: its unique id (compared by value) and its name.
struct VideoDevice
{
    QString id;
    QString name;
    bool operator==(const VideoDevice &other) const = default;
};

// The phase of a window's control bar.
enum class ControlsState { ready, starting, initialized, recording, drawing };

// How the user picks the area in a window.
enum class SelectionMode { fullscreen, window, area };

class RecordingWindow
{
public:
    virtual ~RecordingWindow() = default;

    // The display number of the window's screen; none when unknown.
    virtual std::optional<quint32> screenId() const = 0;
    // Whether a real on-screen window carries this recording window (alerts need one).
    virtual bool hasWindow() const = 0;
    // Converts a rectangle of the window to screen coordinates.
    virtual QRectF toScreen(const QRectF &rect) const = 0;

    // The elapsed-time text of the control bar.
    virtual void setRecordTime(const QString &text) = 0;
    virtual QString recordTime() const = 0;

    // The control bar's view model.
    virtual ControlsState state() const = 0;
    virtual void setState(ControlsState state) = 0;
    virtual bool isPaused() const = 0;
    virtual void setPaused(bool paused) = 0; // flips the flag and calls `paused`
    virtual bool blurOn() const = 0;
    virtual bool startsPaused() const { return false; }
    virtual void clearStartsPaused() { }
    virtual void startRecording() = 0; // the Record button: options, microphone, record request
    virtual void exitBlurIfActive() = 0;
    virtual void setBlur(bool on) = 0;
    virtual void toggleDrawing() = 0;
    virtual void requestDiscard() = 0; // asks, then finishes with discard
    virtual void confirmRestart() = 0; // asks, then finishes with restart
    virtual void resetControls() = 0; // not paused, phase ready
    virtual void startObservingMicrophoneLevel() = 0;
    virtual bool isConfettiEnabled() const = 0;
    virtual void showConfetti() = 0; // a 3 s burst; clears itself

    // The window.
    // Calls countdownElapsed once when it ends, with the moment it ended (without a countdown,
    // the moment of the Record press that started it), and screenClear once nothing of the
    // window that must not be recorded is left on the screen (which may be before
    // countdownElapsed).
    virtual void startCountdown() = 0;
    virtual void pauseRecording() = 0; // isPaused true and `paused` with true
    virtual void finishRecording(Screencast::FinishResponse response) = 0;
    virtual void reset(bool preserve) = 0;
    virtual void orderOut() = 0;
    virtual void setAlpha(double alpha) = 0; // the window and its child windows
    virtual void toggleNotes() = 0;
    virtual void playPauseNotes() = 0;
    virtual void toggleWebCam(bool close) = 0;
    virtual void bringToFront() = 0;
    // The area: the whole screen, or a rectangle in the window's own coordinates.
    virtual void selectFullscreen() = 0;
    virtual void setRecordingFrame(const QRectF &localRect) = 0;
    // A warning sheet on the window; the completion gets the index of the button pressed.
    virtual void showSheet(const QString &message, const QString &informativeText,
                           const QStringList &buttons, std::function<void(int)> completion)
        = 0;

    // Callbacks set by the controller (each holds the controller weakly).
    std::function<void(RecordingWindow *)> didSelectWindow;
    std::function<void(RecordingWindow *, quint32 displayID, QRectF rect,
                       std::optional<AudioDevice> microphone, QVariantMap options)>
        record;
    std::function<void(bool)> pause;
    std::function<void()> didSelectPreviousWindow;
    std::function<void(SelectionMode)> didSelectMode;
    // The user asked to finish, at `askedAt`: the moment of the press, which the request
    // reaches the controller a moment after (moments on the monotonic clock).
    std::function<void(Screencast::FinishResponse, int64_t askedAt)> finished;
    // The area Record would record now (screen coordinates, as `record` gives it) with the
    // options it would give, each time it settles while the user chooses: the take can be made
    // ready before Record is pressed.
    std::function<void(RecordingWindow *, quint32 displayID, QRectF rect, QVariantMap options)>
        areaChosen;
    std::function<void(int64_t endedAt)> countdownElapsed;
    std::function<void()> screenClear;
    // The window's blur boxes changed (screen rectangles): the recording blurs them into its
    // frames.
    std::function<void(const std::vector<QRectF> &)> blurRegionsChanged;
    // The user chose another camera in the window's controls (none: no camera).
    std::function<void(const std::optional<VideoDevice> &)> videoSourceSwitched;
};

// The one-second timer and the microphone's notices and questions: a muted microphone, a
// microphone that goes away during the take.

#include "core/datahelper.h"
#include "platform/dispatch/dispatchqueue.h"
#include "recording/controller/screencastcontroller.h"
#include "recording/controller/screencastcontrollershared.h"
#include "recording/engine/qvrecorder.h"

using Screencast::FinishResponse;
using Screencast::RecordingType;
using screencastshared::logRecording;

// ---- Timer and microphone checks
// ------------------------------------------------------------------

void ScreencastController::recordProgress()
{
    // The first tick of a take shows one second, since the count is set to 0 when the recorder
    // starts. Pausing stops the timer, so paused time is not counted here.
    ++m_seconds;
    // The equality test runs the check once per count. A restart sets the count back to 0, so the
    // next take gets its own check at its tenth tick.
    if (m_seconds == 10)
        checkMicrophoneActivity();
    if (auto w = firstWindow())
        w->setRecordTime(DataHelper::relativeTimeText(m_seconds));
}

void ScreencastController::checkMicrophoneActivity()
{
    // A service that is not set counts as silence.
    const bool heard = m_services.hasDetectedSpeech && m_services.hasDetectedSpeech();
    // This must be worked out before the speech window is closed below: closing it clears
    // m_micActivityMonitorActive, and the condition would then never hold.
    const bool due = m_recordingHasMicrophone && m_micActivityMonitorActive && !heard
        && !m_didShowMutedMicAlert && !m_isMicrophoneAlertShowing
        && m_recordingType != RecordingType::gif;
    // The window closes whatever the result, so listening for speech ends with this check even
    // when no question is shown.
    endSpeechWindowIfOpen();
    auto w = firstWindow();
    if (!due || !w || !w->hasWindow())
        return;
    m_didShowMutedMicAlert = true;
    pauseForMicrophoneAlert();
    logRecording(QStringLiteral("Showing muted microphone alert after 10s with no mic activity."));
    m_isMicrophoneAlertShowing = true;
    w->showSheet(QStringLiteral("Are you speaking?"),
                 QStringLiteral("We haven\u2019t heard anything. If you\u2019re speaking, your mic "
                                "may be muted or not working."),
                 {QStringLiteral("Continue"), QStringLiteral("Discard")},
                 [weakSelf = weak()](int button) {
                     // The sheet may be answered after the controller is gone, so the handler
                     // holds it only weakly.
                     auto self = weakSelf.lock();
                     if (!self)
                         return;
                     // Cleared before either branch, because microphoneDisconnected() shows
                     // nothing while this flag is set.
                     self->m_isMicrophoneAlertShowing = false;
                     // The index follows the order of the button list: 0 is Continue, and any
                     // other value takes the restart path.
                     if (button == 0) {
                         self->resumeAfterMicrophoneAlert();
                         return;
                     }
                     logRecording(QStringLiteral("User restarted after muted microphone alert."));
                     self->restartAfterMicrophoneAlert();
                 });
}

void ScreencastController::pauseForMicrophoneAlert()
{
    // With an unpaused window, the pause goes through that window. With no window, or one already
    // paused, the timer and recorder are stopped directly, the same two steps as pause(true).
    if (auto w = firstWindow(); w && !w->isPaused()) {
        w->pauseRecording();
        return;
    }
    setTimerRunning(false);
    if (m_activeRecorder)
        m_activeRecorder->pause();
}

void ScreencastController::resumeAfterMicrophoneAlert()
{
    // The window and its paused state are looked up after the delay, not before it: in those 0.2
    // seconds the take may end or the user may resume it.
    qv::DispatchQueue::main().asyncAfter(0.2, [weakSelf = weak()] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        auto w = self->firstWindow();
        if (!w || !w->isPaused())
            return;
        logRecording(QStringLiteral("ScreencastWindow: handlePauseResume called"));
        w->exitBlurIfActive();
        w->setPaused(false);
    });
}

void ScreencastController::restartAfterMicrophoneAlert()
{
    auto w = firstWindow();
    // Without a window there are no controls to reset, so the restart goes straight to the
    // controller's finish handling.
    if (!w) {
        handleFinishRequest(FinishResponse::restart);
        return;
    }
    w->resetControls();
    w->setRecordTime(m_defaultTime);
    w->finishRecording(FinishResponse::restart);
}

void ScreencastController::microphonesChanged()
{
    if (!m_activeRecorder || !m_recordingHasMicrophone || !m_recordingMicrophoneDeviceID
        || !m_services.microphones)
        return;
    // Devices are matched by identifier, not by name. Finding the take's microphone in the list
    // means that some other device changed.
    for (const AudioDevice &device : m_services.microphones())
        if (device.id == *m_recordingMicrophoneDeviceID)
            return;
    microphoneDisconnected(*m_recordingMicrophoneDeviceID, m_recordingMicrophoneName);
}

void ScreencastController::microphoneDisconnected(const QString &deviceID, const QString &name)
{
    if (!m_activeRecorder)
        return;
    const auto current = m_services.currentMicrophoneID ? m_services.currentMicrophoneID()
                                                        : std::optional<QString>();
    // Either match is enough: the identifier stored for the take, or the one the service names as
    // current.
    const bool wasTakesMicrophone = m_recordingHasMicrophone
        && (deviceID == m_recordingMicrophoneDeviceID.value_or(QString())
            || (current && deviceID == *current));
    // Returning here leaves the microphone fields untouched, so a later device change can still
    // report the loss once an open question is answered.
    if (!wasTakesMicrophone || m_didShowMicDisconnectedAlert || m_isMicrophoneAlertShowing)
        return;
    m_didShowMicDisconnectedAlert = true;
    m_recordingHasMicrophone = false;
    // microphonesChanged() passes this very field as deviceID by reference, so deviceID must not
    // be read after this line.
    m_recordingMicrophoneDeviceID.reset();
    endSpeechWindowIfOpen();
    pauseForMicrophoneAlert();
    logRecording(QStringLiteral("Selected microphone disconnected during recording: ") + name);
    auto w = firstWindow();
    if (!w || !w->hasWindow())
        return;
    m_isMicrophoneAlertShowing = true;
    w->showSheet(QStringLiteral("Your mic was disconnected"),
                 QStringLiteral("To have sound in your video, reconnect the microphone. Do you "
                                "wish to proceed anyway?"),
                 {QStringLiteral("Proceed"), QStringLiteral("Cancel")},
                 [weakSelf = weak()](int button) {
                     auto self = weakSelf.lock();
                     if (!self)
                         return;
                     self->m_isMicrophoneAlertShowing = false;
                     if (button == 0) {
                         self->resumeAfterMicrophoneAlert();
                         return;
                     }
                     logRecording(QStringLiteral("User cancelled after microphone disconnect "
                                                 "alert \u2014 restarting."));
                     self->restartAfterMicrophoneAlert();
                 });
}

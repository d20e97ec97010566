// The control actions: record, pause and resume, restart, discard, finish and the toggles of the
// control bar. Each may be called on any thread and runs on the main thread.

#include "platform/dispatch/dispatchqueue.h"
#include "recording/controller/screencastcontroller.h"
#include "recording/controller/screencastcontrollershared.h"
#include "recording/engine/qvrecorder.h"

#include <mutex>

using Screencast::FinishResponse;
using Screencast::RecordingType;
using screencastshared::itemMutex;
using screencastshared::logRecording;
using screencastshared::logUploading;

// ---- Control actions
// ------------------------------------------------------------------------------ The dispatcher
// calls these on the bus thread; each check and step runs on the main thread, where the
// controller's fields live.

#define QV_ON_MAIN(call)                                                                           \
    if (!qv::DispatchQueue::isMainThread()) {                                                      \
        qv::DispatchQueue::main().async([weak = weak()] {                                          \
            if (auto self = weak.lock())                                                           \
                self->call;                                                                        \
        });                                                                                        \
        return;                                                                                    \
    }

void ScreencastController::toggleRecording()
{
    QV_ON_MAIN(toggleRecording())
    logRecording(QStringLiteral("toggleRecording recording ScreenCast"));
    if (!m_mode && m_recordingType != RecordingType::audio)
        return;
    auto w = firstWindow();
    if (!w)
        return;
    const ControlsState state = w->state();
    if (state == ControlsState::ready) {
        logRecording(QStringLiteral("ScreencastWindow: startRecording called"));
        w->startRecording();
        return;
    }
    if (!m_activeRecorder || state == ControlsState::starting)
        return;
    w->finishRecording(FinishResponse::save);
}

void ScreencastController::pauseResume()
{
    QV_ON_MAIN(pauseResume())
    auto w = firstWindow();
    if (!m_activeRecorder || !w)
        return;
    logRecording(QStringLiteral("ScreencastWindow: handlePauseResume called"));
    w->exitBlurIfActive();
    w->setPaused(!w->isPaused());
}

void ScreencastController::pause(bool paused)
{
    if (paused) {
        if (m_activeRecorder)
            m_activeRecorder->pause();
        setTimerRunning(false);
        return;
    }
    if (m_activeRecorder)
        m_activeRecorder->resume();
    setTimerRunning(true);
}

void ScreencastController::restartRecording()
{
    QV_ON_MAIN(restartRecording())
    auto w = firstWindow();
    if (!m_activeRecorder || !w)
        return;
    logRecording(QStringLiteral("ScreencastWindow: restart called"));
    w->confirmRestart();
}

void ScreencastController::discardRecording()
{
    QV_ON_MAIN(discardRecording())
    for (const auto &w : std::vector(m_windows)) {
        logRecording(QStringLiteral("ScreencastWindow: discardRecording called"));
        if (!w->blurOn() && w->hasWindow())
            w->requestDiscard();
    }
}

void ScreencastController::finish()
{
    QV_ON_MAIN(finish())
    logRecording(QStringLiteral("Finish recording ScreenCast"));
    // A take whose recorder is still being built ends unrecorded once it is.
    if (m_isStartingRecorder && !m_activeRecorder) {
        handleFinishRequest(FinishResponse::save);
        return;
    }
    // Nothing to save: no take yet, or only the restarted one that is being dropped.
    if (!m_activeRecorder || m_isRestarting)
        return;
    if (auto w = firstWindow()) {
        w->finishRecording(FinishResponse::save);
        return;
    }
    // The recorded screen went away with its window during the take: the take is saved all
    // the same rather than left running with nothing that could stop it.
    handleFinishRequest(FinishResponse::save);
}

void ScreencastController::toggleNotes()
{
    if (m_recordingType != RecordingType::video)
        return;
    QV_ON_MAIN(toggleNotes())
    for (const auto &w : std::vector(m_windows))
        w->toggleNotes();
}

void ScreencastController::toggleBlur()
{
    if (m_recordingType != RecordingType::video)
        return;
    QV_ON_MAIN(toggleBlur())
    for (const auto &w : std::vector(m_windows)) {
        logRecording(QStringLiteral("ScreencastWindow: toggleBlur called"));
        if (w->state() == ControlsState::drawing)
            continue;
        w->setBlur(!w->blurOn());
    }
}

void ScreencastController::playPauseNotes()
{
    if (m_recordingType != RecordingType::video)
        return;
    QV_ON_MAIN(playPauseNotes())
    for (const auto &w : std::vector(m_windows)) {
        if (w->blurOn())
            continue;
        logRecording(QStringLiteral("ScreencastWindow: playNotes called"));
        w->playPauseNotes();
    }
}

void ScreencastController::toggleConfetti()
{
    QV_ON_MAIN(toggleConfetti())
    for (const auto &w : std::vector(m_windows)) {
        if (w->blurOn() || w->isConfettiEnabled())
            continue;
        logRecording(QStringLiteral("ScreencastWindow: confetti called"));
        w->showConfetti();
    }
}

void ScreencastController::toggleAnnotation()
{
    QV_ON_MAIN(toggleAnnotation())
    logRecording(QStringLiteral("Toggle annotation on ScreenCast"));
    auto w = firstWindow();
    if (!w)
        return;
    logRecording(QStringLiteral("ScreencastWindow: toggeleDrawing called"));
    w->toggleDrawing();
}

#undef QV_ON_MAIN

void ScreencastController::setupListItem(const ListItemPtr &item)
{
    if (!item)
        return;
    {
        std::lock_guard lock(itemMutex());
        m_streamingListItem = item;
    }
    item->setFileTypeD(1);
    logUploading(QStringLiteral("[StreamUpload] setupListItem name=") + item->name()
                 + QStringLiteral(" \u2192 attachStreamingListItem"));
    if (m_services.attachStreamingListItem)
        m_services.attachStreamingListItem(item);
}

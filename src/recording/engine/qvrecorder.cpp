/*
 * Puts one object in front of a content recorder or a GIF recorder, so the caller sees one set of
 * calls and callbacks. Each create() builds the front and then wires it, after which recorder
 * events pass through weak forwarders to whatever callback the front holds. Calls travel the other
 * way and branch on m_gif; when that is null, m_recorder must be set, because it is used
 * unchecked. Only the content recorder's start goes through the serial queue, while pause, resume
 * and stop run on the caller's thread.
 */
#include "recording/engine/qvrecorder.h"

#include "core/log.h"
#include "platform/dispatch/dispatchqueue.h"

std::shared_ptr<QVRecorder> QVRecorder::create(std::shared_ptr<ContentRecorder> recorder)
{
    // Wiring cannot move into the constructor: weak_from_this() is empty until a shared_ptr owns
    // the object, and the forwarders would find nothing to lock. The recorder must not be null, as
    // wiring writes to it at once.
    std::shared_ptr<QVRecorder> front(new QVRecorder(std::move(recorder)));
    front->wireVideoRecorder();
    return front;
}

std::shared_ptr<QVRecorder> QVRecorder::create(std::shared_ptr<GifRecorder> recorder)
{
    // With no content recorder, m_gif decides every branch and kind() answers gif. It has to be
    // assigned before wireGifRecorder() dereferences it.
    std::shared_ptr<QVRecorder> front(new QVRecorder(nullptr));
    front->m_gif = std::move(recorder);
    front->wireGifRecorder();
    return front;
}

QVRecorder::QVRecorder(std::shared_ptr<ContentRecorder> recorder)
    : m_recorderQueue(qv::DispatchQueue::serial(QStringLiteral("com.quorvella.Quorvella.Recorder")))
    , m_recorder(std::move(recorder))
{ }

QVRecorder::~QVRecorder()
{
    Logger::log(QStringLiteral("QVRecorder deinitialized"), LogType::Uploading);
    // The recorder is shared and may outlive the front, so its callbacks are emptied here instead
    // of keeping forwarders that can no longer lock anything.
    if (m_recorder) {
        m_recorder->onStart = nullptr;
        m_recorder->onFinish = nullptr;
        m_recorder->onError = nullptr;
        m_recorder->onInterrupted = nullptr;
        m_recorder->onToggleCamWindow = nullptr;
        m_recorder->onAudioLevelChanged = nullptr;
    }
    if (m_gif) {
        m_gif->onStart = nullptr;
        m_gif->onFinish = nullptr;
        m_gif->onError = nullptr;
        m_gif->stoppedRecording = nullptr;
    }
    onStart = nullptr;
    onToggleCamWindow = nullptr;
    stoppedRecording = nullptr;
    onFinish = nullptr;
    onError = nullptr;
    onInterrupted = nullptr;
    onPause = nullptr;
    onResume = nullptr;
    onAudioLevelChanged = nullptr;
    Logger::log(QStringLiteral("QVRecorder deinitialized"), LogType::Uploading);
}

// Replaces any callbacks already set on the recorder. A strong capture would form a cycle, since
// the front owns the recorder and the recorder owns the lambdas. The lock also keeps the front
// alive until the forwarded callback returns.
void QVRecorder::wireVideoRecorder()
{
    // Each forwarder holds the front weakly and reads its callback when the event comes, so
    // callbacks set on the front after wiring are honoured.
    std::weak_ptr<QVRecorder> weak = weak_from_this();
    m_recorder->onStart = [weak] {
        if (auto self = weak.lock(); self && self->onStart) {
            self->onStart();
        }
    };
    m_recorder->onFinish = [weak](Screencast::FinishResponse response, const QString &url,
                                  const std::optional<RecorderError> &error) {
        if (auto self = weak.lock(); self && self->onFinish) {
            self->onFinish(response, url, error);
        }
    };
    m_recorder->onError = [weak](const RecorderError &error) {
        if (auto self = weak.lock(); self && self->onError) {
            self->onError(error);
        }
    };
    m_recorder->onInterrupted = [weak](const QString &text) {
        if (auto self = weak.lock(); self && self->onInterrupted) {
            self->onInterrupted(text);
        }
    };
    m_recorder->onToggleCamWindow = [weak](bool on) {
        if (auto self = weak.lock(); self && self->onToggleCamWindow) {
            self->onToggleCamWindow(on);
        }
    };
    m_recorder->onAudioLevelChanged = [weak](int64_t level) {
        if (auto self = weak.lock(); self && self->onAudioLevelChanged) {
            self->onAudioLevelChanged(level);
        }
    };
}

// For a GIF the front's onInterrupted, onToggleCamWindow and onAudioLevelChanged have no source;
// stoppedRecording is forwarded here and not by the video wiring.
void QVRecorder::wireGifRecorder()
{
    std::weak_ptr<QVRecorder> weak = weak_from_this();
    m_gif->onStart = [weak] {
        if (auto self = weak.lock(); self && self->onStart) {
            self->onStart();
        }
    };
    m_gif->onFinish = [weak](Screencast::FinishResponse response, const QString &url,
                             const std::optional<RecorderError> &error) {
        if (auto self = weak.lock(); self && self->onFinish) {
            self->onFinish(response, url, error);
        }
    };
    m_gif->onError = [weak](const RecorderError &error) {
        if (auto self = weak.lock(); self && self->onError) {
            self->onError(error);
        }
    };
    m_gif->stoppedRecording = [weak] {
        if (auto self = weak.lock(); self && self->stoppedRecording) {
            self->stoppedRecording();
        }
    };
}

void QVRecorder::start()
{
    if (m_gif) {
        // The GIF recorder's capture already runs; frames are kept from here on.
        if (m_gif->recordState() == GifRecorder::RecordState::initing) {
            // Once the state has left initing, a further start() changes nothing and raises no
            // second onStart. The call below reaches the front's own onStart through the
            // forwarder.
            m_gif->setRecordState(GifRecorder::RecordState::recording);
            if (m_gif->onStart) {
                m_gif->onStart();
            }
        }
        return;
    }
    // Held weakly, so a queued start does not keep alive a recorder released before the block
    // runs; the start is then skipped.
    std::weak_ptr<ContentRecorder> recorder = m_recorder;
    m_recorderQueue->async([recorder] {
        if (auto r = recorder.lock()) {
            r->start();
        }
    });
}

void QVRecorder::pause()
{
    if (m_gif) {
        // The check keeps a pause from overwriting initing, the one state from which start()
        // begins a GIF.
        if (m_gif->recordState() == GifRecorder::RecordState::recording) {
            m_gif->setRecordState(GifRecorder::RecordState::pause);
        }
    } else {
        m_recorder->pause();
    }
    // The wiring forwards no pause event from a recorder, so the front raises onPause itself once
    // the recorder has been told.
    if (onPause) {
        onPause();
    }
}

void QVRecorder::resume()
{
    if (m_gif) {
        // Resuming only out of pause keeps resume() from setting a GIF going while it is still
        // initing, which would bypass onStart.
        if (m_gif->recordState() == GifRecorder::RecordState::pause) {
            m_gif->setRecordState(GifRecorder::RecordState::recording);
        }
    } else {
        m_recorder->resume();
    }
    if (onResume) {
        onResume();
    }
}

void QVRecorder::stop(Screencast::FinishResponse response, std::optional<int64_t> askedAt)
{
    if (m_gif) {
        m_gif->stop(response);
        return;
    }
    // The test is on the optional, not the number, so an askedAt of 0 still counts as given. A GIF
    // has returned above without using it.
    if (askedAt) {
        m_recorder->stopAsked(response, *askedAt);
        return;
    }
    m_recorder->stop(response);
}

#pragma once

// The front of one recording: the controller talks to the recorder only through it. It starts
// the recorder on its own serial queue, forwards pause, resume and stop, and re-publishes the
// recorder's callbacks under one set of names. A screen or voice-note recorder is the video
// kind; a GIF recorder is the gif kind, whose state the front moves on start, pause and resume.

#include "recording/engine/contentrecorder.h"
#include "recording/engine/gifrecorder.h"

#include <memory>

namespace qv {
class DispatchQueue;
}

class QVRecorder : public std::enable_shared_from_this<QVRecorder>
{
public:
    enum class Kind { gif, video };

    static std::shared_ptr<QVRecorder> create(std::shared_ptr<ContentRecorder> recorder);
    static std::shared_ptr<QVRecorder> create(std::shared_ptr<GifRecorder> recorder);
    ~QVRecorder();
    QVRecorder(const QVRecorder &) = delete;
    QVRecorder &operator=(const QVRecorder &) = delete;

    Kind kind() const { return m_gif ? Kind::gif : Kind::video; }
    const std::shared_ptr<ContentRecorder> &recorder() const { return m_recorder; }
    const std::shared_ptr<GifRecorder> &gifRecorder() const { return m_gif; }

    // Returns at once; the recorder starts on the queue "com.quorvella.Quorvella.Recorder".
    void start();
    void pause();
    void resume();
    // A stop asked for at `askedAt` (the monotonic clock) ends a screen take there.
    void stop(Screencast::FinishResponse response, std::optional<int64_t> askedAt = std::nullopt);

    std::function<void()> onStart;
    std::function<void(bool)> onToggleCamWindow;
    std::function<void()> stoppedRecording;
    std::function<void(Screencast::FinishResponse, const QString &url,
                       const std::optional<RecorderError> &)>
        onFinish;
    std::function<void(const RecorderError &)> onError;
    std::function<void(const QString &)> onInterrupted;
    std::function<void()> onPause;
    std::function<void()> onResume;
    std::function<void(int64_t)> onAudioLevelChanged;

private:
    explicit QVRecorder(std::shared_ptr<ContentRecorder> recorder);
    void wireVideoRecorder();
    void wireGifRecorder();

    std::shared_ptr<qv::DispatchQueue> m_recorderQueue;
    std::shared_ptr<ContentRecorder> m_recorder;
    std::shared_ptr<GifRecorder> m_gif;
};

#pragma once

// Records an animated GIF of a screen region. Nothing is encoded while recording: at most one
// frame every 0.125 s is kept and written at once as a one-frame GIF file ("1.g", "2.g", ...)
// into a scratch folder of its own, so memory does not grow with the recording's length. A save
// has the GIF tool join the frame files into the output GIF, 8 hundredths of a second a frame.

#include "platform/dispatch/dispatchqueue.h"
#include "platform/screen/capturesource.h"
#include "recording/engine/recordingtypes.h"

#include <QImage>
#include <QRect>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class GifRecorder : public std::enable_shared_from_this<GifRecorder>
{
public:
    enum class RecordState { initing = 0, prepare, pause, recording, processing, finish, failed };

    struct Seams
    {
        std::function<std::unique_ptr<qv::CaptureSource>(const qv::CaptureSource::Configuration &)>
            makeCaptureSource;
        // Joins the frame files of a folder into the output GIF; true when the GIF was made,
        // else the reason in `why`.
        std::function<bool(const QString &folder, const QString &output, int delay, QString *why)>
            makeGif;
        // Shows a notice (title, message) while the GIF is being made.
        std::function<void(const QString &, const QString &)> showNotice;
    };

    static constexpr int64_t kFrameIntervalNanos = 125'000'000; // frameCaptureInterval
    static constexpr int kFrameDelay = 8; // hundredths of a second

    // `frame` is the region as the selection drew it, in points of the display `displayID`;
    // the capture takes the display's device pixels of it and the GIF keeps the frame's size. A
    // new dated scratch folder holds the frame files.
    static std::shared_ptr<GifRecorder> create(QString outputPath, QRect frame, bool recordCursor,
                                               quint32 displayID, Seams seams = {});
    ~GifRecorder();
    GifRecorder(const GifRecorder &) = delete;
    GifRecorder &operator=(const GifRecorder &) = delete;

    // Starts the capture; frames are kept only while recording. Throws RecordingError with the
    // recorder error's text when the screen cannot be captured.
    void setupSession();
    // Ends the recording; the result arrives through onFinish (with an error when a save made
    // no GIF). A stop in any other state than initing, recording or pause does nothing.
    void stop(Screencast::FinishResponse response);
    // After a save whose GIF could not be made, the frames are kept: the GIF can be made
    // again (the result arrives through onFinish or onError as before) or the frames let go.
    bool hasKeptFrames() const;
    void makeAgain();
    void discardKeptFrames();
    // The same, the frame files gone when it returns (the program is about to end).
    void discardKeptFramesNow();
    // The folder that holds the frame folders, one a take; what a run left there (it was
    // killed, or the session ended it) is removed at the next start.
    static QString framesRoot();
    static void removeLeftFrames();
    // Writes one picture as a frame file; a frame that finds a write under way is dropped.
    bool writeFrame(const QImage &image, const QString &path);

    RecordState recordState() const { return m_recordState.load(); }
    void setRecordState(RecordState state) { m_recordState.store(state); }
    const QString &gifFolder() const { return m_gifFolder; }
    const QString &outputUrl() const { return m_outputUrl; }
    int64_t gifFrame() const { return m_gifFrame.load(); }

    std::function<void(Screencast::FinishResponse, const QString &,
                       const std::optional<RecorderError> &)>
        onFinish;
    std::function<void()> stoppedRecording;
    std::function<void(const RecorderError &)> onError;
    std::function<void()> onStart;

private:
    GifRecorder(QString outputPath, QRect frame, bool recordCursor, quint32 displayID, Seams seams);
    void captureOutput(const qv::CapturedFramePtr &frame);
    void produce(Screencast::FinishResponse response);
    void tearDown();

    Seams m_seams;
    QString m_outputUrl;
    QRect m_frame;
    bool m_recordCursor = true;
    bool m_capturesScreen = false;
    quint32 m_displayID = 0;
    QString m_gifFolder;
    std::shared_ptr<qv::DispatchQueue> m_gifProcessingQueue;
    std::mutex m_lock;
    std::mutex m_sessionLock;
    std::unique_ptr<qv::CaptureSource> m_session;
    std::atomic<int64_t> m_gifFrame{0};
    int64_t m_lastCapture = 0; // capture thread only
    // Capture thread only: the last complete frame, and the picture last kept with the frame it
    // was taken from (kept again while the screen does not change).
    qv::CapturedFramePtr m_latest;
    qv::CapturedFramePtr m_lastImageSource;
    QImage m_lastImage;
    std::atomic<RecordState> m_recordState{RecordState::initing};
    std::atomic<bool> m_framesKept{false}; // a failed save left its frames for another try
};

#pragma once

// The set-up of a screen recorder from the user's settings: the recorder kind, the video and
// audio settings, the chunk hand-off, and the front the controller keeps.

#include "recording/engine/qvrecorder.h"
#include "recording/engine/screenstreamcapturerecorder.h"

#include <QRectF>
#include <QSizeF>

struct RecorderSetupRequest
{
    int64_t fps = 30;
    quint32 displayID = 0;
    std::optional<QString> deviceID;
    QRectF rect;
    QSizeF maxSize{1280, 720};
    Screencast::RecordingType recordingType = Screencast::RecordingType::video;
    std::optional<QString> outputPath; // filled with the cache path when unset
    // Each segment's chunk, on the thread the recorder emits it.
    std::function<void(const ChunkData &)> onChunk;
    // Resets the upload's streaming session when a streamed recording begins.
    std::function<void()> beginStreamingSession;
    ScreenStreamCaptureRecorder::Seams seams;
};

struct RecorderSetupResult
{
    std::shared_ptr<QVRecorder> recorder; // none for a zero capture region
    QString outputPath;
    bool isStreaming = true;
};

// Throws the recorder's error (RecordingError) when it cannot be built.
RecorderSetupResult setupScreenRecorder(const RecorderSetupRequest &request);

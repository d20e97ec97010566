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
    std::optional<QString> deviceID; // a microphone id from Lumicord::Devices::audio()
    QRectF rect;
    QSizeF maxSize{1280, 720};
    Screencast::RecordingType recordingType = Screencast::RecordingType::video;
    std::optional<QString> outputPath; // filled with the cache path when unset
    // Each segment's chunk, on the thread the recorder emits it.
    std::function<void(const ChunkData &)> onChunk;
    // Resets the upload's streaming session when a streamed recording begins.
    std::function<void()> beginStreamingSession;
    ScreenStreamCaptureRecorder::Seams seams;
    // The single-file recorder takes its microphone sound from the caller, not the service.
    bool externalMicrophone = false;
    // ... and the system's sound.
    bool externalSystemAudio = false;
    // The single-file recorder's notice while it mixes its sound; the bus when unset.
    std::function<void(const QString &title, const QString &message)> showNotice;
    int videoQueueDepth = 0; // frames the single-file writer queues; 0 keeps its own
    GifRecorder::Seams gifSeams;
    // The capture made beforehand (prepareScreenRecorder); a take of the same area and rate
    // takes it.
    std::shared_ptr<PreparedScreenStream> prepared;
};

struct RecorderSetupResult
{
    std::shared_ptr<QVRecorder> recorder; // none for a zero capture region
    QString outputPath;
    bool isStreaming = true;
    // Why the take records no sound although sound was asked for; empty when it does.
    QString soundProblem;
};

// Makes beforehand, while the user still chooses, the capture the screen take of this
// request will use (streamed or single-file); none for a take of another kind or when it cannot be
// made.
std::shared_ptr<PreparedScreenStream> prepareScreenRecorder(const RecorderSetupRequest &request);
// Throws the recorder's error (RecordingError) when it cannot be built. A request of the audio
// recording type builds the voice-note recorder (setupAudioRecorder).
RecorderSetupResult setupScreenRecorder(const RecorderSetupRequest &request);
// The voice-note recorder for the microphone `deviceID`, written to `outputPath` (or a new
// "Voice Note" .m4a file in the cache). Throws RecordingError "Failed to create audio device"
// when no such microphone is connected, or the recorder's own error.
RecorderSetupResult setupAudioRecorder(const RecorderSetupRequest &request);
// The GIF recorder of the request's region, written to `outputPath` (or a new "GIF Recording"
// .gif file in the cache); its capture runs from here on. A request of the GIF recording type
// to setupScreenRecorder builds it. Throws RecordingError when the screen cannot be captured.
RecorderSetupResult setupGifRecorder(const RecorderSetupRequest &request);

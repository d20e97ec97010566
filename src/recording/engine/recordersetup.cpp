#include "recording/engine/recordersetup.h"

#include "core/datahelper.h"
#include "core/log.h"
#include "platform/foundation/userdefaults.h"

RecorderSetupResult setupScreenRecorder(const RecorderSetupRequest &request)
{
    RecorderSetupResult result;
    if (request.rect.isNull() || request.rect == QRectF()) {
        Logger::log(QStringLiteral("Recording rect is zero Setting recorder to nil"),
                    LogType::Recording);
        return result;
    }
    result.outputPath = request.outputPath.value_or(
        DataHelper::getRecordingPath(static_cast<int>(request.recordingType)));
    // Capture devices are listed by the microphone service; until it runs no device is found.
    const QString deviceName = QStringLiteral("None");
    Logger::log(QStringLiteral("Audio setup: Device=") + deviceName
                    + QStringLiteral(", Sample Rate=44100.0Hz"),
                LogType::Recording);
    auto &defaults = qv::UserDefaults::standard();
    ContentVideoSettings video;
    video.displayID = request.displayID;
    video.framesPerSecond = request.fps;
    video.rect = request.rect;
    video.showCursor = defaults.boolForKey(QStringLiteral("screencast.recordCursor"));
    video.maxWidth = request.maxSize.width();
    video.maxHeight = request.maxSize.height();
    ContentAudioSettings audio;
    audio.systemAudio = defaults.boolForKey(QStringLiteral("screencastsystemaudio"));
    audio.mono = defaults.boolForKey(QStringLiteral("screencast.mono"));
    audio.sampleRate = 44100;
    if (DataHelper::useLegacyRecorder()) {
        // The single-file recorder is not part of this program yet; the segment-streaming
        // recorder records instead.
        Logger::log(QStringLiteral("Single-file recorder unavailable; recording in segments"),
                    LogType::Recording);
    }
    auto recorder
        = ScreenStreamCaptureRecorder::create(result.outputPath, video, audio, request.seams);
    result.isStreaming = true;
    Logger::log(QStringLiteral("[StreamUpload] beginStreamingRecordingSession"),
                LogType::Uploading);
    if (request.beginStreamingSession) {
        request.beginStreamingSession();
    }
    recorder->onStreamingUploadChunk = request.onChunk;
    result.recorder = QVRecorder::create(recorder);
    return result;
}

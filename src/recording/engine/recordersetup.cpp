/*
 * Turns a request and the stored user defaults into a recorder wrapped in its QVRecorder front.
 * setupScreenRecorder is the general entry: it hands audio and GIF requests to their own functions
 * and builds a single-file or a streamed screen recorder for the rest. prepareScreenRecorder can
 * run earlier; it derives its settings through the same helpers, and its result comes back in
 * request.prepared. Calling the front's start() is left to the caller.
 */
#include "recording/engine/recordersetup.h"

#include "core/datahelper.h"
#include "core/log.h"
#include "core/messagebus.h"
#include "platform/foundation/userdefaults.h"
#include "recording/engine/audiorecorder.h"
#include "recording/engine/lumicord.h"
#include "recording/engine/screencapturerecorder.h"

namespace {

// Gives none both when no id was asked for and when the id is not in the current device list.
// Callers treat that differently: the voice note throws, while a screen take goes on without a
// microphone.
std::optional<Lumicord::Devices::Audio> findMicrophone(const std::optional<QString> &deviceID)
{
    if (!deviceID) {
        return std::nullopt;
    }
    for (const auto &device : Lumicord::Devices::audio()) {
        if (device.id == *deviceID) {
            return device;
        }
    }
    return std::nullopt;
}

// Notices of the recorders go on the bus as MSG_SHOW_NOTIFICATION.
void postRecorderNotice(const QString &title, const QString &message)
{
    QVMessageManager::sharedManager().send(
        QStringLiteral("MSG_SHOW_NOTIFICATION"),
        QVariantMap{{QStringLiteral("title"), title}, {QStringLiteral("message"), message}});
}

} // namespace

RecorderSetupResult setupAudioRecorder(const RecorderSetupRequest &request)
{
    RecorderSetupResult result;
    // Set explicitly because the result's default is true, which fits only the streamed screen
    // recorder.
    result.isStreaming = false;
    result.outputPath = request.outputPath.value_or(
        DataHelper::getCacheFilePathWithTitle(QStringLiteral("Voice Note"), QStringLiteral("m4a")));
    const auto device = findMicrophone(request.deviceID);
    const bool mono = qv::UserDefaults::standard().boolForKey(QStringLiteral("screencast.mono"));
    // A voice note has nothing to record without its microphone, so a missing id and an unknown
    // one both end here. The log falls back to an empty id when none was given.
    if (!device) {
        Logger::log(QStringLiteral("Failed to create audio device with ID: ")
                        + request.deviceID.value_or(QString()),
                    LogType::Recording);
        throw RecordingError(QStringLiteral("Failed to create audio device"));
    }
    auto recorder = AudioRecorder::create(result.outputPath, device->id, mono);
    // The static type of the pointer picks the create() overload: an AudioRecorder converts to
    // ContentRecorder and gets the video wiring, so kind() answers video for a voice note.
    result.recorder = QVRecorder::create(recorder);
    Logger::log(QStringLiteral("Audio recorder setup completed for device: ") + device->name,
                LogType::Recording);
    return result;
}

RecorderSetupResult setupGifRecorder(const RecorderSetupRequest &request)
{
    RecorderSetupResult result;
    result.isStreaming = false;
    // isNull() is true when width and height are both 0, wherever the corner lies: a region at
    // 100,50 sized 0 by 0 is refused. The caller gets a result without a recorder, not an
    // exception, and must check for that.
    if (request.rect.isNull() || request.rect == QRectF()) {
        Logger::log(QStringLiteral("Recording rect is zero Setting recorder to nil"),
                    LogType::Recording);
        return result;
    }
    // The path helper takes the kind as its raw number, here 1, so the enum's values matter beyond
    // this code.
    result.outputPath = request.outputPath.value_or(
        DataHelper::getRecordingPath(static_cast<int>(Screencast::RecordingType::gif)));
    // The request is const, so its seams are copied before the missing notice handler is filled
    // in; the caller's own handler wins when there is one.
    GifRecorder::Seams seams = request.gifSeams;
    if (!seams.showNotice) {
        seams.showNotice = postRecorderNotice;
    }
    const bool cursor
        = qv::UserDefaults::standard().boolForKey(QStringLiteral("screencast.recordCursor"));
    // toAlignedRect() grows the region to whole numbers so that no part of it is lost: 10.4,20.6
    // sized 100.2 by 50 becomes 10,20 sized 101 by 51.
    auto recorder = GifRecorder::create(result.outputPath, request.rect.toAlignedRect(), cursor,
                                        request.displayID, std::move(seams));
    // Runs before the front exists, so an exception from it leaves no half-wired front behind.
    // Frames are kept only once the front's start() moves the state on.
    recorder->setupSession();
    result.recorder = QVRecorder::create(recorder);
    Logger::log(QStringLiteral("GIF recorder setup completed"), LogType::Recording);
    return result;
}

namespace {

// Shared by prepareScreenRecorder and setupScreenRecorder, so that a capture made beforehand and
// the take that uses it derive area, rate and cursor in the same way. The cursor setting is read
// anew on each call.
ContentVideoSettings videoSettingsOf(const RecorderSetupRequest &request)
{
    auto &defaults = qv::UserDefaults::standard();
    ContentVideoSettings video;
    video.displayID = request.displayID;
    video.framesPerSecond = request.fps;
    video.rect = request.rect;
    video.showCursor = defaults.boolForKey(QStringLiteral("screencast.recordCursor"));
    video.maxWidth = request.maxSize.width();
    video.maxHeight = request.maxSize.height();
    return video;
}

ContentAudioSettings audioSettingsOf(const std::optional<Lumicord::Devices::Audio> &microphone)
{
    auto &defaults = qv::UserDefaults::standard();
    ContentAudioSettings audio;
    audio.systemAudio = defaults.boolForKey(QStringLiteral("screencastsystemaudio"));
    audio.mono = defaults.boolForKey(QStringLiteral("screencast.mono"));
    // The set-up log in setupScreenRecorder spells this rate out as fixed text, so the two have to
    // change together.
    audio.sampleRate = 44100;
    // Without a microphone audioDevice keeps its default; system audio is decided separately and
    // may still be on.
    if (microphone) {
        audio.audioDevice = microphone->id;
    }
    return audio;
}

} // namespace

std::shared_ptr<PreparedScreenStream> prepareScreenRecorder(const RecorderSetupRequest &request)
{
    // Audio and GIF requests and empty regions yield null, which setupScreenRecorder accepts as
    // having no prepared capture.
    if ((request.recordingType != Screencast::RecordingType::video
         && request.recordingType != Screencast::RecordingType::webcam)
        || request.rect.isNull() || request.rect == QRectF()) {
        return nullptr;
    }
    // The microphone shapes neither the capture nor the writer. The single-file take takes the
    // same capture (it holds no fewer frames than that take's writer queues), and opens a
    // writer of its own kind.
    return ScreenStreamCaptureRecorder::prepare(videoSettingsOf(request),
                                                audioSettingsOf(std::nullopt), request.seams,
                                                !DataHelper::useLegacyRecorder());
}

RecorderSetupResult setupScreenRecorder(const RecorderSetupRequest &request)
{
    if (request.recordingType == Screencast::RecordingType::audio) {
        return setupAudioRecorder(request);
    }
    if (request.recordingType == Screencast::RecordingType::gif) {
        return setupGifRecorder(request);
    }
    RecorderSetupResult result;
    if (request.rect.isNull() || request.rect == QRectF()) {
        Logger::log(QStringLiteral("Recording rect is zero Setting recorder to nil"),
                    LogType::Recording);
        return result;
    }
    // Only a take without a path of its own asks for one: making it costs time before the
    // capture starts.
    result.outputPath = request.outputPath
        ? *request.outputPath
        : DataHelper::getRecordingPath(static_cast<int>(request.recordingType));
    auto microphone = findMicrophone(request.deviceID);
    // An external microphone need not be in the device list, so its id is taken on trust and
    // doubles as its name: with the id "ext-1" the log shows "ext-1". Without the flag, an
    // unlisted id is logged as "None" and the take goes on.
    if (!microphone && request.externalMicrophone && request.deviceID) {
        microphone = Lumicord::Devices::Audio{*request.deviceID, *request.deviceID};
    }
    const QString deviceName = microphone ? microphone->name : QStringLiteral("None");
    Logger::log(QStringLiteral("Audio setup: Device=") + deviceName
                    + QStringLiteral(", Sample Rate=44100.0Hz"),
                LogType::Recording);
    const ContentVideoSettings video = videoSettingsOf(request);
    const ContentAudioSettings audio = audioSettingsOf(microphone);
    // prepareScreenRecorder reads this same switch, so it should not change between preparing and
    // setting up.
    if (DataHelper::useLegacyRecorder()) {
        ScreenCaptureRecorder::Seams seams;
        seams.makeCaptureSource = request.seams.makeCaptureSource;
        seams.preset = request.seams.preset;
        seams.externalMicrophone = request.externalMicrophone;
        seams.externalSystemAudio = request.externalSystemAudio;
        seams.showNotice = request.showNotice ? request.showNotice : postRecorderNotice;
        seams.videoQueueDepth = request.videoQueueDepth;
        // Without a clock the start time is passed as 0.
        seams.beganAt = request.seams.clock ? request.seams.clock->beganAt() : 0;
        seams.clock = request.seams.clock;
        auto recorder = ScreenCaptureRecorder::create(result.outputPath, video, audio, seams,
                                                      request.prepared);
        result.isStreaming = false;
        result.recorder = QVRecorder::create(recorder);
        return result;
    }
    // The upload's session is reset before the recorder exists: its first segment may reach
    // the handler before create() returns.
    Logger::log(QStringLiteral("[StreamUpload] beginStreamingRecordingSession"),
                LogType::Uploading);
    // This has already run if create() below throws, so a failed set-up still leaves the upload
    // session reset.
    if (request.beginStreamingSession) {
        request.beginStreamingSession();
    }
    auto recorder = ScreenStreamCaptureRecorder::create(
        result.outputPath, video, audio, request.seams, request.onChunk, request.prepared);
    result.isStreaming = true;
    // Sound trouble does not fail the set-up: it is passed on as text beside a working recorder,
    // and the caller has to look at it.
    result.soundProblem = recorder->soundProblem();
    result.recorder = QVRecorder::create(recorder);
    return result;
}

/*
 * Converts the shared recording enums to and from plain values: a raw number to a recording kind,
 * and kinds, endings and errors to text. The functions keep no state. The switches list every
 * enumerator and have no default label, so a compiler that checks enum switches can point out a
 * newly added case; the empty string after each is reached only by a value outside the enum.
 */
#include "recording/engine/recordingtypes.h"

namespace Screencast {

std::optional<RecordingType> recordingTypeFromRaw(int raw)
{
    // The bounds mirror the enum's values, 0 for video up to 3 for audio, so 3 gives audio while 4
    // and -1 give none. A new kind needs the upper bound raised as well, or its number is turned
    // away here. The check has to precede the cast, which would accept an out-of-range number
    // without complaint.
    if (raw < 0 || raw > 3) {
        return std::nullopt;
    }
    return static_cast<RecordingType>(raw);
}

// These are fixed identifiers that match the enumerators' spelling, not translated text for
// display.
QString recordingTypeName(RecordingType type)
{
    switch (type) {
    case RecordingType::video:
        return QStringLiteral("video");
    case RecordingType::gif:
        return QStringLiteral("gif");
    case RecordingType::webcam:
        return QStringLiteral("webcam");
    case RecordingType::audio:
        return QStringLiteral("audio");
    }
    return {};
}

QString finishResponseName(FinishResponse response)
{
    switch (response) {
    case FinishResponse::save:
        return QStringLiteral("save");
    case FinishResponse::discard:
        return QStringLiteral("discard");
    case FinishResponse::restart:
        return QStringLiteral("restart");
    }
    return {};
}

} // namespace Screencast

// RecorderError::from() stores this text as the description next to the error case itself, so code
// can test the case and need not compare sentences. A new error needs its sentence here, or its
// description comes out empty.
QString videoRecorderErrorMessage(VideoRecorderError error)
{
    // The desktop asks no per-program permission; the three permission texts name the system's
    // privacy settings instead of a particular settings program.
    switch (error) {
    case VideoRecorderError::invalidScreen:
        return QStringLiteral("Unable to acquire screen from display id.");
    case VideoRecorderError::invalidAudioDevice:
        return QStringLiteral("Unable to acquire audio device.");
    case VideoRecorderError::couldNotAddScreen:
        return QStringLiteral("Unable to add AVCaptureScreen to session.");
    case VideoRecorderError::couldNotAddMic:
        return QStringLiteral("Unable to add default audio input to session.");
    case VideoRecorderError::couldNotAddVideoOutput:
        return QStringLiteral("Unable to add default video output to session.");
    case VideoRecorderError::couldNotAddAudioOutput:
        return QStringLiteral("Unable to add default audio output to session.");
    case VideoRecorderError::couldNotAddWriterAudioInput:
        return QStringLiteral("Unable to add AVAssetWriter audio input.");
    case VideoRecorderError::couldNotAddWriterVideoInput:
        return QStringLiteral("Unable to add AVAssetWriter video input.");
    case VideoRecorderError::couldNotStartWriting:
        return QStringLiteral("Could not start writing with AVAssetWriter.");
    case VideoRecorderError::recordingTooShort:
        return QStringLiteral("Not enough data to record.");
    case VideoRecorderError::requireScreenRecordingPermission:
        return QStringLiteral("Please allow Quorvella to make \"Screen Recording\" in your "
                              "system's privacy settings.");
    case VideoRecorderError::couldNotAccessMicrophone:
        return QStringLiteral(
            "Please allow Quorvella to access \"Microphone\" in your system's privacy settings.");
    case VideoRecorderError::couldNotAccessCamera:
        return QStringLiteral(
            "Please allow Quorvella to access \"Camera\" in your system's privacy settings.");
    case VideoRecorderError::exportFailed:
        return QStringLiteral("Exporting video failed.");
    }
    return {};
}

#pragma once

// The small value types every recorder shares: the kinds of recording, the three ways a
// recording ends, and the errors the recorders raise.

#include <QString>

#include <optional>
#include <stdexcept>

namespace Screencast {

enum class RecordingType { video = 0, gif = 1, webcam = 2, audio = 3 };
// 0 to 3; any other number gives none.
std::optional<RecordingType> recordingTypeFromRaw(int raw);
// The case name: "video", "gif", "webcam", "audio".
QString recordingTypeName(RecordingType type);

enum class FinishResponse { save, discard, restart };
// "save", "discard", "restart".
QString finishResponseName(FinishResponse response);

} // namespace Screencast

enum class VideoRecorderError {
    invalidScreen,
    invalidAudioDevice,
    couldNotAddScreen,
    couldNotAddMic,
    couldNotAddVideoOutput,
    couldNotAddAudioOutput,
    couldNotAddWriterAudioInput,
    couldNotAddWriterVideoInput,
    couldNotStartWriting,
    recordingTooShort,
    requireScreenRecordingPermission,
    couldNotAccessMicrophone,
    couldNotAccessCamera,
    exportFailed,
};
QString videoRecorderErrorMessage(VideoRecorderError error);

// An error a recorder reports: its readable text, and the recorder error case when it is one.
struct RecorderError
{
    QString description;
    std::optional<VideoRecorderError> videoRecorderError;

    static RecorderError from(VideoRecorderError error)
    {
        return {videoRecorderErrorMessage(error), error};
    }
};

// The error the screen recorders throw from their set-up, with a sentence of their own.
class RecordingError : public std::runtime_error
{
public:
    explicit RecordingError(const QString &debugDescription)
        : std::runtime_error(debugDescription.toStdString())
        , m_text(debugDescription)
    { }
    const QString &debugDescription() const { return m_text; }

private:
    QString m_text;
};

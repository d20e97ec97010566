#pragma once

// The source of an upload. The integer code travels with upload records and older upload
// requests; the text goes out as "upload_file_type", the upload source as "upload_source".

#include <QString>

enum class UploadType : int {
    other = 0,
    file = 1,
    files = 2,
    folder = 3,
    screenshot = 4,
    screenRecording = 5,
    clipboard = 6,
    voiceClip = 7,
    webcam = 8,
    appHotkeyItem = 9,
    screenStreamRecording = 56,
};

// Codes 1 to 9 and 56 give their member; every other integer gives `other`.
UploadType uploadTypeFromCode(int code);
// The member's text; several members share "other".
QString uploadTypeText(UploadType type);
// Only the distinct texts map back; anything else, "other" included, gives `other`.
UploadType uploadTypeFromRawValue(const QString &text);
// "manual", "screenshot", "screen_recording" or "audio".
QString uploadSource(UploadType type);
inline int uploadTypeCode(UploadType type)
{
    return static_cast<int>(type);
}

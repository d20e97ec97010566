/*
 * Converts an upload's type between its integer code, its text and the coarser upload source.
 * Input that matches nothing falls back to UploadType::other instead of failing, and types without
 * a text or source of their own come out as "other" and "manual".
 */
#include "web/model/uploadtype.h"

UploadType uploadTypeFromCode(int code)
{
    // The test keeps numbers without an enumerator out of the enum, since the cast alone would
    // accept any int: 10 gives other, 56 gives screenStreamRecording.
    if ((code >= 1 && code <= 9) || code == 56)
        return static_cast<UploadType>(code);
    return UploadType::other;
}

QString uploadTypeText(UploadType type)
{
    switch (type) {
    case UploadType::screenshot:
        return QStringLiteral("screenshot");
    case UploadType::screenRecording:
        return QStringLiteral("screen_recording");
    case UploadType::clipboard:
        return QStringLiteral("clipboard");
    case UploadType::voiceClip:
        return QStringLiteral("voice_clip");
    case UploadType::webcam:
        return QStringLiteral("webcam");
    case UploadType::appHotkeyItem:
        return QStringLiteral("app_hotkey_item");
    case UploadType::screenStreamRecording:
        return QStringLiteral("screen_stream_recording");
    case UploadType::other:
    case UploadType::file:
    case UploadType::files:
    case UploadType::folder:
        break;
    }
    return QStringLiteral("other");
}

// Inverts uploadTypeText by comparing against its results, so the texts live in one place. A new
// type with its own text must also join this list, or its text reads back as other. Matching is
// exact and case-sensitive.
UploadType uploadTypeFromRawValue(const QString &text)
{
    static const UploadType named[] = {
        UploadType::screenshot,
        UploadType::screenRecording,
        UploadType::clipboard,
        UploadType::voiceClip,
        UploadType::webcam,
        UploadType::appHotkeyItem,
        UploadType::screenStreamRecording,
    };
    for (const UploadType type : named) {
        if (uploadTypeText(type) == text)
            return type;
    }
    return UploadType::other;
}

QString uploadSource(UploadType type)
{
    switch (type) {
    case UploadType::screenshot:
        return QStringLiteral("screenshot");
    case UploadType::screenRecording:
    case UploadType::webcam:
    case UploadType::screenStreamRecording:
        return QStringLiteral("screen_recording");
    case UploadType::voiceClip:
        return QStringLiteral("audio");
    case UploadType::other:
    case UploadType::file:
    case UploadType::files:
    case UploadType::folder:
    case UploadType::clipboard:
    case UploadType::appHotkeyItem:
        break;
    }
    return QStringLiteral("manual");
}

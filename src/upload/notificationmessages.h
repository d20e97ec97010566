#pragma once

// A catalogue of user-notification texts shared by both upload roads.

#include <QString>

class NotificationMessages
{
public:
    static QString viewerThemeUpdatedTitle() { return QStringLiteral("Theme Updated"); }
    static QString viewerThemeUpdatedMessage()
    {
        return QStringLiteral("Viewer theme has been updated successfully");
    }
    static QString uploadFailedTitle() { return QStringLiteral("Upload Failed"); }
    static QString uploadFailedMessage()
    {
        return QStringLiteral("The upload could not be completed");
    }
    static QString uploadCancelledTitle() { return QStringLiteral("Upload Cancelled"); }
    static QString uploadCancelledMessage() { return QStringLiteral("The upload was cancelled"); }
};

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
    // An upload the service refused for the token: "Please try again" would not help, signing
    // in again does (the program signs out).
    static QString signInNoLongerValidMessage(const QString &shownName)
    {
        return QStringLiteral("'%1' was not uploaded: your sign-in is no longer valid. Sign in "
                              "again, then upload it again")
            .arg(shownName);
    }
};

#pragma once

// DataHelper: class operations only, shared by every component: folders and file names, and
// (in the files beside this one) the access token, identity texts, settings flags, file kinds,
// time texts and downloads. Folders and files are plain path texts.

#include <QDateTime>
#include <QSize>
#include <QString>

#include <optional>

class DataHelper
{
public:
    DataHelper() = delete;

    // ---- Folders and file names ------------------------------------------------------------
    // Each folder getter creates the folder when missing and returns its path (no trailing "/").
    static QString getCacheDirectory(); // <caches>/Quorvella/TempCache
    static QString getAssetsDirectory(); // <caches>/Quorvella/Assets
    static QString getLogsDirectory(); // <caches>/Quorvella/Logs
    static QString getTempDirectory(); // <user temp>/Quorvella/Temp
    static QString getFailedUploadsPath();

    // "<title> yyyy-MM-dd at h.mm.ss AP[.ext]" inside the cache (or temp) folder. A leading "/"
    // of the title adds no folder level. When a file of that name exists already (two captures in
    // one second), the first free numbered name "<name> (N).ext" is used instead.
    static QString getCacheFilePathWithTitle(const QString &title, const QString &extension);
    static QString getCachePathWithTitle(const QString &title, const QString &extension);
    static QString getTempFilePathWithTitle(const QString &title, const QString &extension);
    static QString getScreenshotPath();
    static QString getTextPath();
    // 0 screen recording, 1 GIF recording, 2 webcam recording, 3 voice note.
    static QString getRecordingPath(int recordingType);
    static QString getScreencastPath(bool gif, const QString &extension, bool applicationDir);

    static QString getTempCachePath(const QString &name, const QString &fileExtension,
                                    bool shouldNew, bool isTemp);
    static QString getCachePath(const QString &path, bool shouldNew);
    static QString getCachePathWithFileName(const QString &path);
    static QString getNewFilePath(const QString &folder, const QString &fileName,
                                  const QString &ext = {});
    static QString uniqueFilePath(const QString &filePath);

    // <app data>/com.quorvella.Quorvella/Backgrounds[/Thumbs]; none on failure.
    static std::optional<QString> applicationSupportDirectory(bool create);
    // Writes a thumbnail of the image, scaled to fit the size, as "<uuid>.jp2" (TIFF bytes).
    static std::optional<QString> writeThumbnail(const QString &sourceFile, const QString &folder,
                                                 QSizeF size);
    // A new scratch folder in the user's temporary folder named "yyyyMMddhhmmssSSS" (twelve-hour
    // hour field); after four failed names a folder named by a UUID.
    static QString datedFileName(bool create, int attempt = 0);
    static void removeItem(const QString &path);

    // ---- Access token and workspace ----------------------------------------------------------
    // The one access token of the process: cached in memory, persisted in the keyring. Every
    // reader (requests, socket, downloads) goes through accessToken().
    static std::optional<QString> accessToken();
    static void setAccessToken(const std::optional<QString> &token);
    static void removePersistedAccessToken();
    static void flushPendingAccessTokenStorageReports();
    static bool isLoggedIn();
    static std::optional<QString> workspaceId();
    static void setWorkspaceId(const std::optional<QString> &workspaceId);

    // ---- Identity --------------------------------------------------------------------------
    static QString appVersion();
    static QString osVersion();
    // "Quorvella/" + appVersion + " (Enterprise) " + osVersion
    static QString userAgent();

    // The texts behind the names above, for tests and for callers that need the parts.
    static QString datedName(const QString &title, const QString &extension,
                             const QDateTime &when = QDateTime::currentDateTime());
    static QString numberedName(const QString &base, int counter, const QString &extension);
    static QString datedFolderName(const QDateTime &when);
};

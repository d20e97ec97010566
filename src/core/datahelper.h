#pragma once

// DataHelper: class operations only, shared by every component: folders and file names, and
// (in the files beside this one) the access token, identity texts, settings flags, file kinds,
// time texts and downloads. Folders and files are plain path texts.

#include <QDateTime>
#include <QMap>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class AccessTokenSecureStorage;
class LegacyAccessTokenStorage;
struct AccessTokenLoadOutcome;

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
    //
    // Every keyring call (the read, a save, a removal, the launch's wipe) runs on the one serial
    // queue "com.quorvella.keyring", in the order asked, and never under the token's lock: a
    // locked keyring waits there for its own unlock prompt while the program answers. The
    // cached token is set at once; the GUI thread never waits for the keyring: while the token
    // is not loaded, its accessToken() answers none, and other threads wait for the read.
    static std::optional<QString> accessToken();
    // Caches the token at once (none or an empty text: signed out) and saves or removes the
    // keyring's copy on the keyring queue, then runs done, if any, on the main queue. A value
    // the keyring was last asked to keep is not written again (a sign-out asks once).
    static void setAccessToken(const std::optional<QString> &token,
                               std::function<void()> done = {});
    // Removes the keyring's copy on the keyring queue, then runs done on the main queue; the
    // cached token stays. Before anything was loaded, nothing is stored afterwards: the token
    // counts as loaded and none.
    static void removePersistedAccessToken(std::function<void()> done = {});
    static void flushPendingAccessTokenStorageReports();
    static bool isLoggedIn();
    // Reads the stored sign-in on the keyring queue (unless a sign-in or sign-out has settled
    // it meanwhile) and then runs done on the main queue. While it reads, the GUI thread's
    // accessToken() answers none at once and other threads wait for the read.
    static void readAccessTokenInBackground(std::function<void()> done);
    static bool isAccessTokenBeingRead();
    // Whether a keyring call is asked and not answered yet: a locked keyring's unlock prompt may
    // be open meanwhile.
    static bool isKeyringAsked();
    // Runs done on the main queue once every keyring call asked before it has answered.
    static void afterKeyringCalls(std::function<void()> done);
    static std::optional<QString> workspaceId();
    static void setWorkspaceId(const std::optional<QString> &workspaceId);

    // The steps behind the token operations (accesstokenstore.h has the types).
    // Reads the secure store and, when it holds nothing, moves the legacy "sessionid" into it.
    static AccessTokenLoadOutcome migrateLegacyAccessToken(AccessTokenSecureStorage &store,
                                                           LegacyAccessTokenStorage &legacy);
    // Logs "Access token keychain <operation> failed (OSStatus <status>)" and sends it to the
    // crash reporter (queued until it starts); each distinct text once per process.
    static void reportAccessTokenStorageFailure(const QString &operation, int status);
    // Told of a token that could not be saved (the sign-in lasts until the program quits), on
    // the keyring queue, once per distinct failure; none by default.
    static void setAccessTokenNotSavedHandler(std::function<void(const QString &error)> handler);
    // Told once per process of a stored sign-in that could not be read (the user is signed out),
    // with the keyring's status (qv::KeychainStatus: InteractionNotAllowed for a keyring that
    // stayed locked): at once when the handler is set after the failure, else on the thread that
    // read.
    static void setAccessTokenNotReadHandler(std::function<void(int status)> handler);
    // Replaces the secure store (tests, tools); the token is read from it again by the next
    // read on the keyring queue.
    static void setAccessTokenSecureStorage(std::shared_ptr<AccessTokenSecureStorage> storage);

    // ---- Account limits, rights and storage (datahelper_account.cpp) ------------------------
    // What the signed-in account answers at this moment; the account subsystem installs the
    // source (its user-info facade). Without a source, or while it knows no record, every field
    // is absent.
    struct AccountSnapshot
    {
        std::optional<quint64> directUploadLimit; // the record's upload limits
        std::optional<quint64> uploadPartSize;
        bool hasWorkspace = false; // the current workspace, read once per snapshot
        QString workspacePath;
        quint64 maxUploadSize = 0;
        quint64 storageUsed = 0;
        quint64 storageTotal = 0;
        std::optional<bool> uploadAllowed;
        std::optional<bool> downloadAllowed;
        QMap<QString, QString> logo; // empty without a record or a logo map
    };
    static void setAccountSource(std::function<AccountSnapshot()> source);
    static constexpr quint64 defaultUploadLimit = 5242880; // 5 MiB
    static quint64 UploadPartSize();
    static quint64 DirectUploadLimit();
    static quint64 maxUploadLimit();
    static quint64 storageUsed();
    static quint64 storageTotal();
    // Total minus used, never below zero (a workspace over its quota has nothing available).
    static quint64 storageAvailable();
    static QString storageUsedReadable();
    static QString storageTotalReadable();
    static QString storageAvailableReadable();
    static QString maxUploadLimitReadable();
    static bool uploadAllowed();
    static bool downloadAllowed();
    static std::optional<QString> workspacePath();
    static QMap<QString, QString> logo();
    // A byte count as the account texts show it: "%.0f MB" (MiB) below 1,000,000,000 bytes,
    // "%.2f GB" (GiB) below 10^12, else "%.0f TB" (GiB / 1000).
    static QString readableSize(quint64 bytes);

    // ---- Identity --------------------------------------------------------------------------
    static QString appVersion();
    static QString osVersion();
    // "Quorvella/" + appVersion + " (Enterprise) " + osVersion
    static QString userAgent();
    // The short version and the build number joined by "-", skipping a missing one.
    static QString appVersionFrom(const std::optional<QString> &shortVersion,
                                  const std::optional<QString> &buildNumber);
    // "<NAME> <VERSION_ID>" of an os-release text (PRETTY_NAME, then "Linux", when missing).
    static QString osVersionFromOsRelease(const QByteArray &osRelease);

    // ---- Settings flags, folder bookmarks, upload action, hot-key texts ---------------------
    static bool isFirstLaunch();
    static void setIsFirstLaunch(bool firstLaunch);
    static bool isStreamingUpload();
    static bool useLegacyRecorder();
    static void setUseLegacyRecorder(bool legacy);
    static bool isAutoUploadScreenshot();
    static void setIsAutoUploadScreenshot(bool enabled);
    // Folder bookmarks hold the folder's absolute path as UTF-8 bytes; a bookmark resolves to
    // its folder while the folder exists.
    static QByteArray folderBookmarkData(const QString &folder); // empty when not a folder
    static std::optional<QString> screenshotBookmark();
    static std::optional<QString> annotationBookmark();
    static void setAnnotationBookmark(const std::optional<QString> &folder);
    // The upload action bits of "secondaryaction" or "primaryaction"; 0 for unknown values.
    static int getUploadActionWithSecondary(bool secondary);
    // The display text of the hot key stored under the key ("Ctrl+Shift+7"), or none.
    static std::optional<QString> hotkeyTitle(const QString &key);
    static std::optional<QString> hotkeyRecordTitle();
    static std::optional<QString> hotkeyRecordGifTitle();
    static std::optional<QString> hotkeyAnnotationTitle();
    static std::optional<QString> hotkeyRecStartStopTitle();
    static std::optional<QString> hotkeyRecPauseResumeTitle();
    static std::optional<QString> hotkeyRecRestartTitle();
    static std::optional<QString> hotkeyRecDiscardTitle();
    static std::optional<QString> hotkeyRecToggleAnnotationTitle();
    static std::optional<QString> hotkeyRecToggleNotesTitle();
    static std::optional<QString> hotkeyRecToggleBlurTitle();
    static std::optional<QString> hotkeyRecConfettiTitle();
    static std::optional<QString> hotkeyRecPlayNotesTitle();
    static std::optional<QString> hotkeyAnnotateUploadTitle();

    // ---- File kinds --------------------------------------------------------------------------
    // The kind of a file by its extension (without the dot, any case): "video", "image", ...,
    // or "file" for an extension in no list.
    static QString getFileTypeWithExt(const QString &extension);

    // ---- Time texts --------------------------------------------------------------------------
    // How long ago a time (seconds since 1970 UTC) was, seen in the given whole-hour offset:
    // "Just now", "N minute(s) ago", "N hour(s) ago", "N day(s) ago", "MMM dd", "MMM dd, yyyy".
    static QString timeStringFrom(double seconds, int timezoneHours);
    static QString timeStringFrom(double seconds, int timezoneHours, const QDateTime &now);
    // "m:ss" under an hour, else "h:mm:ss".
    static QString relativeTimeText(qint64 seconds);

    // ---- Downloads and the failed-upload alert (datahelper_downloads.cpp) --------------------
    // The name a download is saved under inside the folder: the URL's last path component (a
    // name that is empty, ".", ".." or holds a path separator becomes "download"), and while that
    // exists "<base>-<n>.<ext>" counting from 1 (the dot is written even without an extension).
    static QString downloadTargetPath(const QString &folder, const QUrl &source);
    // Fetches a text resource (a note's text) with the program's headers; the access token goes
    // only to the web service's own origin. The completion runs on the main thread with the body
    // as UTF-8 (invalid bytes replaced), or with none for a failure, an answer outside 200 to
    // 299 or an empty body.
    static void downloadText(const QString &url,
                             std::function<void(const std::optional<QString> &text)> completion);
    // Downloads a file into the folder (made when missing) under downloadTargetPath's free
    // name. The completion runs on a background queue with the saved path, or the error.
    struct DownloadResult
    {
        std::optional<QString> path;
        std::optional<QString> error;
    };
    static void downloadData(const QUrl &source, const QString &folder,
                             std::function<void(const DownloadResult &result)> completion);
    // Whether the address has the web service's own origin (scheme, host, port).
    static bool isServiceAddress(const QString &url);

    // What the failed-upload alert needs from the layers above it; each is optional.
    struct FailedUploadAlertHooks
    {
        std::function<bool(const QVariant &)> isKeptItem; // the failed-uploads presenter keeps it
        std::function<void(const QVariant &)> handleFailedUpload; // hand it to the presenter
        std::function<void(const QVariant &)> retryUpload; // the upload manager's retry
        // Shows the alert and returns the button: 0 "Retry", 1 "Open Failed Uploads", other
        // values for any other answer. Without one, a message box is shown that nothing waits for.
        std::function<int()> runAlert;
        std::function<void(const QString &)> openFolder; // default: the desktop's file manager
    };
    static void setFailedUploadAlertHooks(const FailedUploadAlertHooks &hooks);
    static void showFailedUploadAlertWithListItem(const QVariant &item);

    // ---- Opening pages and validating links (datahelper_open.cpp) ---------------------------
    // True when the text parses as an absolute URL and the desktop knows an application for it.
    static bool validateUrl(const std::optional<QString> &text);
    // Opens the text as a URL in its default application; false when it is no URL or refused.
    static bool openURL(const QString &text);
    // Opens the URL (no URL, or one without a scheme: false, nothing opened). The application id
    // is accepted for the callers' sake; the desktop's default application is always used.
    static bool openWithUrl(const std::optional<QUrl> &url,
                            const std::optional<QString> &appId = std::nullopt);
    // Opens an address of the web service (full URL or site path) signed in when a token is
    // stored: through a one-time sign-in link, else through the login page with the address as
    // redirect. Any thread.
    static void openSecure(const QString &address);
    static void openSecure(const QString &address, const QString &session);
    // siteOrigin + "/login?redirect=" + the address percent-encoded ("&", "=", "?", "+", "#"
    // encoded as well).
    static QUrl loginPageUrl(const QString &address);

    // What the web service client supplies for the signed-in opening (installed at start-up by
    // the application, by tests otherwise): the site origin, and the sign-in link request whose
    // answer arrives on any thread.
    struct AuthLinkAnswer
    {
        std::optional<QString> error; // the failure's description
        bool decoded = true; // false: the answer was not a sign-in link record
        std::optional<QString> link;
    };
    struct SecureOpenHooks
    {
        std::function<QString()> siteOrigin;
        std::function<void(const QString &token, std::function<void(const AuthLinkAnswer &)>)>
            fetchAuthLink;
    };
    static void setSecureOpenHooks(const SecureOpenHooks &hooks);

    // The texts behind the names above, for tests and for callers that need the parts.
    static QString datedName(const QString &title, const QString &extension,
                             const QDateTime &when = QDateTime::currentDateTime());
    static QString numberedName(const QString &base, int counter, const QString &extension);
    static QString datedFolderName(const QDateTime &when);
};

#pragma once

// The program's software-update engine. It reads a JSON feed over HTTPS (plain HTTP only from
// this computer's loopback address), picks the newest entry above the running version and checks
// that entry's signed manifest (updatefeed.h) against the program's Ed25519 public key: the
// signed version must be the one offered and newer than the running one, so an old archive
// replayed under a higher version number is refused before anything is downloaded. The archive
// comes from the feed's own host, streamed to a file in the staging folder and refused as soon as
// it passes its signed size; its SHA-256 must be the signed one before it is unpacked (plain
// files and folders only) into the staging folder. It is installed over the program's folder
// when the program quits (or at once, followed by a relaunch), every replaced file kept until the
// install is complete so a failure puts the old files back; an install that a kill cuts short is
// finished or undone by the next start (updatearchive.h). It only installs into a folder the
// user may write; a copy that the system's package manager owns is told about new versions and
// left to the package manager.
//
// Every callback arrives on the main thread, in the order of an update run.

#include "platform/update/updatefeed.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QThread;

namespace qv::update {

// The engine's errors (kErrorDomain) and the network's (kNetworkErrorDomain).
inline constexpr const char *kErrorDomain = "QVUpdaterErrorDomain";
inline constexpr const char *kNetworkErrorDomain = "QVNetworkErrorDomain";

enum ErrorCode {
    InsufficientSigningError = 2, // the archive carries no signature, or no key is configured
    InsecureFeedURLError
    = 3, // the feed or the archive is not on a secure address of the feed's host
    NoUpdateError = 1001,
    AppcastParseError = 1000,
    AppcastError = 1002,
    DownloadError = 2001,
    UnarchivingError = 3000,
    SignatureError = 3001,
    ValidationError = 3002,
    InstallationError = 4005,
    InstallationWriteNoPermissionError = 4012,
    InstallationCanceledError = 4007,
};

struct UpdateError
{
    QString domain;
    qint64 code = 0;
    QString localizedDescription;
    std::shared_ptr<const UpdateError> underlying;

    bool operator==(const UpdateError &other) const;
    bool operator!=(const UpdateError &other) const { return !(*this == other); }
    static UpdateError make(qint64 code, const QString &description,
                            std::optional<UpdateError> underlying = std::nullopt);
};

// Whether the address is one the engine fetches: HTTPS, or plain HTTP to the loopback address.
bool isSecureAddress(const QUrl &url);
// Whether the program in this folder is the user's to replace: not under /usr (the package
// manager's) and writable.
bool isReplaceableInstall(const QString &installDirectory, const QString &executableName);

class UpdaterDelegate
{
public:
    virtual ~UpdaterDelegate() = default;
    virtual bool updaterMayAskForPermission() { return false; }
    virtual void didFindValidUpdate(const UpdateItem &) { }
    virtual void didNotFindUpdate(const UpdateError &) { }
    virtual void willDownloadUpdate(const UpdateItem &, const QUrl &) { }
    virtual void didDownloadUpdate(const UpdateItem &) { }
    virtual void didExtractUpdate(const UpdateItem &) { }
    virtual void failedToDownloadUpdate(const UpdateItem &, const UpdateError &) { }
    // Returns whether the delegate takes care of the staged update (else it installs on quit
    // without further word).
    virtual bool willInstallUpdateOnQuit(const UpdateItem &, std::function<void()> installNow)
    {
        Q_UNUSED(installNow);
        return false;
    }
    virtual void willInstallUpdate(const UpdateItem &) { }
    virtual bool shouldPostponeRelaunch(const UpdateItem &) { return false; }
    virtual bool shouldRelaunchApplication() { return true; }
    virtual void willRelaunchApplication() { }
    virtual void didAbortWithError(const UpdateError &) { }
    virtual void didFinishUpdateCycle(const std::optional<UpdateError> &) { }
};

// What the engine's own dialogs ask (they tell the user about updates the engine does not
// download itself: a copy owned by the package manager).
class UserDriverDelegate
{
public:
    virtual ~UserDriverDelegate() = default;
    virtual bool supportsGentleScheduledUpdateReminders() { return true; }
    virtual bool shouldHandleShowingScheduledUpdate(const UpdateItem &) { return true; }
    virtual void willHandleShowingUpdate(bool handleShowingUpdate, const UpdateItem &)
    {
        Q_UNUSED(handleShowingUpdate);
    }
};

struct UpdateEngineConfig
{
    QUrl feedURL;
    QString publicKey; // base64 Ed25519 public key
    QString currentVersion; // the running program's version
    QString installDirectory; // the program's folder, replaced by an update
    QString executableName; // the program's file inside it
    // A folder of the engine's own where downloads are checked and unpacked ("update.tar.gz",
    // "staged"); what it leaves there is cleared at the next start.
    QString stagingDirectory;
    // Starts the installed program again; returns whether it started. None: a detached process.
    std::function<bool(const QString &program)> launcher;
    // Ends the running program (after a relaunch was started).
    std::function<void()> quit;
    // Shows the engine's own message (title, text) for updates it leaves to the user.
    // None: a message box.
    std::function<void(const QString &title, const QString &text)> showMessage;
};

// Shows a message of the updates to the user: the configuration's showMessage, else a message
// box.
void showUpdateMessage(const UpdateEngineConfig &config, const QString &title, const QString &text);

class UpdateEngine : public QObject
{
    Q_OBJECT

public:
    UpdateEngine(UpdateEngineConfig config, UpdaterDelegate *delegate,
                 UserDriverDelegate *driverDelegate, QObject *parent = nullptr);
    ~UpdateEngine() override;

    void setUserAgentString(const QString &userAgent) { m_userAgent = userAgent; }
    QString userAgentString() const { return m_userAgent; }
    bool startUpdater(std::optional<UpdateError> *error);
    // Removes the feed address stored in the settings ("updatefeedurl"); returns it, if any.
    static std::optional<QUrl> clearFeedURLFromUserDefaults();

    bool automaticallyChecksForUpdates() const { return m_autoChecks; }
    void setAutomaticallyChecksForUpdates(bool value) { m_autoChecks = value; }
    // Only a copy the user may replace updates itself.
    bool allowsAutomaticUpdates() const;
    bool automaticallyDownloadsUpdates() const
    {
        return m_autoDownloads && allowsAutomaticUpdates();
    }
    void setAutomaticallyDownloadsUpdates(bool value) { m_autoDownloads = value; }

    bool sessionInProgress() const { return m_session != Session::None; }
    bool canCheckForUpdates() const { return m_started && !sessionInProgress(); }

    // A check whose outcome the engine's own messages show.
    void checkForUpdates();
    // A check that shows nothing by itself.
    void checkForUpdatesInBackground();

    bool hasStagedUpdate() const { return m_staged.has_value(); }
    // Installs a staged update over the program's folder; called when the program quits.
    bool installStagedUpdate(QString *error = nullptr);

    const UpdateEngineConfig &config() const { return m_config; }

private:
    enum class Session { None, UserInitiated, Background };
    struct Download
    {
        UpdateItem item;
        QByteArray sha256;
        QFile file;
        QCryptographicHash hash{QCryptographicHash::Sha256};
        qint64 received = 0;
    };

    void fetchFeed();
    bool readFeed(QNetworkReply *reply);
    void feedFinished(QNetworkReply *reply);
    std::optional<UpdateError> checkManifest(UpdateItem &item) const;
    void download(const UpdateItem &item);
    bool checkDownloadSize(QNetworkReply *reply);
    void readDownload(QNetworkReply *reply);
    void downloadFinished(QNetworkReply *reply);
    void refuseDownload(QNetworkReply *reply, const UpdateError &error);
    void unpack(const UpdateItem &item, const QString &archive);
    void unpacked(const UpdateItem &item, bool ok, const QString &why);
    void staged(const UpdateItem &item, const QString &folder);
    void installNowAndRelaunch();
    void fail(const UpdateError &error, const std::optional<UpdateItem> &failedDownload = {});
    void finishCycle(const std::optional<UpdateError> &error);
    void tellUser(const QString &title, const QString &text);
    std::optional<UpdateError> checkArchiveAddress(const QUrl &url) const;
    QString archivePath() const;
    QString stagedFolder() const;
    void clearStaging() const;
    void dropReply(QNetworkReply *reply);

    UpdateEngineConfig m_config;
    UpdaterDelegate *m_delegate;
    UserDriverDelegate *m_driverDelegate;
    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_feed;
    std::unique_ptr<Download> m_download;
    std::unique_ptr<QThread> m_unpacker;
    QString m_userAgent;
    bool m_started = false;
    bool m_autoChecks = false;
    bool m_autoDownloads = false;
    Session m_session = Session::None;
    struct Staged
    {
        UpdateItem item;
        QString folder;
    };
    std::optional<Staged> m_staged;
    bool m_installed = false;
};

} // namespace qv::update

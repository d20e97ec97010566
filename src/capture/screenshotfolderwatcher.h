#pragma once

// Watches the folder where the user's own screenshots are saved (the folder stored in
// "autouploadscreenshot") and uploads each new screenshot right after it is saved: changes to the
// folder are collected until they settle for 2 s, then the newest screenshot of the last minute
// that was not handled yet is copied (at half size from a high-density screen when
// "downscaleScreenshots" asks for it) into a private folder of its own in the temporary folder and
// handed to the upload road as an annotated-screenshot upload; the copy's folder goes once the
// upload is done with it. With "removeScreenshot" on, the user's file is deleted once its upload
// has completed, never before (a failed upload keeps it and its copy). The folder is never
// polled.
// Main thread only.

#include "core/messagebus.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QFileSystemWatcher;
class QTimer;

class ScreenshotFolderWatcher : public QObject
{
    Q_OBJECT

public:
    static ScreenshotFolderWatcher &shared();
    ~ScreenshotFolderWatcher() override;

    void startMonitoring();
    void stopMonitoring();
    // Stops, and starts again 0.1 s later (a new folder takes effect).
    void refreshMonitoring();
    bool isMonitoring() const { return m_monitoring; }

    // The path of a screenshot newer than the newest one handled, or none; moves the mark.
    std::optional<QString> getLatestScreenshotPath();
    // Copies the screenshot and hands it to the upload road (MSG_FILES_RECEIVED).
    void uploadScreenshot(const QString &path);
    // What to do with a screenshot the user just took: once the offer of automatic upload was
    // answered ("showdialog" off in "autouploadscreenshot"), upload it when signed in with
    // automatic upload on, else nothing; before that (no setting yet, or "showdialog" on) make
    // the offer for it (MSG_SHOW_ENABLE_SCREENSHOT with the path).
    void showEnableScreenshotFor(const QString &path);

    // The copy of a screenshot that goes to the upload road, under the screenshot's name (".png"
    // when it was made smaller, since it is PNG then) in a new folder of its own (mode 0700)
    // under the temporary folder. None when the copy could not be written.
    static std::optional<QString> prepareUpload(const QString &path);
    // The upload road is done with a completed upload's files (it has cached what it keeps):
    // the folders of the copies among them are removed. Other paths are left alone. Any thread.
    static void uploadDoneWith(const QStringList &files);
    // The message that uploads a prepared copy.
    static QVariantMap uploadRequest(const QString &copy);

    static bool isSupportedScreenshotType(const QString &mimeType);
    static bool filenameLooksLikeScreenshot(const QString &name);
    // Writes a half-size PNG of a 2x image when the main screen is 2x or more and
    // "downscaleScreenshots" is on; whether it wrote one.
    static bool downscaleRetinaImageAt(const QString &path, const QString &destination);

    // How the upload road names an item's local files (the item of MSG_UPLOAD_COMPLETED); set by
    // the program's wiring. Without it the user's screenshots are never deleted.
    void setItemFiles(std::function<QStringList(const QVariant &item)> files);
    // How long changes must settle before a scan (tests shorten it).
    void setSettleInterval(int milliseconds);

Q_SIGNALS:
    // A scan found nothing new, or a screenshot was handed on (tests wait on these).
    void scanned(const QString &handedOn);

private:
    ScreenshotFolderWatcher();
    void scan();
    void uploadCompleted(const QVariant &item);

    class CompletionListener;
    std::shared_ptr<CompletionListener> m_listener;
    QFileSystemWatcher *m_watcher = nullptr;
    QTimer *m_settle = nullptr;
    bool m_monitoring = false;
    QString m_folder;
    // When the newest screenshot handled was made, by the file system's clock, which may run a
    // few milliseconds behind the program's: none until the first (monitoring's start takes
    // those already there as handled), so a screenshot made just after the start still counts
    // as new.
    QDateTime m_newest;
    // Copies handed on whose originals go once their upload completed.
    QHash<QString, QString> m_removeAfterUpload;
    std::function<QStringList(const QVariant &)> m_itemFiles;
};

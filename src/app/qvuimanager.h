#pragma once

// QVUIManager: the application's hub. One shared object that listens to almost every bus
// message (the table in qvuimanager_table.cpp), decides what the window under the status item
// shows, runs the sign-in flow each time the connection state is added, takes every new upload
// into the upload road, and starts recordings and captures.
//
// Threads: receiveMessage runs on the bus's delivery threads; window work hops to the main
// queue. Fields shared between threads are guarded by m_mutex or are atomics.

#include "app/uiports.h"
#include "core/appstate.h"
#include "core/messagebus.h"
#include "platform/dispatch/dispatchqueue.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

class RealtimeChangeBatches;
class RealtimeNoticeThrottle;

class QAbstractButton;
class QCheckBox;
class QMessageBox;
class ReplaceDuplicateController;
namespace qv {
class AppGroupMessenger;
}

// The real-time socket as the dispatcher uses it.
class SocketPort
{
public:
    virtual ~SocketPort() = default;
    virtual void connect() = 0;
    virtual void disconnect() = 0;
    virtual void sendSocketEvent(const QString &name, const QVariantList &data) = 0;
    virtual void setItemsUpdated(std::function<void(const QVariantList &)> callback) = 0;
    virtual void setPreviewUpdate(std::function<void(const QVariantMap &)> callback) = 0;
    virtual void setReceivedNotification(std::function<void(const QVariantMap &)> callback) = 0;
};
std::shared_ptr<SocketPort> makeSocketHelperPort(); // QVSocketHelper::shared()

// The recording controller of one recording, as the dispatcher drives it.
class ScreencastPort
{
public:
    virtual ~ScreencastPort() = default;
    virtual void start() = 0;
    virtual bool isRecording() const = 0;
    virtual void setIsRecording(bool recording) = 0;
    virtual void finish() = 0;
    // A GIF the tool could not make waits for the user's Try Again or Discard, its frames kept;
    // quitting meanwhile removes them at once (main thread).
    virtual bool waitsForRetry() const { return false; }
    virtual void discardKeptFramesNow() { }
    virtual bool isStreaming() const = 0;
    virtual void setupListItem(const QVariant &item) = 0;
    virtual void markStreamingItemStopped() = 0; // the streaming item's isRecording = false
    virtual void clearCallbacks() = 0;
    // Controls, callable from any thread; the names of the bus rows ("toggleRecording", ...).
    virtual void control(const QString &name) = 0;

    std::function<void(const QString &error)> onError;
    std::function<void(const QString &path, int uploadAction)> recordingFinished;
    std::function<void(const QString &path, int uploadAction)> streamUpload;
    std::function<void(bool started)> didStartRecording;
};

// The screenshot capture facade and the editor facade.
class CapturePort
{
public:
    virtual ~CapturePort() = default;
    virtual void start() = 0;
    virtual void startWithTimed(bool timed) = 0;
    virtual void startWithScrolling(bool scrolling) = 0;
    virtual void hotkeyDidFire() = 0;
    virtual void cancelEarlyPressWatch() = 0;
    virtual void control(const QString &name) = 0; // toggleRecording, pauseResume, discardRecording
    // Runs `work` once the capture just started is on screen (at once when nothing is to show).
    virtual void whenOnScreen(std::function<void()> work) { work(); }
    // image (QImage in a QVariant, invalid for none), path, scale factor
    std::function<void(const QVariant &image, const QString &path, double scale)> didFinish;
    std::function<void(const QString &error)> onError;
};

class AnnotationPort
{
public:
    virtual ~AnnotationPort() = default;
    virtual void closeWindow() = 0;
    virtual void preloadWindow() = 0;
    virtual void annotate(const QVariant &image) = 0;
    virtual void annotateWithData(const QVariantMap &data) = 0;
    virtual void annotate(const QVariant &image, const QString &path, double scale) = 0;
    virtual void save() = 0;
    virtual void copyToClipboard() = 0;
    virtual void upload() = 0;
    // True while the editor shows a picture, or is on screen.
    virtual bool isInUse() const { return true; }
    // path, replace code, parent code, upload action
    std::function<void(const QString &, const QString &, const QString &, int)> annotationDone;
};

class QVUIManager : public QVMessageListener,
                    public AppStateObserver,
                    public std::enable_shared_from_this<QVUIManager>
{
public:
    struct Components
    {
        std::shared_ptr<MainListPort> mainList;
        std::shared_ptr<AccountPort> account;
        std::shared_ptr<StatusItemPort> statusItem;
        std::shared_ptr<SocketPort> socket;
        UIHooks hooks;
        // Continues the queued uploads of the older road (connection back).
        std::function<void()> resumeUploads;
        // Factories of the later subsystems; none: the request logs one line and does nothing.
        std::function<std::shared_ptr<ScreencastPort>(int type)> makeScreencast;
        std::function<std::shared_ptr<CapturePort>()> screenshotManager;
        std::function<std::shared_ptr<AnnotationPort>()> makeAnnotationManager;
        // Asks whether the tool's permissions are granted (true: proceed).
        std::function<bool(int tool)> permissionGate;
        // The newer road's item for a streaming recording's first segment, and its operations.
        // The tree, files and role are filled from the request; none: the newer road is absent.
        std::function<QVariant(const QVariantMap &request)> makeNewerListItem;
        // The older road's sign-out call on the web service.
        std::function<void(const QString &token)> serverLogout;
        // The URL-shortener switch on the web service; the handler gets true on success.
        std::function<void(bool value, std::function<void(bool ok)>)> setShortUrlOnServer;
        // Removes every cached item file (sign-out).
        std::function<void()> destroyItemCache;
        // Keeps the last few entries of the temp folder (start).
        std::function<void()> removeOldTempFiles;
        // Caches a finished upload's media file (path, name, code, extension).
        std::function<void(const QString &, const QString &, const QString &, const QString &)>
            cacheLocalFile;
        // A completed upload's local files, once nothing here needs them any more (the cache has
        // taken its copy).
        std::function<void(const QStringList &files)> uploadFilesDone;
        // The journal of uploads in flight: an upload taken in (the item and its request), the
        // item the service created for it, and its end (done, cancelled or given up).
        std::function<void(const QVariant &item, const QVariantMap &request)> uploadTaken;
        std::function<void(const QVariant &item)> uploadItemCreated;
        std::function<void(const QVariant &item)> uploadEnded;
        // A hand-over that waits for the stored sign-in to be checked is kept there too, so that
        // a program ending meanwhile offers it at its next start: the id it is kept by, and its
        // end (it went on as an upload of its own, or was refused with a word).
        std::function<QString(const QVariantMap &request)> uploadHeld;
        std::function<void(const QString &id)> heldUploadReleased;
        // Failed-uploads store: path to upload instead, whether a path is kept, take an item.
        std::function<QString(const QString &path, int type, int action)> pathForUpload;
        std::function<bool(const QString &path)> isKeepingFailedFile;
        std::function<void(const QVariant &item)> handleFailedUpload;
        // Shows the failed-file alert (path); none: a modal box.
        std::function<void(const QString &path)> showFailedFileAlert;
        // Shows the "Screen recording in Progress" alert; none: a modal box.
        std::function<void()> showScreencastAlert;
        // Chooses files (folder: one folder) to upload; none: a file dialog.
        std::function<QStringList(bool folder)> chooseFilesToUpload;
        // Makes the e-mail verification window (main thread); the closure is told, on the main
        // thread, when the address has been verified. None: the request logs one line.
        std::function<QWidget *(std::function<void(bool verified)> didVerify)>
            makeEmailVerification;
    };

    // The one instance of the program; created with the components given to configure(), or
    // with the stand-ins.
    static std::shared_ptr<QVUIManager> sharedManager();
    static void configure(Components components);
    // A separate instance (tests). Creation adds a ConnectedState, which runs the initial flow.
    static std::shared_ptr<QVUIManager> create(Components components);
    ~QVUIManager() override;

    // The 43 names of the message table, in the table's order.
    static QStringList messageNames();

    void receiveMessage(const QVMessagePtr &message) override;
    void stateDidChange(const AppStateComponentPtr &newState, bool wasAdded) override;
    // Posts on the bus (all names but MSG_ONBOARD_HOTKEY_POPUP, which opens its window here).
    void handleMessage(const QVMessagePtr &message);

    void setupManager();
    void initialFlow(int attempt = 0);
    // The stored sign-in has been read in the background: runs the flow that waited for it.
    void storedSignInRead();
    void initApp();
    void setupStartAtLogin();
    // The first start's question whether to start with the session: its "Launch at Login" button
    // and its "Don't ask me again" box (both owned by the box). Only its two buttons answer it;
    // Escape and the window's close button put it away unanswered.
    struct LaunchAtLoginQuestion
    {
        std::unique_ptr<QMessageBox> box;
        QAbstractButton *launch = nullptr;
        QCheckBox *dontAsk = nullptr;
    };
    static LaunchAtLoginQuestion launchAtLoginQuestion();
    void notificationFromRealtime(const QVariantMap &notification);
    void orderOutMainListImmediately();
    // The share extension's hand-off {"data": [URL texts]}.
    void handleShareExtensionMessage(const QVariant &message);
    // Main thread: takes the share program's hand-overs from now on (and one left waiting).
    void listenToShareProgram();

    // ---- Windows by name -------------------------------------------------------------------
    void showControlWithName(const QString &name);
    QWidget *getCurrentUI(bool toggle); // main thread
    void mainWindowDidHide();
    void presentPermissionWindow(const std::optional<QString> &permission);
    static QPoint centerWindowOrigin(const QSize &screen, const QSize &window);
    QWidget *mainControllerView(); // main thread
    QWidget *authenticateView(); // main thread

    // What the window under the status item shows next: "" (default content), "main", "auth",
    // "duplicate", "view" (a bare view) or "window".
    struct MainWindowData
    {
        QString kind;
        QPointer<QWidget> widget;
    };
    MainWindowData mainWindowData() const;
    void setMainWindowData(const QString &kind, QWidget *widget = nullptr);

    // ---- Upload entry and outcomes ----------------------------------------------------------
    // Held while a stored sign-in is being checked, refused with a notice when signed out.
    void fileReceived(const QVariantMap &request);
    void fileMultipleReceived(const QVariantMap &request);
    void copyLink(const QVariant &item, bool isDirect);
    void showNotification(const QVariantMap &notice);
    void uploadFromOpenPanel(bool folder);
    void annotationDone(const QString &path, const QString &replaceCode, const QString &parent,
                        int uploadAction);

    // ---- Sign-out and account ---------------------------------------------------------------
    void performLogOut();
    void performLogOut(bool wasLoggedIn, const std::optional<QString> &token);
    void getUserInfo();
    void setShortUrl(bool value);

    // ---- Recording and capture ---------------------------------------------------------------
    void startScreencastWith(int type);
    void showScreencastAlert();
    bool isCaptureInProgress() const;
    bool isScreencastActive() const { return m_isScreencastActive; }
    // A take being recorded is saved (its last part written and handed on); true when one was,
    // and the screencast stays active until it has finished.
    bool finishTakeBeforeQuit();
    // The frames of a GIF the tool could not make, kept while its question waits (main thread);
    // quitting discards them, none left behind.
    bool gifFramesWaiting() const;
    void discardGifFramesBeforeQuit();
    bool isScrollScreenshotActive() const { return m_isScrollScreenshotActive; }
    bool isScreenshotOverlayActive() const { return m_isScreenshotOverlayActive; }

    const Components &components() const { return m_components; }
    bool showPermissionsAfterTour() const { return m_showPermissionsAfterTour; }

    // Whether the folder is one of the program's own cache, temp or scratch folders, where
    // temporary files may be deleted.
    static bool isOwnTemporaryPath(const QString &path);

private:
    explicit QVUIManager(Components components);
    // The uploads held for the sign-in: sent on once signed in, said to be refused otherwise.
    void releaseHeldUploads(bool signedIn);
    void sayNotSignedIn(const QStringList &files);
    // One file by its quoted name, several by their number.
    static QString shownFiles(const QStringList &files);
    // A sign-out because the service refused the token: said once per sign-in.
    void sayTokenRefused();
    // Whether the user signed out after the sign-out count read was taken.
    bool signedOutSince(quint64 signOuts) const;
    void start();
    void setupRealtime();
    void onSleep();
    void onWake();
    void post(const QString &name, const QVariant &data = {});
    void onMain(std::function<void()> task);
    // Shows the launch-at-login question beside everything else (main thread): nothing waits
    // for it, so the icon, the window under it and the capture tools go on working.
    void showLaunchAtLoginQuestion(std::function<void(bool launch, bool dontAskAgain)> answered);
    std::shared_ptr<AnnotationPort> annotationManager(bool create);
    void dropAnnotationManager();
    void regionCapture();
    void timedCapture();
    void scrollingCapture();
    // Marks the scrolling capture as running or not and tells the hooks when that changes.
    void setScrollingCaptureActive(bool active);
    void captureFinished(const QVariant &image, const QString &path, double scale, bool scrolling);
    // Makes the editor ready (window and reading engines) while a capture runs.
    void prepareEditorForCapture();
    void recordingFailed(const QString &error);
    void recordingFinished(const QString &path, int uploadAction);
    void receiveUploadCompleted(const QVariant &item);
    void receiveItemOutcome(const QVariant &item, bool failed);
    void linkActions(const QVariant &item);
    // Copies or opens the item's link as its upload action asks, once per upload.
    void announceLink(const QVariant &item);
    void logOut();
    void toggleUrlShortener(bool value);
    void checkDockState();
    void showWindow(bool show);
    void deleteTempFiles(const QVariant &paths);
    void applyItemOutcome(const QVariant &item, const QString &state, bool handOverFailed);
    // Opens the e-mail verification window, made on first use; false when there is none.
    bool showEmailVerification();

    Components m_components;
    QVMessageManager &m_bus;
    std::shared_ptr<qv::DispatchQueue> m_mainRef;

    mutable std::mutex m_mutex;
    MainWindowData m_mainWindowData; // guarded
    qv::DispatchWorkItem m_retry; // guarded: the pending retry of the initial flow
    quint64 m_flowGeneration = 0; // guarded
    // Counts the sign-outs: a user-record answer asked for before the latest one is not taken.
    // Guarded.
    quint64 m_signOuts = 0;
    QByteArray m_refusedSignInTold; // guarded: the digest of the sign-in last told as refused
    // Uploads asked for while a stored sign-in was still being checked (a file given with the
    // program's start): they go on once the user is signed in. Each with the id the journal
    // keeps it by. Guarded.
    QList<std::pair<QVariantMap, QString>> m_heldForSignIn;
    std::shared_ptr<ScreencastPort> m_screencast; // guarded
    std::shared_ptr<AnnotationPort> m_annotationManager; // guarded
    std::shared_ptr<CapturePort> m_capture; // guarded
    // The uploads whose link was copied or opened this run, by item code (or link), until they
    // fail. Guarded.
    std::set<QString> m_linksAnnounced;

    std::atomic<bool> m_showPermissionsAfterTour{false};
    std::atomic<bool> m_isScreencastActive{false};
    std::atomic<bool> m_isScrollScreenshotActive{false};
    std::atomic<bool> m_isScreenshotOverlayActive{false};
    std::atomic<bool> m_flowWaitsForSignIn{false};
    // The editor was made (and its engines loaded) for the capture under way (main thread).
    bool m_editorMadeForCapture = false;
    // The sign-in panel was open, nobody signed in, when a screenshot capture closed it out of
    // the picture: a capture that ends without one brings it back where it was.
    bool m_signInPanelBeforeCapture = false;

    // Main thread only.
    QPointer<QWidget> m_authenticateView;
    QPointer<ReplaceDuplicateController> m_replaceDuplicate;
    // The share program's channel (opened by setupManager, listened to once signed in).
    QPointer<qv::AppGroupMessenger> m_groupMessenger;
    bool m_listensToShareProgram = false;
    QPointer<QWidget> m_emailVerification;
    // The launch-at-login question while it waits for its answer.
    QPointer<QMessageBox> m_launchAtLoginQuestion;
    // The item the duplicate dialog asks about, whichever road it is on (the dialog itself
    // holds only older-road items).
    QVariant m_duplicateItem;

    quint64 m_sleepToken = 0;
    quint64 m_wakeToken = 0;
    // What the real-time socket hands to the GUI thread: item changes in batches, notices a
    // few a second (made by setupRealtime, used on the socket's queue).
    std::shared_ptr<RealtimeChangeBatches> m_realtimeChanges;
    std::shared_ptr<RealtimeNoticeThrottle> m_realtimeNotices;
};

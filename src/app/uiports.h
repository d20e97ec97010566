#pragma once

// The neighbouring components that the dispatcher QVUIManager drives, seen through small
// interfaces. Each one has a stand-in (uistandins.cpp) that keeps the program running until the
// real component is wired in at start-up: a stand-in window logs one line naming itself and
// opens nothing.

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

// The main list's controller (the library window's content).
class MainListPort
{
public:
    virtual ~MainListPort() = default;
    // The list's view; created on the main thread.
    virtual QWidget *view() = 0;
    virtual void update(const QVariantList &changes) = 0;
    virtual void setShouldSync(bool sync) = 0;
    virtual void loadLists() = 0;
    // Items are QVListItemPtr or the newer road's item, carried in a QVariant.
    virtual void addUpload(const QVariant &item) = 0;
    virtual void addMultipleUpload(const QVariant &item) = 0;
    virtual void removeUpload(const QVariant &item) = 0;
    virtual void removeReplace(const QVariant &item) = 0;
    virtual void removeReplaceWithCode(const QString &code, const QString &type) = 0;
    // The row of that very item (one the service has made no item for yet has no code).
    virtual void cancelUpload(const QVariant &item) = 0;
    virtual void failUpload(const QVariant &item) = 0;
    virtual void uploaded(const QVariant &item) = 0;
    virtual void reset() = 0;
    virtual void syncItems() = 0;
    virtual void removeCachedItems() = 0;
};

// The outcome of fetching the signed-in user's record.
struct UserRecordResult
{
    bool ok = false;
    QString email;
    bool isEmailValidated = true;
    bool hasError = false;
    bool isNetworkError = false;
    QString errorDescription;
};

// The account side: the user-record facade and the sign-in view.
class AccountPort
{
public:
    virtual ~AccountPort() = default;
    // Fetches the user record; the completion runs on any thread.
    virtual void fetch(std::function<void(const UserRecordResult &)> completion) = 0;
    virtual bool isEmailValidated() = 0;
    virtual void update() = 0;
    virtual void reset() = 0;
    // A new signed-out view (main thread); the closure receives the access token of a
    // successful sign-in.
    virtual QWidget *makeSignInView(std::function<void(const QString &token)> didReceiveSessionCode)
        = 0;
    // Finishes a browser sign-in with the dictionary the "auth" link carried (main thread).
    virtual void signinThirdParty(QWidget *signInView, const QVariantMap &data) = 0;
    // Whether a browser sign-in that this program started is waiting for its callback.
    virtual bool isBrowserSignInPending() = 0;
    // The pending browser sign-in was answered (or abandoned).
    virtual void endBrowserSignIn() = 0;
    // Finishes a browser sign-in from its whole "quorvella://auth" link when the account side
    // checks such links itself (the pending sign-in and the state it gave out); answers whether
    // the link was accepted. None: the link takes the plain road (pending check, then
    // MSG_SOCIAL_LOG_IN).
    virtual std::optional<bool> handleAuthLink(const QUrl &url)
    {
        Q_UNUSED(url);
        return std::nullopt;
    }
};

// The status item and the window under it.
class StatusItemPort
{
public:
    virtual ~StatusItemPort() = default;
    // What the window shows, asked each time it opens; the flag tells a toggle request.
    virtual void setCurrentUI(std::function<QWidget *(bool toggle)> provider) = 0;
    virtual void setItemsDropped(std::function<void(const QVariantMap &request)> handler) = 0;
    virtual void setWindowDidHide(std::function<void()> handler) = 0;
    // Bits: 4 show, 2 show as a toggle, 1 close. Main thread.
    virtual void updateWindowState(int bits) = 0;
    virtual void orderOutUIImmediately() = 0;
    virtual bool isWindowVisible() const = 0;
};

// The windows opened by name whose subsystems come later, and single calls into other
// subsystems. Each empty function falls back to a stand-in that logs one line.
struct UIHooks
{
    std::function<void(const QString &windowName)> openWindow; // e.g. "CONTROL_FEEDBACK"
    // Opens the note window on an uploaded note: {"name", "path", "code"} (none: the window name
    // "CONTROL_EDIT_NOTE" goes to openWindow).
    std::function<void(const QVariantMap &note)> editNote;
    std::function<void(bool enabled)> setAccountPaneEnabled;
    // The annotation editor was made (it is about to open) and was dropped again; paired.
    std::function<void()> annotationEditorDidOpen;
    std::function<void()> annotationEditorDidClose;
    // A scrolling capture began and ended; paired.
    std::function<void()> scrollingCaptureDidStart;
    std::function<void()> scrollingCaptureDidEnd;
    std::function<void()> startScreenshotFolderWatcher;
    std::function<void()> stopScreenshotFolderWatcher;
    std::function<void()> failedUploadsLoginDidComplete;
    std::function<void()> failedUploadsLaunchDidFinish;
    std::function<void()> startTourDownloads;
    // Brings the styling store to its built-in rows (after the settings are repaired).
    std::function<void()> seedStylingStore;
    // Whether the video tour's window is on screen.
    std::function<bool()> isTourVisible;
    // Asks the user whether to launch at login and returns at once; `answered` gets (launch,
    // don't ask again) when the user chooses, and is never called for a question put away
    // unanswered.
    std::function<void(std::function<void(bool launch, bool dontAskAgain)> answered)>
        askLaunchAtLogin;
};

// The stand-ins.
std::shared_ptr<MainListPort> makeStandInMainList();
std::shared_ptr<AccountPort> makeStandInAccount();
std::shared_ptr<StatusItemPort> makeStandInStatusItem();

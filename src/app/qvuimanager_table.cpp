// The dispatcher's message table, windows by name, sign-out and the recording and capture
// commands.

#include "app/dockpolicy.h"
#include "app/itemaccess.h"
#include "app/qvuimanager.h"
#include "core/datahelper.h"
#include "core/log.h"
#include "core/questionbox.h"
#include "platform/foundation/notificationcenter.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/userdefaults.h"
#include "upload/replaceduplicatecontroller.h"
#include "web/apiclient.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>

#include <utility>

namespace {

// Used wherever an optional hook or factory was not supplied: the request ends with one log line
// and nothing is shown to the user. The text starts with `what`, so "Screen recorder" is logged as
// "Screen recorder is not available yet".
void logMissing(const QString &what)
{
    Logger::log(what + QStringLiteral(" is not available yet"), LogType::General);
}

const QString kUnreachableTitle = QStringLiteral("Network communication problem");
const QString kUnreachableMessage = QStringLiteral("Quorvella is unreachable");

// Built in the title and message shape that showNotification takes, so the same map can be handed
// to it directly, as getUserInfo does, or posted as the data of MSG_SHOW_NOTIFICATION, as
// toggleUrlShortener does.
QVariantMap unreachableNotice()
{
    return {{QStringLiteral("title"), kUnreachableTitle},
            {QStringLiteral("message"), kUnreachableMessage}};
}

// Tests the stored type and not whether a conversion would work: QVariant turns the number 42 into
// the text "42" on request, but a message carrying 42 where a name is expected must be ignored.
bool isText(const QVariant &v)
{
    return v.metaType().id() == QMetaType::QString;
}

// As strict as isText: the text "true" converts to a bool but is not one, so a switch message
// carrying it is ignored rather than read as on.
bool isBool(const QVariant &v)
{
    return v.metaType().id() == QMetaType::Bool;
}

} // namespace

// Each name here has its own branch in receiveMessage, which compares the literal text and does
// nothing for a name it does not know. A name added or respelled here must therefore be changed
// there too.
QStringList QVUIManager::messageNames()
{
    return {QStringLiteral("MSG_INIT_APP"),
            QStringLiteral("MSG_SOCIAL_LOG_IN"),
            QStringLiteral("MSG_SHOW_DESKTOP_RECORDER"),
            QStringLiteral("MSG_RECORD_START_STOP"),
            QStringLiteral("MSG_RECORD_PAUSE"),
            QStringLiteral("MSG_RECORD_RESTART"),
            QStringLiteral("MSG_RECORD_DISCARD"),
            QStringLiteral("MSG_CONFETTI_PARTICLE"),
            QStringLiteral("MSG_PLAY_NOTES"),
            QStringLiteral("MSG_TOGGLE_NOTES"),
            QStringLiteral("MSG_TOGGLE_BLUR"),
            QStringLiteral("MSG_RECORD_ANNOTATE"),
            QStringLiteral("MSG_ANNOTATE_SAVE"),
            QStringLiteral("MSG_ANNOTATE_COPY"),
            QStringLiteral("MSG_ANNOTATE_UPLOAD"),
            QStringLiteral("MSG_SHOW_CONTROL"),
            QStringLiteral("MSG_FILES_RECEIVED"),
            QStringLiteral("MSG_OPEN_PAGE_SECURE"),
            QStringLiteral("MSG_DELETE_UPLOAD_ITEM"),
            QStringLiteral("MSG_FAILED_UPLOAD_ITEM"),
            QStringLiteral("MSG_DELETE_TEMP_FILE"),
            QStringLiteral("MSG_SEND_SOCKET_NOTIFICATION"),
            QStringLiteral("MSG_LIST_ITEM_READY_FOR_UPLOAD"),
            QStringLiteral("MSG_TOGGLE_URL_SHORTENER"),
            QStringLiteral("MSG_LOG_OUT"),
            QStringLiteral("MSG_SESSION_ID_INVALID"),
            QStringLiteral("MSG_SHOW_NOTIFICATION"),
            QStringLiteral("MSG_ADD_UPLOAD_ITEM"),
            QStringLiteral("MSG_CHECK_DOCK_STATE"),
            QStringLiteral("MSG_SHOW_WINDOW"),
            QStringLiteral("MSG_SHOW_TOUR"),
            QStringLiteral("MSG_TOUR_PERMISSION"),
            QStringLiteral("MSG_SHOW_EMAILVERIFY"),
            QStringLiteral("MSG_EDIT_NOTE"),
            QStringLiteral("MSG_UPLOAD_FROM_OPEN_PANEL"),
            QStringLiteral("MSG_SHOW_ENABLE_SCREENSHOT"),
            QStringLiteral("MSG_SCROLLING_SCREENSHOT"),
            QStringLiteral("MSG_TIMED_SCREENSHOT"),
            QStringLiteral("MSG_ANNOTATE_IMAGE"),
            QStringLiteral("MSG_SYNC_CACHE"),
            QStringLiteral("MSG_CLEAR_CACHE"),
            QStringLiteral("MSG_UPLOAD_COMPLETED"),
            QStringLiteral("MSG_SHOW_REPLACE_DUPLICATE_DIALOG")};
}

// Runs on whichever thread delivers the message, so it only reads the name and data, checks the
// payload's type and then calls a method or queues work with onMain. A payload of the wrong type
// mostly ends the branch silently. Queued tasks hold a weak pointer and do nothing once the
// manager is gone, so a late message neither keeps it alive nor touches a destroyed one.
void QVUIManager::receiveMessage(const QVMessagePtr &message)
{
    if (!message)
        return;
    const QString name = message->name();
    const QVariant data = message->data();
    std::weak_ptr<QVUIManager> weak = weak_from_this();
    auto &c = m_components;
    std::shared_ptr<ScreencastPort> screencast;
    {
        // The pointer is copied under the lock and used after it is released. The controller's
        // callbacks reach recordingFinished, which takes m_mutex itself, and a std::mutex cannot
        // be locked twice by one thread.
        std::lock_guard lock(m_mutex);
        screencast = m_screencast;
    }
    // Routes one control to whatever is running. An active screencast comes first; only without
    // one, and only when scrollingToo is set, does the control go to the scrolling capture. With
    // neither active the key press does nothing. Restart, for example, passes false and so never
    // reaches a scrolling capture, while pause reaches either.
    const auto recordingControl
        = [&](const QString &control, bool scrollingToo, const char *scrollLine) {
              if (m_isScreencastActive) {
                  // The active flag goes up before the controller is made, so it can be set while
                  // there is no controller yet. A control arriving in that gap is dropped.
                  if (screencast)
                      screencast->control(control);
              } else if (scrollingToo && m_isScrollScreenshotActive) {
                  if (scrollLine)
                      std::printf("%s\n", scrollLine);
                  std::shared_ptr<CapturePort> capture;
                  {
                      std::lock_guard lock(m_mutex);
                      capture = m_capture;
                  }
                  if (capture)
                      capture->control(control);
              }
          };
    // Passes false to annotationManager, so save, copy and upload act on an editor that already
    // exists and never create one just to receive the command.
    const auto editor = [&](const std::function<void(AnnotationPort &)> &call) {
        if (auto manager = annotationManager(false))
            call(*manager);
    };

    if (name == QLatin1String("MSG_INIT_APP")) {
        initApp();
        // The hook is copied into the task, so the cleanup needs nothing from the manager by the
        // time the main queue reaches it.
        auto removeOld = c.removeOldTempFiles;
        onMain([removeOld] {
            if (removeOld)
                removeOld();
        });
    } else if (name == QLatin1String("MSG_SOCIAL_LOG_IN")) {
        if (data.metaType().id() != QMetaType::QVariantMap)
            return;
        // authenticateView belongs to the main thread, so it is fetched inside the task and not
        // before the hop.
        onMain([weak, data] {
            if (auto self = weak.lock())
                self->m_components.account->signinThirdParty(self->authenticateView(),
                                                             data.toMap());
        });
    } else if (name == QLatin1String("MSG_SHOW_DESKTOP_RECORDER")) {
        bool ok = false;
        const int type = data.toInt(&ok);
        // Data that is not a number is dropped here, before the active flag is raised. Raised for
        // a request that starts nothing, the flag would make later recording requests end in the
        // alert.
        if (!ok)
            return;
        onMain([weak, type] {
            auto self = weak.lock();
            if (!self)
                return;
            // Testing and raising the flag is one atomic step, so of two requests close together
            // just one sees false and starts; the other gets the alert. From here
            // startScreencastWith owns the flag and lowers it again if no recorder can be made.
            if (self->m_isScreencastActive.exchange(true)) {
                self->showScreencastAlert();
                return;
            }
            self->startScreencastWith(type);
        });
    } else if (name == QLatin1String("MSG_RECORD_START_STOP")) {
        recordingControl(QStringLiteral("toggleRecording"), true, "starting scrolling");
    } else if (name == QLatin1String("MSG_RECORD_PAUSE")) {
        recordingControl(QStringLiteral("pauseResume"), true, "starting scrolling pause/resume");
    } else if (name == QLatin1String("MSG_RECORD_RESTART")) {
        recordingControl(QStringLiteral("restartRecording"), false, nullptr);
    } else if (name == QLatin1String("MSG_RECORD_DISCARD")) {
        recordingControl(QStringLiteral("discardRecording"), true, nullptr);
    } else if (name == QLatin1String("MSG_CONFETTI_PARTICLE")) {
        recordingControl(QStringLiteral("toggleConfetti"), false, nullptr);
    } else if (name == QLatin1String("MSG_PLAY_NOTES")) {
        recordingControl(QStringLiteral("playPauseNotes"), false, nullptr);
    } else if (name == QLatin1String("MSG_TOGGLE_NOTES")) {
        recordingControl(QStringLiteral("toggleNotes"), false, nullptr);
    } else if (name == QLatin1String("MSG_TOGGLE_BLUR")) {
        recordingControl(QStringLiteral("toggleBlur"), false, nullptr);
    } else if (name == QLatin1String("MSG_RECORD_ANNOTATE")) {
        recordingControl(QStringLiteral("toggleAnnotation"), false, nullptr);
    } else if (name == QLatin1String("MSG_ANNOTATE_SAVE")) {
        editor([](AnnotationPort &e) { e.save(); });
    } else if (name == QLatin1String("MSG_ANNOTATE_COPY")) {
        editor([](AnnotationPort &e) { e.copyToClipboard(); });
    } else if (name == QLatin1String("MSG_ANNOTATE_UPLOAD")) {
        editor([](AnnotationPort &e) { e.upload(); });
    } else if (name == QLatin1String("MSG_SHOW_CONTROL")) {
        if (isText(data))
            showControlWithName(data.toString());
    } else if (name == QLatin1String("MSG_FILES_RECEIVED")) {
        if (data.metaType().id() == QMetaType::QVariantMap)
            fileReceived(data.toMap());
    } else if (name == QLatin1String("MSG_OPEN_PAGE_SECURE")) {
        // The window under the status item is put away first, whoever is signed in; the page
        // itself opens only for a signed-in user with a text address.
        post(QStringLiteral("MSG_SHOW_WINDOW"), false);
        if (isText(data) && DataHelper::isLoggedIn())
            DataHelper::openSecure(data.toString(), DataHelper::accessToken().value_or(QString()));
    } else if (name == QLatin1String("MSG_DELETE_UPLOAD_ITEM")) {
        receiveItemOutcome(data, false);
    } else if (name == QLatin1String("MSG_FAILED_UPLOAD_ITEM")) {
        receiveItemOutcome(data, true);
    } else if (name == QLatin1String("MSG_DELETE_TEMP_FILE")) {
        deleteTempFiles(data);
    } else if (name == QLatin1String("MSG_SEND_SOCKET_NOTIFICATION")) {
        const QVariantList list = data.toList();
        // The list must be exactly the event name and its payload. A payload that is itself a list
        // is passed on as the arguments, while anything else becomes a list of one: ["x", [1, 2]]
        // sends two arguments and ["x", 5] sends one.
        if (list.size() != 2)
            return;
        const QVariant &payload = list.at(1);
        c.socket->sendSocketEvent(list.at(0).toString(),
                                  payload.metaType().id() == QMetaType::QVariantList
                                      ? payload.toList()
                                      : QVariantList{payload});
    } else if (name == QLatin1String("MSG_LIST_ITEM_READY_FOR_UPLOAD")) {
        linkActions(data);
    } else if (name == QLatin1String("MSG_TOGGLE_URL_SHORTENER")) {
        if (isBool(data))
            toggleUrlShortener(data.toBool());
    } else if (name == QLatin1String("MSG_LOG_OUT")) {
        // Has to come before logOut: the notice is told apart by a digest of the stored token, and
        // logOut clears that token, after which sayTokenRefused would return without a word.
        if (isText(data) && data.toString() == QLatin1String("tokenRefused"))
            sayTokenRefused();
        logOut();
    } else if (name == QLatin1String("MSG_SESSION_ID_INVALID")) {
        showControlWithName(QStringLiteral("CONTROL_LOGIN"));
    } else if (name == QLatin1String("MSG_SHOW_NOTIFICATION")) {
        if (data.metaType().id() == QMetaType::QVariantMap)
            showNotification(data.toMap());
    } else if (name == QLatin1String("MSG_ADD_UPLOAD_ITEM")) {
        const UploadItemAccess *access = UploadItemAccess::forItem(data);
        // The access object tells which road the item belongs to. An item of neither kind gives
        // null and is ignored, since neither list call below could be chosen for it.
        if (!access)
            return;
        if (access->isNewerRoad)
            c.mainList->addMultipleUpload(data);
        else
            c.mainList->addUpload(data);
    } else if (name == QLatin1String("MSG_CHECK_DOCK_STATE")) {
        onMain([] { DockPolicy::checkDockState(); });
    } else if (name == QLatin1String("MSG_SHOW_WINDOW")) {
        if (isBool(data))
            showWindow(data.toBool());
    } else if (name == QLatin1String("MSG_SHOW_TOUR")) {
        // Only stored here; the CONTROL_TOUR branch of showControlWithName reads and clears it. It
        // is set before the main task is queued, so that task finds the new value. Data other than
        // the text "permissions" resets it to false.
        m_showPermissionsAfterTour
            = isText(data) && data.toString() == QLatin1String("permissions");
        onMain([weak] {
            if (auto self = weak.lock()) {
                self->m_components.statusItem->updateWindowState(1);
                self->showControlWithName(QStringLiteral("CONTROL_TOUR"));
            }
        });
    } else if (name == QLatin1String("MSG_TOUR_PERMISSION")) {
        // Without a text payload the permission is passed as nullopt, which keeps "none named"
        // apart from an empty name.
        presentPermissionWindow(isText(data) ? std::optional<QString>(data.toString())
                                             : std::nullopt);
    } else if (name == QLatin1String("MSG_SHOW_EMAILVERIFY")) {
        auto tourVisible = c.hooks.isTourVisible;
        onMain([weak, tourVisible] {
            // The tour on screen keeps the verification for later.
            if (tourVisible && tourVisible())
                return;
            if (auto self = weak.lock())
                self->showControlWithName(QStringLiteral("CONTROL_EMAILVERIFY"));
        });
    } else if (name == QLatin1String("MSG_EDIT_NOTE")) {
        if (data.metaType().id() != QMetaType::QVariantMap)
            return;
        auto open = c.hooks.openWindow;
        auto edit = c.hooks.editNote;
        onMain([weak, open, edit, note = data.toMap()] {
            auto self = weak.lock();
            if (!self)
                return;
            self->m_components.statusItem->updateWindowState(1);
            DockPolicy::setRegular(true);
            // editNote is preferred because it takes the note along. The fallback opens the note
            // window by name only, so the note's data is not passed on that way.
            if (edit)
                edit(note);
            else if (open)
                open(QStringLiteral("CONTROL_EDIT_NOTE"));
            else
                logMissing(QStringLiteral("Note window"));
        });
    } else if (name == QLatin1String("MSG_UPLOAD_FROM_OPEN_PANEL")) {
        // toMap gives an empty map for data of another type, so a message without a proper
        // uploadType asks for files, not for a folder.
        const bool folder = data.toMap().value(QStringLiteral("uploadType")).toString()
            == QLatin1String("folder");
        onMain([weak, folder] {
            if (auto self = weak.lock())
                self->uploadFromOpenPanel(folder);
        });
    } else if (name == QLatin1String("MSG_SHOW_ENABLE_SCREENSHOT")) {
        if (!isText(data))
            return;
        auto open = c.hooks.openWindow;
        const QString path = data.toString();
        // The path travels inside the window name, after the first colon: for "/tmp/shots" the
        // hook gets "CONTROL_ENABLE_SCREENSHOT:/tmp/shots". The prefix and the path must be kept
        // in this form for the receiver to tell them apart.
        onMain([open, path] {
            if (open)
                open(QStringLiteral("CONTROL_ENABLE_SCREENSHOT:") + path);
            else
                logMissing(QStringLiteral("Screenshot folder window"));
        });
    } else if (name == QLatin1String("MSG_SCROLLING_SCREENSHOT")) {
        scrollingCapture();
    } else if (name == QLatin1String("MSG_TIMED_SCREENSHOT")) {
        timedCapture();
    } else if (name == QLatin1String("MSG_ANNOTATE_IMAGE")) {
        std::printf("Annotate image: %s :: %s\n", data.typeName() ? data.typeName() : "none",
                    data.typeName() ? data.typeName() : "none");
        // Three payloads are understood: a bare QImage, a map whose "image" is a QImage, and any
        // other map, which goes to the editor whole through annotateWithData. Other types only
        // bring the window state change. The editor is created when there is none, unlike for the
        // save, copy and upload commands.
        onMain([weak, data] {
            auto self = weak.lock();
            if (!self)
                return;
            self->m_components.statusItem->updateWindowState(1);
            if (data.metaType().id() == QMetaType::QImage) {
                DockPolicy::setRegular(true);
                if (auto editor = self->annotationManager(true))
                    editor->annotate(data);
            } else if (data.metaType().id() == QMetaType::QVariantMap) {
                const QVariantMap map = data.toMap();
                const QVariant image = map.value(QStringLiteral("image"));
                if (image.metaType().id() == QMetaType::QImage) {
                    // A picture from a file: the editor names it after the file.
                    DockPolicy::setRegular(true);
                    if (auto editor = self->annotationManager(true))
                        editor->annotate(image, map.value(QStringLiteral("path")).toString(), 0);
                } else if (auto editor = self->annotationManager(true)) {
                    editor->annotateWithData(map);
                }
            }
        });
    } else if (name == QLatin1String("MSG_SYNC_CACHE")) {
        c.mainList->syncItems();
    } else if (name == QLatin1String("MSG_CLEAR_CACHE")) {
        c.mainList->removeCachedItems();
    } else if (name == QLatin1String("MSG_UPLOAD_COMPLETED")) {
        receiveUploadCompleted(data);
    } else if (name == QLatin1String("MSG_SHOW_REPLACE_DUPLICATE_DIALOG")) {
        const QVariantMap map = data.toMap();
        const QStringList names = map.value(QStringLiteral("duplicatefiles")).toStringList();
        const QVariant item = map.value(QStringLiteral("item"));
        // The dialog and m_duplicateItem are filled in a task queued before showControlWithName
        // queues the one that shows the window, so the dialog does not appear with the file name
        // of an earlier question. Only the first of several duplicate names is shown; an empty
        // list clears the name.
        onMain([weak, names, item] {
            auto self = weak.lock();
            if (!self || !self->m_replaceDuplicate)
                return;
            self->m_replaceDuplicate->setFileName(names.isEmpty() ? std::nullopt
                                                                  : std::optional(names.first()));
            self->m_replaceDuplicate->setItemValue(item);
            self->m_duplicateItem = item;
        });
        showControlWithName(QStringLiteral("CONTROL_REPLACEDUPLICATEDIALOG"));
    }
}

// Putting the window away works for everyone, but showing it first checks the e-mail address: an
// account not yet validated is sent to the verification window instead.
void QVUIManager::showWindow(bool show)
{
    std::weak_ptr<QVUIManager> weak = weak_from_this();
    auto task = [weak, show] {
        auto self = weak.lock();
        if (!self)
            return;
        if (!show) {
            self->m_components.statusItem->updateWindowState(1);
            return;
        }
        if (!self->m_components.account->isEmailValidated()) {
            self->showControlWithName(QStringLiteral("CONTROL_EMAILVERIFY"));
            return;
        }
        self->m_components.statusItem->updateWindowState(6);
    };
    // On the main thread the change is made before this returns, so the caller can rely on it;
    // from another thread it is queued and happens later.
    if (qv::DispatchQueue::isMainThread())
        task();
    else
        onMain(task);
}

// ---- Windows by name ---------------------------------------------------------------------------

void QVUIManager::showControlWithName(const QString &requested)
{
    QString name = requested;
    // While a signed-in user's address is not validated, every name asked for is replaced by the
    // verification window, CONTROL_PREFERENCE and the capture names included. Signed-out users are
    // not held back, so the sign-in and sign-up views stay reachable.
    if (DataHelper::isLoggedIn() && !m_components.account->isEmailValidated())
        name = QStringLiteral("CONTROL_EMAILVERIFY");
    std::weak_ptr<QVUIManager> weak = weak_from_this();
    auto &c = m_components;
    auto open = c.hooks.openWindow;
    auto pane = c.hooks.setAccountPaneEnabled;
    const auto openOrLog = [open](const QString &window, const QString &what) {
        if (open)
            open(window);
        else
            logMissing(what);
    };
    if (name == QLatin1String("CONTROL_LOGIN")) {
        // The content is chosen at once and the window is updated in the queued task. This order
        // matters in the sign-in, sign-up, uploads and duplicate branches: the state change must
        // find the new kind, or the previous content could come up.
        setMainWindowData(QStringLiteral("auth"));
        onMain([weak, pane] {
            if (pane)
                pane(false);
            if (auto self = weak.lock())
                self->m_components.statusItem->updateWindowState(6);
        });
    } else if (name == QLatin1String("CONTROL_SIGNUP")) {
        setMainWindowData(QStringLiteral("auth"));
        onMain([weak] {
            if (auto self = weak.lock())
                self->m_components.statusItem->updateWindowState(4);
        });
    } else if (name == QLatin1String("CONTROL_UPLOADS")) {
        setMainWindowData(QStringLiteral("main"));
        onMain([weak, pane] {
            if (auto self = weak.lock())
                self->m_components.statusItem->updateWindowState(4);
            if (pane)
                pane(true);
        });
    } else if (name == QLatin1String("CONTROL_PREFERENCE")) {
        onMain([openOrLog] {
            DockPolicy::setRegular(true);
            openOrLog(QStringLiteral("CONTROL_PREFERENCE"), QStringLiteral("Preferences window"));
        });
    } else if (name == QLatin1String("CONTROL_FEEDBACK")) {
        onMain([openOrLog] {
            openOrLog(QStringLiteral("CONTROL_FEEDBACK"), QStringLiteral("Feedback window"));
        });
    } else if (name == QLatin1String("CONTROL_TOUR")) {
        // Reads the wish and clears it in one step, so it counts for one opening: after
        // MSG_SHOW_TOUR with "permissions" the name becomes "CONTROL_TOUR:permissions", and the
        // next plain request opens "CONTROL_TOUR" again.
        const bool permissionsAfter = m_showPermissionsAfterTour.exchange(false);
        onMain([openOrLog, permissionsAfter] {
            DockPolicy::setRegular(true);
            openOrLog(permissionsAfter ? QStringLiteral("CONTROL_TOUR:permissions")
                                       : QStringLiteral("CONTROL_TOUR"),
                      QStringLiteral("Video tour window"));
        });
    } else if (name == QLatin1String("CONTROL_EMAILVERIFY")) {
        onMain([weak, openOrLog] {
            auto self = weak.lock();
            // The window made by the factory is preferred; the openWindow hook is asked only when
            // there is no factory or it returned no window.
            if (self && self->showEmailVerification())
                return;
            openOrLog(QStringLiteral("CONTROL_EMAILVERIFY"),
                      QStringLiteral("E-mail verification window"));
        });
    } else if (name == QLatin1String("CONTROL_NOTE")) {
        onMain([weak, openOrLog] {
            if (auto self = weak.lock())
                self->m_components.statusItem->updateWindowState(1);
            DockPolicy::setRegular(true);
            openOrLog(QStringLiteral("CONTROL_NOTE"), QStringLiteral("Note window"));
        });
    } else if (name == QLatin1String("CONTROL_ANNOTATION")) {
        regionCapture();
    } else if (name == QLatin1String("CONTROL_SCREENCAST")
               || name == QLatin1String("CONTROL_WEBCAMRECORDER")) {
        const int type = name == QLatin1String("CONTROL_SCREENCAST") ? 0 : 2;
        onMain([weak, type] {
            auto self = weak.lock();
            if (!self)
                return;
            // The same test-and-raise step as for MSG_SHOW_DESKTOP_RECORDER. Both entries share
            // the one flag, so a screen recording and a webcam recording exclude each other too.
            if (self->m_isScreencastActive.exchange(true)) {
                self->showScreencastAlert();
                return;
            }
            self->startScreencastWith(type);
        });
    } else if (name == QLatin1String("CONTROL_REPLACEDUPLICATEDIALOG")) {
        setMainWindowData(QStringLiteral("duplicate"));
        onMain([weak] {
            if (auto self = weak.lock())
                self->m_components.statusItem->updateWindowState(6);
        });
    }
}

// Main thread only, as it makes and shows a widget. The window is made once and reused;
// m_emailVerification is a QPointer, which turns null when the window is destroyed, so the next
// request makes a new one.
bool QVUIManager::showEmailVerification()
{
    if (!m_emailVerification) {
        if (!m_components.makeEmailVerification)
            return false;
        std::weak_ptr<QVUIManager> weak = weak_from_this();
        // Called back by the window itself. An answer of false leaves everything as it is; on true
        // the window closes, the content is switched to the main list before the state change
        // shows it, and the lists are loaded for the now usable account.
        QWidget *window = m_components.makeEmailVerification([weak](bool verified) {
            auto self = weak.lock();
            if (!self || !verified)
                return;
            if (self->m_emailVerification)
                self->m_emailVerification->close();
            self->setMainWindowData(QStringLiteral("main"));
            self->m_components.statusItem->updateWindowState(4);
            self->m_components.mainList->loadLists();
        });
        // Nothing is remembered when the factory gives no window, so the caller falls back to its
        // hook and the factory is tried again on the next request.
        if (!window)
            return false;
        // A window of its own: the status item shows it as it is instead of hosting it.
        window->setProperty("qvStandaloneWindow", true);
        // Set once while the window is still hidden: changing window flags in Qt hides a widget
        // that is already shown, so doing this on each request would make an open window disappear
        // for a moment.
        window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        m_emailVerification = window;
    }
    QWidget *window = m_emailVerification;
    window->show();
    window->raise();
    window->activateWindow();
    // Registers the window as the current content each time, also when it is reused, since another
    // control may have replaced the content since the last showing.
    setMainWindowData(QStringLiteral("window"), window);
    return true;
}

// ---- Sign-out and account --------------------------------------------------------------------

namespace {

// How long a sign-out waits at most for the cancels of the uploads in flight to be answered.
constexpr double kSignOutHoldLimit = 10.0;

} // namespace

void QVUIManager::sayTokenRefused()
{
    // Every request in flight may be refused alike: the user hears it once per sign-in. The
    // sign-in is told apart by a digest, so no token is kept beside the stored one.
    const std::optional<QString> token = DataHelper::accessToken();
    // Without a token there is no sign-in to speak of. This also silences refusals that arrive
    // after the first one has already signed the user out.
    if (!token || token->isEmpty())
        return;
    const QByteArray digest = QCryptographicHash::hash(token->toUtf8(), QCryptographicHash::Sha256);
    {
        std::lock_guard lock(m_mutex);
        // Comparing and storing happen under one lock, so of several refusals arriving on
        // different threads just one gets past. A new sign-in with another token has another
        // digest and is told again when it is refused.
        if (m_refusedSignInTold == digest)
            return;
        m_refusedSignInTold = digest;
    }
    showNotification({{QStringLiteral("title"), QStringLiteral("Signed out")},
                      {QStringLiteral("message"),
                       QStringLiteral("Your sign-in is no longer valid; please sign in again")}});
}

// Signs the user out in three strands: a main-queue task clears the stored user and resets the
// views, a delayed task brings up the sign-in view, and performLogOut, on the calling thread, ends
// the session state, the socket and the service's sign-in.
void QVUIManager::logOut()
{
    // The token and the signed-in state are read once, before anything clears them, so the web
    // service's sign-out always receives the token of the session being closed.
    const bool wasLoggedIn = QVCoreManager::shared().isLoggedIn();
    const std::optional<QString> token = DataHelper::accessToken();
    std::weak_ptr<QVUIManager> weak = weak_from_this();
    onMain([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        auto &defaults = qv::UserDefaults::standard();
        defaults.removeObject(QStringLiteral("user"));
        DataHelper::setAccessToken(std::nullopt);
        if (self->m_components.hooks.openWindow)
            self->m_components.hooks.openWindow(QStringLiteral("CLOSE_PREFERENCE"));
        if (self->m_components.hooks.setAccountPaneEnabled)
            self->m_components.hooks.setAccountPaneEnabled(false);
        self->handleMessage(makeMessage(QStringLiteral("MSG_CHECK_DOCK_STATE")));
        // deleteLater destroys the view only once control is back in the event loop, so the
        // pointer is cleared by hand. Otherwise code running before that would still find the old
        // view with the previous user's input.
        if (self->m_authenticateView) {
            self->m_authenticateView->hide();
            self->m_authenticateView->deleteLater();
            self->m_authenticateView = nullptr;
        }
        self->m_components.mainList->reset();
        self->m_components.account->reset();
    });
    // Started from a background queue half a second later; showControlWithName can be called there
    // because it makes its own hop to the main queue for the window work.
    qv::DispatchQueue::global().asyncAfter(0.5, [weak] {
        if (auto self = weak.lock())
            self->showControlWithName(QStringLiteral("CONTROL_LOGIN"));
    });
    // Comes after the main task is queued, because the service's sign-out must wait behind the
    // cancels that resetting the list brings. The values read at the top are passed on, since the
    // queued task may already have cleared the token.
    performLogOut(wasLoggedIn, token);
}

// For callers that have not touched the sign-in yet: both values are read at this call, so once
// the token has been cleared the service would not be told. logOut therefore uses the other
// overload.
void QVUIManager::performLogOut()
{
    performLogOut(QVCoreManager::shared().isLoggedIn(), DataHelper::accessToken());
}

// Ends the session without touching the windows. The order carries meaning: the sign-out is
// counted, the signed-in state is removed, the held uploads are refused, and only after the token
// has been handed to the service's sign-out is the stored one cleared.
void QVUIManager::performLogOut(bool wasLoggedIn, const std::optional<QString> &token)
{
    {
        // Counted before the state changes: a user-record answer in flight is not taken.
        std::lock_guard lock(m_mutex);
        ++m_signOuts;
    }
    AppStateManager::shared().updateComponent(std::make_shared<LoggedInState>(), false);
    // What waited for a sign-in that ended here is not uploaded; the user hears which.
    releaseHeldUploads(false);
    m_components.socket->disconnect();
    // The uploads in flight are cancelled at the service with the sign-in being closed (their
    // rows are cancelled on the main queue, queued before this, and their cancels carry its
    // token): the service's sign-out waits for those cancels' answers.
    if (wasLoggedIn && token && !token->isEmpty() && m_components.serverLogout) {
        // The closing token is registered before the stored one is removed further down, so that
        // cancels still on their way can carry it. It is dropped right after the sign-out call is
        // made.
        APIClient::keepClosingSignIn(*token);
        // The hook and the token are copied into the task, which may run up to 10 seconds later,
        // when the stored token is gone and perhaps another user has signed in. It uses nothing of
        // the manager, so it still completes if that has been destroyed.
        onMain([logout = m_components.serverLogout, closing = *token] {
            APIClient::whenSignOutHoldsEnd(
                [logout, closing] {
                    logout(closing);
                    APIClient::dropClosingSignIn(closing);
                },
                kSignOutHoldLimit);
        });
    }
    // The cached files belong to the user who is leaving, so they go even when the service is not
    // called, for instance when there was no token.
    if (m_components.destroyItemCache)
        m_components.destroyItemCache();
    DataHelper::setAccessToken(std::nullopt);
    qv::DispatchQueue::main().async([] {
        auto &defaults = qv::UserDefaults::standard();
        // "user" is removed here as well as in logOut because performLogOut can be called on its
        // own. All four keys go in one main-queue task, followed by one synchronize.
        for (const char *key : {"user", "workspace", "User Custom Data", "appinitialized"})
            defaults.removeObject(QString::fromLatin1(key));
        defaults.synchronize();
    });
}

void QVUIManager::getUserInfo()
{
    if (QVCoreManager::shared().isLoggedIn())
        m_components.account->update();
    else
        showNotification(unreachableNotice());
}

// The service decides whether the new value holds. Offline, refused or without a service hook, the
// opposite value is handed to setShortUrl so the stored switch goes back: a wish for true that
// fails ends as setShortUrl(false). Signed out but connected, nothing happens.
void QVUIManager::toggleUrlShortener(bool value)
{
    auto &core = QVCoreManager::shared();
    if (!core.isConnected()) {
        setShortUrl(!value);
        post(QStringLiteral("MSG_SHOW_NOTIFICATION"), unreachableNotice());
        return;
    }
    if (!core.isLoggedIn())
        return;
    std::weak_ptr<QVUIManager> weak = weak_from_this();
    // Called when the service answers, which may be after the manager is gone, hence the weak
    // pointer.
    auto done = [weak, value](bool ok) {
        if (auto self = weak.lock())
            self->setShortUrl(ok ? value : !value);
    };
    if (m_components.setShortUrlOnServer)
        m_components.setShortUrlOnServer(value, done);
    else
        done(false);
}

// Works in two ways, depending on what is stored. A value that differs is only written, without a
// notice; a value already stored is announced and the account and lists are reloaded. With true
// stored when the switch is confirmed, setShortUrl(true) announces it; when it fails,
// setShortUrl(false) differs and quietly puts the setting back.
void QVUIManager::setShortUrl(bool value)
{
    auto &defaults = qv::UserDefaults::standard();
    if (value != defaults.boolForKey(QStringLiteral("urlshortener"))) {
        defaults.setBool(QStringLiteral("urlshortener"), value);
        return;
    }
    showNotification(
        value ? QVariantMap{{QStringLiteral("title"), QStringLiteral("URL Shortener Enabled")},
                            {QStringLiteral("message"),
                             QStringLiteral("URL Shortener has been switched On")}}
              : QVariantMap{{QStringLiteral("title"), QStringLiteral("URL Shortner Disabled")},
                            {QStringLiteral("message"),
                             QStringLiteral("URL Shortener has been switched Off")}});
    // The two ports are copied so the background tasks keep them alive by themselves. The tasks
    // are separate, so neither refresh waits for the other.
    auto account = m_components.account;
    auto mainList = m_components.mainList;
    qv::DispatchQueue::global().async([account] { account->update(); });
    qv::DispatchQueue::global().async([mainList] { mainList->loadLists(); });
}

// ---- Recording and capture ---------------------------------------------------------------------

bool QVUIManager::isCaptureInProgress() const
{
    // The three flags are read one after the other, not as one snapshot, so the answer can be out
    // of date at once. To claim the right to start, the flag's own exchange has to be used
    // instead.
    return m_isScreencastActive || m_isScrollScreenshotActive || m_isScreenshotOverlayActive;
}

// Can be called from any thread, as the alert itself is put on the main queue. A hook replaces the
// built-in box completely, including the different wording for a waiting GIF.
void QVUIManager::showScreencastAlert()
{
    auto hook = m_components.showScreencastAlert;
    std::weak_ptr<QVUIManager> weak = weak_from_this();
    onMain([hook, weak] {
        if (hook) {
            hook();
            return;
        }
        // Asked again (another recording asked for), the notice already open comes forward.
        const QString name = QStringLiteral("screenRecordingInProgress");
        // Finds the open box by its object name, so the name given to the new box below must be
        // this same one; otherwise each further request would stack another alert.
        if (QuestionBox::raiseOpen(name))
            return;
        // No take runs while a GIF the tool could not make waits for its answer: that is what
        // the user hears of.
        const auto self = weak.lock();
        // The active flag stays up while a GIF waits for its answer, which is how a new request
        // ends here although nothing is being recorded.
        const bool gifWaits = self && self->gifFramesWaiting();
        auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quorvella"),
                                    gifWaits ? QStringLiteral("A GIF waits for your answer")
                                             : QStringLiteral("Screen recording in Progress"));
        box->setObjectName(name);
        box->setInformativeText(
            gifWaits ? QStringLiteral(
                "The last GIF could not be made and its frames are kept. Choose Try Again or "
                "Discard in its message before you start another recording.")
                     : QStringLiteral("This action cannot be performed while your screen is "
                                      "recording. Please finish your screen recording before "
                                      "performing this action."));
        box->addButton(QStringLiteral("Okay, got it"), QMessageBox::AcceptRole);
        QuestionBox::ask(box, nullptr);
    });
}

bool QVUIManager::finishTakeBeforeQuit()
{
    std::shared_ptr<ScreencastPort> screencast;
    {
        std::lock_guard lock(m_mutex);
        screencast = m_screencast;
    }
    // All three must hold: the flag alone is also up while a GIF waits or before a controller
    // exists, and then there is no take to save and quitting need not wait.
    if (!m_isScreencastActive || !screencast || !screencast->isRecording())
        return false;
    Logger::log(QStringLiteral("Quit during a take: the take is saved first"), LogType::Recording);
    // Called without holding m_mutex, because finishing leads to recordingFinished, which locks
    // it. A return of true only means that finishing was asked for; isScreencastActive tells when
    // it is over.
    screencast->finish();
    return true;
}

bool QVUIManager::gifFramesWaiting() const
{
    std::shared_ptr<ScreencastPort> screencast;
    {
        std::lock_guard lock(m_mutex);
        screencast = m_screencast;
    }
    // A waiting GIF counts only while the screencast is active, so a controller left in
    // m_screencast after an error does not make this true.
    return m_isScreencastActive && screencast && screencast->waitsForRetry();
}

void QVUIManager::discardGifFramesBeforeQuit()
{
    std::shared_ptr<ScreencastPort> screencast;
    {
        std::lock_guard lock(m_mutex);
        screencast = m_screencast;
    }
    // The controller is asked without checking the active flag, so kept frames are removed
    // whatever state the take is in. After a normal end m_screencast is empty and nothing happens.
    if (screencast)
        screencast->discardKeptFramesNow();
}

// Expects the caller to have raised m_isScreencastActive already, on the main thread. It makes the
// controller, stores it, connects its callbacks and starts it last, so that an error or a finish
// during the start finds everything in place.
void QVUIManager::startScreencastWith(int type)
{
    std::shared_ptr<ScreencastPort> screencast;
    if (m_components.makeScreencast)
        screencast = m_components.makeScreencast(type);
    if (!screencast) {
        logMissing(QStringLiteral("Screen recorder"));
        // The flag the caller raised is given back; left up, each later recording request would
        // end in the alert.
        m_isScreencastActive = false;
        return;
    }
    {
        // Stored before the start so the recording keys, which look the controller up in
        // m_screencast, can reach it as soon as it runs.
        std::lock_guard lock(m_mutex);
        m_screencast = screencast;
    }
    std::weak_ptr<QVUIManager> weak = weak_from_this();
    // The callbacks hold the manager weakly: the manager owns the controller through m_screencast,
    // so a strong pointer here would form a cycle and keep both alive.
    screencast->onError = [weak](const QString &error) {
        if (auto self = weak.lock()) {
            Logger::log(QStringLiteral("Recorder %1").arg(error), LogType::Recording);
            // Lowered before the user is told, so the user can start again as soon as the notice
            // is up.
            self->m_isScreencastActive = false;
            qv::NotificationCenter::defaultCenter().post(QStringLiteral("screencastRecording"), 0);
            self->recordingFailed(error);
        }
    };
    screencast->recordingFinished = [weak](const QString &path, int action) {
        if (auto self = weak.lock())
            self->recordingFinished(path, action);
    };
    screencast->streamUpload = [weak](const QString &path, int action) {
        // Used by a streaming recording for files handed over while it runs. They go through
        // fileMultipleReceived with their own upload type, not through fileReceived as a finished
        // recording does; an empty path is skipped.
        if (auto self = weak.lock(); self && !path.isEmpty())
            self->fileMultipleReceived({{QStringLiteral("files"), QStringList{path}},
                                        {QStringLiteral("uploadtype"), 56},
                                        {QStringLiteral("uploadaction"), action}});
    };
    screencast->didStartRecording = [](bool started) {
        // The state is changed on the main queue whichever thread the recorder reports from: true
        // adds the RecordingState and false takes it away.
        qv::DispatchQueue::main().async([started] {
            AppStateManager::shared().updateComponent(std::make_shared<RecordingState>(), started);
        });
    };
    screencast->start();
}

// Also used when a scrolling capture fails. An empty error gets a general sentence, so the notice
// is never without text.
void QVUIManager::recordingFailed(const QString &error)
{
    const QString description = error.isEmpty() ? QString() : error;
    // Only adds a log line, for a text that names both the settings and a device: "allow the
    // Camera in System Preferences" matches, "Camera is busy" does not. The notice below is shown
    // either way.
    if (description.contains(QLatin1String("System Preferences"))
        && (description.contains(QLatin1String("Microphone"))
            || description.contains(QLatin1String("Camera"))))
        Logger::log(QStringLiteral("Recorder needs a device permission: ") + description,
                    LogType::Recording);
    showNotification(
        {{QStringLiteral("title"), QStringLiteral("Recording Failed, Please try again")},
         {QStringLiteral("message"),
          description.isEmpty() ? QStringLiteral("Unable to record your screen.") : description}});
}

// Ends a take in one of two ways. A streaming one has already handed on its files through
// streamUpload, so only its item is marked as stopped and path and action are not used; any other
// take is uploaded here as a single file. Both ways lower the active flag and let go of the
// controller.
void QVUIManager::recordingFinished(const QString &path, int uploadAction)
{
    Logger::log(QStringLiteral("Recorder Finished"), LogType::Recording);
    std::shared_ptr<ScreencastPort> screencast;
    {
        std::lock_guard lock(m_mutex);
        screencast = m_screencast;
    }
    // The pointer is swapped out under the lock and clearCallbacks is called after it, so the
    // controller is not called with m_mutex held. The local copy taken above keeps the controller
    // alive until this method returns.
    const auto teardown = [this] {
        m_isScreencastActive = false;
        std::shared_ptr<ScreencastPort> old;
        {
            std::lock_guard lock(m_mutex);
            old.swap(m_screencast);
        }
        if (old)
            old->clearCallbacks();
    };
    if (screencast && screencast->isStreaming()) {
        Logger::log(QStringLiteral("Recorder Finished isStreaming"), LogType::Recording);
        qv::NotificationCenter::defaultCenter().post(QStringLiteral("screencastRecording"), 0);
        Logger::log(QStringLiteral("[StreamUpload] recordingFinished isStreaming — "
                                   "markStreamingRecordingStopped before teardown"),
                    LogType::Uploading);
        // Has to precede the teardown, while the controller is still connected: the item must stop
        // counting as recording before the link to it is cut.
        screencast->markStreamingItemStopped();
        teardown();
        AppStateManager::shared().updateComponent(std::make_shared<RecordingState>(), false);
        Logger::log(QStringLiteral("Recorder Finished completed"), LogType::Recording);
        return;
    }
    Logger::log(QStringLiteral("Recorder Finished Simple"), LogType::Recording);
    qv::NotificationCenter::defaultCenter().post(QStringLiteral("screencastRecording"), 0);
    // Done before the upload is handed over, so a new recording is already possible while the file
    // is being taken in.
    teardown();
    // A take that ended without a file gives an empty path and nothing is uploaded.
    if (!path.isEmpty()) {
        fileReceived({{QStringLiteral("files"), QStringList{path}},
                      {QStringLiteral("uploadtype"), 5},
                      {QStringLiteral("uploadaction"), uploadAction}});
        AppStateManager::shared().updateComponent(std::make_shared<RecordingState>(), false);
    }
    Logger::log(QStringLiteral("Recorder Finished completed"), LogType::Recording);
}

// With create false this is a plain lookup that may give null; with true it makes the editor on
// first use, and may still give null when there is no factory or it fails. The factory and the
// open hook run with m_mutex held, so neither may call back into anything here that takes that
// lock.
std::shared_ptr<AnnotationPort> QVUIManager::annotationManager(bool create)
{
    std::lock_guard lock(m_mutex);
    if (!m_annotationManager && create) {
        if (!m_components.makeAnnotationManager) {
            logMissing(QStringLiteral("Annotation editor"));
            return nullptr;
        }
        m_annotationManager = m_components.makeAnnotationManager();
        // The open hook runs once for each editor made, not for each use, and pairs with the close
        // hook in dropAnnotationManager. If the factory returned null nothing is kept, so the next
        // request tries again.
        if (m_annotationManager) {
            if (m_components.hooks.annotationEditorDidOpen)
                m_components.hooks.annotationEditorDidOpen();
            std::weak_ptr<QVUIManager> weak = weak_from_this();
            m_annotationManager->annotationDone = [weak](const QString &path, const QString &code,
                                                         const QString &parent, int action) {
                if (auto self = weak.lock())
                    self->annotationDone(path, code, parent, action);
            };
        }
    }
    return m_annotationManager;
}

// Swapping the pointer out makes this harmless to repeat: a second call finds null and returns, so
// the close hook runs once for each editor. The hook and closeWindow run after the lock is
// released and may therefore call back into the manager.
void QVUIManager::dropAnnotationManager()
{
    std::shared_ptr<AnnotationPort> old;
    {
        std::lock_guard lock(m_mutex);
        old.swap(m_annotationManager);
    }
    if (!old)
        return;
    if (m_components.hooks.annotationEditorDidClose)
        m_components.hooks.annotationEditorDidClose();
    old->closeWindow();
}

void QVUIManager::annotationDone(const QString &path, const QString &replaceCode,
                                 const QString &parent, int uploadAction)
{
    // The editor goes first, whether or not it produced a file, so an empty path simply closes it.
    // A picture opened from now on gets a new editor.
    dropAnnotationManager();
    if (!path.isEmpty()) {
        QVariantMap request{{QStringLiteral("files"), QStringList{path}},
                            {QStringLiteral("uploadtype"), 4},
                            {QStringLiteral("uploadaction"), uploadAction}};
        // The two codes are added only when set, so a request without "replaceitemcode" is an
        // ordinary new upload and one without "parent" names no parent.
        if (!replaceCode.isEmpty())
            request.insert(QStringLiteral("replaceitemcode"), replaceCode);
        if (!parent.isEmpty())
            request.insert(QStringLiteral("parent"), parent);
        fileReceived(request);
    }
    // Asked last, when the editor no longer exists, so that the check sees the windows that are
    // really left.
    handleMessage(makeMessage(QStringLiteral("MSG_CHECK_DOCK_STATE")));
}

// The common end of the region, timed and scrolling captures. A picture goes to the editor;
// without one, what was prepared for the capture is undone: an editor made only for it is dropped
// and a sign-in panel closed for it comes back.
void QVUIManager::captureFinished(const QVariant &image, const QString &path, double scale,
                                  bool scrolling)
{
    if (scrolling)
        setScrollingCaptureActive(false);
    m_isScreenshotOverlayActive = false;
    // Both marks are read and reset together at the start, so they speak only for the capture
    // ending now and cannot affect the next one.
    const bool editorMadeForCapture = std::exchange(m_editorMadeForCapture, false);
    const bool signInPanelBefore = std::exchange(m_signInPanelBeforeCapture, false);
    if (image.isValid() && !image.isNull()) {
        if (auto editor = annotationManager(true))
            editor->annotate(image, path, scale);
    } else if (editorMadeForCapture) {
        // Nothing captured: the editor made ready for this capture goes with what it loaded,
        // unless something opened in it meanwhile.
        const std::shared_ptr<AnnotationPort> editor = annotationManager(false);
        // An editor that does not override isInUse reports true and is kept, so only one that says
        // it is idle is dropped.
        if (editor && !editor->isInUse())
            dropAnnotationManager();
    }
    // The sign-in is checked again because the user may have signed in while the capture ran, and
    // then the panel has nothing left to ask.
    if ((!image.isValid() || image.isNull()) && signInPanelBefore && m_components.statusItem
        && !QVCoreManager::shared().isLoggedIn())
        m_components.statusItem->updateWindowState(2);
    handleMessage(makeMessage(QStringLiteral("MSG_CHECK_DOCK_STATE")));
}

// Main thread only. Making the editor ahead of time means a finished capture finds its window and
// engines loaded.
void QVUIManager::prepareEditorForCapture()
{
    // Read before the call below can create one. Only an editor made here is marked for removal:
    // if the user had one open already, a cancelled capture must leave it alone.
    const bool existed = annotationManager(false) != nullptr;
    if (auto editor = annotationManager(true)) {
        editor->preloadWindow();
        if (!existed)
            m_editorMadeForCapture = true;
    }
}

// Starts a capture of a chosen region. The key press is reported to the capture at once, before
// the permission question and the main queue, so each way out after that point has to call
// cancelEarlyPressWatch to end the watch.
void QVUIManager::regionCapture()
{
    std::shared_ptr<CapturePort> capture
        = m_components.screenshotManager ? m_components.screenshotManager() : nullptr;
    if (!capture) {
        logMissing(QStringLiteral("Screenshot capture"));
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_capture = capture;
    }
    capture->hotkeyDidFire();
    // Without a gate the permission counts as granted. The gate is asked here on the calling
    // thread, before anything on screen changes.
    const bool granted = !m_components.permissionGate || m_components.permissionGate(0);
    if (!granted) {
        capture->cancelEarlyPressWatch();
        return;
    }
    std::weak_ptr<QVUIManager> weak = weak_from_this();
    onMain([weak, capture] {
        auto self = weak.lock();
        if (!self)
            return;
        // A second request while an overlay is up starts nothing: its early press watch is ended
        // and the running capture goes on. The flag raised here is lowered by captureFinished.
        if (self->m_isScreenshotOverlayActive.exchange(true)) {
            self->m_components.statusItem->updateWindowState(1);
            capture->cancelEarlyPressWatch();
            return;
        }
        // Must be read before the state change on the next line puts the panel away; afterwards
        // the window would look closed and captureFinished would not bring it back.
        self->m_signInPanelBeforeCapture = self->m_components.statusItem->isWindowVisible()
            && !QVCoreManager::shared().isLoggedIn();
        self->m_components.statusItem->updateWindowState(1);
        // The handlers are set before start, so a capture that ends at once, for example because
        // the screen could not be read, still arrives in captureFinished and lowers the overlay
        // flag.
        capture->didFinish = [weak](const QVariant &image, const QString &path, double scale) {
            if (auto self = weak.lock())
                self->captureFinished(image, path, scale, false);
        };
        // A screen that could not be read (the desktop's portal refused or is missing) is told
        // to the user; the capture then ends empty through didFinish.
        capture->onError = [weak](const QString &error) {
            if (auto self = weak.lock())
                self->showNotification(
                    {{QStringLiteral("title"), QStringLiteral("Screenshot failed")},
                     {QStringLiteral("message"), error}});
        };
        capture->start();
        // The editor is made ready while the user chooses, once the overlay is painted: made
        // first, it would keep the frozen screen off the display for as long as it takes.
        capture->whenOnScreen([weak] {
            auto self = weak.lock();
            // The capture may already have ended by the time this runs. An editor made then would
            // have no captureFinished left to hand it a picture or drop it.
            if (self && self->m_isScreenshotOverlayActive)
                self->prepareEditorForCapture();
        });
    });
}

// Asks for permission before storing the capture, so a refusal leaves m_capture as it was. As no
// early press watch was started, the early returns have nothing to cancel.
void QVUIManager::timedCapture()
{
    std::shared_ptr<CapturePort> capture
        = m_components.screenshotManager ? m_components.screenshotManager() : nullptr;
    if (!capture) {
        logMissing(QStringLiteral("Screenshot capture"));
        return;
    }
    if (m_components.permissionGate && !m_components.permissionGate(1))
        return;
    {
        std::lock_guard lock(m_mutex);
        m_capture = capture;
    }
    std::weak_ptr<QVUIManager> weak = weak_from_this();
    onMain([weak, capture] {
        auto self = weak.lock();
        if (!self)
            return;
        // Made ready before the capture starts, unlike in regionCapture, where it waits until the
        // overlay is on screen.
        self->prepareEditorForCapture();
        capture->didFinish = [weak](const QVariant &image, const QString &path, double scale) {
            if (auto self = weak.lock())
                self->captureFinished(image, path, scale, false);
        };
        // A screen the desktop would not give, before or after the countdown, is told to the
        // user; the capture then ends empty through didFinish.
        capture->onError = [weak](const QString &error) {
            if (auto self = weak.lock())
                self->showNotification(
                    {{QStringLiteral("title"), QStringLiteral("Screenshot failed")},
                     {QStringLiteral("message"), error}});
        };
        capture->startWithTimed(true);
    });
}

// The exchange returns the previous value, so the hooks run only on a real change: true after
// false calls the start hook, a second true calls nothing, and false then calls the end hook once.
void QVUIManager::setScrollingCaptureActive(bool active)
{
    if (m_isScrollScreenshotActive.exchange(active) == active)
        return;
    const auto &hook = active ? m_components.hooks.scrollingCaptureDidStart
                              : m_components.hooks.scrollingCaptureDidEnd;
    if (hook)
        hook();
}

void QVUIManager::scrollingCapture()
{
    std::shared_ptr<CapturePort> capture
        = m_components.screenshotManager ? m_components.screenshotManager() : nullptr;
    if (!capture) {
        logMissing(QStringLiteral("Scrolling capture"));
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_capture = capture;
    }
    // Raised before the hop to the main queue, so that the start, pause and discard keys are
    // routed to this capture from now on; m_capture is already set for them.
    setScrollingCaptureActive(true);
    std::weak_ptr<QVUIManager> weak = weak_from_this();
    onMain([weak, capture] {
        auto self = weak.lock();
        if (!self)
            return;
        self->prepareEditorForCapture();
        capture->didFinish
            = [weak, capture](const QVariant &image, const QString &path, double scale) {
                  QApplication::restoreOverrideCursor();
                  capture->didFinish = nullptr;
                  capture->onError = nullptr;
                  if (auto self = weak.lock())
                      self->captureFinished(image, path, scale, true);
              };
        capture->onError = [weak, capture](const QString &error) {
            capture->didFinish = nullptr;
            capture->onError = nullptr;
            auto self = weak.lock();
            if (!self)
                return;
            // A scrolling capture that fails ends here and does not go on to captureFinished, so
            // the flags are lowered and the dock state is checked in this handler. In the region
            // and timed captures the error handler only tells the user.
            self->m_isScreenshotOverlayActive = false;
            self->setScrollingCaptureActive(false);
            self->handleMessage(makeMessage(QStringLiteral("MSG_CHECK_DOCK_STATE")));
            self->recordingFailed(error);
        };
        capture->startWithScrolling(true);
    });
}

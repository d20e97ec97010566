/*
 * Ties the program's parts together: it owns the component ports, reacts to connection, sign-in,
 * sleep and real-time events, and decides which widget the status item shows. Creation fills
 * missing ports and start() registers the callbacks; adding the connected state then leads through
 * stateDidChange() to initialFlow(), which fetches the account and either marks the user signed
 * in, retries later or signs out. The chosen view is kept as a kind string that getCurrentUI()
 * turns into a widget when the status item asks. Callbacks hold the manager weakly, and a mutex
 * guards the view choice, the recorder and the flow's counters.
 */
#include "app/qvuimanager.h"

#include "app/dockpolicy.h"
#include "app/qvnotifier.h"
#include "app/scriptingwiring.h"
#include "companions/share/sharehandoff.h"
#include "core/datahelper.h"
#include "core/defaultsettings.h"
#include "core/displaytext.h"
#include "core/log.h"
#include "core/questionbox.h"
#include "platform/appgroup/appgroupmessenger.h"
#include "platform/crash/crashreporting.h"
#include "platform/foundation/notificationcenter.h"
#include "platform/foundation/sleepwakemonitor.h"
#include "platform/foundation/userdefaults.h"
#include "upload/replaceduplicatecontroller.h"
#include "web/socket/qvsockethelper.h"
#include "web/socket/realtimedelivery.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {

// Guards both the shared manager and the configured components. sharedManager() keeps it locked
// while start() runs, and the mutex is not recursive, so code that start() runs directly must not
// call sharedManager() or configure().
std::mutex g_sharedMutex;
std::shared_ptr<QVUIManager> g_shared;
std::optional<QVUIManager::Components> g_configured;

// Stateless adapter: each call goes to the one shared socket helper, so two ports drive the same
// connection and a callback set through one replaces what the other set in that slot.
class SocketHelperPort : public SocketPort
{
public:
    void connect() override { QVSocketHelper::shared().connect(); }
    void disconnect() override { QVSocketHelper::shared().disconnect(); }
    void sendSocketEvent(const QString &name, const QVariantList &data) override
    {
        QVSocketHelper::shared().sendSocketEvent(name, data);
    }
    void setItemsUpdated(std::function<void(const QVariantList &)> callback) override
    {
        QVSocketHelper::shared().setItemsUpdated(std::move(callback));
    }
    void setPreviewUpdate(std::function<void(const QVariantMap &)> callback) override
    {
        QVSocketHelper::shared().setPreviewUpdate(std::move(callback));
    }
    void setReceivedNotification(std::function<void(const QVariantMap &)> callback) override
    {
        QVSocketHelper::shared().setReceivedNotification(std::move(callback));
    }
};

// Used where an optional hook is unset, so that a feature without its window or service leaves a
// line in the log.
void logMissing(const QString &what)
{
    Logger::log(what + QStringLiteral(" is not available yet"), LogType::General);
}

} // namespace

std::shared_ptr<SocketPort> makeSocketHelperPort()
{
    return std::make_shared<SocketHelperPort>();
}

// ---- Creation --------------------------------------------------------------------------------

std::shared_ptr<QVUIManager> QVUIManager::sharedManager()
{
    std::lock_guard lock(g_sharedMutex);
    if (!g_shared) {
        // Components come from configure() if it ran earlier, else all ports are empty and the
        // constructor fills them in. start() is a separate call because weak_from_this() gives an
        // empty pointer until a shared_ptr owns the object.
        g_shared
            = std::shared_ptr<QVUIManager>(new QVUIManager(g_configured.value_or(Components{})));
        g_shared->start();
    }
    return g_shared;
}

// Takes effect only if called before the first sharedManager(); a manager that already exists
// keeps the components it was built with.
void QVUIManager::configure(Components components)
{
    std::lock_guard lock(g_sharedMutex);
    g_configured = std::move(components);
}

// Builds a manager apart from the shared one. It still uses the process-wide message bus, notifier
// and state manager, so its start() replaces the notifier hooks an earlier manager installed.
std::shared_ptr<QVUIManager> QVUIManager::create(Components components)
{
    auto manager = std::shared_ptr<QVUIManager>(new QVUIManager(std::move(components)));
    manager->start();
    return manager;
}

// The main queue is a global that must not be deleted, hence the shared_ptr with a deleter that
// does nothing. The four ports filled in below are used without null checks in the rest of the
// class, whereas the hooks stay optional and are tested at each use.
QVUIManager::QVUIManager(Components components)
    : m_components(std::move(components))
    , m_bus(QVMessageManager::sharedManager())
    , m_mainRef(std::shared_ptr<qv::DispatchQueue>(&qv::DispatchQueue::main(),
                                                   [](qv::DispatchQueue *) {}))
{
    if (!m_components.mainList)
        m_components.mainList = makeStandInMainList();
    if (!m_components.account)
        m_components.account = makeStandInAccount();
    if (!m_components.statusItem)
        m_components.statusItem = makeStandInStatusItem();
    if (!m_components.socket)
        m_components.socket = makeSocketHelperPort();
}

// The two QObjects are released with deleteLater(), which leaves their destruction to the event
// loop of their own thread, as the last reference to the manager may be dropped on another one.
QVUIManager::~QVUIManager()
{
    auto &center = qv::NotificationCenter::defaultCenter();
    center.removeObserver(m_sleepToken);
    center.removeObserver(m_wakeToken);
    if (m_emailVerification)
        m_emailVerification->deleteLater();
    if (m_groupMessenger)
        m_groupMessenger->deleteLater();
}

void QVUIManager::start()
{
    std::weak_ptr<QVUIManager> weak = weak_from_this();
    // 1. The notifier, and what it needs of the dispatcher.
    QVNotifier::sharedManager();
    // The hooks live in the notifier, which outlasts this object. A strong reference here would
    // keep the manager alive for good; with a weak one, a late call finds nothing and returns.
    QVNotifier::setDispatcherHooks({[weak] {
                                        if (auto self = weak.lock())
                                            self->orderOutMainListImmediately();
                                    },
                                    [weak](const QVMessagePtr &message) {
                                        if (auto self = weak.lock())
                                            self->handleMessage(message);
                                    }});
    // 2. Sleep and wake.
    auto &center = qv::NotificationCenter::defaultCenter();
    m_sleepToken = center.addObserver(qv::kWillSleepNotification, [weak](const qv::Notification &) {
        if (auto self = weak.lock())
            self->onSleep();
    });
    m_wakeToken = center.addObserver(qv::kDidWakeNotification, [weak](const qv::Notification &) {
        if (auto self = weak.lock())
            self->onWake();
    });
    // 3. No capture runs.
    m_isScreencastActive = false;
    m_isScrollScreenshotActive = false;
    m_isScreenshotOverlayActive = false;
    // 4. Follow the application state; adding the connection runs the first initial flow.
    AppStateManager::shared().addObserver(shared_from_this());
    AppStateManager::shared().updateComponent(std::make_shared<ConnectedState>(), true);
    // 5. The status item.
    auto &status = *m_components.statusItem;
    // The status item asks for its widget at the moment it needs one, so a changed view kind shows
    // up at the next request without the item being told.
    status.setCurrentUI([weak](bool toggle) -> QWidget * {
        auto self = weak.lock();
        return self ? self->getCurrentUI(toggle) : nullptr;
    });
    status.setItemsDropped([weak](const QVariantMap &request) {
        if (auto self = weak.lock())
            self->fileReceived(request);
    });
    status.setWindowDidHide([weak] {
        if (auto self = weak.lock())
            self->mainWindowDidHide();
    });
    // 6. The real-time socket.
    setupRealtime();
}

// Item changes and notices take separate roads: changes go through a batcher to the main list,
// notices through a throttle to showNotification(). The change callbacks own the batcher and,
// through it, the list port, so they need no manager; the notice callbacks hold the manager
// weakly.
void QVUIManager::setupRealtime()
{
    std::weak_ptr<QVUIManager> weak = weak_from_this();
    auto mainList = m_components.mainList;
    // A flood of events reaches the GUI thread as a few batches and a few notices: one batch
    // of changes waits on the main queue at a time, so a file handed over or a click is
    // answered between two of them.
    auto changes = std::make_shared<RealtimeChangeBatches>(
        [mainList](const QVariantList &batch) { mainList->update(batch); });
    m_realtimeChanges = changes;
    m_realtimeNotices = std::make_shared<RealtimeNoticeThrottle>([weak](const QVariantMap &notice) {
        if (auto self = weak.lock())
            self->showNotification(notice);
    });
    m_components.socket->setItemsUpdated(
        [changes](const QVariantList &items) { changes->add(items); });
    m_components.socket->setPreviewUpdate([changes](const QVariantMap &preview) {
        const QVariant item = preview.value(QStringLiteral("item"));
        // A preview carries a single item, which is wrapped into a list of one so that it joins
        // the same batches as the other changes. Anything but a map is dropped.
        if (item.metaType().id() != QMetaType::QVariantMap)
            return;
        changes->add({item});
    });
    m_components.socket->setReceivedNotification([weak](const QVariantMap &notification) {
        if (auto self = weak.lock())
            self->notificationFromRealtime(notification);
    });
}

// Checks and trims what the socket sent before it is shown. Message and title must both be
// strings. The two settings silence just their own categories: with TeamCommentNotification off,
// "team_comment" is dropped, while a notification without a category still passes.
void QVUIManager::notificationFromRealtime(const QVariantMap &notification)
{
    const QVariant message = notification.value(QStringLiteral("message"));
    const QVariant title = notification.value(QStringLiteral("title"));
    if (message.metaType().id() != QMetaType::QString
        || title.metaType().id() != QMetaType::QString)
        return;
    auto &defaults = qv::UserDefaults::standard();
    const bool uploads = defaults.boolForKey(QStringLiteral("TeamUploadNotification"));
    const bool comments = defaults.boolForKey(QStringLiteral("TeamCommentNotification"));
    const QString category = notification.value(QStringLiteral("category")).toString();
    if (!uploads
        && (category == QLatin1String("team_upload")
            || category == QLatin1String("team_file_update")))
        return;
    if (!comments && category == QLatin1String("team_comment"))
        return;
    QVariantMap notice{{QStringLiteral("message"), message}, {QStringLiteral("title"), title}};
    const QVariant url = notification.value(QStringLiteral("url"));
    const QVariant action = notification.value(QStringLiteral("action"));
    // At most one click target is kept, and the link wins: with both a url and an action, the
    // action is left out. An empty or non-string url counts as absent.
    if (url.metaType().id() == QMetaType::QString && !url.toString().isEmpty())
        notice.insert(QStringLiteral("link"), url);
    else if (action.metaType().id() == QMetaType::QString && !action.toString().isEmpty())
        notice.insert(QStringLiteral("action"), action);
    if (m_realtimeNotices)
        m_realtimeNotices->add(notice);
    else
        showNotification(notice);
}

void QVUIManager::onSleep()
{
    m_components.socket->disconnect();
}

// Reconnects half a second after waking rather than at once. The task holds the socket port
// itself, so it does not depend on the manager still being there.
void QVUIManager::onWake()
{
    auto socket = m_components.socket;
    qv::DispatchQueue::global().asyncAfter(0.5, [socket] { socket->connect(); });
}

void QVUIManager::setupManager()
{
    std::weak_ptr<QVUIManager> weak = weak_from_this();
    // 1. The duplicate-file dialog.
    onMain([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        // The dialog's callback holds the manager weakly, because the dialog is stored in the
        // manager and calls back long after this task has ended.
        auto *dialog = new ReplaceDuplicateController();
        self->m_replaceDuplicate = dialog;
        dialog->setDidSelect([weak](ReplaceDuplicateController::ItemExistsAction choice,
                                    const QVListItemPtr &item) {
            auto self = weak.lock();
            if (!self)
                return;
            // The item comes from the dialog or, when that passes none, from m_duplicateItem. The
            // stored one is cleared in either case, so that a later choice cannot act on an item
            // already dealt with.
            const QVariant data = item ? QVariant::fromValue(item) : self->m_duplicateItem;
            self->m_duplicateItem = {};
            switch (choice) {
            case ReplaceDuplicateController::ItemExistsAction::duplicate:
                self->post(QStringLiteral("MSG_REPLACE_DUPLICATE_ACTION"),
                           QVariantMap{{QStringLiteral("item"), data},
                                       {QStringLiteral("action"), QStringLiteral("Duplicate")}});
                break;
            case ReplaceDuplicateController::ItemExistsAction::replace:
                self->m_components.mainList->removeReplace(data);
                self->post(QStringLiteral("MSG_REPLACE_DUPLICATE_ACTION"),
                           QVariantMap{{QStringLiteral("item"), data},
                                       {QStringLiteral("action"), QStringLiteral("Replace")}});
                break;
            case ReplaceDuplicateController::ItemExistsAction::cancel:
                self->m_components.mainList->removeUpload(data);
                // The newer road's manager holds the item until it hears it is given up.
                if (!item && data.isValid())
                    self->post(QStringLiteral("MSG_REPLACE_DUPLICATE_ACTION"),
                               QVariantMap{{QStringLiteral("item"), data},
                                           {QStringLiteral("action"), QStringLiteral("Cancel")}});
                AppStateManager::shared().updateComponent(std::make_shared<UploadingState>(),
                                                          false);
                break;
            }
            // Whatever the choice, the "duplicate" view ends here. mainWindowDidHide() leaves that
            // kind alone, so without this line the status item would go on offering the dialog.
            self->setMainWindowData(QStringLiteral("main"));
            self->m_components.statusItem->updateWindowState(4);
        });
    });
    // 2. The share program's channel: what it hands over (also while the program was not
    // running) becomes uploads. It is taken once the user is signed in: the upload entry drops
    // files while signed out, and a share that started the program comes before the sign-in.
    onMain([weak] {
        auto self = weak.lock();
        if (!self || self->m_groupMessenger)
            return;
        self->m_groupMessenger
            = new qv::AppGroupMessenger(QString::fromLatin1(qv::share::kGroupIdentifier),
                                        QString::fromLatin1(qv::share::kMessageDirectory));
        // Covers a sign-in that was complete before the messenger existed. If the sign-in comes
        // later, stateDidChange() calls the same method, also on the main queue.
        if (QVCoreManager::shared().isLoggedIn())
            self->listenToShareProgram();
    });
}

// Can be called repeatedly: the flag lets the first call with a messenger through and turns later
// ones away, so one shared file is not taken by two listeners. Without a messenger the flag stays
// unset, and a later call can still succeed.
void QVUIManager::listenToShareProgram()
{
    if (!m_groupMessenger || m_listensToShareProgram)
        return;
    m_listensToShareProgram = true;
    std::weak_ptr<QVUIManager> weak = weak_from_this();
    const auto bus = ScriptingWiring::runningSessionBus();
    m_groupMessenger->listenForMessages(QString::fromLatin1(qv::share::kMessageIdentifier),
                                        bus ? *bus : QDBusConnection(QString()),
                                        [weak](const QVariantMap &message) {
                                            if (auto self = weak.lock())
                                                self->handleShareExtensionMessage(message);
                                        });
}

// Sorts the shared elements into links and local files and passes them to fileReceived(). Each
// link gets a call of its own and the files go together in one: two links and three files make
// three calls, the last with three paths. Links go first, whatever the order in the message.
void QVUIManager::handleShareExtensionMessage(const QVariant &message)
{
    if (message.metaType().id() != QMetaType::QVariantMap)
        return;
    const QVariant data = message.toMap().value(QStringLiteral("data"));
    if (data.metaType().id() != QMetaType::QVariantList
        && data.metaType().id() != QMetaType::QStringList)
        return;
    const int action = DataHelper::getUploadActionWithSecondary(false);
    // Every link goes on, in order: each is uploaded or its refusal is said there.
    QStringList paths;
    QStringList links;
    for (const QVariant &element : data.toList()) {
        // Text is parsed strictly and needs a scheme. "/tmp/a.png" has none and is logged and
        // skipped, while the same path as a file URL becomes a local path. One refused element
        // does not stop the others.
        const QUrl url = element.metaType().id() == QMetaType::QUrl
            ? element.toUrl()
            : QUrl(element.toString(), QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty()) {
            Logger::log(QStringLiteral("Share: not a link or a file, not taken: ")
                            + DisplayText::shortened(element.toString(), 200),
                        LogType::Uploading);
            continue;
        }
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
        else
            links.append(url.toString());
    }
    for (const QString &link : std::as_const(links))
        fileReceived({{QStringLiteral("url"), link}, {QStringLiteral("uploadaction"), action}});
    if (!paths.isEmpty())
        fileReceived({{QStringLiteral("files"), paths}, {QStringLiteral("uploadaction"), action}});
}

// ---- Initial flow ------------------------------------------------------------------------------

void QVUIManager::initialFlow(int attempt)
{
    // The stored sign-in is still being read (the keyring may be asking for its password): the
    // read's completion runs the flow.
    m_flowWaitsForSignIn = true;
    // The waiting flag is set before this question is asked. A read that ends just after the check
    // still finds the flag and starts the flow; set afterwards, the flag could miss that
    // completion and the flow would not run.
    if (DataHelper::isAccessTokenBeingRead())
        return;
    m_flowWaitsForSignIn = false;
    quint64 generation = 0;
    quint64 signOuts = 0;
    {
        // Both counters are read under one lock, as a snapshot that the answer is later checked
        // against: signOuts shows a sign-out since then, generation shows a newer flow.
        std::lock_guard lock(m_mutex);
        signOuts = m_signOuts;
        if (attempt == 0) {
            // A new flow replaces the retries of an earlier one, so that several additions of
            // the connection never multiply the retry chains.
            m_retry.cancel();
            m_retry = {};
            ++m_flowGeneration;
        }
        generation = m_flowGeneration;
    }
    // Without a sign-in there is nothing to fetch. The flow ends here, and the sign-in view starts
    // a new one once it has a token.
    if (!DataHelper::isLoggedIn()) {
        setMainWindowData(QStringLiteral("auth"));
        // Uploads that waited for the stored sign-in to be read.
        releaseHeldUploads(false);
        return;
    }
    std::weak_ptr<QVUIManager> weak = weak_from_this();
    m_components.account->fetch([weak, attempt, generation,
                                 signOuts](const UserRecordResult &result) {
        // The account may answer after the manager is gone, or on another thread, so the answer
        // starts from the weak reference and the captured snapshot.
        auto self = weak.lock();
        if (!self)
            return;
        // The user signed out while the record travelled: the answer is for a sign-in that has
        // ended, and taking it would mark the program signed in again without a token.
        if (self->signedOutSince(signOuts)) {
            Logger::log(QStringLiteral("Initial Flow: the answer came after a sign-out; ignored"),
                        LogType::General);
            return;
        }
        auto &c = self->m_components;
        if (result.ok) {
            if (DataHelper::isAutoUploadScreenshot()) {
                if (c.hooks.startScreenshotFolderWatcher)
                    c.hooks.startScreenshotFolderWatcher();
                else
                    logMissing(QStringLiteral("Screenshot folder watcher"));
            }
            c.mainList->setShouldSync(true);
            c.socket->connect();
            // Adding this state reaches stateDidChange(), which releases the held uploads and
            // starts listening to the share program. That is why the sign-out count is compared
            // once more right after it.
            AppStateManager::shared().updateComponent(std::make_shared<LoggedInState>(), true);
            if (self->signedOutSince(signOuts)) {
                // A sign-out that came while this answer was being taken in ran before the
                // state above was set: it is done again, so that it wins.
                self->performLogOut(false, std::nullopt);
                return;
            }
            qv::CrashReporting::setUser(result.email);
            qv::CrashReporting::setDistribution(QStringLiteral("Enterprise"));
            auto mainList = c.mainList;
            // The lists are loaded half a second later on a background queue. The task holds the
            // list port, so it can run without the manager.
            qv::DispatchQueue::global().asyncAfter(0.5, [mainList] { mainList->loadLists(); });
            auto paneHook = c.hooks.setAccountPaneEnabled;
            qv::DispatchQueue::main().async([paneHook] {
                if (paneHook)
                    paneHook(true);
            });
            if (result.isEmailValidated) {
                self->setMainWindowData(QStringLiteral("main"));
                qv::DispatchQueue::main().async([weak] {
                    auto self = weak.lock();
                    if (!self)
                        return;
                    std::shared_ptr<ScreencastPort> screencast;
                    {
                        // The recorder pointer is copied under the lock and used after it is
                        // released, so isRecording() does not run while m_mutex is held. During a
                        // recording the window state is left as it is.
                        std::lock_guard lock(self->m_mutex);
                        screencast = self->m_screencast;
                    }
                    if (!(screencast && screencast->isRecording()))
                        self->m_components.statusItem->updateWindowState(4);
                });
                auto loginDone = c.hooks.failedUploadsLoginDidComplete;
                qv::DispatchQueue::main().async([loginDone] {
                    if (loginDone)
                        loginDone();
                });
            } else {
                // A signed-in user whose address is not confirmed gets the verification window in
                // place of the main view. The message about the window is sent first, and the
                // verification request follows from a background queue.
                self->post(QStringLiteral("MSG_SHOW_WINDOW"), false);
                qv::DispatchQueue::global().async([weak] {
                    if (auto self = weak.lock())
                        self->post(QStringLiteral("MSG_SHOW_EMAILVERIFY"));
                });
            }
            return;
        }
        auto paneHook = c.hooks.setAccountPaneEnabled;
        qv::DispatchQueue::main().async([paneHook] {
            if (paneHook)
                paneHook(false);
        });
        if (result.hasError && result.isNetworkError) {
            Logger::log(QStringLiteral("Initial Flow Error: %1").arg(result.errorDescription),
                        LogType::General);
            // The wait doubles with each attempt and stops growing at 16 seconds: attempts 0, 1, 2
            // and 3 wait 1, 2, 4 and 8 seconds, and attempt 4 and later wait 16.
            const double delay = std::min(std::pow(2.0, attempt), 16.0);
            std::lock_guard lock(self->m_mutex);
            // Compared under the lock that a new flow takes to cancel the old retry. If this
            // answer belongs to generation 3 and a new flow has raised the count to 4, storing a
            // retry here would overwrite the newer flow's handle and start a second chain.
            if (generation != self->m_flowGeneration)
                return; // a newer flow runs
            // The retry passes attempt + 1, which is not 0, so it keeps the current generation and
            // does not cancel itself.
            self->m_retry = qv::DispatchQueue::global().asyncAfter(delay, [weak, attempt] {
                if (auto self = weak.lock())
                    self->initialFlow(attempt + 1);
            });
            return;
        }
        // An error that is not a network error and an answer with neither success nor error end
        // the same way, in a sign-out; the branches differ in what they log.
        if (result.hasError) {
            Logger::log(QStringLiteral("Initial Flow Error: %1").arg(result.errorDescription),
                        LogType::General);
            Logger::log(QStringLiteral("Initial Flow, performing logout non network Error: %1")
                            .arg(result.errorDescription),
                        LogType::General);
        } else {
            Logger::log(QStringLiteral("Initial flow Error is null, performing logout"),
                        LogType::General);
        }
        self->performLogOut();
        self->setMainWindowData(QStringLiteral("auth"));
    });
}

// exchange() reads and clears the flag in one step, so if two completions arrive together one of
// them starts the flow. When no flow was waiting, nothing happens.
void QVUIManager::storedSignInRead()
{
    if (m_flowWaitsForSignIn.exchange(false))
        initialFlow();
}

// A count tells more than a signed-in flag would: if the user signs out and in again while a
// request travels, the flag reads true both times, but the count has gone from, say, 2 to 3 and
// the old answer is refused.
bool QVUIManager::signedOutSince(quint64 signOuts) const
{
    std::lock_guard lock(m_mutex);
    return m_signOuts != signOuts;
}

// Runs the start-up steps in order: on a first launch the full defaults are written, then gaps are
// filled on each start, so the hooks and the login question after them read settings that are in
// place.
void QVUIManager::initApp()
{
    if (DataHelper::isFirstLaunch())
        DefaultSettings::initializeDefaultSettings();
    DefaultSettings::fixMissingDefaultSettings();
    if (m_components.hooks.seedStylingStore)
        m_components.hooks.seedStylingStore();
    if (m_components.hooks.startTourDownloads)
        m_components.hooks.startTourDownloads();
    std::weak_ptr<QVUIManager> weak = weak_from_this();
    qv::DispatchQueue::global(qv::QualityOfService::Background).async([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        // The autostart entry is written only once the user said yes: the first start, and
        // any later start that finds no answer stored, asks.
        auto &defaults = qv::UserDefaults::standard();
        if (defaults.boolForKey(QStringLiteral("firstlaunch"))
            || !defaults.hasStoredValue(QStringLiteral("launchatlogin")))
            self->setupStartAtLogin();
    });
}

// Asks nothing if the program already starts at login or the user ticked the box not to be asked
// again. Otherwise the question is put on the main queue, by the hook if one is set and by the
// built-in box if not.
void QVUIManager::setupStartAtLogin()
{
    auto &defaults = qv::UserDefaults::standard();
    if (defaults.boolForKey(QStringLiteral("launchatlogin"))
        || defaults.boolForKey(QStringLiteral("supressdialog")))
        return;
    std::weak_ptr<QVUIManager> weak = weak_from_this();
    qv::DispatchQueue::main().async([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        // Captures nothing, so an answer can still be stored when the manager has gone. A refusal
        // is written too: false under "launchatlogin" is a stored answer, unlike a box closed
        // without a click, which leaves both settings untouched.
        const auto store = [](bool launch, bool dontAskAgain) {
            auto &defaults = qv::UserDefaults::standard();
            defaults.setBool(QStringLiteral("supressdialog"), dontAskAgain);
            defaults.setBool(QStringLiteral("launchatlogin"), launch);
            defaults.synchronize();
        };
        if (const auto &ask = self->m_components.hooks.askLaunchAtLogin)
            ask(store);
        else
            self->showLaunchAtLoginQuestion(store);
    });
}

namespace {

// The launch-at-login question's box: Escape closes it as its close button does, and closing
// answers nothing (a message box would take either for a click on "No, thanks").
class LaunchAtLoginBox : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // Calls close() and keeps the key from the message box, so that Escape does not end in a
        // button click and buttonClicked, which stores the answer, is not emitted.
        if (event->matches(QKeySequence::Cancel)) {
            close();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }
    // A message box refuses to close when it has no escape button; this one always closes, so
    // it skips the message box's handler on purpose.
    void closeEvent(QCloseEvent *event) override
    {
        QDialog::closeEvent(event); // NOLINT(bugprone-parent-virtual-call)
    }
};

// Runs a call when the window is asked to close (its close button, Escape), before it goes.
class CloseWatcher : public QObject
{
public:
    // The watched window is the parent and deletes the watcher along with itself, so the caller
    // keeps no pointer to it.
    CloseWatcher(QWidget *window, std::function<void()> call)
        : QObject(window)
        , m_call(std::move(call))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The call runs while the window is still there. The event is then passed on through the
        // base filter, which does not consume it, so the window goes on to close.
        if (event->type() == QEvent::Close && m_call)
            m_call();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_call;
};

} // namespace

// Shows one question at a time: while a box is open, a second request raises it and its own
// callback is dropped.
void QVUIManager::showLaunchAtLoginQuestion(std::function<void(bool, bool)> answered)
{
    if (m_launchAtLoginQuestion) {
        m_launchAtLoginQuestion->raise();
        return;
    }
    LaunchAtLoginQuestion question = launchAtLoginQuestion();
    // The box must outlive this function, which returns before the user answers, so it is released
    // from the unique_ptr.
    QMessageBox *box = question.box.release();
    m_launchAtLoginQuestion = box;
    // The window under the icon keeps the keyboard when the question goes: a window manager
    // that gives the focus to nothing then would make the program inactive, which closes it.
    std::weak_ptr<QVUIManager> weak = weak_from_this();
    const auto keepWindowUnderIcon = [weak] {
        auto self = weak.lock();
        if (self && self->m_components.statusItem->isWindowVisible())
            self->m_components.statusItem->updateWindowState(2); // shown again: raised, active
    };
    new CloseWatcher(box, keepWindowUnderIcon);
    QAbstractButton *launch = question.launch;
    QCheckBox *dontAsk = question.dontAsk;
    // The box is also the context object of the connection. The lambda uses the launch button and
    // the check box, which belong to the box, and the connection ends with it, so those pointers
    // are not used after their owner has gone.
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [keepWindowUnderIcon, answered, launch, dontAsk](QAbstractButton *button) {
                         // Called for a button click as well as from the close watcher, so that
                         // the window under the icon is looked after on both ways out.
                         keepWindowUnderIcon();
                         if (answered)
                             answered(button == launch, dontAsk->isChecked());
                     });
    // Nothing waits for the answer: the icon, the windows of the program and the capture tools
    // go on taking the user's clicks and keys while it is open, hidden behind another program's
    // window or not.
    QuestionBox::open(box, nullptr);
    box->raise();
    box->activateWindow();
}

// Builds the box without showing it. The launch and dontAsk pointers are owned by the box and are
// valid no longer than it is; the caller compares the clicked button with launch to tell yes from
// no.
QVUIManager::LaunchAtLoginQuestion QVUIManager::launchAtLoginQuestion()
{
    // A plain question, in the words of the General pane's "Launch Quorvella at login".
    LaunchAtLoginQuestion question;
    question.box
        = std::make_unique<LaunchAtLoginBox>(QMessageBox::NoIcon, QStringLiteral("Quorvella"),
                                             QStringLiteral("Launch Quorvella at login?"));
    question.box->setObjectName(QStringLiteral("launchAtLoginQuestion"));
    question.box->setInformativeText(
        QStringLiteral("Quorvella then waits in the panel, ready to capture, record and upload. "
                       "Preferences can change this later."));
    // Enter keeps things as they are; starting with the session takes a deliberate choice.
    QPushButton *no
        = question.box->addButton(QStringLiteral("No, thanks"), QMessageBox::RejectRole);
    QPushButton *launch
        = question.box->addButton(QStringLiteral("Launch at Login"), QMessageBox::AcceptRole);
    question.box->setDefaultButton(no);
    question.launch = launch;
    question.dontAsk = new QCheckBox(QStringLiteral("Don't ask me again"));
    question.box->setCheckBox(question.dontAsk);
    return question;
}

// Reacts to states being added and ignores removals. The signed-in state releases held uploads and
// starts the share listener; the connected state starts the initial flow, which in turn may add
// the signed-in state and come back here.
void QVUIManager::stateDidChange(const AppStateComponentPtr &newState, bool wasAdded)
{
    if (wasAdded && newState && dynamic_cast<const LoggedInState *>(newState.get())) {
        releaseHeldUploads(true);
        std::weak_ptr<QVUIManager> weak = weak_from_this();
        onMain([weak] {
            if (auto self = weak.lock())
                self->listenToShareProgram();
        });
        return;
    }
    if (!wasAdded || !newState || !dynamic_cast<const ConnectedState *>(newState.get()))
        return;
    Logger::log(QStringLiteral("Internet Connected"), LogType::General);
    // Starts at attempt 0, which cancels a waiting retry: when the connection returns, the flow
    // runs at once and does not sit out a wait of up to 16 seconds.
    initialFlow();
    if (m_components.resumeUploads)
        m_components.resumeUploads();
}

// Answers one message itself, by opening the hot-key window, and passes the others to the bus. The
// application name is appended to the window name after a colon. A null message is ignored.
void QVUIManager::handleMessage(const QVMessagePtr &message)
{
    if (!message)
        return;
    if (message->name() == QLatin1String("MSG_ONBOARD_HOTKEY_POPUP")) {
        auto open = m_components.hooks.openWindow;
        // The data names the application the window is set up for.
        const QString application = message->data().toString();
        qv::DispatchQueue::main().async([open, application] {
            if (open)
                open(QStringLiteral("CONTROL_HOTKEY_ONBOARDING:") + application);
            else
                logMissing(QStringLiteral("Hot-key onboarding window"));
        });
        return;
    }
    m_bus.sendMessage(message);
}

// Uses sync, so the list is already hidden when this returns and a caller can show something in
// its place. The status item is held by the task itself.
void QVUIManager::orderOutMainListImmediately()
{
    auto status = m_components.statusItem;
    qv::DispatchQueue::main().sync([status] { status->orderOutUIImmediately(); });
}

void QVUIManager::post(const QString &name, const QVariant &data)
{
    m_bus.send(name, data);
}

// Tasks are queued and the caller goes on without waiting, so nothing after a call may rely on the
// task having run.
void QVUIManager::onMain(std::function<void()> task)
{
    qv::DispatchQueue::main().async(std::move(task));
}

// ---- Windows by name ---------------------------------------------------------------------------

QVUIManager::MainWindowData QVUIManager::mainWindowData() const
{
    // Returns a copy, so kind and widget belong together even if another thread sets a new pair
    // meanwhile.
    std::lock_guard lock(m_mutex);
    return m_mainWindowData;
}

// Records the choice and shows nothing by itself; getCurrentUI() reads it later. The widget
// matters for the kinds "window" and "view"; for "main", "auth" and "duplicate" the view is looked
// up from the kind.
void QVUIManager::setMainWindowData(const QString &kind, QWidget *widget)
{
    std::lock_guard lock(m_mutex);
    m_mainWindowData = {kind, widget};
}

QWidget *QVUIManager::mainControllerView()
{
    return m_components.mainList->view();
}

QWidget *QVUIManager::authenticateView()
{
    // The sign-in view is made at first use and then reused. Its callback stores the token before
    // starting the flow, because initialFlow() asks DataHelper whether there is a sign-in and
    // would otherwise go back to "auth".
    if (!m_authenticateView) {
        std::weak_ptr<QVUIManager> weak = weak_from_this();
        m_authenticateView = m_components.account->makeSignInView([weak](const QString &token) {
            DataHelper::setAccessToken(token);
            if (auto self = weak.lock())
                self->initialFlow();
        });
    }
    return m_authenticateView;
}

// Picks the widget for the status item. With toggle set, a click during a recording means stop:
// the recording is finished and null is returned, so no window opens. Otherwise the stored kind
// decides.
QWidget *QVUIManager::getCurrentUI(bool toggle)
{
    if (toggle) {
        std::shared_ptr<ScreencastPort> screencast;
        {
            std::lock_guard lock(m_mutex);
            screencast = m_screencast;
        }
        if (screencast && screencast->isRecording()) {
            // The recorder is marked as stopped before finish() is called, so that a further click
            // arriving during the finish is not taken for another stop.
            screencast->setIsRecording(false);
            screencast->finish();
            return nullptr;
        }
    }
    // The icon brings back the question that waits for its answer too, wherever other
    // programs' windows have put it; the window under the icon keeps the keyboard.
    if (toggle && m_launchAtLoginQuestion)
        m_launchAtLoginQuestion->raise();
    const MainWindowData data = mainWindowData();
    if (data.kind == QLatin1String("window") || data.kind == QLatin1String("view"))
        return data.widget;
    if (data.kind == QLatin1String("main"))
        return mainControllerView();
    if (data.kind == QLatin1String("auth"))
        return authenticateView();
    if (data.kind == QLatin1String("duplicate"))
        return m_replaceDuplicate;
    // Reached when the kind is none of the names above, such as before the first flow has chosen
    // one; the sign-in then decides between the list and the sign-in view.
    return DataHelper::isLoggedIn() ? mainControllerView() : authenticateView();
}

// Once the window is hidden, a temporary view gives way to the main one for the next opening. This
// needs a sign-in with a confirmed address, so the sign-in and verification views stay, and an
// unanswered duplicate question stays too.
void QVUIManager::mainWindowDidHide()
{
    if (DataHelper::isLoggedIn() && m_components.account->isEmailValidated()
        && mainWindowData().kind != QLatin1String("duplicate"))
        setMainWindowData(QStringLiteral("main"));
}

// Halves the space left over on each axis: a window of 800 by 600 on a screen of 1920 by 1080
// starts at (560, 240). A window larger than the screen gives negative values, for instance -100
// for a width of 1000 on 800.
QPoint QVUIManager::centerWindowOrigin(const QSize &screen, const QSize &window)
{
    return {(screen.width() - window.width()) / 2, (screen.height() - window.height()) / 2};
}

// The permission's name follows the colon in the window name; without one, the name ends at the
// colon. The dock policy is set before the window is opened, in the same main-queue task.
void QVUIManager::presentPermissionWindow(const std::optional<QString> &permission)
{
    auto open = m_components.hooks.openWindow;
    onMain([open, permission] {
        DockPolicy::setRegular(true);
        if (open)
            open(QStringLiteral("CONTROL_PERMISSIONS:") + permission.value_or(QString()));
        else
            logMissing(QStringLiteral("Permission onboarding window"));
    });
}

/*
 * Adapts the shell and the library list to the ports and hooks the dispatcher calls. Calls that
 * return nothing pass through onMain, so they run at once on the main thread and are queued from
 * any other; the few that return a value answer on the calling thread. The shell is reached
 * through guarded pointers, so ports and hooks that outlive it do nothing or fall back to the
 * earlier hook. install() builds the shell once, then fills the components, which has to happen
 * before the dispatcher starts using them.
 */
#include "app/shellwiring.h"

#include "account/userinfocontroller.h"
#include "core/datahelper.h"
#include "core/log.h"
#include "core/messagebus.h"
#include "library/window/mainviewcontroller.h"
#include "library/window/newuploadrow.h"
#include "platform/dispatch/dispatchqueue.h"
#include "shell/appnotice.h"
#include "shell/appnotificationview.h"
#include "shell/shellcontroller.h"
#include "shell/tourvideomanager.h"
#include "upload/qvlistitem.h"

#include <QPointer>
#include <QSet>
#include <QVBoxLayout>

namespace {

// Guarded, so it turns null by itself when the shell is deleted; that is what lets a later
// install() create a new one.
QPointer<ShellController> g_shell;

// Runs the call on the main thread: at once when already there, else queued.
void onMain(std::function<void()> call)
{
    // From another thread this returns before the call has run, so such a caller cannot rely on
    // its effect or get a result back. Whatever the call captures must stay valid until then.
    if (qv::DispatchQueue::isMainThread())
        call();
    else
        qv::DispatchQueue::main().async(std::move(call));
}

// Forwards the dispatcher's status item calls to the shell's StatusItemManager. It does not own
// the shell: once the shell is gone, setters and updates do nothing and isWindowVisible() answers
// false.
class ShellStatusItemPort : public StatusItemPort
{
public:
    explicit ShellStatusItemPort(ShellController *shell)
        : m_shell(shell)
    { }

    void setCurrentUI(std::function<QWidget *(bool)> provider) override
    {
        withManager([provider = std::move(provider)](StatusItemManager *manager) {
            manager->currentUI = [provider](bool fromClick) {
                // An empty provider and a provider that returns null end the same way, as a
                // default-constructed StatusItemUI.
                QWidget *widget = provider ? provider(fromClick) : nullptr;
                if (!widget)
                    return StatusItemUI();
                // A window of its own (a dialog the dispatcher made) opens by itself; every other
                // view is hosted by the window under the icon.
                if (widget->isWindow() && !widget->parentWidget()
                    && widget->property("qvStandaloneWindow").toBool())
                    return StatusItemUI::window(widget);
                // A widget made without a parent already reports isWindow(), so that test alone
                // cannot tell a dialog from a view that is not hosted yet. The qvStandaloneWindow
                // property decides: a parentless widget without it still lands here and is hosted.
                return StatusItemUI::view(widget);
            };
        });
    }
    void setItemsDropped(std::function<void(const QVariantMap &)> handler) override
    {
        withManager([handler = std::move(handler)](StatusItemManager *manager) {
            manager->itemsDropped = handler;
        });
    }
    void setWindowDidHide(std::function<void()> handler) override
    {
        withManager([handler = std::move(handler)](StatusItemManager *manager) {
            manager->windowDidHide = handler;
        });
    }
    void updateWindowState(int bits) override
    {
        withManager([bits](StatusItemManager *manager) { manager->updateWindowState(bits); });
    }
    void orderOutUIImmediately() override
    {
        withManager([](StatusItemManager *manager) { manager->orderOutUIImmediately(); });
    }
    bool isWindowVisible() const override
    {
        // The answer is needed at once, so it cannot be queued like the other calls: on any other
        // thread the result is false, whatever the window's state.
        if (!qv::DispatchQueue::isMainThread() || !m_shell)
            return false;
        const MenuBarWindowController *window = m_shell->statusItem()->menuWindow();
        // A window that is still on screen but already closing counts as not visible.
        return window && window->window() && window->window()->isVisible() && !window->isClosing();
    }

private:
    void withManager(std::function<void(StatusItemManager *)> call) const
    {
        // The closure takes a copy of the guarded pointer instead of `this`, so a queued call may
        // run after the port is destroyed. The shell is tested again when the call runs, since it
        // may be deleted while the call waits.
        const QPointer<ShellController> shell = m_shell;
        onMain([shell, call = std::move(call)] {
            if (shell)
                call(shell->statusItem());
        });
    }

    QPointer<ShellController> m_shell;
};

// The upload row of an item the dispatcher carries in a QVariant; null for what is no upload.
UploadRowItemPtr rowItem(const QVariant &item)
{
    // QVariant::value() gives a null pointer when the variant holds another type, so the two item
    // kinds are told apart by trying each in turn.
    if (const auto listItem = item.value<QVListItemPtr>())
        return std::make_shared<QVListItemUploadRowItem>(listItem);
    if (const auto listItem = item.value<ListItemPtr>())
        return std::make_shared<UploadItemViewModelRowItem>(listItem);
    return nullptr;
}

QString codeOf(const QVariant &item)
{
    // An empty result stands both for an item without a code and for a variant that holds neither
    // item kind.
    if (const auto listItem = item.value<QVListItemPtr>())
        return listItem->code();
    if (const auto listItem = item.value<ListItemPtr>())
        return listItem->code();
    return {};
}

bool isFolder(const QVariant &item)
{
    if (const auto listItem = item.value<QVListItemPtr>())
        return listItem->type() == 2;
    if (const auto listItem = item.value<ListItemPtr>())
        return listItem->type() == 2;
    return false;
}

// Passes the dispatcher's list calls on to the shared MainViewController. The port itself keeps
// only the host widget, and the queued closures do not refer to the port, so they may run after it
// is gone.
class LibraryMainListPort : public MainListPort
{
public:
    QWidget *view() override
    {
        // Built on the first call and reused afterwards; if the host is destroyed elsewhere, the
        // guarded pointer is null and the next call builds another. This method creates widgets
        // and is not moved to another thread, so it must be called on the main thread.
        if (!m_host) {
            m_host = new QWidget();
            m_host->setObjectName(QStringLiteral("qvMainListHost"));
            auto *layout = new QVBoxLayout(m_host);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(0);
            layout->addWidget(new QVAppNotifiacationView(m_host));
            MainViewController *list = MainViewController::mainController();
            // The layout makes the host the parent of the list, so deleting the host deletes the
            // list as well. Stretch 1 gives the list the spare height, while the banner above
            // keeps to its own.
            layout->addWidget(list, 1);
        }
        return m_host;
    }
    void update(const QVariantList &changes) override
    {
        withList([changes](MainViewController *list) { list->update(changes); });
    }
    void setShouldSync(bool sync) override
    {
        withList([sync](MainViewController *list) { list->setShouldSync(sync); });
    }
    void loadLists() override
    {
        withList([](MainViewController *list) { list->loadLists(); });
    }
    void addUpload(const QVariant &item) override
    {
        // The row is made on the main thread: a newer road's row owns a view model there.
        withList([item](MainViewController *list) {
            // A variant that holds neither item kind gives no row, and nothing is added.
            if (auto row = rowItem(item))
                list->addUploadRow(row);
        });
    }
    void addMultipleUpload(const QVariant &item) override { addUpload(item); }
    void removeUpload(const QVariant &item) override
    {
        // The code is read on the caller's thread, before queueing, so the removal uses the code
        // the item had at the time of the call. Without a code there is nothing to look a row up
        // by, and no call is queued.
        const QString code = codeOf(item);
        if (!code.isEmpty())
            withList([code](MainViewController *list) { list->removeUpload(code); });
    }
    void removeReplace(const QVariant &item) override
    {
        const QString code = codeOf(item);
        const bool folder = isFolder(item);
        withList([code, folder](MainViewController *list) { list->removeReplace(code, folder); });
    }
    void removeReplaceWithCode(const QString &code, const QString &type) override
    {
        withList(
            [code, type](MainViewController *list) { list->removeReplaceWithCode(code, type); });
    }
    void cancelUpload(const QVariant &item) override
    {
        withList([item](MainViewController *list) { list->cancelUpload(item); });
    }
    void failUpload(const QVariant &item) override
    {
        withList([item](MainViewController *list) { list->failUpload(item); });
    }
    void uploaded(const QVariant &item) override
    {
        // This item kind is handed to the list as it is. The other kind is wrapped in a row first,
        // and that is done inside the queued call because the row has to be made on the main
        // thread.
        if (const auto listItem = item.value<QVListItemPtr>()) {
            withList([listItem](MainViewController *list) { list->uploaded(listItem); });
        } else {
            withList([item](MainViewController *list) {
                if (auto row = rowItem(item))
                    list->uploaded(row);
            });
        }
    }
    void reset() override
    {
        withList([](MainViewController *list) { list->reset(); });
    }
    void syncItems() override
    {
        withList([](MainViewController *list) { list->syncItems(); });
    }
    void removeCachedItems() override
    {
        withList([](MainViewController *list) { list->removeCachedItems(); });
    }

private:
    // The list lives on the main thread: the bus and the socket call from theirs.
    static void withList(std::function<void(MainViewController *)> call)
    {
        onMain([call = std::move(call)] {
            // The list is looked up when the call runs, not when it is queued; if there is none by
            // then, the call is dropped.
            if (MainViewController *list = MainViewController::mainController())
                call(list);
        });
    }

    QPointer<QWidget> m_host;
};

// A notice of the user record as the banner reads it.
std::optional<AppNotice> toAppNotice(const std::optional<UserInfoModel::Notification> &notice)
{
    if (!notice)
        return std::nullopt;
    // The two notice types meet only in their encoded form, so a change to what encode() writes
    // must be matched by what AppNotice::decode() reads.
    return AppNotice::decode(notice->encode());
}

// What the user is told of a window this version does not have; empty for a name that is no
// window the user asked for.
QString missingWindowName(const QString &name)
{
    if (name == QLatin1String("CONTROL_PREFERENCE"))
        return QStringLiteral("The preferences window");
    // Both names give the same text. The told-once set in install() is keyed by this text, so the
    // two windows share one notification.
    if (name == QLatin1String("CONTROL_NOTE") || name == QLatin1String("CONTROL_EDIT_NOTE"))
        return QStringLiteral("The note window");
    // Matched by its beginning, so a name with something appended to it gives the same text.
    if (name.startsWith(QLatin1String("CONTROL_ENABLE_SCREENSHOT")))
        return QStringLiteral("The screenshot folder window");
    return {};
}

} // namespace

namespace ShellWiring {

std::shared_ptr<StatusItemPort> makeStatusItemPort(ShellController *shell)
{
    return std::make_shared<ShellStatusItemPort>(shell);
}

std::shared_ptr<MainListPort> makeLibraryMainList()
{
    return std::make_shared<LibraryMainListPort>();
}

void installNoticeSource()
{
    // The first callback reads the current notice and the second removes it. Both fetch the view
    // model anew at each call, so no pointer to it is kept in between.
    AppNoticeSource::setShared(
        {[] {
             return toAppNotice(UserInfoController::shared().viewModel()->workspaceNotification());
         },
         [] { UserInfoController::shared().viewModel()->removeWorkspaceNotification(); }});
    // A notice's "web" action opens its page of the service signed in.
    QVAppNotifiacationView::setOpenSecureHandler([](const QString &page) {
        // Makes the page begin with a slash: "billing" becomes "/billing", "/billing" stays as it
        // is, and an empty page becomes "/".
        DataHelper::openSecure(page.startsWith(QLatin1Char('/')) ? page
                                                                 : QStringLiteral("/") + page);
    });
}

ShellController *shell()
{
    return g_shell;
}

void uninstall()
{
    // Deleting a null pointer does nothing, so this may run without an install() before it. Hooks
    // already handed out stay in place: their guarded pointers are null from here on, and
    // openWindow passes every name to the earlier hook.
    delete g_shell;
    AppNoticeSource::setShared({});
    QVAppNotifiacationView::setOpenSecureHandler({});
}

void install(QVUIManager::Components &components, StatusIconBackend *backend)
{
    // Kept until the process ends: its windows must not outlive the application object's
    // teardown half-way, as children of it would.
    if (!g_shell)
        g_shell = new ShellController(nullptr, backend);
    // A second install() without uninstall() in between reuses the existing shell, so the backend
    // given to it has no effect. The hooks below capture this guarded copy and do not keep the
    // shell alive.
    const QPointer<ShellController> shell = g_shell;
    // Replaces any status item set before, whereas a main list that is already set is kept.
    components.statusItem = makeStatusItemPort(shell);
    if (!components.mainList)
        components.mainList = makeLibraryMainList();

    auto &hooks = components.hooks;
    hooks.startTourDownloads = [] { TourVideoManager::shared().startDownloads(); };
    hooks.isTourVisible = [shell] {
        const QWidget *tour = shell ? shell->videoTourWC() : nullptr;
        return tour && tour->isVisible();
    };
    // Windows this version does not have yet: the user is told once per window, not only the
    // log.
    auto toldMissing = std::make_shared<QSet<QString>>();
    // The windows the shell opens; every other name goes where it went before.
    hooks.openWindow = [shell, toldMissing, next = hooks.openWindow](const QString &name) {
        static const QString permissions = QStringLiteral("CONTROL_PERMISSIONS:");
        // With the shell gone, even the names it used to open go to the earlier hook; if there was
        // none, the request ends here without a log entry.
        if (!shell) {
            if (next)
                next(name);
            return;
        }
        if (name.startsWith(permissions)) {
            // What follows the colon names the permission to show first: "CONTROL_PERMISSIONS:abc"
            // gives "abc", and a bare "CONTROL_PERMISSIONS:" gives nullopt. Without the colon the
            // name does not match and falls through to the branches below.
            const QString first = name.mid(permissions.size());
            shell->presentPermissionWindow(first.isEmpty() ? std::nullopt
                                                           : std::optional<QString>(first));
        } else if (name == QLatin1String("CONTROL_TOUR")) {
            shell->showTour(false);
        } else if (name == QLatin1String("CONTROL_TOUR:permissions")) {
            shell->showTour(true);
        } else if (name == QLatin1String("CONTROL_FEEDBACK")) {
            shell->showFeedback();
        } else if (next) {
            // The earlier hook was copied into the closure before this one replaced it, so the
            // call does not come back here. It reports nothing back, so whenever such a hook
            // exists the log entry and the notification below are skipped.
            next(name);
        } else {
            Logger::log(QStringLiteral("No window opens for ") + name, LogType::General);
            const QString what = missingWindowName(name);
            // Every request is logged, but the notification is sent once per text: CONTROL_NOTE
            // followed by CONTROL_EDIT_NOTE gives two log entries and one notification. The set is
            // held by shared pointer because copying a std::function copies its captures; this way
            // all copies of the hook remember the same texts.
            if (!what.isEmpty() && !toldMissing->contains(what)) {
                toldMissing->insert(what);
                QVMessageManager::sharedManager().send(
                    QStringLiteral("MSG_SHOW_NOTIFICATION"),
                    QVariantMap{
                        {QStringLiteral("title"), QStringLiteral("Not available yet")},
                        {QStringLiteral("message"),
                         QString(what + QStringLiteral(" is not part of this version yet."))}});
            }
        }
    };
    installNoticeSource();
    shell->startLaunchAtLogin();
}

} // namespace ShellWiring

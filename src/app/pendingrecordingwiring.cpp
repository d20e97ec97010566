/*
 * Connects the store of pending recordings, the recovery and the failed-uploads presenter to the
 * rest of the program, through a forwarding port and sets of callbacks. The three are process-wide
 * objects reached by accessor functions: building the presenter asks for the recovery, and
 * building the recovery asks for the store. install() gives the store to UploadManager, builds the
 * recovery so that it listens on the message bus, then puts the presenter behind the dispatcher's
 * upload callbacks and in front of its launch and sign-in hooks.
 */
#include "app/pendingrecordingwiring.h"

#include "account/userinfocontroller.h"
#include "account/userinfoviewmodel.h"
#include "app/newerroad.h"
#include "app/recoverywiring.h"
#include "core/appstate.h"
#include "core/messagebus.h"
#include "library/window/mainviewcontroller.h"
#include "library/window/newuploadrow.h"
#include "library/window/uploadrow.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/userdefaults.h"
#include "upload/newer/uploadmanager.h"
#include "upload/streaming/faileduploadspresenter.h"
#include "upload/streaming/pendingrecordingrecovery.h"
#include "upload/streaming/pendingrecordingstore.h"

namespace {

// The controller's narrow seam over the real store.
class StorePort : public PendingRecordingStorePort
{
public:
    // The port keeps no pointer of its own; its methods fetch the shared object again on every
    // call.
    QString rootFolder() override { return PendingRecordingWiring::store()->root(); }
    void createRecord(const QString &directory, const PendingRecordingManifest &m) override
    {
        PendingRecordingWiring::store()->createRecord(directory, m);
    }
    void writeManifest(const PendingRecordingManifest &m, const QString &directory) override
    {
        PendingRecordingWiring::store()->writeManifest(m, directory);
    }
    void appendChunk(const ChunkData &chunk, const QString &directory,
                     const QString &recordID) override
    {
        PendingRecordingWiring::store()->appendChunk(chunk, directory, recordID);
    }
    bool markCaptureComplete(const QString &id) override
    {
        return PendingRecordingWiring::store()->markCaptureComplete(id);
    }
    void setRecording(const QString &id, bool recording) override
    {
        const auto s = PendingRecordingWiring::store();
        // The port's single flag is split into the store's begin and end calls.
        recording ? s->beginRecording(id) : s->endRecording(id);
    }
    void setActive(const QString &id, bool active) override
    {
        const auto s = PendingRecordingWiring::store();
        active ? s->markActive(id) : s->markInactive(id);
    }
    void deactivate(const QString &id) override { PendingRecordingWiring::store()->deactivate(id); }
    void removeRecord(const QString &id) override
    {
        PendingRecordingWiring::store()->removeRecord(std::optional(id));
    }
    void notifyChange() override { PendingRecordingWiring::store()->notifyChange(); }
    bool isInUploadList(const QString &id) override
    {
        // Unlike its neighbours this asks the recovery, so a call made before install() would
        // build it and register its message listener.
        return PendingRecordingWiring::recovery()->isInUploadList(id);
    }
    bool keepUnmixedTake(const QString &id, const QString &why) override
    {
        return PendingRecordingWiring::store()->keepUnmixedTake(id, why);
    }
};

// Unwraps a row's model to the list item under it, trying the newer kind first and then the older.
// A row of neither kind gives an invalid QVariant, which converts to a null ListItemPtr.
QVariant rowItemVariant(const UploadRowModelPtr &row)
{
    const auto &item = row->model();
    if (const auto newer = std::dynamic_pointer_cast<UploadItemViewModelRowItem>(item))
        return QVariant::fromValue(newer->listItem());
    if (const auto older = std::dynamic_pointer_cast<QVListItemUploadRowItem>(item))
        return QVariant::fromValue(older->listItem());
    return {};
}

// Builds the callbacks through which the recovery sees the program. They capture nothing and look
// up the singletons when called, so the environment can be made before there is a main window or a
// signed-in user, and later changes of either are noticed.
PendingRecoveryEnvironment makeEnvironment()
{
    PendingRecoveryEnvironment env;
    env.currentEmail = &PendingRecordingWiring::currentEmail;
    env.currentWorkspace = []() -> std::optional<PendingRecoveryEnvironment::Workspace> {
        const auto workspace = UserInfoController::shared().viewModel()->currentWorkspace();
        if (!workspace)
            return std::nullopt;
        return PendingRecoveryEnvironment::Workspace{workspace->id, workspace->name};
    };
    // Both a model that isn't there and one without a workspace list give an empty set, so the
    // caller can't tell "not loaded" from "none".
    env.accessibleWorkspaceIDs = [] {
        std::set<QString> ids;
        const auto model = UserInfoController::shared().viewModel()->model();
        if (model && model->workspaces) {
            for (const auto &workspace : *model->workspaces)
                ids.insert(workspace.id);
        }
        return ids;
    };
    // True means the switch had taken hold by the time workspaceHandler() returned: DataHelper's
    // id and the view model's current workspace must both equal the requested id. A missing main
    // window, or a switch still under way, reads as false.
    env.switchWorkspace = [](const QString &id) {
        MainViewController *list = MainViewController::mainController();
        if (!list)
            return false;
        list->workspaceHandler(id, false);
        const auto current = UserInfoController::shared().viewModel()->currentWorkspace();
        return DataHelper::workspaceId() == id && current && current->id == id;
    };
    env.showLogin = [] {
        QVMessageManager::sharedManager().sendMessage(
            makeMessage(QStringLiteral("MSG_SHOW_WINDOW"), false));
    };
    env.detachFailedRow = [](const QVariant &item) {
        MainViewController *list = MainViewController::mainController();
        const auto listItem = item.value<ListItemPtr>();
        if (!list || !listItem)
            return;
        // The row's cancel takes it out of the list: the walk goes over a copy, which keeps
        // every row (and the one at work) alive until it is done.
        const QList<UploadRowModelPtr> rows = list->uploadItems();
        for (const UploadRowModelPtr &row : rows) {
            // The comparison is by pointer identity, so another row for the same file doesn't
            // match. Rows without a newer item give null here, which can't equal listItem because
            // that was checked above.
            if (rowItemVariant(row).value<ListItemPtr>() == listItem) {
                row->cancelUpload();
                return;
            }
        }
    };
    // No value means there is no main window, while an empty vector means a window without rows.
    // The flag beside an item is true for an uploading or queued row and false in any other state.
    env.uploadRows = []() -> std::optional<std::vector<PendingRecoveryEnvironment::UploadRow>> {
        MainViewController *list = MainViewController::mainController();
        if (!list)
            return std::nullopt;
        std::vector<PendingRecoveryEnvironment::UploadRow> rows;
        for (const auto &row : list->uploadItems()) {
            rows.push_back(
                {rowItemVariant(row),
                 row->state() == UploadState::uploading || row->state() == UploadState::queued});
        }
        return rows;
    };
    env.makeListItem = [](const QVariantMap &fields) {
        // A request without files yields an invalid QVariant, which value() turns into a null
        // pointer, so the result needs a null check.
        return NewerRoad::makeListItem(fields).value<ListItemPtr>();
    };
    // A new row model is wrapped around the item; without a main window the call does nothing.
    env.addUploadRow = [](const ListItemPtr &item) {
        if (MainViewController *list = MainViewController::mainController())
            list->addUploadRow(std::make_shared<UploadItemViewModelRowItem>(item));
    };
    env.resetStreamingSession = [] { UploadManager::shared()->beginStreamingRecordingSession(); };
    env.attachStreamingListItem
        = [](const ListItemPtr &item) { UploadManager::shared()->attachStreamingListItem(item); };
    env.ingestStreamingChunk
        = [](const ChunkData &chunk) { UploadManager::shared()->ingestStreamingChunk(chunk); };
    env.markStreamingRecordingStopped
        = [] { UploadManager::shared()->markStreamingRecordingStopped(); };
    env.removeLibraryItem = [](const QString &code) {
        if (MainViewController *list = MainViewController::mainController())
            list->removeReplaceWithCode(code, QStringLiteral("file"));
    };
    env.afterLibraryCopy = [](const QString &firstFile, std::function<void()> remove) {
        // The removal callback is moved on, so from here RecoveryWiring holds it and decides when
        // it runs.
        RecoveryWiring::afterLibraryCopy(firstFile, std::move(remove));
    };
    env.uploadToDesktop = [] {
        return qv::UserDefaults::standard().boolForKey(QStringLiteral("uploadScreenshotDesktop"));
    };
    return env;
}

} // namespace

namespace PendingRecordingWiring {

std::shared_ptr<PendingRecordingStore> store()
{
    return PendingRecordingStore::shared();
}

// Made on the first call, with the language's guarantee that concurrent first calls build one
// object. Registering the listener inside the initialiser ties it to that single construction.
// Nothing run in there may call recovery() again, since re-entering a static's initialiser is
// undefined; the environment's callbacks are therefore just stored at this point.
std::shared_ptr<PendingRecordingRecovery> recovery()
{
    static const auto made = [] {
        auto r = std::make_shared<PendingRecordingRecovery>(
            store(), std::make_shared<NativeFailedUploadPrompter>(), makeEnvironment());
        QVMessageManager::sharedManager().addMessageListener(r);
        return r;
    }();
    return made;
}

// The dependency runs one way, from presenter to recovery, which keeps the two static initialisers
// from waiting on each other. The dock callback is set before the pointer is handed out, so the
// first caller already gets a complete presenter.
std::shared_ptr<FailedUploadsPresenter> presenter()
{
    static const auto made = [] {
        auto p = std::make_shared<FailedUploadsPresenter>(store(), recovery());
        p->checkDockState = [] {
            QVMessageManager::sharedManager().sendMessage(
                makeMessage(QStringLiteral("MSG_CHECK_DOCK_STATE")));
        };
        return p;
    }();
    return made;
}

// One port can serve all callers because it has no state.
std::shared_ptr<PendingRecordingStorePort> storePort()
{
    static const auto port = std::make_shared<StorePort>();
    return port;
}

// Gives an address only in the logged-in state, with no validation outstanding and something left
// after trimming. A missing requireValidation counts as false. Trimming and lower-casing make
// spellings of one account compare equal: " AbC " and "abc" both come out as "abc".
std::optional<QString> currentEmail()
{
    if (!AppStateManager::shared().currentState().hasComponentOfClass<LoggedInState>())
        return std::nullopt;
    const auto model = UserInfoController::shared().viewModel()->model();
    if (model && model->requireValidation.value_or(false))
        return std::nullopt;
    const QString email = (model ? model->email.value_or(QString()) : QString()).trimmed();
    if (email.isEmpty())
        return std::nullopt;
    return email.toLower();
}

// Having no current workspace shows as two empty strings here, where the recovery's own callback
// returns no value.
std::pair<QString, QString> currentWorkspace()
{
    const auto workspace = UserInfoController::shared().viewModel()->currentWorkspace();
    if (!workspace)
        return {};
    return {workspace->id, workspace->name};
}

// The work is posted to the main queue, so the caller returns without waiting for the window.
void showFailedUploads()
{
    qv::DispatchQueue::main().async([] { presenter()->showFailedUploads(); });
}

void fillAlertHooks(DataHelper::FailedUploadAlertHooks &hooks)
{
    hooks.isKeptItem = [](const QVariant &item) { return presenter()->isKeptItem(item); };
    hooks.handleFailedUpload = [](const QVariant &item) { presenter()->handleFailedUpload(item); };
    // The path argument is ignored: the failed uploads are shown whichever folder was named.
    hooks.openFolder = [](const QString &) { showFailedUploads(); };
}

void install(QVUIManager::Components &components)
{
    UploadManager::setPendingRecordingStore(store());
    // Called for its effect: it builds the recovery now, so its bus listener is in place before
    // the presenter is first needed.
    recovery();
    // This callback and the two after it replace whatever was set before, unlike the hooks further
    // down, which are chained.
    components.pathForUpload = [](const QString &path, int type, int action) {
        return presenter()->pathForUpload(path, type, action);
    };
    components.isKeepingFailedFile
        = [](const QString &path) { return presenter()->isKeepingFailedFile(path); };
    components.handleFailedUpload
        = [](const QVariant &item) { presenter()->handleFailedUploadFromAnyThread(item); };
    auto &hooks = components.hooks;
    // The capture copies the old hook before the assignment overwrites it, so the chain doesn't
    // call itself. The presenter's pass runs first and the earlier hook after it, if there was
    // one.
    hooks.failedUploadsLaunchDidFinish = [next = hooks.failedUploadsLaunchDidFinish] {
        presenter()->launchDidFinish();
        if (next)
            next();
    };
    hooks.failedUploadsLoginDidComplete = [next = hooks.failedUploadsLoginDidComplete] {
        presenter()->loginDidComplete();
        if (next)
            next();
    };
}

} // namespace PendingRecordingWiring

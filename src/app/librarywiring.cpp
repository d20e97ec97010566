#include "app/librarywiring.h"

#include "account/accountsupport.h"
#include "account/avatarview.h"
#include "account/useravatarviewmodel.h"
#include "account/userinfocontroller.h"
#include "app/pendingrecordingwiring.h"
#include "core/appstate.h"
#include "library/libraryservices.h"
#include "library/window/mainviewcontroller.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/notificationcenter.h"
#include "prefs/update/qvupdatemanager.h"
#include "prefs/update/updatepresenter.h"
#include "requests/requestwindowcontroller.h"

#include <QAbstractItemView>
#include <QHash>
#include <QPointer>

#include <functional>
#include <mutex>
#include <utility>

namespace {

// Runs the call with the main list on the main thread.
void withList(std::function<void(MainViewController *)> call)
{
    qv::DispatchQueue::main().async([call = std::move(call)] {
        if (MainViewController *list = MainViewController::mainController())
            call(list);
    });
}

// The banner shows the ready update's version, and nothing without one.
void showReadyUpdateVersion(MainViewController *list)
{
    const auto &ready = QVUpdateManager::sharedManager().readyUpdate();
    list->setUpdateBannerVersion(ready ? std::optional<QString>(ready->displayVersionString)
                                       : std::nullopt);
}

// The user menu's workspaces, profile and badge from a user record holder (main thread).
void applyUserRecord(MainViewController *list, const UserInfoViewModelPtr &holder)
{
    if (!holder)
        return;
    // The user's picture, or the initial on the avatar's colour until it is downloaded.
    if (const auto avatar = holder->userAvatar()) {
        auto *view = qobject_cast<AvatarView *>(list->userAvatarView());
        if (!view) {
            view = new AvatarView();
            view->setTarget(list);
            view->setAction([](AvatarView *clicked) {
                if (auto *owner = qobject_cast<MainViewController *>(clicked->target()))
                    owner->openUserMenu();
            });
            list->setUserAvatarView(view);
        }
        view->setAvatar(avatar);
    }
    const std::optional<UserInfoModel> model = holder->model();
    if (!model)
        return;
    list->setUserProfile(model->name.value_or(QString()), model->email.value_or(QString()));
    if (model->workspaces) {
        QList<MenuWorkspace> workspaces;
        for (const auto &workspace : *model->workspaces)
            workspaces.append({workspace.id, workspace.name});
        list->setWorkspaces(workspaces);
    }
    const auto current = holder->currentWorkspace();
    list->setActivityCount(current ? int(current->activityCount) : 0);
    list->showDashboardMessage(dashboardRawValue(list->dashboard()));
}

class ConnectionObserver : public AppStateObserver
{
public:
    void stateDidChange(const AppStateComponentPtr &state, bool wasAdded) override
    {
        if (!std::dynamic_pointer_cast<const ConnectedState>(state))
            return;
        withList([wasAdded](MainViewController *list) { list->connectionDidChange(wasAdded); });
    }
};

} // namespace

namespace LibraryWiring {

void install()
{
    Library::setWorkspaceProvider([]() -> std::optional<LibraryWorkspace> {
        const auto workspace = UserInfoController::shared().viewModel()->currentWorkspace();
        if (!workspace)
            return std::nullopt;
        return LibraryWorkspace{workspace->id, workspace->path, workspace->downloadAllowed};
    });

    // Owners' avatars on library rows: one avatar view model per owner, which downloads the
    // picture once; the initial on the owner's colour until it is there.
    Library::setOwnerAvatarSource([](const UserAvatarModel &owner) {
        static std::mutex mutex;
        static QHash<QString, UserAvatarViewModelPtr> made;
        const QString key = owner.avatarURL
            ? owner.avatarURL->toString()
            : owner.name.value_or(QString()) + (owner.color ? owner.color->name() : QString());
        UserAvatarViewModelPtr avatar;
        {
            std::lock_guard lock(mutex);
            avatar = made.value(key);
            if (!avatar) {
                avatar = UserAvatarViewModel::create(owner);
                made.insert(key, avatar);
            }
        }
        return Library::OwnerAvatar{avatar->thumb(), avatar->text(), avatar->color()};
    });

    MainViewController *list = MainViewController::mainController();
    MainViewController::Hooks hooks;
    hooks.refreshUser = [] { UserInfoController::shared().update(); };
    hooks.desktopUploadFolder = [] { return UserInfoController::shared().desktopFolder(); };
    hooks.showFailedUploads = [] { PendingRecordingWiring::showFailedUploads(); };
    hooks.showRequestWindow = [] { RequestWindowController::showRequestWindow(); };
    hooks.checkForUpdates = [] { QVUpdateManager::sharedManager().checkForUpdates(); };
    hooks.relaunchToUpdate = [] { UpdatePresenter::shared().confirmRelaunchToUpdate(); };
    hooks.showWhatsNew = [] { UpdatePresenter::shared().presentReadyUpdate(true); };
    list->setHooks(hooks);
    // The update presenter asks the list about its work; the banner shows a ready update.
    QPointer<MainViewController> weakList(list);
    UpdatePresenter::shared().hasActiveUploads
        = [weakList] { return weakList && weakList->hasActiveUploads(); };
    UpdatePresenter::shared().isRecordingInMainList
        = [weakList] { return weakList && weakList->isScreencastRecording(); };
    // The Account pane's Sign Out asks the same question as the list's.
    qv::account::setSignOutGuard([weakList](std::function<void()> proceed) {
        if (weakList)
            weakList->confirmSignOut(std::move(proceed));
        else
            proceed();
    });
    showReadyUpdateVersion(list);
    applyUserRecord(list, UserInfoController::shared().viewModel());

    // The observers live as long as the program; a second install adds none.
    static bool observing = false;
    if (observing)
        return;
    observing = true;
    auto &center = qv::NotificationCenter::defaultCenter();
    center.addObserver(QVUpdateManager::readyUpdateDidChangeNotification(),
                       [](const qv::Notification &) { withList(&showReadyUpdateVersion); });
    center.addObserver(QStringLiteral("userInfoUpdated"), [](const qv::Notification &n) {
        const auto holder = n.object.value<UserInfoViewModelPtr>();
        if (!holder)
            return;
        withList([holder](MainViewController *l) { applyUserRecord(l, holder); });
    });
    center.addObserver(QStringLiteral("screencastRecording"), [](const qv::Notification &n) {
        const bool recording = n.object.toBool();
        withList([recording](MainViewController *l) { l->setScreencastRecording(recording); });
    });
    // A picture that arrives repaints the rows that show it.
    center.addObserver(QStringLiteral("userAvatarImageUpdated"), [](const qv::Notification &) {
        withList([](MainViewController *l) {
            for (QAbstractItemView *view : l->findChildren<QAbstractItemView *>())
                view->viewport()->update();
        });
    });
    static const auto connection = std::make_shared<ConnectionObserver>();
    AppStateManager::shared().addObserver(connection);
}

} // namespace LibraryWiring

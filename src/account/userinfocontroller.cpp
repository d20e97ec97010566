/*
 * Connects the signed-in user's record to the rest of the program. A fetch goes through APIClient
 * to UserInfoViewModel::persist(), which fills the holder; then observers are notified, the
 * desktop folder's room is joined and the caller's completion runs. Socket events enter through
 * the callbacks set in subscribe() and lead to a new fetch, a join or a log-out message. The
 * questions read the current holder on each call, so they follow reset() at once. The mutex guards
 * only the pointer to the holder, which does its own locking.
 */
#include "account/userinfocontroller.h"

#include "account/accountsupport.h"
#include "core/messagebus.h"
#include "platform/foundation/notificationcenter.h"
#include "web/apiclient.h"
#include "web/endpoints.h"
#include "web/socket/qvsockethelper.h"

namespace {

std::mutex g_configMutex;
std::optional<UserInfoController::Realtime> g_sharedRealtime;

} // namespace

UserInfoController::Realtime UserInfoController::socketRealtime()
{
    // QVSocketHelper::shared() is called inside the lambdas, so building this struct does not yet
    // create or touch the helper.
    Realtime r;
    r.setUserUpdate = [](std::function<void(const QVariantMap &)> callback) {
        QVSocketHelper::shared().setUserUpdate(std::move(callback));
    };
    r.setAuthenticated = [](std::function<void(bool)> callback) {
        QVSocketHelper::shared().setAuthenticated(std::move(callback));
    };
    r.joinFolderWithCode
        = [](const QString &code) { QVSocketHelper::shared().joinFolderWithCode(code); };
    return r;
}

void UserInfoController::configureShared(Realtime realtime)
{
    std::lock_guard lock(g_configMutex);
    g_sharedRealtime = std::move(realtime);
}

UserInfoController &UserInfoController::shared()
{
    // The static initialiser runs once, even with several threads calling. Nothing in it may call
    // shared() again, so the account source captures the instance weakly instead of asking for it.
    static const std::shared_ptr<UserInfoController> instance = [] {
        Realtime realtime;
        {
            std::lock_guard lock(g_configMutex);
            realtime = g_sharedRealtime ? *g_sharedRealtime : socketRealtime();
        }
        auto controller = create(std::move(realtime));
        std::weak_ptr<UserInfoController> weak = controller;
        DataHelper::setAccountSource([weak] {
            const auto c = weak.lock();
            // Once the controller is gone, DataHelper gets a default snapshot instead of a
            // dangling access.
            return c ? c->accountSnapshot() : DataHelper::AccountSnapshot();
        });
        return controller;
    }();
    return *instance;
}

std::shared_ptr<UserInfoController> UserInfoController::create(Realtime realtime)
{
    auto controller = std::make_shared<UserInfoController>(std::move(realtime));
    // Subscribing has to wait until make_shared has returned, because shared_from_this() does not
    // work inside the constructor.
    controller->subscribe();
    return controller;
}

UserInfoController::UserInfoController(Realtime realtime)
    : m_realtime(std::move(realtime))
    , m_viewModel(UserInfoViewModel::create())
{ }

void UserInfoController::subscribe()
{
    // The callbacks are handed to the real-time client and may outlive this object, so they hold
    // it weakly and do nothing once it is gone.
    std::weak_ptr<UserInfoController> weak = shared_from_this();
    if (m_realtime.setUserUpdate)
        m_realtime.setUserUpdate([weak](const QVariantMap &event) {
            if (const auto c = weak.lock())
                c->handleUserUpdate(event);
        });
    if (m_realtime.setAuthenticated)
        m_realtime.setAuthenticated([weak](bool authenticated) {
            if (!authenticated)
                return;
            // If the socket authenticates before the record has arrived, there is no folder yet
            // and this join does nothing; request() then joins after the record is set. In the
            // opposite order this call does the join.
            if (const auto c = weak.lock())
                c->joinWorkspaceRoom();
        });
}

// The result is never null, as the constructor and reset() both set a fresh holder; callers here
// use it unchecked.
UserInfoViewModelPtr UserInfoController::viewModel() const
{
    std::lock_guard lock(m_mutex);
    return m_viewModel;
}

// ---- Site links ---------------------------------------------------------------------------

std::optional<QString> UserInfoController::siteLink(const QString &suffix) const
{
    // With the path "/acme" and the suffix "/invite" the link is siteOrigin() followed by
    // "/acme/invite". The parts are joined as they are, so the suffix brings its own slash.
    // Looking up the workspace also stores its id in DataHelper.
    const auto workspace = viewModel()->currentWorkspace();
    if (!workspace)
        return std::nullopt;
    return siteOrigin() + workspace->path + suffix;
}

std::optional<QString> UserInfoController::SettingsWorkspaceUrl() const
{
    return siteLink(QStringLiteral("/settings/workspace"));
}

std::optional<QString> UserInfoController::SettingsPersonalUrl() const
{
    return siteLink(QStringLiteral("/settings/personal/account"));
}

std::optional<QString> UserInfoController::InviteMembersUrl() const
{
    return siteLink(QStringLiteral("/invite"));
}

std::optional<QString> UserInfoController::ActivitiesUrl() const
{
    return siteLink(QStringLiteral("/activities"));
}

std::optional<QString> UserInfoController::WebDashboardUrl() const
{
    // The empty suffix gives the workspace's own page.
    return siteLink(QString());
}

std::optional<QString> UserInfoController::WebRequestsUrl() const
{
    return siteLink(QStringLiteral("/request"));
}

// ---- Questions ----------------------------------------------------------------------------

QString UserInfoController::email() const
{
    return viewModel()->email().value_or(QString());
}

QString UserInfoController::name() const
{
    const auto model = viewModel()->model();
    return model ? model->name.value_or(QString()) : QString();
}

UserAvatarViewModelPtr UserInfoController::avatar() const
{
    return viewModel()->userAvatar();
}

QString UserInfoController::timezoneDesc() const
{
    return viewModel()->timezoneDescription();
}

bool UserInfoController::isEmailValidated() const
{
    return viewModel()->isEmailValidated();
}

QString UserInfoController::userRole() const
{
    // The role belongs to the current workspace, not to the account, so it can change when another
    // workspace is chosen.
    const auto workspace = viewModel()->currentWorkspace();
    if (!workspace)
        return QStringLiteral("member");
    return UserInfoModel::Workspace::userRoleRaw(workspace->userRole);
}

QString UserInfoController::desktopFolder() const
{
    const auto workspace = viewModel()->currentWorkspace();
    return workspace ? workspace->desktopUpload.value_or(QString()) : QString();
}

DataHelper::AccountSnapshot UserInfoController::accountSnapshot() const
{
    DataHelper::AccountSnapshot s;
    // The holder is taken once, so a reset() in the middle cannot mix the old user's values with
    // the new holder's.
    const UserInfoViewModelPtr holder = viewModel();
    if (const auto limits = holder->uploadLimits()) {
        s.directUploadLimit = limits->direct;
        s.uploadPartSize = limits->multipart;
    }
    // This calls back into DataHelper, since currentWorkspace() reads and sets the workspace id
    // there. Without a workspace hasWorkspace and the fields below keep their defaults.
    if (const auto workspace = holder->currentWorkspace()) {
        s.hasWorkspace = true;
        s.workspacePath = workspace->path;
        s.maxUploadSize = workspace->maxUploadSize.value_or(0);
        s.storageUsed = workspace->storage.used;
        s.storageTotal = workspace->storage.total;
        s.uploadAllowed = workspace->uploadAllowed;
        s.downloadAllowed = workspace->downloadAllowed;
    }
    if (const auto model = holder->model(); model && model->logo)
        s.logo = *model->logo;
    return s;
}

// ---- Operations ---------------------------------------------------------------------------

void UserInfoController::request(FetchCompletion completion)
{
    // The answer goes to the holder that is current now (held weakly), then to the completion
    // step; the facade is kept alive until then.
    std::weak_ptr<UserInfoViewModel> holder = viewModel();
    // shared_from_this() requires that a shared_ptr owns the controller, as create() arranges.
    auto self = shared_from_this();
    APIClient::userDetails([holder, self, completion](std::optional<UserInfoModel> value,
                                                      std::optional<WebError> error) {
        UserInfoViewModel::persist(
            holder, value, error,
            [self, completion](const UserInfoViewModelPtr &h,
                               const std::optional<AccountError> &failure) {
                // On failure nothing is posted or joined, and the holder keeps the record it had.
                if (failure) {
                    if (completion)
                        completion(nullptr, AccountError::networkError(*failure));
                    return;
                }
                // persist() has already set the record, so observers read the new values here. If
                // the holder went away during the fetch, h is null while no error is given.
                qv::NotificationCenter::defaultCenter().post(QVNotificationName::userInfoUpdated(),
                                                             QVariant::fromValue(h));
                // The join uses the holder that is current now, not h. After a reset() during the
                // fetch that is the empty one, and no room is joined.
                self->joinWorkspaceRoom();
                if (completion)
                    completion(h, std::nullopt);
            });
    });
}

void UserInfoController::fetch(FetchCompletion completion)
{
    request(std::move(completion));
}

void UserInfoController::update()
{
    // Without a completion the caller learns of the new record through the "userInfoUpdated"
    // notification alone.
    request({});
}

void UserInfoController::reset()
{
    std::lock_guard lock(m_mutex);
    // The holder is replaced, not emptied: code that kept the old pointer still sees the old
    // record, and a fetch under way writes its answer to the old holder, not to this one.
    m_viewModel = UserInfoViewModel::create();
}

void UserInfoController::joinWorkspaceRoom() const
{
    const auto workspace = viewModel()->currentWorkspace();
    if (!workspace || !workspace->desktopUpload || workspace->desktopUpload->isEmpty())
        return;
    if (m_realtime.joinFolderWithCode)
        m_realtime.joinFolderWithCode(*workspace->desktopUpload);
}

void UserInfoController::handleUserUpdate(const QVariantMap &event)
{
    if (event.isEmpty())
        return;
    const QVariant type = event.value(QStringLiteral("type"));
    if (type.typeId() != QMetaType::QString)
        return;
    const QString kind = type.toString();
    // These events only say that something changed; the values come from fetching the whole record
    // again.
    if (kind == QLatin1String("settings") || kind == QLatin1String("storage")) {
        update();
        return;
    }
    if (kind != QLatin1String("authentication"))
        return;
    auto &bus = QVMessageManager::sharedManager();
    bus.send(QStringLiteral("MSG_LOG_OUT"));
    // Title and text fall back separately: an event with the title "Signed out" and no message
    // shows that title with the default text. An empty string is still a string and is shown as it
    // is.
    const QVariant title = event.value(QStringLiteral("title"));
    const QVariant message = event.value(QStringLiteral("message"));
    bus.send(QStringLiteral("MSG_SHOW_NOTIFICATION"),
             QVariantMap{
                 {QStringLiteral("title"),
                  title.typeId() == QMetaType::QString ? title.toString()
                                                       : QStringLiteral("Password changed")},
                 {QStringLiteral("message"),
                  message.typeId() == QMetaType::QString
                      ? message.toString()
                      : QStringLiteral("You\u2019ve been logged out because the password was "
                                       "changed. Please login again.")},
             });
}

#pragma once

// UserInfoController: the one object through which the program reaches the signed-in user's
// record. It owns the record holder (replaced by an empty one at sign-out), fetches the record
// from the web service, answers the older classes' questions (name, e-mail, role, desktop-upload
// folder, the pages of the web service's site) and follows the real-time socket's user events.
//
// Creating the shared instance also makes it the source of DataHelper's account questions
// (upload limits, storage, rights, workspace path, logo).

#include "account/accounterror.h"
#include "account/userinfoviewmodel.h"
#include "core/datahelper.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class UserInfoController : public std::enable_shared_from_this<UserInfoController>
{
public:
    // What the facade needs from the real-time client (QVSocketHelper::shared() by default).
    struct Realtime
    {
        std::function<void(std::function<void(const QVariantMap &)>)> setUserUpdate;
        std::function<void(std::function<void(bool)>)> setAuthenticated;
        std::function<void(const QString &code)> joinFolderWithCode;
    };
    // The real-time client's shared instance.
    static Realtime socketRealtime();

    static UserInfoController &shared();
    // Sets what the shared instance is made with; call before its first use (tests).
    static void configureShared(Realtime realtime);

    // A separate facade (tests); it subscribes to the given real-time callbacks.
    static std::shared_ptr<UserInfoController> create(Realtime realtime);

    UserInfoViewModelPtr viewModel() const;

    // ---- Site links: origin + current workspace's path + suffix; none without a workspace ----
    std::optional<QString> SettingsWorkspaceUrl() const;
    std::optional<QString> SettingsPersonalUrl() const;
    std::optional<QString> InviteMembersUrl() const;
    std::optional<QString> ActivitiesUrl() const;
    std::optional<QString> WebDashboardUrl() const;
    std::optional<QString> WebRequestsUrl() const;

    // ---- Questions about the user, read afresh on every call -----------------------------
    QString email() const; // "" without a record or address
    QString name() const; // "" likewise
    UserAvatarViewModelPtr avatar() const;
    QString timezoneDesc() const;
    bool isEmailValidated() const;
    QString userRole() const; // "owner", "admin" or "member" (also without a workspace)
    QString desktopFolder() const; // "" without a workspace or folder

    // ---- Operations ----------------------------------------------------------------------
    // Asks the service for the record. The completion runs once, on the main thread: with the
    // holder on success (after "userInfoUpdated" was posted and the desktop folder's room
    // joined), else with the network error.
    using FetchCompletion = std::function<void(const UserInfoViewModelPtr &holder,
                                               const std::optional<AccountError> &error)>;
    void fetch(FetchCompletion completion);
    void update();
    // Replaces the holder with an empty one (sign-out).
    void reset();

    // The facade's answers for DataHelper's account questions.
    DataHelper::AccountSnapshot accountSnapshot() const;

    // A "user_update" event of the real-time socket.
    void handleUserUpdate(const QVariantMap &event);
    void joinWorkspaceRoom() const;

    explicit UserInfoController(Realtime realtime);

private:
    void subscribe();
    std::optional<QString> siteLink(const QString &suffix) const;
    void request(FetchCompletion completion);

    Realtime m_realtime;
    mutable std::mutex m_mutex;
    UserInfoViewModelPtr m_viewModel;
};

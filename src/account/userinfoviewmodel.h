#pragma once

// UserInfoViewModel: holds the signed-in user's record and derives what the rest of the program
// reads often: the current workspace, the upload limits, the URL-shortener setting, the user's
// avatar, the notice to show for the current workspace, the time-zone text and the e-mail state.
// persist() is the completion step of every user-details request: it checks the answer, keeps a
// copy of the record under the setting "user" and installs it on the main thread.
//
// Readers may be on any thread (upload operations, the real-time queue, the main thread): every
// field is guarded by one lock and handed out as a copy. The current workspace id lives in
// DataHelper::workspaceId (itself locked); every read of currentWorkspace() writes it.

#include "account/accounterror.h"
#include "account/useravatarviewmodel.h"
#include "web/model/userinfomodel.h"

#include <QMetaType>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class UserInfoViewModel;
using UserInfoViewModelPtr = std::shared_ptr<UserInfoViewModel>;

class UserInfoViewModel : public std::enable_shared_from_this<UserInfoViewModel>
{
public:
    struct UploadLimits
    {
        quint64 direct = 0; // files larger than this go in parts
        quint64 multipart = 0; // size of one part
        quint64 max = 0; // the account's largest file
        bool operator==(const UploadLimits &) const = default;
    };

    static constexpr quint64 defaultUploadLimit = 5242880; // 5 MiB
    static constexpr quint64 defaultMaxUploadSize = 104857600; // 100 MiB

    // An empty holder: no record, no limits, no setting, no avatar.
    static UserInfoViewModelPtr create();

    std::optional<UserInfoModel> model() const;
    // Installs a record (or none) and derives the rest from it (apply(model:)).
    void setModel(const std::optional<UserInfoModel> &model);
    std::optional<UploadLimits> uploadLimits() const;
    std::optional<bool> shortUrl() const;
    UserAvatarViewModelPtr userAvatar() const;
    void setUserAvatar(const UserAvatarViewModelPtr &avatar);

    std::optional<QString> email() const;
    // False only while a record says the address still has to be verified.
    bool isEmailValidated() const;
    // "<location> (<offset>)", "GMT" and "+5" standing in for what the record lacks.
    QString timezoneDescription() const;
    // The workspace of DataHelper::workspaceId, else the first default one, else the first one;
    // its id (or none) is written back to DataHelper::workspaceId.
    std::optional<UserInfoModel::Workspace> currentWorkspace() const;
    // The first notice for the whole account, else the first for the current workspace.
    std::optional<UserInfoModel::Notification> workspaceNotification() const;
    // Takes that notice out of the record (the stored copy is not rewritten).
    void removeWorkspaceNotification();

    // The completion step of a user-details request. The holder is held weakly: a holder that is
    // gone gets nothing installed, but the stored copy is still written and the completion still
    // called (with no holder). The completion always runs on the main thread, exactly once.
    using Completion = std::function<void(const UserInfoViewModelPtr &holder,
                                          const std::optional<AccountError> &error)>;
    static void persist(const std::weak_ptr<UserInfoViewModel> &holder,
                        const std::optional<UserInfoModel> &value,
                        const std::optional<WebError> &error, Completion completion);

    // The absolute text of an avatar address, as the avatar view model notes it.
    static QString addressText(const QUrl &url);

private:
    struct Token
    {
    };

public:
    explicit UserInfoViewModel(Token) { }

private:
    void apply(const std::optional<UserInfoModel> &model);

    mutable std::mutex m_mutex;
    std::optional<UserInfoModel> m_model;
    std::optional<UploadLimits> m_uploadLimits;
    std::optional<bool> m_shortUrl;
    UserAvatarViewModelPtr m_userAvatar;
};

Q_DECLARE_METATYPE(UserInfoViewModelPtr)

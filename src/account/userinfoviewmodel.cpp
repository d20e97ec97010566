/*
 * Holds one user's record and derives from it the upload limits, the short-link setting, the
 * avatar and the current workspace. A fetched answer enters through persist(), which stores it in
 * the user defaults and then sets it on the main queue; each change of the record ends in apply(),
 * which renews the derived values together under the lock. Readers get copies. The mutex is not
 * recursive, so methods release it before they call apply(), currentWorkspace() or DataHelper.
 */
#include "account/userinfoviewmodel.h"

#include "core/datahelper.h"
#include "core/log.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/userdefaults.h"

namespace {

const QString kUserKey = QStringLiteral("user");
const QString kShortUrlKey = QStringLiteral("short_url");

// An absent URL stays absent instead of becoming "", so that it equals the unset download path of
// an avatar without that picture.
std::optional<QString> addressOf(const std::optional<QUrl> &url)
{
    if (!url)
        return std::nullopt;
    return UserInfoViewModel::addressText(*url);
}

} // namespace

UserInfoViewModelPtr UserInfoViewModel::create()
{
    return std::make_shared<UserInfoViewModel>(Token{});
}

// Avatar downloads note their address in this same fully encoded form; a different form here would
// make apply() replace the avatar each time.
QString UserInfoViewModel::addressText(const QUrl &url)
{
    return url.toString(QUrl::FullyEncoded);
}

std::optional<UserInfoModel> UserInfoViewModel::model() const
{
    std::lock_guard lock(m_mutex);
    return m_model;
}

void UserInfoViewModel::setModel(const std::optional<UserInfoModel> &model)
{
    apply(model);
}

std::optional<UserInfoViewModel::UploadLimits> UserInfoViewModel::uploadLimits() const
{
    std::lock_guard lock(m_mutex);
    return m_uploadLimits;
}

std::optional<bool> UserInfoViewModel::shortUrl() const
{
    std::lock_guard lock(m_mutex);
    return m_shortUrl;
}

UserAvatarViewModelPtr UserInfoViewModel::userAvatar() const
{
    std::lock_guard lock(m_mutex);
    return m_userAvatar;
}

void UserInfoViewModel::setUserAvatar(const UserAvatarViewModelPtr &avatar)
{
    std::lock_guard lock(m_mutex);
    m_userAvatar = avatar;
}

void UserInfoViewModel::apply(const std::optional<UserInfoModel> &model)
{
    UserAvatarModel avatarRecord;
    if (model) {
        avatarRecord.name = model->name;
        avatarRecord.avatarURL = model->avatar;
        avatarRecord.avatarFullURL = model->avatarFull;
        avatarRecord.color = model->avatarColor;
    }
    const std::optional<QString> thumbAddress = addressOf(avatarRecord.avatarURL);
    const std::optional<QString> fullAddress = addressOf(avatarRecord.avatarFullURL);

    // The defaults stand for whatever the record leaves out, each on its own: a record with a
    // direct size of 5000000 and no multipart settings gives 5000000 for direct and the default
    // part size for multipart.
    UploadLimits limits{defaultUploadLimit, defaultUploadLimit, defaultMaxUploadSize};
    if (model) {
        limits.direct = model->directUploadSize.value_or(defaultUploadLimit);
        if (model->multipartUpload)
            limits.multipart
                = model->multipartUpload->value(QStringLiteral("part_size"), defaultUploadLimit);
        limits.max = model->maxUploadSize.value_or(defaultMaxUploadSize);
    }
    const std::optional<bool> shortUrl = model ? model->shortUrl : std::nullopt;

    {
        std::lock_guard lock(m_mutex);
        m_model = model;
        // A kept avatar is one whose downloads of the same addresses have finished; anything
        // else (no avatar yet, other addresses, a download still running or failed) is made
        // anew, which starts the downloads again.
        const bool keep = m_userAvatar && m_userAvatar->downloadPath() == thumbAddress
            && m_userAvatar->fullDownloadPath() == fullAddress;
        // create() only queues the downloads, so calling it under the lock does not wait for the
        // network.
        if (!keep)
            m_userAvatar = UserAvatarViewModel::create(avatarRecord);
        m_shortUrl = shortUrl;
        m_uploadLimits = limits;
    }
    auto &defaults = qv::UserDefaults::standard();
    // The setting has three states. A record without it removes the key, so that the value of an
    // earlier record does not stay behind.
    if (shortUrl)
        defaults.setBool(kShortUrlKey, *shortUrl);
    else
        defaults.removeObject(kShortUrlKey);
}

std::optional<QString> UserInfoViewModel::email() const
{
    std::lock_guard lock(m_mutex);
    return m_model ? m_model->email : std::nullopt;
}

bool UserInfoViewModel::isEmailValidated() const
{
    std::lock_guard lock(m_mutex);
    // Only a record that asks for validation makes this false; with no record, or one that does
    // not say, the address counts as validated.
    return !(m_model && m_model->requireValidation.value_or(false));
}

QString UserInfoViewModel::timezoneDescription() const
{
    std::optional<UserInfoModel::Timezone> zone;
    {
        std::lock_guard lock(m_mutex);
        if (m_model)
            zone = m_model->timezone;
    }
    const QString location = zone ? zone->location : QStringLiteral("GMT");
    const QString offset = zone ? zone->offset : QStringLiteral("+5");
    // A zone with the location "Europe/Paris" and the offset "+1" gives "Europe/Paris (+1)".
    return location + QStringLiteral(" (") + offset + QLatin1Char(')');
}

std::optional<UserInfoModel::Workspace> UserInfoViewModel::currentWorkspace() const
{
    std::optional<QList<UserInfoModel::Workspace>> list;
    {
        std::lock_guard lock(m_mutex);
        if (m_model)
            list = m_model->workspaces;
    }
    // The stored id wins, then the first workspace marked as default, then the first in the list.
    // With a, b and c, where c is the default, a stored "b" gives b and a stored "x" gives c;
    // without a default, "x" gives a.
    const std::optional<QString> stored = DataHelper::workspaceId();
    std::optional<UserInfoModel::Workspace> found;
    if (list) {
        if (stored) {
            for (const auto &w : *list) {
                if (w.id == *stored) {
                    found = w;
                    break;
                }
            }
        }
        if (!found) {
            for (const auto &w : *list) {
                if (w.isDefault.value_or(false)) {
                    found = w;
                    break;
                }
            }
        }
        if (!found && !list->isEmpty())
            found = list->first();
    }
    // Asking also writes: the id found replaces a stored one that no longer matches, and with no
    // record or an empty list the stored id is cleared.
    DataHelper::setWorkspaceId(found ? std::optional<QString>(found->id) : std::nullopt);
    return found;
}

std::optional<UserInfoModel::Notification> UserInfoViewModel::workspaceNotification() const
{
    std::optional<QList<UserInfoModel::Notification>> notices;
    {
        std::lock_guard lock(m_mutex);
        if (m_model)
            notices = m_model->notifications;
    }
    if (!notices)
        return std::nullopt;
    // A notice without a workspace id concerns no single workspace and goes first, even when one
    // for the current workspace stands earlier in the list.
    for (const auto &n : *notices) {
        if (!n.workspaceId)
            return n;
    }
    for (const auto &n : *notices) {
        const auto current = currentWorkspace();
        if (current && n.workspaceId == current->id)
            return n;
    }
    return std::nullopt;
}

void UserInfoViewModel::removeWorkspaceNotification()
{
    const auto notice = workspaceNotification();
    if (!notice)
        return;
    std::optional<UserInfoModel> changed;
    {
        // The lock was free since the notice was chosen, so the record may have changed. The
        // notice is therefore looked up again by id, and if it is gone nothing is applied.
        std::lock_guard lock(m_mutex);
        if (!m_model || !m_model->notifications || m_model->notifications->isEmpty())
            return;
        auto &list = *m_model->notifications;
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (list.at(i).id == notice->id) {
                list.removeAt(i);
                // The copy is taken under the lock but applied after it, because apply() locks the
                // same mutex.
                changed = m_model;
                break;
            }
        }
    }
    if (changed)
        apply(changed);
}

void UserInfoViewModel::persist(const std::weak_ptr<UserInfoViewModel> &holder,
                                const std::optional<UserInfoModel> &value,
                                const std::optional<WebError> &error, Completion completion)
{
    // Both failure paths report through here, so the completion runs later on the main queue,
    // never inside the call to persist().
    auto finish
        = [completion](const UserInfoViewModelPtr &h, const std::optional<AccountError> &e) {
              qv::DispatchQueue::main().async([completion, h, e] {
                  if (completion)
                      completion(h, e);
              });
          };
    if (error) {
        // A record the service sent but that cannot be read leaves the one in use alone; the
        // reason is logged (key path and kind only, never the record's values).
        if (const auto *http = error->httpError(); http && http->decodingError)
            Logger::log(QStringLiteral("User record could not be decoded: ")
                            + http->decodingError->localizedDescription(),
                        LogType::General);
        finish(nullptr, AccountError::fromRequest(*error));
        return;
    }
    if (!value) {
        Logger::log(QStringLiteral("User record could not be decoded: the answer holds no record"),
                    LogType::General);
        finish(nullptr, AccountError::notAUserRecord());
        return;
    }
    // The record is stored on the calling thread before the holder is looked at, so it is kept
    // even if the holder has gone.
    const QVariantMap stored = value->encode().toVariantMap();
    qv::UserDefaults::standard().setObject(kUserKey, stored);
    qv::DispatchQueue::main().async([holder, value, completion] {
        // The record is set before the completion runs, so the completion can already read it. If
        // the holder has gone, the completion still runs, with a null holder and no error.
        const UserInfoViewModelPtr h = holder.lock();
        if (h)
            h->setModel(value);
        if (completion)
            completion(h, std::nullopt);
    });
}

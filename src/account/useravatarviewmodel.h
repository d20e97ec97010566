#pragma once

// UserAvatarViewModel: a person's avatar made from an avatar record: the initial (the first
// letter of the name, upper-cased), the disc colour, and the small and full-size pictures, which
// are downloaded once when the view model is made. Each picture that arrives is stored and then
// announced with the notification "userAvatarImageUpdated" (object: the view model, as a
// UserAvatarViewModelPtr), after which its URL is noted as downloaded. A view model that is gone
// before its downloads finish stores and announces nothing.
//
// Fields are guarded by one lock: readers may be on any thread; the pictures are stored on the
// main thread.

#include "web/model/itemrecords.h"

#include <QColor>
#include <QImage>
#include <QMetaType>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

class UserAvatarViewModel;
using UserAvatarViewModelPtr = std::shared_ptr<UserAvatarViewModel>;

class UserAvatarViewModel : public std::enable_shared_from_this<UserAvatarViewModel>
{
    struct Token
    {
    };

public:
    // init(model:): text and colour set, both downloads started.
    static UserAvatarViewModelPtr create(const UserAvatarModel &model);
    UserAvatarViewModel(Token, const UserAvatarModel &model);

    // The letters of the name (Unicode letters and marks), their first user-perceived character,
    // upper-cased; "" when the name has no letter or is absent.
    static QString initial(const std::optional<QString> &name);

    QString text() const;
    std::optional<QColor> color() const;
    QImage thumb() const;
    QImage full() const;
    std::optional<QString> downloadPath() const;
    std::optional<QString> fullDownloadPath() const;

    static constexpr int downloadTimeoutMs = 60000;

private:
    enum class Target { thumb, full };
    static void download(const std::weak_ptr<UserAvatarViewModel> &weak,
                         const std::optional<QUrl> &url, Target target);
    void store(Target target, const QImage &image, const QString &path);

    mutable std::mutex m_mutex;
    QString m_text;
    std::optional<QColor> m_color;
    QImage m_thumb;
    QImage m_full;
    std::optional<QString> m_downloadPath;
    std::optional<QString> m_fullDownloadPath;
};

Q_DECLARE_METATYPE(UserAvatarViewModelPtr)

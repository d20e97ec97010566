#pragma once

// UserMenuProfileView: the first item of the main window's user menu: the signed-in user's
// avatar, name and e-mail address. The main window fills it each time it builds the menu.

#include "account/useravatarviewmodel.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class AvatarView;
class QLabel;

class UserMenuProfileView : public QWidget
{
    Q_OBJECT

public:
    explicit UserMenuProfileView(QWidget *parent = nullptr);

    // Called when the avatar is clicked.
    std::function<void()> didClickAvatar;

    AvatarView *avatarView = nullptr;
    QLabel *nameLabel = nullptr;
    QLabel *emailLabel = nullptr;

    QString name() const { return m_name; }
    void setName(const QString &name);
    QString email() const { return m_email; }
    void setEmail(const QString &email);
    // The avatar shown (held weakly), handed on to the avatar view.
    UserAvatarViewModelPtr avatar() const { return m_avatar.lock(); }
    void setAvatar(const UserAvatarViewModelPtr &avatar);

    void avatarHandler();

private:
    QString m_name;
    QString m_email;
    std::weak_ptr<UserAvatarViewModel> m_avatar;
};

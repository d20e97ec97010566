/*
 * Lays out an avatar beside two stacked lines of text, and keeps the name, the address and the
 * avatar in fields of its own, so that the getters never read the widgets. Each setter therefore
 * has to update the field and the widget together.
 */
#include "account/usermenuprofileview.h"

#include "account/accountsupport.h"
#include "account/avatarview.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

UserMenuProfileView::UserMenuProfileView(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(10);

    avatarView = new AvatarView(this);
    avatarView->setFixedSize(36, 36);
    avatarView->setFont(qv::account::font(QStringLiteral("SFProText-Semibold"), 16));
    avatarView->setTarget(this);
    avatarView->setAction([this](AvatarView *) { avatarHandler(); });
    row->addWidget(avatarView);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    nameLabel = new QLabel(this);
    nameLabel->setFont(qv::account::font(QStringLiteral("SFProText-Light"), 14));
    emailLabel = new QLabel(this);
    emailLabel->setFont(qv::account::font(QStringLiteral("SFProText-Regular"), 11));
    texts->addWidget(nameLabel);
    texts->addWidget(emailLabel);
    row->addLayout(texts, 1);
}

void UserMenuProfileView::setName(const QString &name)
{
    m_name = name;
    nameLabel->setText(name);
}

void UserMenuProfileView::setEmail(const QString &email)
{
    m_email = email;
    emailLabel->setText(email);
}

void UserMenuProfileView::setAvatar(const UserAvatarViewModelPtr &avatar)
{
    // This field does not keep the view model alive, so avatar() gives null once its last owner is
    // gone.
    m_avatar = avatar;
    avatarView->setAvatar(avatar);
}

void UserMenuProfileView::avatarHandler()
{
    // Calling an empty std::function throws, so a click before a handler is set does nothing.
    if (didClickAvatar)
        didClickAvatar();
}

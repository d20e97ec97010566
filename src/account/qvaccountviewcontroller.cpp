/*
 * Builds the account pane in code and fills it from UserInfoController and DataHelper. The
 * constructor lays out the widgets and subscribes to the user-info notification; that notification
 * and showEvent() both lead to populateUIValues(), the one place that writes the labels and the
 * storage bar. The link handlers ask the facade for an address, pass it to openSecure() and then
 * close the hosting window, while signing out goes through a confirmation and a bus message.
 */
#include "account/qvaccountviewcontroller.h"

#include "account/accountsupport.h"
#include "account/avatarview.h"
#include "account/userinfocontroller.h"
#include "core/datahelper.h"
#include "core/messagebus.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/notificationcenter.h"
#include "ui/cursorbutton.h"
#include "ui/custombutton.h"
#include "ui/custombuttonstyle.h"
#include "ui/imagecatalogue.h"
#include "ui/progressviews.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

QVAccountViewController::QVAccountViewController(QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(12);

    auto *who = new QHBoxLayout;
    who->setSpacing(14);
    avatarView = new AvatarView(this);
    // The view rounds its picture by half the height, so equal sides of 56 give a circle of radius
    // 28.
    avatarView->setFixedSize(56, 56);
    avatarView->setFont(qv::account::font(QStringLiteral("SFProText-Semibold"), 18));
    who->addWidget(avatarView);
    auto *texts = new QVBoxLayout;
    nameLabel = new QLabel(this);
    nameLabel->setFont(qv::account::font(QStringLiteral("SFProText-Medium"), 14));
    emailLabel = new QLabel(this);
    emailLabel->setFont(qv::account::font(QStringLiteral("SFProText-Regular"), 12));
    texts->addWidget(nameLabel);
    texts->addWidget(emailLabel);
    // The stretch of 1 hands the spare width to the texts, which keeps the sign-out button at the
    // right edge.
    who->addLayout(texts, 1);
    buttonSignout = new CustomButton(this);
    buttonSignout->setTitle(QStringLiteral("Sign Out"));
    CustomButtonStyleHelper::applyPrimaryBlueTo(buttonSignout, true);
    buttonSignout->setFont(qv::account::font(QStringLiteral("SFProText-Regular"), 11));
    connect(buttonSignout, &QAbstractButton::clicked, this, &QVAccountViewController::signOut);
    who->addWidget(buttonSignout, 0, Qt::AlignTop);
    column->addLayout(who);

    auto *storageTitle = new QLabel(QStringLiteral("Storage"), this);
    storageTitle->setFont(qv::account::font(QStringLiteral("SFProText-Medium"), 12));
    column->addWidget(storageTitle);
    progressIndicator = new QVProgressIndicator(this);
    progressIndicator->setIndeterminate(false);
    // The lower end stays at 0; populateUIValues() supplies the upper end and the value.
    progressIndicator->setMinValue(0);
    progressIndicator->setFixedHeight(8);
    column->addWidget(progressIndicator);
    storageLabel = new QLabel(this);
    storageLabel->setFont(qv::account::font(QStringLiteral("SFProText-Regular"), 11));
    column->addWidget(storageLabel);

    auto *links = new QHBoxLayout;
    const QFont linkFont = qv::account::font(QStringLiteral("Helvetica Neue"), 12);
    settingsButton = new CursorButton(this);
    settingsButton->setText(QStringLiteral("Account settings"));
    settingsButton->setFont(linkFont);
    CustomButtonStyleHelper::applyLinkTitleTo(settingsButton);
    consoleButton = new CursorButton(this);
    consoleButton->setText(QStringLiteral("Workspace settings"));
    consoleButton->setFont(linkFont);
    CustomButtonStyleHelper::applyLinkTitleTo(consoleButton);
    connect(settingsButton, &QAbstractButton::clicked, this,
            &QVAccountViewController::settingsClicked);
    connect(consoleButton, &QAbstractButton::clicked, this,
            &QVAccountViewController::visitAdminConsole);
    links->addWidget(settingsButton);
    links->addWidget(consoleButton);
    links->addStretch();
    column->addLayout(links);
    column->addStretch();

    // The callbacks below capture this guarded pointer instead of the raw one, because a block
    // already queued can run after the pane is destroyed; the pointer is null by then.
    QPointer<QVAccountViewController> self(this);
    m_userInfoObservor = qv::NotificationCenter::defaultCenter().addObserver(
        QVNotificationName::userInfoUpdated(), [self](const qv::Notification &note) {
            // The payload travels as a variant, so a notification with another type of object, or
            // with a null record, is ignored.
            if (!note.object.canConvert<UserInfoViewModelPtr>())
                return;
            const auto holder = note.object.value<UserInfoViewModelPtr>();
            if (!holder)
                return;
            const UserAvatarViewModelPtr avatar = holder->userAvatar();
            // Widgets may be touched on the main thread only, so the rest is queued there. The
            // block holds a shared pointer to the avatar, which keeps it alive until setAvatar(),
            // where the view takes just a weak reference.
            qv::DispatchQueue::main().async([self, avatar] {
                if (!self)
                    return;
                // From now on the avatar opens the personal settings.
                self->avatarView->setTarget(self);
                // The view acts only with both a target and an action, so the avatar does not
                // respond to clicks until the first user record has arrived.
                self->avatarView->setAction([self](AvatarView *) {
                    if (self)
                        self->avatarHandler();
                });
                self->avatarView->setAvatar(avatar);
                self->populateUIValues();
            });
        });
}

QVAccountViewController::~QVAccountViewController()
{
    // The centre holds the callback under this number, so the registration has to be withdrawn
    // when the pane goes.
    if (m_userInfoObservor)
        qv::NotificationCenter::defaultCenter().removeObserver(*m_userInfoObservor);
}

QImage QVAccountViewController::toolbarItemImage()
{
    return qv::images::image(QStringLiteral("account-preferences-icon"), 32, 2.0);
}

QString QVAccountViewController::toolbarItemLabel()
{
    // The first argument is the translation context; if the class is renamed, translations stored
    // under the old name are no longer found unless this text and they change together.
    return QCoreApplication::translate("QVAccountViewController", "Account");
}

void QVAccountViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Refilling at each show picks up figures that changed while the pane was hidden, even when no
    // notification announced them.
    populateUIValues();
}

// Reads what the facade and DataHelper hold at this moment and starts no request itself. It writes
// to widgets, so it must run on the main thread.
void QVAccountViewController::populateUIValues()
{
    auto &facade = UserInfoController::shared();
    avatarView->setAvatar(facade.avatar());
    nameLabel->setText(facade.name());
    emailLabel->setText(facade.email());
    storageLabel->setText(
        QStringLiteral("%1 of %2")
            .arg(DataHelper::storageUsedReadable(), DataHelper::storageTotalReadable()));
    // The maximum goes first so that the new value is set against the new range: with the minimum
    // at 0, 250 used of 1000 fills a quarter of the bar.
    progressIndicator->setMaxValue(double(DataHelper::storageTotal()));
    progressIndicator->setDoubleValue(double(DataHelper::storageUsed()));
}

void QVAccountViewController::closeWindow()
{
    // A handler given by the host replaces the default completely. The default hides the window
    // rather than destroying it, so the pane survives and is refilled when shown again.
    if (orderOutWindow) {
        orderOutWindow();
        return;
    }
    if (QWidget *w = window())
        w->hide();
}

void QVAccountViewController::signOut()
{
    // The log-out message is sent from the callback alone, so nothing happens here until
    // confirmSignOut() runs it. The pane does not close itself on this path.
    qv::account::confirmSignOut(
        [] { QVMessageManager::sharedManager().send(QStringLiteral("MSG_LOG_OUT")); });
}

void QVAccountViewController::avatarHandler()
{
    if (const auto url = UserInfoController::shared().SettingsPersonalUrl())
        qv::account::openSecure(*url);
    // Runs even when the facade has no address, so a click on the avatar closes the window in
    // either case.
    closeWindow();
}

void QVAccountViewController::settingsClicked()
{
    const auto url = UserInfoController::shared().SettingsPersonalUrl();
    if (url && !url->isEmpty())
        qv::account::openSecure(*url);
    QVMessageManager::sharedManager().send(QStringLiteral("MSG_CHECK_DOCK_STATE"));
    closeWindow();
}

void QVAccountViewController::visitAdminConsole()
{
    auto &facade = UserInfoController::shared();
    const auto personal = facade.SettingsPersonalUrl();
    // A non-empty personal address is the condition for opening the workspace page; without it the
    // click just closes the window.
    if (personal && !personal->isEmpty()) {
        if (const auto url = facade.SettingsWorkspaceUrl())
            qv::account::openSecure(*url);
    }
    closeWindow();
    QVMessageManager::sharedManager().send(QStringLiteral("MSG_CHECK_DOCK_STATE"));
}

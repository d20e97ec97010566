#pragma once

// What the account windows share: their fonts (the named interface fonts map onto the system's
// sans family at the same size and weight), their named colours, their images (drawn here when
// no bundled picture of that name exists), and the two ways of opening a page of the web
// service: plainly in the default browser, or signed in. Both openers can be replaced; the
// application installs its own, tests install recorders.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <QUrl>

#include <functional>

// The notification names the account side posts and observes (core/notificationnames.h
// defines them; that header cannot stand beside the API client's, which defines ItemType too).
namespace QVNotificationName {
const QString &userInfoUpdated();
const QString &userAvatarImageUpdated();
const QString &quitQuorvella();
} // namespace QVNotificationName

namespace qv::account {

// "SFProText-Light", "SFProText-Regular", "SFProText-Medium", "SFProText-Semibold",
// "SF Pro Text Regular", "Open Sans", "Open Sans SemiBold", "Helvetica Neue": the system sans
// family with the named weight, at `pointSize`. An unknown name gives the regular weight.
QFont font(const QString &name, qreal pointSize);

// The account windows' named colours ("main-list-background", "main-list-button-bg",
// "main-list-button-border", "quorvella-primary", "quorvella-active",
// "main-list-bottombar-text", "avatar-list-bg"): the colour registered under the name with
// qv::color::registerNamedColor, else the built-in value.
QColor namedColor(const QString &name);

// Opens an address in the default browser; false when it was not opened.
bool openURL(const QUrl &url);
// Opens an address of the web service signed in (a one-time sign-in link). Without an installed
// opener the address is opened plainly.
void openSecure(const QString &address);

using URLOpener = std::function<bool(const QUrl &)>;
using SecureOpener = std::function<void(const QString &)>;
// An empty function restores the default.
void setURLOpener(URLOpener opener);
void setSecureOpener(SecureOpener opener);

// The actions of the settings menu that belong to other subsystems; each empty one does
// nothing. Installed by the application.
struct MenuHooks
{
    std::function<void()> checkForUpdates;
};
void setMenuHooks(MenuHooks hooks);
MenuHooks menuHooks();

// Asked before the Account pane signs out: it runs `proceed` when the sign-out may go ahead, and
// never when the user keeps the session (the list window asks, beside everything else, when
// uploads under way would be cancelled). Without a guard the sign-out goes ahead at once.
using SignOutGuard = std::function<void(std::function<void()> proceed)>;
void setSignOutGuard(SignOutGuard guard);
void confirmSignOut(std::function<void()> proceed);

} // namespace qv::account

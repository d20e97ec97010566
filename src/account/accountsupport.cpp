/*
 * Gives the account interface its fonts and colours, and holds the process-wide hooks through
 * which it opens addresses, reaches the menu and asks before signing out. Setters store a hook
 * under one mutex; the functions that call a hook copy it under the lock and run it after release.
 * With no hook set, addresses go to the desktop's handler and a sign-out proceeds at once.
 */
#include "account/accountsupport.h"

#include "ui/colors.h"

#include <QDesktopServices>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <mutex>
#include <utility>

namespace qv::account {

namespace {

// Guards the four hooks below. It is not recursive, so calling a hook while holding it could
// deadlock if that hook called a setter here.
std::mutex g_hookMutex;
URLOpener g_opener;
SecureOpener g_secureOpener;
MenuHooks g_menuHooks;
SignOutGuard g_signOutGuard;

} // namespace

QFont font(const QString &name, qreal pointSize)
{
    QFont f;
    f.setPointSizeF(pointSize);
    // The name decides only the weight, not the family. Case is ignored and the first match wins:
    // "Any-SemiBold" gives DemiBold, and a name with none of these words gives Normal.
    const QString n = name.toLower();
    if (n.contains(QLatin1String("semibold")))
        f.setWeight(QFont::DemiBold);
    else if (n.contains(QLatin1String("medium")))
        f.setWeight(QFont::Medium);
    else if (n.contains(QLatin1String("light")))
        f.setWeight(QFont::Light);
    else
        f.setWeight(QFont::Normal);
    return f;
}

QColor namedColor(const QString &name)
{
    static const QHash<QString, QColor> builtIn{
        {QStringLiteral("main-list-background"), QColor(250, 250, 251)},
        {QStringLiteral("main-list-button-bg"), QColor(244, 244, 245)},
        {QStringLiteral("main-list-button-border"), QColor(218, 218, 222)},
        {QStringLiteral("quorvella-primary"), QColor(47, 118, 255)},
        {QStringLiteral("quorvella-active"), QColor(19, 130, 215)},
        {QStringLiteral("main-list-bottombar-text"), QColor(110, 110, 118)},
        {QStringLiteral("avatar-list-bg"), QColor(174, 174, 182)},
    };
    // The table supplies only the fallback handed to the shared lookup; a name missing from it
    // falls back to mid grey.
    return qv::color::namedColor(name, builtIn.value(name, QColor(128, 128, 128)));
}

bool openURL(const QUrl &url)
{
    URLOpener opener;
    {
        std::lock_guard lock(g_hookMutex);
        opener = g_opener;
    }
    // Checked before the hook is called, so the hook gets absolute URLs only: "example.com/a" has
    // no scheme, counts as relative and returns false.
    if (!url.isValid() || url.isRelative())
        return false;
    if (opener)
        return opener(url);
    return QDesktopServices::openUrl(url);
}

void openSecure(const QString &address)
{
    SecureOpener opener;
    {
        std::lock_guard lock(g_hookMutex);
        opener = g_secureOpener;
    }
    if (opener)
        opener(address);
    else
        openURL(QUrl(address));
}

void setURLOpener(URLOpener opener)
{
    std::lock_guard lock(g_hookMutex);
    g_opener = std::move(opener);
}

void setSecureOpener(SecureOpener opener)
{
    std::lock_guard lock(g_hookMutex);
    g_secureOpener = std::move(opener);
}

void setMenuHooks(MenuHooks hooks)
{
    std::lock_guard lock(g_hookMutex);
    g_menuHooks = std::move(hooks);
}

MenuHooks menuHooks()
{
    std::lock_guard lock(g_hookMutex);
    return g_menuHooks;
}

void setSignOutGuard(SignOutGuard guard)
{
    std::lock_guard lock(g_hookMutex);
    g_signOutGuard = std::move(guard);
}

void confirmSignOut(std::function<void()> proceed)
{
    SignOutGuard guard;
    {
        std::lock_guard lock(g_hookMutex);
        guard = g_signOutGuard;
    }
    // The guard takes over the continuation and decides whether and when it runs. Without a guard
    // it runs before this function returns, so it must not be empty.
    if (guard)
        guard(std::move(proceed));
    else
        proceed();
}

} // namespace qv::account

/*
 * Turns short messages into desktop notifications and answers the clicks on them. The showing
 * methods differ in the click target they pass: each builds its content with buildContent() on the
 * calling thread and hands it to show(), which moves to the main queue, asks whether notifications
 * are allowed, and then posts one or falls back to a toast panel. A later click comes back through
 * handleClick() with the user info map built here. The dispatcher is reached through two hooks
 * kept under a mutex; while they are unset, the steps that need them are skipped.
 */
#include "app/qvnotifier.h"

#include "core/datahelper.h"
#include "core/displaytext.h"
#include "core/log.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/userdefaults.h"
#include "platform/notifications/desktopnotifications.h"
#include "platform/notifications/toastpanel.h"
#include "platform/workspace/workspace.h"

#include <QUrl>

#include <cstdio>
#include <mutex>

namespace {

std::mutex g_hooksMutex;
QVNotifier::DispatcherHooks g_hooks;

// Hands out a copy, so the mutex is free again by the time a hook runs; a hook that itself led to
// setDispatcherHooks() would otherwise block on it.
QVNotifier::DispatcherHooks dispatcherHooks()
{
    std::lock_guard lock(g_hooksMutex);
    return g_hooks;
}

QString orEmpty(const std::optional<QString> &text)
{
    return text.value_or(QString());
}

} // namespace

QVNotifier &QVNotifier::sharedManager()
{
    static QVNotifier notifier;
    return notifier;
}

// The click handler is installed by a task on the main queue, whichever thread creates the
// notifier. It captures nothing, since handleClick() is static.
QVNotifier::QVNotifier()
{
    qv::DispatchQueue::main().async([] {
        qv::DesktopNotifications::shared().setClickHandler(
            [](const QVariantMap &userInfo) { QVNotifier::handleClick(userInfo); });
    });
}

void QVNotifier::setDispatcherHooks(const DispatcherHooks &hooks)
{
    std::lock_guard lock(g_hooksMutex);
    g_hooks = hooks;
}

qv::DesktopNotification QVNotifier::buildContent(const std::optional<QString> &message,
                                                 const std::optional<QString> &title,
                                                 const std::optional<QString> &subtitle,
                                                 const QString &key,
                                                 const std::optional<QString> &value)
{
    qv::DesktopNotification content;
    // Names from outside may carry line breaks or right-to-left overrides: shown escaped.
    content.title = DisplayText::escaped(orEmpty(title));
    content.body = DisplayText::escaped(orEmpty(message));
    content.subtitle = DisplayText::escaped(orEmpty(subtitle));
    // A key without a value leaves the user info empty, and a click then does nothing: key "url"
    // with an absent or empty link adds no entry.
    if (!key.isEmpty() && value && !value->isEmpty())
        content.userInfo.insert(key, *value);
    auto &defaults = qv::UserDefaults::standard();
    if (defaults.boolForKey(QStringLiteral("playnotificationsound"))) {
        content.playSound = true;
        content.soundName = defaults.stringForKey(QStringLiteral("notificationselectedsound"));
    }
    return content;
}

void QVNotifier::showMessage(const std::optional<QString> &message,
                             const std::optional<QString> &title)
{
    show(buildContent(message, title, std::nullopt, QString(), std::nullopt), true);
}

void QVNotifier::showMessageWithUrl(const std::optional<QString> &message,
                                    const std::optional<QString> &title,
                                    const std::optional<QString> &link)
{
    show(buildContent(message, title, std::nullopt, QStringLiteral("url"), link), true);
}

void QVNotifier::showMessageWithUrl(const std::optional<QString> &message,
                                    const std::optional<QString> &title,
                                    const std::optional<QString> &link, const QString &sourceWindow,
                                    bool hideSource)
{
    // One pair of arguments hides the list: hideSource true with sourceWindow "mainList" gives
    // keepList false. "mainList" with hideSource false, or another window name, gives true.
    const bool keepList = !(hideSource && sourceWindow == QLatin1String("mainList"));
    show(buildContent(message, title, std::nullopt, QStringLiteral("url"), link), keepList);
}

void QVNotifier::showMessageWithPath(const std::optional<QString> &message,
                                     const std::optional<QString> &title,
                                     const std::optional<QString> &path)
{
    show(buildContent(message, title, std::nullopt, QStringLiteral("path"), path), true);
}

void QVNotifier::showMessageWithAction(const std::optional<QString> &message,
                                       const std::optional<QString> &title,
                                       const std::optional<QString> &action)
{
    show(buildContent(message, title, std::nullopt, QStringLiteral("action"), action), true);
}

void QVNotifier::showMessageWithSubtitle(const std::optional<QString> &message,
                                         const std::optional<QString> &title,
                                         const std::optional<QString> &subtitle,
                                         const std::optional<QString> &link)
{
    show(buildContent(message, title, subtitle, QStringLiteral("url"), link), true);
}

// Content and flag are captured by value, because the answer to queryAllowed() may come after the
// caller has returned.
void QVNotifier::show(const qv::DesktopNotification &content, bool keepList)
{
    qv::DispatchQueue::main().async([content, keepList] {
        qv::DesktopNotifications::shared().queryAllowed([content, keepList](bool allowed) {
            // The list goes before the message is shown in either form, so it is hidden even when
            // the message ends up as a toast.
            if (!keepList) {
                if (auto orderOut = dispatcherHooks().orderOutMainListImmediately)
                    orderOut();
            }
            if (!allowed) {
                // The panel gets title and body alone: subtitle, sound and click target are
                // dropped on this road.
                qv::ToastPanel::show(content.title, content.body);
                return;
            }
            qv::DesktopNotifications::shared().post(content, [](const QString &error) {
                std::fprintf(stderr, "Quorvella notify: failed to deliver: %s\n",
                             qPrintable(error));
            });
        });
    });
}

// Tries url, then path, then action, and stops at the first that is filled in. A refused url ends
// the click as well, so a path sent beside it is not revealed.
void QVNotifier::handleClick(const QVariantMap &userInfo)
{
    const QString url = userInfo.value(QStringLiteral("url")).toString();
    if (!url.isEmpty()) {
        // Only web links are opened; a server-sent text is never opened as a local file.
        const QUrl parsed(url, QUrl::StrictMode);
        const QString scheme = parsed.scheme().toLower();
        if (parsed.isValid()
            && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
            && DataHelper::validateUrl(url)) {
            qv::Workspace::openUrl(parsed);
        } else {
            Logger::log(QStringLiteral("Notification link ignored: not a web address"),
                        LogType::General);
        }
        return;
    }
    const QString path = userInfo.value(QStringLiteral("path")).toString();
    if (!path.isEmpty()) {
        qv::Workspace::revealFile(path);
        return;
    }
    // "open_app" is the one action acted on here; other text falls through without effect.
    if (userInfo.value(QStringLiteral("action")).toString() == QLatin1String("open_app")) {
        if (auto handle = dispatcherHooks().handleMessage)
            handle(makeMessage(QStringLiteral("MSG_SHOW_WINDOW"), true));
    }
}

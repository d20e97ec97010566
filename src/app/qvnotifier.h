#pragma once

// QVNotifier shows a short message to the user: as a desktop notification when a notification
// service answers, else as the program's own panel for 2.4 s. A notification carries at most
// one click target: a web link ("url"), a file to reveal ("path") or the action "open_app".
//
// A click opens only http and https links; a "url" that is anything else (a local path, another
// scheme) is logged and ignored, and a "path" is only ever revealed in the file manager, never
// opened or run.

#include "core/messagebus.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace qv {
struct DesktopNotification;
}

class QVNotifier
{
public:
    static QVNotifier &sharedManager();

    // All showing operations return at once and may be called from any thread.
    void showMessage(const std::optional<QString> &message, const std::optional<QString> &title);
    void showMessageWithUrl(const std::optional<QString> &message,
                            const std::optional<QString> &title,
                            const std::optional<QString> &link);
    void showMessageWithUrl(const std::optional<QString> &message,
                            const std::optional<QString> &title, const std::optional<QString> &link,
                            const QString &sourceWindow, bool hideSource);
    void showMessageWithPath(const std::optional<QString> &message,
                             const std::optional<QString> &title,
                             const std::optional<QString> &path);
    void showMessageWithAction(const std::optional<QString> &message,
                               const std::optional<QString> &title,
                               const std::optional<QString> &action);
    void showMessageWithSubtitle(const std::optional<QString> &message,
                                 const std::optional<QString> &title,
                                 const std::optional<QString> &subtitle,
                                 const std::optional<QString> &link);

    // A click on a delivered notification (main thread).
    static void handleClick(const QVariantMap &userInfo);

    // The dispatcher's two entries the notifier uses; set by the dispatcher at its creation.
    struct DispatcherHooks
    {
        std::function<void()> orderOutMainListImmediately;
        std::function<void(const QVMessagePtr &)> handleMessage;
    };
    static void setDispatcherHooks(const DispatcherHooks &hooks);

    // The notification the variants build (for tests): user info only with a non-empty value.
    static qv::DesktopNotification buildContent(const std::optional<QString> &message,
                                                const std::optional<QString> &title,
                                                const std::optional<QString> &subtitle,
                                                const QString &key,
                                                const std::optional<QString> &value);

private:
    QVNotifier();
    void show(const qv::DesktopNotification &content, bool keepList);
};

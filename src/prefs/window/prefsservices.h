#pragma once

// What the preference panes need of the rest of the program, handed in by the program's wiring.
// An empty function falls back to the plain behaviour named beside it.

#include "core/messagebus.h"
#include "prefs/shortcuthotkeys.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

class QObject;
class QWidget;

struct PrefsServices
{
    // Hands a message to the dispatcher (none: posted on the bus).
    std::function<void(const QVMessagePtr &)> handleMessage;
    // The screenshot-folder watcher: start again with the stored folder, stop.
    std::function<void()> refreshScreenshotWatcher;
    std::function<void()> stopScreenshotWatcher;
    // Lets the user choose a folder (parent window, message); `done` gets the folder, or none when
    // the user cancelled. None: a folder dialog as a sheet on the window.
    using FolderDone = std::function<void(const std::optional<QString> &)>;
    std::function<void(QWidget *parent, const QString &message, FolderDone done)> chooseFolder;
    // The signed-in user's role ("owner", "admin", "member"); none: "owner".
    std::function<QString()> userRole;
    // Setting keys whose hot key is not live, with the reason.
    std::function<QList<std::pair<QString, QString>>()> unavailableHotkeys;
    // How the hot keys reach the desktop (none: X11 key grabs); `watchHotkeyRoute` calls
    // `changed` on every change for as long as `context` lives; `refreshHotkeyRoute` asks the
    // desktop again which triggers the keys have.
    std::function<HotkeyRoute()> hotkeyRoute;
    std::function<void(QObject *context, std::function<void()> changed)> watchHotkeyRoute;
    std::function<void()> refreshHotkeyRoute;

    void send(const QVMessagePtr &message) const;
    void choose(QWidget *parent, const QString &message, FolderDone done) const;
};

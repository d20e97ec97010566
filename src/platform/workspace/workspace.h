#pragma once

// The desktop's workspace: opening an address in its default application, revealing a file in
// the file manager, and telling whether some application opens an address. Opening goes through
// QDesktopServices (xdg-open or the desktop portal); revealing asks the file manager over D-Bus
// (org.freedesktop.FileManager1.ShowItems) and opens the containing folder when no file manager
// answers. Nothing here ever runs a file.
//
// Tests replace the three actions, so that no test starts a browser or a file manager.

#include <QString>
#include <QUrl>

#include <functional>

namespace qv {

class Workspace
{
public:
    Workspace() = delete;

    // Opens the address in its default application; false when it is not a valid URL or the
    // desktop refuses.
    static bool openUrl(const QUrl &url);
    // Shows the file selected in a file-manager window; false when the path is empty.
    static bool revealFile(const QString &path);
    // Whether an application is known that opens the address: web and file addresses always
    // (the desktop's opener handles them); other schemes when the desktop names a handler for
    // "x-scheme-handler/<scheme>".
    static bool canOpen(const QUrl &url);

    using Opener = std::function<bool(const QUrl &)>;
    using Revealer = std::function<bool(const QString &)>;
    using SchemeLookup = std::function<bool(const QString &scheme)>;
    // Replaces an action (tests); an empty function restores the desktop's own.
    static void setOpener(Opener opener);
    static void setRevealer(Revealer revealer);
    static void setSchemeLookup(SchemeLookup lookup);
};

} // namespace qv

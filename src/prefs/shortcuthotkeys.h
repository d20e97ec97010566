#pragma once

// The program's global hot keys. Each of the twenty hot-key settings holds a key combination;
// its hot key is registered under "values." followed by the setting key. The eight general hot
// keys are live from creation until the program quits, the recording ones between
// registerRecordShortcuts and unregisterRecordShortcuts, the annotation ones while the editor is
// open. A changed setting replaces its hot key at once; a cleared one leaves none. A fired hot key
// becomes a bus message handed to the message handler; while nobody is signed in, the capture and
// recording keys ask the user to sign in and the others do nothing. Main thread only.
//
// In a Wayland session no program may take keys itself: the desktop's GlobalShortcuts portal
// holds them instead (platform/input/portalshortcuts.h). Every hot key is bound there at
// creation, named as Preferences names them, with the stored combinations as the preferred
// triggers; the desktop keeps them for the whole session and tells which trigger each really
// got. A key pressed outside its group's time (a recording key with no recording running) does
// nothing. A changed setting binds the whole set again. Where the desktop has no such portal, or
// the user refused it, the Shortcuts pane shows for each action the command to bind in the
// desktop's own keyboard settings (commandFor()).

#include "core/messagebus.h"

#include <QHash>
#include <QMetaObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace qv {
class PortalShortcuts;
}

// How the hot keys reach the desktop, for the Shortcuts pane.
struct HotkeyRoute
{
    enum class Kind {
        x11, // key grabs on the X display (qv::GlobalHotKeys says whether there is one)
        asking, // the desktop's portal is being asked
        portal, // the desktop's portal holds the keys
        noPortal, // the desktop has no GlobalShortcuts portal
        refused, // the user did not allow the keys
        failed, // the portal failed
    };
    Kind kind = Kind::x11;
    // Why the keys are not live (noPortal, refused, failed): a clause, "this desktop has no
    // GlobalShortcuts portal".
    QString reason;
    // portal: setting key -> how the desktop says its key is pressed (empty: it gave none). A key
    // that is absent is not bound.
    QHash<QString, QString> desktopTriggers;
};

class ShortcutHotkeys
{
public:
    using MessageHandler = std::function<void(const QVMessagePtr &)>;

    explicit ShortcutHotkeys(MessageHandler handler);
    ~ShortcutHotkeys();
    ShortcutHotkeys(const ShortcutHotkeys &) = delete;
    ShortcutHotkeys &operator=(const ShortcutHotkeys &) = delete;

    static QStringList generalKeys();
    static QStringList recordKeys();
    static QStringList annotateKeys();
    // Every hot-key setting.
    static QStringList allKeys();
    // What a key does, as Preferences names it ("Capture Screenshot").
    static QString description(const QString &key);
    // The command line that does what the key does, for the desktop's own keyboard settings
    // ("quorvella --capture-screenshot"); none for a key no command of the program matches.
    static std::optional<QString> commandFor(const QString &key);

    HotkeyRoute route() const;
    // Calls `changed` (main thread) whenever route() may have changed, as long as `context` lives.
    void watchRoute(QObject *context, const std::function<void()> &changed);
    // Asks the desktop again which triggers the keys have.
    void refreshRoute();

    void registerRecordShortcuts();
    void unregisterRecordShortcuts();
    void registerAnnotateShortcuts();
    void unregisterAnnotateShortcuts();

    // The action of every hot key, with its identifier ("values.<setting key>").
    void handleShortcut(const QString &identifier);

    // Setting keys whose hot key could not be taken (another program holds the combination, or
    // hot keys are unavailable here), with the reason; empty when all of them are live.
    QList<std::pair<QString, QString>> unavailableHotkeys() const;

private:
    void observe(const QStringList &keys);
    void unobserve(const QStringList &keys);
    void reregister(const QString &key);
    void bindPortal();
    void onPortalActivated(const QString &id);
    void logRoute();

    MessageHandler m_handler;
    QStringList m_observed;
    QMetaObject::Connection m_settingsConnection;
    // The Wayland road (none on X11).
    std::unique_ptr<qv::PortalShortcuts> m_portal;
    bool m_bindScheduled = false;
    std::optional<HotkeyRoute::Kind> m_loggedKind;
};

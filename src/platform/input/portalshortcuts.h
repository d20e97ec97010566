#pragma once

// Global keys in a Wayland session, where no program may take keys itself: the desktop's
// GlobalShortcuts portal (org.freedesktop.portal.GlobalShortcuts) holds them for the program.
// The program opens a session, binds its shortcuts there (an id, a text that says what each
// does, and the trigger the user chose as the preferred one, in the trigger syntax of the XDG
// shortcuts specification: "CTRL+SHIFT+6"), and the portal tells it when one is pressed. The
// desktop decides which trigger each shortcut really gets (it may show its own dialog, keep what
// the user set in its keyboard settings, or change it later), so triggers() holds what it
// answered and changed() follows every change.
//
// A session's shortcuts can be bound only once: binding another set closes the session and
// opens a new one. The session's handle token and the shortcut ids stay the same from one start
// to the next, so a desktop that keeps bindings per application gives the same triggers again.
// The program's desktop file id (QGuiApplication::desktopFileName()) is registered with the
// portal before its first call, where the portal has the host registry, so a desktop knows the
// program by it. Main thread only.

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class QDBusMessage;

namespace qv {

class PortalShortcuts : public QObject
{
    Q_OBJECT

public:
    enum class State {
        idle, // nothing bound yet
        binding, // the desktop is asked (it may be showing its own dialog)
        bound, // the desktop holds the shortcuts; triggers() says how each is pressed
        unavailable, // the desktop has no GlobalShortcuts portal
        refused, // the user did not allow them
        failed, // the portal answered with an error, or not in time
    };

    struct Shortcut
    {
        QString id;
        QString description;
        QString preferredTrigger; // empty: none
    };

    explicit PortalShortcuts(QObject *parent = nullptr);
    ~PortalShortcuts() override;
    PortalShortcuts(const PortalShortcuts &) = delete;
    PortalShortcuts &operator=(const PortalShortcuts &) = delete;

    // Binds `shortcuts`, replacing the set bound before. A call made while the desktop is still
    // being asked is bound once that answer is in; only the last such set counts.
    void bind(const QList<Shortcut> &shortcuts);
    // Asks the desktop again which triggers the bound shortcuts have (ListShortcuts).
    void refresh();

    State state() const { return m_state; }
    // Why the shortcuts are not bound (unavailable, refused, failed).
    QString reason() const { return m_reason; }
    // The bound shortcuts' ids with the desktop's description of their triggers (empty when the
    // desktop gave a shortcut none). A shortcut the desktop did not bind is absent.
    QHash<QString, QString> triggers() const { return m_triggers; }
    // The session's object path while one is open.
    QString sessionPath() const { return m_session; }

    // The trigger of a stored key combination (a Mac virtual key code and Mac modifier bits, as
    // the settings keep them): "CTRL+SHIFT+6", "ALT+LOGO+u", "F6"; empty for a key this desktop
    // has no name for.
    static QString triggerFor(int macKeyCode, qint64 macModifierFlags);
    // The handle token of the session: the same at every start.
    static QString sessionToken();

Q_SIGNALS:
    // A bound shortcut was pressed.
    void activated(const QString &id);
    // state(), reason() or triggers() changed.
    void changed();

private Q_SLOTS:
    void onActivated(const QDBusMessage &message);
    void onShortcutsChanged(const QDBusMessage &message);
    void onSessionClosed(const QDBusMessage &message);

private:
    void next();
    void probe();
    void registerApplication();
    void closeSession();
    void createSession();
    void bindInSession();
    void finish(State state, const QString &reason);
    void watchSession(bool watch);
    void setTriggers(const QHash<QString, QString> &triggers);

    State m_state = State::idle;
    QString m_reason;
    QHash<QString, QString> m_triggers;
    QString m_session;
    QList<Shortcut> m_wanted;
    bool m_haveWanted = false;
    bool m_busy = false;
    bool m_probed = false;
    bool m_available = false;
    bool m_signalsConnected = false;
    // What the portal was asked to bind in the current session.
    QList<Shortcut> m_binding;
};

} // namespace qv

/*
 * Binds a set of shortcuts through the desktop portal's GlobalShortcuts interface over D-Bus and
 * reports their activations and trigger texts. A request passes through bind() and next(), which
 * on first use registers the program and probes the portal, then closes an old session, creates a
 * new one and binds the set in it; finish() records the outcome and starts a request that arrived
 * meanwhile. m_busy keeps one such run going at a time, while m_wanted holds the latest request
 * and m_binding the set being bound or in force. Signals from the portal are matched against
 * m_session and m_binding before they count.
 */
#include "platform/input/portalshortcuts.h"

#include "platform/input/globalhotkeys.h"
#include "platform/screen/portalrequest.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>

#include <optional>

namespace qv::portalshortcuts {

// One element of the portal's a(sa{sv}) lists: a shortcut id and its properties.
struct Entry
{
    QString id;
    QVariantMap properties;
};

} // namespace qv::portalshortcuts

// Must stand at global scope, since the macro specialises a Qt template; hence the namespace is
// closed and opened again around it.
Q_DECLARE_METATYPE(qv::portalshortcuts::Entry)

namespace qv::portalshortcuts {

// The order of the streamed fields gives the D-Bus type (sa{sv}); the reading operator below must
// keep the same order.
QDBusArgument &operator<<(QDBusArgument &argument, const Entry &entry)
{
    argument.beginStructure();
    argument << entry.id << entry.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Entry &entry)
{
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.endStructure();
    return argument;
}

} // namespace qv::portalshortcuts

namespace qv {

namespace {

using portalshortcuts::Entry;

const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");
const QString listSignature = QStringLiteral("a(sa{sv})");

constexpr int kProbeTimeoutMs = 30000;
// Binding may wait for the user in the desktop's own dialog.
constexpr int kBindTimeoutMs = 10 * 60 * 1000;
constexpr int kListTimeoutMs = 30000;
// A trigger description longer than this is no description.
constexpr int kMaxDescription = 200;

// Each value is a single bit, from bit 17 to bit 20, so a stored combination is their sum: Command
// with Shift is 1048576 + 131072 = 1179648.
constexpr qint64 kMacShiftBit = 131072;
constexpr qint64 kMacControlBit = 262144;
constexpr qint64 kMacOptionBit = 524288;
constexpr qint64 kMacCommandBit = 1048576;

// The static local makes this run once per process, however many objects are built. QtDBus can
// marshal the entry list in bindInSession() only after both types are registered.
void registerTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<Entry>();
        qDBusRegisterMetaType<QList<Entry>>();
        return true;
    }();
    (void)registered;
}

// The shortcuts of a portal answer ("shortcuts" of a Response, or ShortcutsChanged's list): ids
// with their trigger descriptions. Anything that is not the documented list is no list.
std::optional<QHash<QString, QString>> triggersOf(const QVariant &value)
{
    // No value means the answer was malformed; an empty hash is a proper list without entries.
    // refresh() and onShortcutsChanged() keep the old triggers in the first case and replace them
    // in the second.
    if (!value.canConvert<QDBusArgument>())
        return std::nullopt;
    const auto argument = value.value<QDBusArgument>();
    // Checked before reading, because the extraction below relies on the argument having exactly
    // this structure.
    if (argument.currentSignature() != listSignature)
        return std::nullopt;
    QHash<QString, QString> triggers;
    argument.beginArray();
    while (!argument.atEnd()) {
        Entry entry;
        argument >> entry;
        // A missing or non-string description becomes an empty text and the id is still kept, so a
        // shortcut bound without a known key stays in the result. If an id occurs twice, the later
        // entry wins.
        const QVariant trigger = entry.properties.value(QStringLiteral("trigger_description"));
        QString text
            = trigger.metaType().id() == QMetaType::QString ? trigger.toString() : QString();
        if (text.size() > kMaxDescription)
            text.truncate(kMaxDescription);
        if (!entry.id.isEmpty())
            triggers.insert(entry.id, text.trimmed());
    }
    argument.endArray();
    return triggers;
}

// Accepts one or more non-empty elements, such as "/a/b_1", and refuses "/", "a/b" and "/a/".
// createSession() uses it because a handle may arrive as a plain string, which nothing has checked
// as a path yet.
bool isObjectPath(const QString &path)
{
    static const QRegularExpression valid(QStringLiteral("^(/[A-Za-z0-9_]+)+$"));
    return valid.match(path).hasMatch();
}

// The buses on which the program's id was offered to the portal already (it is taken once).
QSet<QString> &registeredBuses()
{
    // Shared by all objects of the process and keyed by connection name, so a second
    // PortalShortcuts on the same bus goes straight to the probe.
    static QSet<QString> buses;
    return buses;
}

} // namespace

PortalShortcuts::PortalShortcuts(QObject *parent)
    : QObject(parent)
{
    registerTypes();
}

PortalShortcuts::~PortalShortcuts()
{
    // Comes first because watchSession() needs m_session to name the object whose signal it
    // disconnects.
    watchSession(false);
    if (m_signalsConnected) {
        QDBusConnection bus = PortalRequest::bus();
        bus.disconnect(portalService(), portalObjectPath(), shortcutsInterface,
                       QStringLiteral("Activated"), this, SLOT(onActivated(QDBusMessage)));
        bus.disconnect(portalService(), portalObjectPath(), shortcutsInterface,
                       QStringLiteral("ShortcutsChanged"), this,
                       SLOT(onShortcutsChanged(QDBusMessage)));
    }
    if (!m_session.isEmpty()) {
        const QDBusMessage close = QDBusMessage::createMethodCall(
            portalService(), m_session, sessionInterface, QStringLiteral("Close"));
        // Sent without waiting for a reply, as nothing is left to handle one.
        PortalRequest::bus().asyncCall(close);
    }
}

// The token is the same for each session, so a new session asks for the handle the old one had;
// closeSession() therefore waits for the old one's reply.
QString PortalShortcuts::sessionToken()
{
    return QStringLiteral("quorvella_shortcuts");
}

// Writes the modifiers in a fixed order and the keysym name last: a key named "a" with flags
// 1179648 gives "CTRL+SHIFT+a". A key without a keysym gives an empty string, and bindInSession()
// leaves out an empty preferred trigger.
QString PortalShortcuts::triggerFor(int macKeyCode, qint64 macModifierFlags)
{
    const QString name = GlobalHotKeys::keysymNameForMacKeyCode(macKeyCode);
    if (name.isEmpty())
        return {};
    QStringList parts;
    if (macModifierFlags & kMacCommandBit)
        parts.append(QStringLiteral("CTRL"));
    if (macModifierFlags & kMacOptionBit)
        parts.append(QStringLiteral("ALT"));
    if (macModifierFlags & kMacShiftBit)
        parts.append(QStringLiteral("SHIFT"));
    if (macModifierFlags & kMacControlBit)
        parts.append(QStringLiteral("LOGO"));
    parts.append(name);
    return parts.join(QLatin1Char('+'));
}

// Replaces a request that is still waiting, so of several calls made during a run only the last is
// bound afterwards. When idle, the run starts at once.
void PortalShortcuts::bind(const QList<Shortcut> &shortcuts)
{
    m_wanted = shortcuts;
    m_haveWanted = true;
    if (!m_busy)
        next();
}

// Entered from bind(), from a successful probe and from finish(). It either starts the next step
// or clears m_busy, so that a later bind() can start a run.
void PortalShortcuts::next()
{
    if (!m_haveWanted) {
        m_busy = false;
        return;
    }
    m_busy = true;
    // m_haveWanted stays set here, so the call to next() after the probe finds the same request
    // and carries on with it.
    if (!m_probed) {
        registerApplication();
        return;
    }
    m_haveWanted = false;
    // m_probed stays true after a failed probe, so later requests end here without another probe
    // and without changed().
    if (!m_available) {
        m_busy = false;
        return;
    }
    // From here on m_binding is what activations and triggers are matched against; m_wanted is
    // free to take a newer request. As m_busy is set, a bind() called from a changed() slot is
    // queued.
    m_binding = m_wanted;
    m_state = State::binding;
    m_reason.clear();
    Q_EMIT changed();
    if (m_session.isEmpty()) {
        createSession();
        return;
    }
    closeSession();
}

// The program's id goes to the portal before anything else is asked of it: the portal takes it
// only then. A portal without the host registry (older ones), or one that knows the program
// already, answers with an error, which changes nothing.
void PortalShortcuts::registerApplication()
{
    QDBusConnection bus = PortalRequest::bus();
    const QString appId = QGuiApplication::desktopFileName();
    // With no id to offer, an id already offered or no bus connection, registration is skipped; in
    // the last case the probe's error supplies the reason.
    if (appId.isEmpty() || registeredBuses().contains(bus.name()) || !bus.isConnected()) {
        probe();
        return;
    }
    // Noted before the reply comes, so another object does not offer the id a second time
    // meanwhile.
    registeredBuses().insert(bus.name());
    QDBusMessage registration = QDBusMessage::createMethodCall(
        portalService(), portalObjectPath(), QStringLiteral("org.freedesktop.host.portal.Registry"),
        QStringLiteral("Register"));
    registration.setArguments({appId, QVariantMap()});
    // The watcher is a child of this object, so destroying the object drops the pending reply
    // along with the lambda that uses `this`.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(registration, kProbeTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        probe();
    });
}

void PortalShortcuts::probe()
{
    // Reading the interface's version property shows both whether a portal answers and whether it
    // has GlobalShortcuts, without opening a session or a dialog.
    QDBusMessage get = QDBusMessage::createMethodCall(
        portalService(), portalObjectPath(), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get.setArguments({shortcutsInterface, QStringLiteral("version")});
    auto *watcher
        = new QDBusPendingCallWatcher(PortalRequest::bus().asyncCall(get, kProbeTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        m_probed = true;
        const QDBusPendingReply<QDBusVariant> reply = *w;
        QString why;
        if (reply.isError()) {
            // These four errors mean that nobody replied; other errors are taken as a portal that
            // lacks the interface.
            const QDBusError::ErrorType type = reply.error().type();
            why = type == QDBusError::ServiceUnknown || type == QDBusError::Disconnected
                    || type == QDBusError::NoReply || type == QDBusError::Timeout
                ? QStringLiteral("no desktop portal answers")
                : QStringLiteral("this desktop has no GlobalShortcuts portal");
        } else {
            bool number = false;
            const uint version = reply.value().variant().toUInt(&number);
            if (!number || version < 1)
                why = QStringLiteral("this desktop's GlobalShortcuts portal is too old");
        }
        m_available = why.isEmpty();
        if (!m_available) {
            // Drops the waiting request, so finish() does not go on to next() with it.
            m_haveWanted = false;
            finish(State::unavailable, why);
            return;
        }
        // Connected before the first session exists, so its signals have a receiver from the
        // start.
        if (!m_signalsConnected) {
            QDBusConnection bus = PortalRequest::bus();
            bus.connect(portalService(), portalObjectPath(), shortcutsInterface,
                        QStringLiteral("Activated"), this, SLOT(onActivated(QDBusMessage)));
            bus.connect(portalService(), portalObjectPath(), shortcutsInterface,
                        QStringLiteral("ShortcutsChanged"), this,
                        SLOT(onShortcutsChanged(QDBusMessage)));
            m_signalsConnected = true;
        }
        next();
    });
}

// A session's shortcuts are bound once: another set needs the old session closed (its reply
// says the portal let go of the handle, which the new one takes again) and a new one.
void PortalShortcuts::closeSession()
{
    // Stops listening first, so the closing asked for here is not reported by onSessionClosed() as
    // the desktop ending the session. Both this and the Close message need m_session, which is
    // cleared only afterwards.
    watchSession(false);
    const QDBusMessage close = QDBusMessage::createMethodCall(
        portalService(), m_session, sessionInterface, QStringLiteral("Close"));
    m_session.clear();
    auto *watcher
        = new QDBusPendingCallWatcher(PortalRequest::bus().asyncCall(close, kProbeTimeoutMs), this);
    // An error reply leads on to createSession() as well, for instance when the old session is
    // already gone.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        createSession();
    });
}

void PortalShortcuts::createSession()
{
    QVariantMap options;
    options.insert(QStringLiteral("session_handle_token"), sessionToken());
    // The callback holds a QPointer because the request is not a child of this object, and the
    // answer may come after its destruction.
    PortalRequest::call(
        shortcutsInterface, QStringLiteral("CreateSession"), {}, options,
        [self = QPointer<PortalShortcuts>(this)](uint response, const QVariantMap &results,
                                                 const QString &error) {
            if (!self)
                return;
            const QVariant handle = results.value(QStringLiteral("session_handle"));
            // A string by the documentation, an object path by some portals.
            const QString session = handle.metaType() == QMetaType::fromType<QDBusObjectPath>()
                ? handle.value<QDBusObjectPath>().path()
                : handle.toString();
            // A refusal by the user is kept apart from a technical failure, so the state tells
            // which one happened.
            if (response == PortalRequest::cancelled) {
                self->finish(State::refused, QStringLiteral("the keys were not allowed"));
                return;
            }
            if (response != PortalRequest::success || !isObjectPath(session)) {
                self->finish(State::failed,
                             error.isEmpty()
                                 ? QStringLiteral("the desktop opened no session for them")
                                 : error);
                return;
            }
            // The session is stored and watched before binding, since bindInSession() reads
            // m_session and the desktop may close the session while its dialog is open.
            self->m_session = session;
            self->watchSession(true);
            self->bindInSession();
        });
}

void PortalShortcuts::bindInSession()
{
    QList<Entry> entries;
    for (const Shortcut &shortcut : std::as_const(m_binding)) {
        Entry entry{shortcut.id, {{QStringLiteral("description"), shortcut.description}}};
        if (!shortcut.preferredTrigger.isEmpty())
            entry.properties.insert(QStringLiteral("preferred_trigger"), shortcut.preferredTrigger);
        entries.append(entry);
    }
    // Wrapped as an object path because the portal's method takes type o here, and a plain string
    // would go out as type s.
    const QVariant session = QVariant::fromValue(QDBusObjectPath(m_session));
    PortalRequest::call(
        shortcutsInterface, QStringLiteral("BindShortcuts"),
        {session, QVariant::fromValue(entries), QString()}, {},
        [self = QPointer<PortalShortcuts>(this)](uint response, const QVariantMap &results,
                                                 const QString &error) {
            if (!self)
                return;
            if (response == PortalRequest::success) {
                // Runs while the state is still binding, so setTriggers() stores the texts
                // silently and finish() announces state and triggers with one changed(). An
                // unreadable list still counts as bound, with no trigger texts.
                self->setTriggers(triggersOf(results.value(QStringLiteral("shortcuts")))
                                      .value_or(QHash<QString, QString>()));
                self->finish(State::bound, {});
                return;
            }
            if (response == PortalRequest::cancelled)
                self->finish(State::refused, QStringLiteral("the keys were not allowed"));
            else
                self->finish(State::failed,
                             error.isEmpty() ? QStringLiteral("the desktop did not bind them")
                                             : error);
        },
        kBindTimeoutMs);
}

// Asks for the current trigger texts of a bound session; in other states, or during a run, it does
// nothing. It leaves m_busy alone, so a bind() may overtake it.
void PortalShortcuts::refresh()
{
    if (m_busy || m_state != State::bound || m_session.isEmpty())
        return;
    const QString asked = m_session;
    PortalRequest::call(
        shortcutsInterface, QStringLiteral("ListShortcuts"),
        {QVariant::fromValue(QDBusObjectPath(m_session))}, {},
        [self = QPointer<PortalShortcuts>(this), asked](uint response, const QVariantMap &results,
                                                        const QString &) {
            // The state may have moved on while the call was out, so the answer is used only if
            // the same handle is still bound. A failed call leaves the known triggers as they are.
            if (!self || response != PortalRequest::success || self->m_session != asked
                || self->m_state != State::bound)
                return;
            if (const auto triggers = triggersOf(results.value(QStringLiteral("shortcuts"))))
                self->setTriggers(*triggers);
        },
        kListTimeoutMs);
}

// Ends a run. For an outcome other than bound it also forgets the triggers and closes a session
// that was opened, so the next run starts with createSession().
void PortalShortcuts::finish(State state, const QString &reason)
{
    if (state != State::bound) {
        m_triggers.clear();
        if (!m_session.isEmpty()) {
            watchSession(false);
            const QDBusMessage close = QDBusMessage::createMethodCall(
                portalService(), m_session, sessionInterface, QStringLiteral("Close"));
            PortalRequest::bus().asyncCall(close);
            m_session.clear();
        }
    }
    m_state = state;
    m_reason = reason;
    // Emitted while m_busy is still set: a bind() from a connected slot only stores its list, and
    // next() below starts it once this run is over.
    Q_EMIT changed();
    m_busy = false;
    if (m_haveWanted)
        next();
}

// If the program bound "x" and "y" and the portal lists "x" and "z", only "x" is kept. An
// unchanged result emits nothing, so a repeated refresh() causes no needless updates.
void PortalShortcuts::setTriggers(const QHash<QString, QString> &triggers)
{
    // Only the shortcuts this program asked for.
    QHash<QString, QString> kept;
    for (auto it = triggers.cbegin(); it != triggers.cend(); ++it) {
        for (const Shortcut &shortcut : std::as_const(m_binding)) {
            if (shortcut.id == it.key())
                kept.insert(it.key(), it.value());
        }
    }
    if (kept == m_triggers)
        return;
    m_triggers = kept;
    if (m_state == State::bound)
        Q_EMIT changed();
}

// Connects or disconnects the Closed signal of the object at m_session, so it must be called after
// the handle is set and before it is cleared. With no session it does nothing.
void PortalShortcuts::watchSession(bool watch)
{
    if (m_session.isEmpty())
        return;
    QDBusConnection bus = PortalRequest::bus();
    if (watch)
        bus.connect(portalService(), m_session, sessionInterface, QStringLiteral("Closed"), this,
                    SLOT(onSessionClosed(QDBusMessage)));
    else
        bus.disconnect(portalService(), m_session, sessionInterface, QStringLiteral("Closed"), this,
                       SLOT(onSessionClosed(QDBusMessage)));
}

void PortalShortcuts::onActivated(const QDBusMessage &message)
{
    // The signature (session, id, timestamp, options) is checked first, which guarantees that the
    // arguments read below exist and have the expected types.
    if (message.signature() != QLatin1String("osta{sv}") || m_state != State::bound)
        return;
    const QList<QVariant> arguments = message.arguments();
    if (arguments.at(0).value<QDBusObjectPath>().path() != m_session)
        return;
    const QString id = arguments.at(1).toString();
    // An id that is not in the bound set is ignored.
    for (const Shortcut &shortcut : std::as_const(m_binding)) {
        if (shortcut.id == id) {
            Q_EMIT activated(id);
            return;
        }
    }
}

void PortalShortcuts::onShortcutsChanged(const QDBusMessage &message)
{
    // The signature is the session handle followed by the shortcut list; changes that arrive
    // before the state is bound are left out, as the BindShortcuts answer brings its own list.
    if (message.signature() != QLatin1String("oa(sa{sv})") || m_state != State::bound)
        return;
    const QList<QVariant> arguments = message.arguments();
    if (arguments.at(0).value<QDBusObjectPath>().path() != m_session)
        return;
    if (const auto triggers = triggersOf(arguments.at(1)))
        setTriggers(*triggers);
}

void PortalShortcuts::onSessionClosed(const QDBusMessage &message)
{
    // Ignores a late signal from a session that is no longer the current one.
    if (message.path() != m_session)
        return;
    watchSession(false);
    m_session.clear();
    if (m_busy)
        return; // the answer of the call in flight ends it
    // Sets the outcome directly instead of through finish(): no run is in progress and the session
    // is already gone, so there is nothing to close. A later bind() finds m_session empty and
    // creates a new session.
    m_triggers.clear();
    m_state = State::failed;
    m_reason = QStringLiteral("the desktop ended the program's session");
    Q_EMIT changed();
}

} // namespace qv

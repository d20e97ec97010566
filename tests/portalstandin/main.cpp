// A stand-in desktop portal for the tests of the global keys: it owns
// "org.freedesktop.portal.Desktop" on the session bus it is given and answers at
// /org/freedesktop/portal/desktop as the portal service does, over the real D-Bus protocol:
//
//   org.freedesktop.portal.GlobalShortcuts (version 2): CreateSession, BindShortcuts and
//     ListShortcuts, each answered with a request object at
//     /org/freedesktop/portal/desktop/request/SENDER/TOKEN whose Response signal follows the
//     method's reply; sessions at /org/freedesktop/portal/desktop/session/SENDER/TOKEN with
//     org.freedesktop.portal.Session.Close; the signals Activated, Deactivated and
//     ShortcutsChanged;
//   org.freedesktop.host.portal.Registry.Register, taken once per connection and only before its
//     first portal call;
//   org.freedesktop.DBus.Properties (the interfaces' "version") and Introspectable.
//
// As a desktop does, it keeps bindings per application id (the registered one; none for a
// connection that did not register): a trigger the user set in the desktop (the control method
// Reassign) stays with the shortcut from one session to the next, and otherwise a shortcut gets
// its preferred trigger. A shortcut without either gets no trigger.
//
// The test drives it through "com.quorvella.test.PortalControl" on the same object:
//   Activate(s id) -> u       Activated then Deactivated in every live session holding `id`
//   Reassign(s id, s trigger) -> u   the user sets `trigger` in the desktop: ShortcutsChanged
//   AnswerNext(u code)        the next BindShortcuts is answered with `code` (1 the user
//                             cancelled, 2 another failure) and binds nothing
//   State() -> s              what it was asked, as JSON (see state())
//
//   quorvella-portal-standin [--no-global-shortcuts] [--version N]
// --no-global-shortcuts: a portal without the GlobalShortcuts interface (as xdg-desktop-portal
// before 1.17 is); --version: the interface's version (2 unless given).

#include "platform/foundation/leakcheck.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cstdio>

namespace standin {

// One shortcut as it travels over D-Bus, a structure of a string and a property map. The same form
// serves for what a client binds and for what it gets back.
struct Entry
{
    QString id;
    QVariantMap properties;
};

} // namespace standin

// The macro has to stand at global scope, so the namespace is closed around it and opened again
// for the operators.
Q_DECLARE_METATYPE(standin::Entry)

namespace standin {

// QtDBus derives the type's signature from what is streamed here, which gives (sa{sv}).
// bindShortcuts() compares the whole message signature with that form, so fields and order must
// not change on their own.
QDBusArgument &operator<<(QDBusArgument &argument, const Entry &entry)
{
    argument.beginStructure();
    argument << entry.id << entry.properties;
    argument.endStructure();
    return argument;
}

// Reads the fields in the order in which operator<< writes them; qdbus_cast in bindShortcuts()
// relies on it for each list element.
const QDBusArgument &operator>>(const QDBusArgument &argument, Entry &entry)
{
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.endStructure();
    return argument;
}

namespace {

const QString desktopPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString registryInterface = QStringLiteral("org.freedesktop.host.portal.Registry");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString introspectableInterface = QStringLiteral("org.freedesktop.DBus.Introspectable");
const QString controlInterface = QStringLiteral("com.quorvella.test.PortalControl");

// Tells whether a client's token may become the last element of an object path. An empty text
// fails, because at least one character is required, so a missing token counts as unusable too.
bool isPathElement(const QString &text)
{
    static const QRegularExpression element(QStringLiteral("^[A-Za-z0-9_]+$"));
    return element.match(text).hasMatch();
}

// An a{sv} argument as a message brings it (a QDBusArgument to unpack).
QVariantMap optionsOf(const QVariant &argument)
{
    // A map nested in a message arrives still packed and must be cast. A missing argument is an
    // invalid variant and ends as an empty map, so callers then simply find no options.
    if (argument.canConvert<QDBusArgument>())
        return qdbus_cast<QVariantMap>(argument.value<QDBusArgument>());
    return argument.toMap();
}

// ":1.42" -> "1_42", as the portal names a caller in its object paths.
QString senderElement(const QString &sender)
{
    QString element = sender;
    // Neither the colon nor the dot is allowed in an object path element, so both have to go
    // before the name is put into a path.
    if (element.startsWith(QLatin1Char(':')))
        element.remove(0, 1);
    element.replace(QLatin1Char('.'), QLatin1Char('_'));
    return element;
}

// "CTRL+SHIFT+6" -> "Ctrl+Shift+6": how a desktop shows a trigger.
QString describe(const QString &trigger)
{
    static const QHash<QString, QString> modifiers{
        {QStringLiteral("CTRL"), QStringLiteral("Ctrl")},
        {QStringLiteral("ALT"), QStringLiteral("Alt")},
        {QStringLiteral("SHIFT"), QStringLiteral("Shift")},
        {QStringLiteral("LOGO"), QStringLiteral("Meta")},
        {QStringLiteral("NUM"), QStringLiteral("Num")}};
    // An empty trigger splits into one empty part, which matches neither case below and is joined
    // back to an empty text.
    QStringList parts = trigger.split(QLatin1Char('+'));
    for (QString &part : parts) {
        // Modifier names are matched in upper case only, and longer key names pass unchanged:
        // "LOGO+a" becomes "Meta+A", while "CTRL+Return" becomes "Ctrl+Return".
        if (modifiers.contains(part))
            part = modifiers.value(part);
        else if (part.size() == 1)
            part = part.toUpper();
    }
    return parts.join(QLatin1Char('+'));
}

// A shortcut as its client asked for it. The preferred trigger is kept in the requested spelling
// and put through describe() only when it is reported.
struct Shortcut
{
    QString id;
    QString description;
    QString preferredTrigger;
};

// An open session, stored under its object path. The application id is copied when the session is
// created; a later Register cannot make it stale, since CreateSession already bars its caller from
// registering.
struct Session
{
    QString sender;
    QString appId;
    // Set by the first BindShortcuts that passes the checks, even if that call is then answered
    // with a failure code, so it does not mean that shortcuts are present.
    bool bound = false;
    QList<Shortcut> shortcuts;
};

// Serves the desktop object and the whole path tree below it: handleMessage() picks the handler
// from path, interface and member, and sessions exist only as entries in m_sessions, with no D-Bus
// object of their own. Request paths are not stored at all.
class Portal : public QDBusVirtualObject
{
public:
    Portal(QDBusConnection bus, bool globalShortcuts, uint version)
        : m_bus(std::move(bus))
        , m_globalShortcuts(globalShortcuts)
        , m_version(version)
    { }

    // Describes only the desktop object; other paths get an empty text. GlobalShortcuts is listed
    // with its version property and without its methods, and handleMessage() does not consult this
    // text when it dispatches.
    QString introspect(const QString &path) const override
    {
        if (path != desktopPath)
            return {};
        QString xml = QStringLiteral("<interface name=\"%1\"><method name=\"Register\">"
                                     "<arg type=\"s\" direction=\"in\"/><arg type=\"a{sv}\" "
                                     "direction=\"in\"/></method><property name=\"version\" "
                                     "type=\"u\" access=\"read\"/></interface>")
                          .arg(registryInterface);
        // The same flag is tested in properties() and handleMessage(). All three have to agree, or
        // a client would find the interface by one route and miss it by another.
        if (m_globalShortcuts)
            xml += QStringLiteral("<interface name=\"%1\"><property name=\"version\" type=\"u\" "
                                  "access=\"read\"/></interface>")
                       .arg(shortcutsInterface);
        return xml;
    }

    // Returning true means that a reply or error has been sent; false leaves the message to
    // QtDBus. The handlers therefore return true for refused calls as well.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        const QString path = message.path();
        const QString interface = message.interface();
        const QString member = message.member();
        // Session and request paths are sorted out first, since everything after them applies to
        // the desktop object alone.
        if (path.startsWith(desktopPath + QStringLiteral("/session/"))) {
            if (interface == sessionInterface && member == QLatin1String("Close")) {
                closeSession(message);
                return true;
            }
            return fail(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                        QStringLiteral("No such method"));
        }
        if (path.startsWith(desktopPath + QStringLiteral("/request/"))) {
            // Any call on a request path is acknowledged with an empty reply. respond() sends the
            // Response straight after the method's reply, so no request is still pending that a
            // call could affect.
            reply(message, {});
            return true;
        }
        if (path != desktopPath)
            return false;
        if (interface == introspectableInterface)
            return false; // QtDBus answers from introspect()
        // Properties, Register and the control interface are handled before m_called is touched,
        // so a client may read the version and still register afterwards.
        if (interface == propertiesInterface)
            return properties(message);
        if (interface == registryInterface && member == QLatin1String("Register"))
            return registerApplication(message);
        if (interface == controlInterface)
            return control(message);
        if (interface == shortcutsInterface && m_globalShortcuts) {
            // The caller is noted before the member is looked at, so even an unknown method of
            // this interface rules out a later Register.
            m_called.insert(message.service());
            if (member == QLatin1String("CreateSession"))
                return createSession(message);
            if (member == QLatin1String("BindShortcuts"))
                return bindShortcuts(message);
            if (member == QLatin1String("ListShortcuts"))
                return listShortcuts(message);
            return fail(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                        QStringLiteral("No such method “%1”").arg(member));
        }
        return fail(
            message, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
            QStringLiteral("No such interface “%1” on object at path %2").arg(interface, path));
    }

private:
    void reply(const QDBusMessage &message, const QVariantList &arguments)
    {
        m_bus.send(message.createReply(arguments));
    }

    // Returns true because an error reply also settles the message; handlers can pass the result
    // straight on to QtDBus.
    bool fail(const QDBusMessage &message, const QString &name, const QString &text)
    {
        m_bus.send(message.createErrorReply(name, text));
        return true;
    }

    bool invalid(const QDBusMessage &message, const QString &text)
    {
        return fail(message, QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), text);
    }

    // The request object of a call: its path goes back as the reply, its Response after it.
    QString requestPath(const QDBusMessage &message, const QVariantMap &options)
    {
        // The token chosen by the client lets it work out the path, and subscribe to the Response,
        // before it makes the call.
        QString token = options.value(QStringLiteral("handle_token")).toString();
        // A missing or unusable token is replaced by t1, t2 and so on rather than refused, unlike
        // the session token in createSession().
        if (!isPathElement(token))
            token = QStringLiteral("t%1").arg(++m_requests);
        // For a caller ":1.42" with the token "abc" the path ends in /request/1_42/abc, so equal
        // tokens of two connections do not collide.
        return desktopPath + QStringLiteral("/request/") + senderElement(message.service())
            + QLatin1Char('/') + token;
    }

    void respond(const QDBusMessage &message, const QString &request, uint code,
                 const QVariantMap &results)
    {
        // The reply has to leave before the signal. D-Bus keeps the order of messages from one
        // connection, so the caller learns the request path before the Response arrives.
        reply(message, {QVariant::fromValue(QDBusObjectPath(request))});
        QDBusMessage response
            = QDBusMessage::createSignal(request, requestInterface, QStringLiteral("Response"));
        // The code must stay a uint and the results a variant map, which gives the signature
        // ua{sv}. Code 0 goes with results, while an answer set by AnswerNext carries an empty
        // map.
        response.setArguments({code, results});
        m_bus.send(response);
    }

    bool properties(const QDBusMessage &message)
    {
        const QVariantList arguments = message.arguments();
        // With value() a missing argument becomes an empty name, which is refused as an unknown
        // interface instead of reading past the list.
        const QString interface = arguments.value(0).toString();
        const bool known = interface == registryInterface
            || (interface == shortcutsInterface && m_globalShortcuts);
        if (!known)
            return invalid(message, QStringLiteral("No such interface “%1”").arg(interface));
        // The --version option affects GlobalShortcuts only; the registry reports 1 whatever was
        // given.
        const uint version = interface == shortcutsInterface ? m_version : 1;
        if (message.member() == QLatin1String("GetAll")) {
            reply(message, {QVariantMap{{QStringLiteral("version"), version}}});
            return true;
        }
        // Set and other members end here too, as does Get for a property other than version.
        if (message.member() != QLatin1String("Get")
            || arguments.value(1).toString() != QLatin1String("version"))
            return invalid(message, QStringLiteral("No such property"));
        // Get returns a variant, so the number needs the wrapper; a bare uint would go out with
        // the signature u. In GetAll the a{sv} map wraps its values by itself.
        reply(message, {QVariant::fromValue(QDBusVariant(version))});
        return true;
    }

    bool registerApplication(const QDBusMessage &message)
    {
        // For a received message this is the unique bus name of the sending connection, so
        // registration belongs to the connection and not to the process or the application.
        const QString sender = message.service();
        if (m_appIds.contains(sender))
            return fail(message, QStringLiteral("org.freedesktop.portal.Error.Failed"),
                        QStringLiteral("Connection already associated with an application ID"));
        if (m_called.contains(sender))
            return fail(message, QStringLiteral("org.freedesktop.portal.Error.Failed"),
                        QStringLiteral("Register must be called before any portal call"));
        const QString appId = message.arguments().value(0).toString();
        // An empty id is refused without being recorded, so the same connection may still register
        // with a proper one.
        if (appId.isEmpty())
            return invalid(message, QStringLiteral("No application id"));
        m_appIds.insert(sender, appId);
        reply(message, {});
        return true;
    }

    // Finds the session named by an object path argument, and only for the connection that created
    // it. Unknown path, wrong argument type and another caller's session all give null, so the
    // caller cannot tell them apart.
    Session *ownSession(const QDBusMessage &message, const QVariant &argument)
    {
        const QString path = argument.value<QDBusObjectPath>().path();
        const auto it = m_sessions.find(path);
        if (it == m_sessions.end() || it->sender != message.service())
            return nullptr;
        // The pointer leads into m_sessions and holds only until that hash is changed. The callers
        // use it up before they return and add or remove no session meanwhile.
        return &*it;
    }

    bool createSession(const QDBusMessage &message)
    {
        const QVariantMap options = optionsOf(message.arguments().value(0));
        const QString token = options.value(QStringLiteral("session_handle_token")).toString();
        // The session token is required, because the session's path is built from it; an absent
        // one is refused here.
        if (!isPathElement(token))
            return invalid(message, QStringLiteral("Invalid session_handle_token"));
        const QString path = desktopPath + QStringLiteral("/session/")
            + senderElement(message.service()) + QLatin1Char('/') + token;
        // Only live sessions are compared. Once closeSession() has removed one, its token may be
        // used again by the same connection.
        if (m_sessions.contains(path))
            return invalid(message, QStringLiteral("A session with this token is open already"));
        Session session;
        session.sender = message.service();
        // A caller that did not register gets an empty id. All such callers share it, and with it
        // the triggers pinned under it.
        session.appId = m_appIds.value(message.service());
        m_sessions.insert(path, session);
        // This record keeps the path after the session is closed, so State() can still show that
        // it existed.
        m_created.append(path);
        // The session is stored before the answer goes out, so its handle is usable as soon as the
        // client has it. The handle is sent as a plain string here, while BindShortcuts and
        // ListShortcuts expect an object path.
        respond(message, requestPath(message, options), 0,
                {{QStringLiteral("session_handle"), path}});
        return true;
    }

    QString triggerOf(const QString &appId, const Shortcut &shortcut) const
    {
        const auto pinned = m_pinned.value(appId).constFind(shortcut.id);
        if (pinned != m_pinned.value(appId).constEnd())
            return *pinned;
        // The conversion happens on each report, so the stored wish stays as requested. A shortcut
        // without a preferred trigger yields an empty text here.
        return describe(shortcut.preferredTrigger);
    }

    // Builds the list reported by BindShortcuts, ListShortcuts and ShortcutsChanged alike. The
    // trigger is looked up anew for each report, so a reassignment shows in the next one without
    // any change to the session.
    QList<Entry> entries(const Session &session) const
    {
        QList<Entry> list;
        for (const Shortcut &shortcut : session.shortcuts)
            list.append(
                {shortcut.id,
                 {{QStringLiteral("description"), shortcut.description},
                  {QStringLiteral("trigger_description"), triggerOf(session.appId, shortcut)}}});
        return list;
    }

    bool bindShortcuts(const QDBusMessage &message)
    {
        const QVariantList arguments = message.arguments();
        // The exact signature is demanded first because the code below uses at(), which needs all
        // four arguments, and unpacks the second as a list of Entry. The third, a string, is
        // accepted and not used.
        if (message.signature() != QLatin1String("oa(sa{sv})sa{sv}"))
            return invalid(message, QStringLiteral("Wrong arguments"));
        Session *session = ownSession(message, arguments.at(0));
        if (!session)
            return invalid(message, QStringLiteral("No such session"));
        if (session->bound)
            return invalid(message, QStringLiteral("The session's shortcuts are bound already"));
        // Marked before the answer is chosen, so an answer set by AnswerNext uses up the session
        // as well: a client that wants to try again needs a new session.
        session->bound = true;
        // Built once and kept, since each call may advance the counter for generated tokens.
        const QString request = requestPath(message, optionsOf(arguments.at(3)));
        // Only a call that passed all the checks consumes the stored code. It is cleared before
        // answering, so the following bind works normally again.
        if (m_nextAnswer != 0) {
            const uint code = m_nextAnswer;
            m_nextAnswer = 0;
            respond(message, request, code, {});
            return true;
        }
        const auto list = qdbus_cast<QList<Entry>>(arguments.at(1));
        // Entries are taken in the order sent and are not merged, so an id given twice appears
        // twice. Properties that are absent become empty texts.
        for (const Entry &entry : list) {
            const Shortcut shortcut{
                entry.id, entry.properties.value(QStringLiteral("description")).toString(),
                entry.properties.value(QStringLiteral("preferred_trigger")).toString()};
            session->shortcuts.append(shortcut);
        }
        // Counts successful binds only; refused calls and those answered through AnswerNext have
        // returned before this.
        ++m_binds;
        respond(message, request, 0,
                {{QStringLiteral("shortcuts"), QVariant::fromValue(entries(*session))}});
        return true;
    }

    bool listShortcuts(const QDBusMessage &message)
    {
        const QVariantList arguments = message.arguments();
        // A session that has not been bound yet is accepted and reports an empty list.
        Session *session = ownSession(message, arguments.value(0));
        if (!session)
            return invalid(message, QStringLiteral("No such session"));
        ++m_lists;
        respond(message, requestPath(message, optionsOf(arguments.value(1))), 0,
                {{QStringLiteral("shortcuts"), QVariant::fromValue(entries(*session))}});
        return true;
    }

    // Replies even if the session is unknown or belongs to another connection, but removes and
    // records it only for its owner. Closing twice therefore leaves a single entry in m_closed.
    void closeSession(const QDBusMessage &message)
    {
        const auto it = m_sessions.find(message.path());
        if (it != m_sessions.end() && it->sender == message.service()) {
            m_sessions.erase(it);
            m_closed.append(message.path());
        }
        reply(message, {});
    }

    void emitSignal(const QString &name, const QVariantList &arguments)
    {
        // The signals come from the desktop object, not from the session's path; the receiver
        // tells sessions apart by the first argument.
        QDBusMessage signal = QDBusMessage::createSignal(desktopPath, shortcutsInterface, name);
        signal.setArguments(arguments);
        m_bus.send(signal);
    }

    bool control(const QDBusMessage &message)
    {
        const QVariantList arguments = message.arguments();
        const QString member = message.member();
        if (member == QLatin1String("Activate")) {
            const QString id = arguments.value(0).toString();
            uint count = 0;
            // The hash has no fixed order, so with several matching sessions a test cannot rely on
            // which one is signalled first.
            for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it) {
                const bool holds = std::any_of(it->shortcuts.cbegin(), it->shortcuts.cend(),
                                               [&](const Shortcut &s) { return s.id == id; });
                if (!holds)
                    continue;
                const auto session = QVariant::fromValue(QDBusObjectPath(it.key()));
                // The cast fixes the D-Bus type of the timestamp as an unsigned 64-bit number.
                const auto now = qulonglong(QDateTime::currentMSecsSinceEpoch());
                emitSignal(QStringLiteral("Activated"), {session, id, now, QVariantMap()});
                // The release follows at once, with a time one millisecond later: a press at 5000
                // is released at 5001, so the two stay ordered without waiting.
                emitSignal(QStringLiteral("Deactivated"), {session, id, now + 1, QVariantMap()});
                ++count;
            }
            // The count is of sessions, not of signals, and it is 0 if none holds the id. It is
            // sent after the signals.
            reply(message, {count});
            return true;
        }
        if (member == QLatin1String("Reassign")) {
            const QString id = arguments.value(0).toString();
            uint count = 0;
            for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it) {
                const bool holds = std::any_of(it->shortcuts.cbegin(), it->shortcuts.cend(),
                                               [&](const Shortcut &s) { return s.id == id; });
                if (!holds)
                    continue;
                // The trigger is stored before entries() is called, so the signal already carries
                // it. It is kept exactly as given, without describe(). If no live session holds
                // the id, nothing is pinned.
                m_pinned[it->appId].insert(id, arguments.value(1).toString());
                emitSignal(QStringLiteral("ShortcutsChanged"),
                           {QVariant::fromValue(QDBusObjectPath(it.key())),
                            QVariant::fromValue(entries(*it))});
                ++count;
            }
            reply(message, {count});
            return true;
        }
        if (member == QLatin1String("AnswerNext")) {
            // A code of 0 withdraws an answer that has been set but not used, since
            // bindShortcuts() takes 0 for normal handling.
            m_nextAnswer = arguments.value(0).toUInt();
            reply(message, {});
            return true;
        }
        if (member == QLatin1String("State")) {
            reply(message, {QString::fromUtf8(QJsonDocument(state()).toJson())});
            return true;
        }
        return fail(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                    QStringLiteral("No such method"));
    }

    // {"appIds": [registered ids], "sessions": [{"path", "appId", "bound", "shortcuts": [{"id",
    // "description", "preferred_trigger", "trigger"}]}] (the live ones), "created": [paths],
    // "closed": [paths closed by their callers], "binds": n, "lists": n}
    QJsonObject state() const
    {
        QJsonArray sessions;
        for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it) {
            QJsonArray shortcuts;
            // Both the requested trigger and the one in effect are given, so a test can tell a
            // reassigned shortcut from one that got its wish.
            for (const Shortcut &s : it->shortcuts)
                shortcuts.append(
                    QJsonObject{{QStringLiteral("id"), s.id},
                                {QStringLiteral("description"), s.description},
                                {QStringLiteral("preferred_trigger"), s.preferredTrigger},
                                {QStringLiteral("trigger"), triggerOf(it->appId, s)}});
            sessions.append(QJsonObject{{QStringLiteral("path"), it.key()},
                                        {QStringLiteral("appId"), it->appId},
                                        {QStringLiteral("bound"), it->bound},
                                        {QStringLiteral("shortcuts"), shortcuts}});
        }
        // The ids come in no fixed order, and one appears twice if two connections registered it;
        // the created and closed paths keep the order of events.
        return {{QStringLiteral("appIds"), QJsonArray::fromStringList(m_appIds.values())},
                {QStringLiteral("sessions"), sessions},
                {QStringLiteral("created"), QJsonArray::fromStringList(m_created)},
                {QStringLiteral("closed"), QJsonArray::fromStringList(m_closed)},
                {QStringLiteral("binds"), m_binds},
                {QStringLiteral("lists"), m_lists}};
    }

    QDBusConnection m_bus;
    bool m_globalShortcuts = true;
    uint m_version = 2;
    // One-shot answer code for the next valid BindShortcuts; 0 means that none is set.
    uint m_nextAnswer = 0;
    // Numbers the generated tokens only, so it does not tell how many requests were made.
    int m_requests = 0;
    int m_binds = 0;
    int m_lists = 0;
    QHash<QString, QString> m_appIds; // sender -> registered application id
    // Closing a session does not take its caller out, so Register stays refused for that
    // connection.
    QSet<QString> m_called; // senders that made a portal call
    QHash<QString, Session> m_sessions; // path -> session
    // Keyed by application and not by session, which lets a trigger outlast the session in which
    // it was set.
    QHash<QString, QHash<QString, QString>> m_pinned; // app id -> shortcut id -> trigger
    QStringList m_created;
    QStringList m_closed;
};

} // namespace

} // namespace standin

int main(int argc, char **argv)
{
    qv::keepBusThreadForTheProcess();
    QCoreApplication app(argc, argv);
    // Both types must be registered before the first message that carries them; registering the
    // element does not cover the list, which is the type the portal methods use.
    qDBusRegisterMetaType<standin::Entry>();
    qDBusRegisterMetaType<QList<standin::Entry>>();
    const QStringList arguments = app.arguments();
    const bool globalShortcuts = !arguments.contains(QStringLiteral("--no-global-shortcuts"));
    uint version = 2;
    const qsizetype at = arguments.indexOf(QStringLiteral("--version"));
    // Index 0 is the program itself. If the number is missing the version stays 2, and a text that
    // is not a number gives 0.
    if (at > 0 && at + 1 < arguments.size())
        version = arguments.at(at + 1).toUInt();

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "quorvella-portal-standin: no session bus\n");
        return 1;
    }
    standin::Portal portal(bus, globalShortcuts, version);
    // SubPath sends the calls for session and request paths to the same object. It is published
    // before the bus name is requested, so a client that sees the name appear finds the object
    // there.
    if (!bus.registerVirtualObject(standin::desktopPath, &portal, QDBusConnection::SubPath)) {
        std::fprintf(stderr, "quorvella-portal-standin: cannot publish the portal object\n");
        return 1;
    }
    // This fails if another process owns the name, for example a real portal on the same bus; the
    // program then ends with 1 instead of running unseen.
    if (!bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "quorvella-portal-standin: the portal's name is taken\n");
        return 1;
    }
    return QCoreApplication::exec();
}

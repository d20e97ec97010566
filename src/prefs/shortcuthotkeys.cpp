/*
 * Turns stored key combinations into live global hot keys and turns a fired key into bus messages
 * for the handler. Without a portal, observe() and reregister() take keys one at a time through
 * GlobalHotKeys; with one, bindPortal() hands over the whole set and m_observed merely decides
 * which activations count. Both roads meet in handleShortcut(), where the login state picks the
 * action's message or a sign-in prompt. One settings connection, made in the constructor, keeps
 * either road in step with changed combinations.
 */
#include "prefs/shortcuthotkeys.h"

#include "core/datahelper.h"
#include "core/log.h"
#include "platform/foundation/userdefaults.h"
#include "platform/input/globalhotkeys.h"
#include "platform/input/portalshortcuts.h"
#include "platform/screen/displaysession.h"
#include "prefs/scriptoptions.h"
#include "upload/clipboardhelper.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QVariantMap>

namespace {

// GlobalHotKeys and handleShortcut() work with this prefixed form, while settings, m_observed and
// the portal use the bare key: "hotkeynote" becomes "values.hotkeynote".
QString identifierFor(const QString &key)
{
    return QStringLiteral("values.") + key;
}

// Cuts the prefix's seven characters without checking that they are there, so it must be given the
// prefixed form. A bare "hotkeynote" would come out as "ote" and match no action.
QString keyFor(const QString &identifier)
{
    return identifier.mid(QStringLiteral("values.").size());
}

QStringList keys(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *key : list)
        out.append(QString::fromLatin1(key));
    return out;
}

// Builds the message at the moment the key fires. A key that matches nothing gives no value, and
// handleShortcut() then sends nothing.
std::optional<QVMessagePtr> messageFor(const QString &key)
{
    const auto message = [](const char *name, const QVariant &data = {}) {
        return std::optional<QVMessagePtr>(makeMessage(QString::fromLatin1(name), data));
    };
    if (key == QLatin1String("hotkeyannotation"))
        return message("MSG_SHOW_CONTROL", QStringLiteral("CONTROL_ANNOTATION"));
    if (key == QLatin1String("hotkeyscrollingscreenshot"))
        return message("MSG_SCROLLING_SCREENSHOT");
    // The screen, GIF and voice keys send the same message and differ just in its data: 0, 1 and
    // 3.
    if (key == QLatin1String("hotkeyrecord"))
        return message("MSG_SHOW_DESKTOP_RECORDER", 0);
    if (key == QLatin1String("hotkeyRecordGif"))
        return message("MSG_SHOW_DESKTOP_RECORDER", 1);
    if (key == QLatin1String("hotkeynote"))
        return message("MSG_SHOW_CONTROL", QStringLiteral("CONTROL_NOTE"));
    if (key == QLatin1String("hotkeyVoice"))
        return message("MSG_SHOW_DESKTOP_RECORDER", 3);
    // The pasteboard is fetched here, on firing, and not when the hot key is registered.
    if (key == QLatin1String("hotkeyuploadclipboard"))
        return message("MSG_UPLOAD_FROM_CLIPBOARD",
                       QVariant::fromValue(ClipboardHelper::generalPasteboard()));
    // These actions need no data, so their messages carry an invalid QVariant. Adding such an
    // action takes a row here as well as an entry in one of the key lists.
    static const std::pair<const char *, const char *> dataless[] = {
        {"hotkeyRecStartStop", "MSG_RECORD_START_STOP"},
        {"hotkeyRecPauseResume", "MSG_RECORD_PAUSE"},
        {"hotkeyRecToggleAnnotation", "MSG_RECORD_ANNOTATE"},
        {"hotkeyRecRestart", "MSG_RECORD_RESTART"},
        {"hotkeyRecDiscard", "MSG_RECORD_DISCARD"},
        {"hotkeyRecToggleNotes", "MSG_TOGGLE_NOTES"},
        {"hotkeyRecPlayNotes", "MSG_PLAY_NOTES"},
        {"hotkeyRecToggleBlur", "MSG_TOGGLE_BLUR"},
        {"hotkeyRecConfetti", "MSG_CONFETTI_PARTICLE"},
        {"hotkeyAnnotateSave", "MSG_ANNOTATE_SAVE"},
        {"hotkeyAnnotateCopy", "MSG_ANNOTATE_COPY"},
        {"hotkeyAnnotateUpload", "MSG_ANNOTATE_UPLOAD"},
    };
    for (const auto &[setting, name] : dataless) {
        if (key == QLatin1String(setting))
            return message(name);
    }
    return std::nullopt;
}

// What a signed-out user is told for the capture and recording keys; none for the others.
std::optional<QString> signInText(const QString &key)
{
    if (key == QLatin1String("hotkeyannotation")
        || key == QLatin1String("hotkeyscrollingscreenshot"))
        return QStringLiteral("To capture screenshot, please sign in to Quorvella.");
    if (key == QLatin1String("hotkeyrecord"))
        return QStringLiteral("To record your screen, please sign in to Quorvella.");
    if (key == QLatin1String("hotkeynote"))
        return QStringLiteral("To compose a note, please sign in to Quorvella.");
    if (key == QLatin1String("hotkeyVoice"))
        return QStringLiteral("To record an audio clip, please sign in to Quorvella.");
    if (key == QLatin1String("hotkeyRecordGif"))
        return QStringLiteral("To record Gif, please sign in to Quorvella.");
    return std::nullopt;
}

// What each key does, as Preferences names it; the desktop shows these beside its triggers.
const std::pair<const char *, const char *> kDescriptions[] = {
    {"hotkeyannotation", "Capture Screenshot"},
    {"hotkeyscrollingscreenshot", "Capture Scrolling Screenshot"},
    {"hotkeyrecord", "Record Screen"},
    {"hotkeyRecordGif", "Record GIF"},
    {"hotkeynote", "Compose Note"},
    {"hotkeyVoice", "Record Voice Note"},
    {"hotkeyuploadclipboard", "Upload from Clipboard"},
    {"hotkeyRecStartStop", "Start / Stop Recording"},
    {"hotkeyRecPauseResume", "Pause / Resume Recording"},
    {"hotkeyRecToggleAnnotation", "Toggle Drawing mode"},
    {"hotkeyRecRestart", "Restart Recording"},
    {"hotkeyRecDiscard", "Discard Recording"},
    {"hotkeyRecToggleNotes", "Toggle Speaker Notes"},
    {"hotkeyRecPlayNotes", "Play / Pause Speaker Notes"},
    {"hotkeyRecToggleBlur", "Toggle Blur"},
    {"hotkeyRecConfetti", "Confetti"},
    {"hotkeyAnnotateSave", "Save Screenshot"},
    {"hotkeyAnnotateCopy", "Copy Screenshot"},
    {"hotkeyAnnotateUpload", "Upload Screenshot"},
};

// The scripting command that does what a key does (the same message, or the same start).
const std::pair<const char *, std::string_view> kCommands[] = {
    {"hotkeyannotation", "QVScriptCaptureScreenshot"},
    {"hotkeyrecord", "QVScriptCaptureScreencast"},
    {"hotkeynote", "QVScriptCompose"},
    {"hotkeyVoice", "QVScriptRecordVoiceClip"},
    {"hotkeyuploadclipboard", "QVScriptUploadFromClipboard"},
};

// How to start the command `quorvella` of this copy of the program: by its name where that finds
// this copy, else by its path (quoted for the desktop's command parser where it needs to be).
QString commandProgram()
{
    const QString name = QStringLiteral("quorvella");
    const QString beside = QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
    const QFileInfo besideInfo(beside);
    // With no executable next to the running program there is no path to offer, so the bare name
    // is the fallback.
    if (!besideInfo.isExecutable())
        return name;
    // Canonical paths resolve symbolic links, so a link in a PATH directory that leads to this
    // copy counts as this copy. A different installation found first on PATH does not, and the
    // full path is used instead.
    const QString onPath = QStandardPaths::findExecutable(name);
    if (!onPath.isEmpty()
        && QFileInfo(onPath).canonicalFilePath() == besideInfo.canonicalFilePath())
        return name;
    // A path made up of these characters can stand unquoted; one with a space, for instance, goes
    // on to the quoting below.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9/._+-]+$"));
    if (plain.match(beside).hasMatch())
        return beside;
    QString quoted = beside;
    // A single quote cannot be escaped inside single quotes, so each one closes the string, adds
    // an escaped quote and opens it again: /opt/it's/quorvella becomes '/opt/it'\''s/quorvella'.
    quoted.replace(QStringLiteral("'"), QStringLiteral("'\\''"));
    return QStringLiteral("'") + quoted + QStringLiteral("'");
}

} // namespace

// The portal must exist before observe() runs, because reregister() looks at m_portal to decide
// whether to take the key itself.
ShortcutHotkeys::ShortcutHotkeys(MessageHandler handler)
    : m_handler(std::move(handler))
{
    // A change made on the main thread takes effect before the setter returns; one made elsewhere
    // reaches the main thread first.
    m_settingsConnection = QObject::connect(
        &qv::UserDefaults::standard(), &qv::UserDefaults::valueChanged, qApp,
        [this](const QString &key) {
            // Tested when the signal arrives, so this one connection serves both roads.
            if (m_portal) {
                // Changes made together are bound together.
                if (!m_bindScheduled && allKeys().contains(key)) {
                    m_bindScheduled = true;
                    // Runs once control is back in the event loop. If three settings change before
                    // that, the first schedules the bind, the other two find the flag set, and
                    // bindPortal() then reads all three new values. The portal is the timer's
                    // context, so the call is dropped if the portal is gone by then.
                    QTimer::singleShot(0, m_portal.get(), [this] {
                        m_bindScheduled = false;
                        bindPortal();
                    });
                }
                return;
            }
            // A key whose group is not live needs no work now: observe() reads the stored value
            // afresh when the group starts.
            if (m_observed.contains(key))
                reregister(key);
        },
        Qt::AutoConnection);
    if (qv::runsOnWayland()) {
        m_portal = std::make_unique<qv::PortalShortcuts>();
        QObject::connect(m_portal.get(), &qv::PortalShortcuts::activated, m_portal.get(),
                         [this](const QString &id) { onPortalActivated(id); });
        QObject::connect(m_portal.get(), &qv::PortalShortcuts::changed, m_portal.get(),
                         [this] { logRoute(); });
        // Binds every group at once, the recording and annotation keys included;
        // onPortalActivated() later filters by group.
        bindPortal();
    } else {
        // This just logs the reason. The keys are still observed below, so a later settings change
        // tries to register them again.
        QString reason;
        if (!qv::GlobalHotKeys::isAvailable(&reason))
            Logger::log(QStringLiteral("Hot keys are off: ") + reason, LogType::General);
    }
    observe(keys({"hotkeyuploadclipboard", "hotkeyannotation", "hotkeyscrollingscreenshot",
                  "hotkeynote", "hotkeyrecord", "hotkeyVoice", "hotkeyRecordGif"}));
}

ShortcutHotkeys::~ShortcutHotkeys()
{
    // Disconnecting comes first, so that no settings change can register a hot key again while the
    // object is being torn down.
    QObject::disconnect(m_settingsConnection);
    // unobserve() removes entries from m_observed while it walks its argument, so it needs a list
    // of its own to walk.
    const QStringList observed = m_observed;
    unobserve(observed);
}

QStringList ShortcutHotkeys::generalKeys()
{
    return keys({"hotkeyuploadclipboard", "hotkeyannotation", "hotkeyscrollingscreenshot",
                 "hotkeynote", "hotkeyrecord", "hotkeyVoice", "hotkeyRecordGif"});
}

QStringList ShortcutHotkeys::recordKeys()
{
    return keys({"hotkeyRecStartStop", "hotkeyRecPauseResume", "hotkeyRecRestart",
                 "hotkeyRecDiscard", "hotkeyRecConfetti", "hotkeyRecPlayNotes",
                 "hotkeyRecToggleNotes", "hotkeyRecToggleBlur", "hotkeyRecToggleAnnotation"});
}

QStringList ShortcutHotkeys::annotateKeys()
{
    return keys({"hotkeyAnnotateSave", "hotkeyAnnotateCopy", "hotkeyAnnotateUpload"});
}

// On the portal road this list decides both what is bound and which settings changes cause a new
// bind, so a key left out of the three groups would do nothing there.
QStringList ShortcutHotkeys::allKeys()
{
    return generalKeys() + recordKeys() + annotateKeys();
}

// An unknown key is returned as its own description, so the result is not empty for a non-empty
// key.
QString ShortcutHotkeys::description(const QString &key)
{
    for (const auto &[setting, text] : kDescriptions) {
        if (key == QLatin1String(setting))
            return QString::fromLatin1(text);
    }
    return key;
}

// Goes from the key to a scripting class name and from there to that class's command line option.
// A key fails at either step: "hotkeyRecordGif" has no row in kCommands and so gives none.
std::optional<QString> ShortcutHotkeys::commandFor(const QString &key)
{
    for (const auto &[setting, className] : kCommands) {
        if (key != QLatin1String(setting))
            continue;
        for (const auto &option : qv::scriptoptions::kOptions) {
            if (option.className == className)
                return commandProgram() + QLatin1Char(' ')
                    + QString::fromLatin1(option.option.data(),
                                          static_cast<qsizetype>(option.option.size()));
        }
    }
    return std::nullopt;
}

HotkeyRoute ShortcutHotkeys::route() const
{
    // The default kind is x11, which is what is reported without a portal, even when X11 hot keys
    // are unavailable; unavailableHotkeys() tells about those.
    HotkeyRoute route;
    if (!m_portal)
        return route;
    route.reason = m_portal->reason();
    switch (m_portal->state()) {
    // A portal that has not begun binding is reported as asking too, so callers see one waiting
    // state.
    case qv::PortalShortcuts::State::idle:
    case qv::PortalShortcuts::State::binding:
        route.kind = HotkeyRoute::Kind::asking;
        break;
    case qv::PortalShortcuts::State::bound:
        route.kind = HotkeyRoute::Kind::portal;
        route.desktopTriggers = m_portal->triggers();
        break;
    case qv::PortalShortcuts::State::unavailable:
        route.kind = HotkeyRoute::Kind::noPortal;
        break;
    case qv::PortalShortcuts::State::refused:
        route.kind = HotkeyRoute::Kind::refused;
        break;
    case qv::PortalShortcuts::State::failed:
        route.kind = HotkeyRoute::Kind::failed;
        break;
    }
    return route;
}

// Without a portal route() gives the same answer each time, so there is nothing to connect. A null
// context is ignored as well.
void ShortcutHotkeys::watchRoute(QObject *context, const std::function<void()> &changed)
{
    if (m_portal && context)
        QObject::connect(m_portal.get(), &qv::PortalShortcuts::changed, context, changed);
}

void ShortcutHotkeys::refreshRoute()
{
    if (m_portal)
        m_portal->refresh();
}

// Needs m_portal to be set. The bare setting key serves as the shortcut's id and comes back
// unchanged in meaning to onPortalActivated(). The bind is also made with an empty list, so
// clearing the last combination still reaches the portal object.
void ShortcutHotkeys::bindPortal()
{
    QList<qv::PortalShortcuts::Shortcut> shortcuts;
    for (const QString &key : allKeys()) {
        // A cleared key has no hot key, here as on X11.
        const QVariantMap combination = qv::UserDefaults::standard().dictionaryForKey(key);
        if (!combination.contains(QStringLiteral("keyCode")))
            continue;
        // A combination stored without modifierFlags reads as 0 here, just as it does in
        // reregister().
        shortcuts.append({key, description(key),
                          qv::PortalShortcuts::triggerFor(
                              combination.value(QStringLiteral("keyCode")).toInt(),
                              combination.value(QStringLiteral("modifierFlags")).toLongLong())});
    }
    m_portal->bind(shortcuts);
}

void ShortcutHotkeys::onPortalActivated(const QString &id)
{
    // The desktop holds every key all the time; each acts only while its group is live, and
    // none while Preferences records a new combination.
    if (!m_observed.contains(id) || qv::GlobalHotKeys::isSuspended())
        return;
    // The prefix has to be put back, because handleShortcut() strips it.
    handleShortcut(identifierFor(id));
}

// The portal's changed signal can come without a change of kind, so the last kind seen is
// remembered to avoid repeated lines. Going from portal to asking and back to portal logs the
// portal line twice, while a changed trigger count alone logs nothing.
void ShortcutHotkeys::logRoute()
{
    const HotkeyRoute now = route();
    if (m_loggedKind == now.kind)
        return;
    m_loggedKind = now.kind;
    switch (now.kind) {
    case HotkeyRoute::Kind::portal:
        Logger::log(QStringLiteral("Hot keys: the desktop's GlobalShortcuts portal holds %1 of "
                                   "them")
                        .arg(now.desktopTriggers.size()),
                    LogType::General);
        break;
    case HotkeyRoute::Kind::noPortal:
    case HotkeyRoute::Kind::refused:
    case HotkeyRoute::Kind::failed:
        Logger::log(QStringLiteral("Hot keys are off: ") + now.reason, LogType::General);
        break;
    case HotkeyRoute::Kind::x11:
    case HotkeyRoute::Kind::asking:
        break;
    }
}

// With a portal this registers nothing; it just lets activations of these keys through. Calling it
// twice adds no duplicates.
void ShortcutHotkeys::registerRecordShortcuts()
{
    observe(recordKeys());
}

void ShortcutHotkeys::unregisterRecordShortcuts()
{
    unobserve(recordKeys());
}

void ShortcutHotkeys::registerAnnotateShortcuts()
{
    observe(annotateKeys());
}

void ShortcutHotkeys::unregisterAnnotateShortcuts()
{
    unobserve(annotateKeys());
}

void ShortcutHotkeys::observe(const QStringList &list)
{
    for (const QString &key : list) {
        if (!m_observed.contains(key))
            m_observed.append(key);
        // Runs for keys already observed too, which renews their registration from the stored
        // value.
        reregister(key);
    }
}

void ShortcutHotkeys::unobserve(const QStringList &list)
{
    for (const QString &key : list) {
        // Enough on its own to silence a key the desktop holds, since onPortalActivated() checks
        // this list; it also stops later settings changes from registering the key again.
        m_observed.removeAll(key);
        if (!m_portal)
            qv::GlobalHotKeys::unregisterHotKey(identifierFor(key));
    }
}

void ShortcutHotkeys::reregister(const QString &key)
{
    if (m_portal)
        return; // the desktop holds every key already
    const QString identifier = identifierFor(key);
    // The old hot key goes before the new value is read, so each early return below leaves the key
    // without one.
    qv::GlobalHotKeys::unregisterHotKey(identifier);
    const QVariant value = qv::UserDefaults::standard().object(key);
    if (!value.isValid() || value.isNull())
        return;
    const QVariantMap combination = value.toMap();
    // A stored value that is not a map converts to an empty one and ends here as well.
    if (!combination.contains(QStringLiteral("keyCode")))
        return;
    QString error;
    // A failure is logged and the key stays in m_observed, so unavailableHotkeys() can ask about
    // it and the next change tries again. The callback holds this object, which is why the
    // destructor unregisters what is still observed.
    if (!qv::GlobalHotKeys::registerHotKey(
            identifier, combination.value(QStringLiteral("keyCode")).toInt(),
            combination.value(QStringLiteral("modifierFlags")).toLongLong(),
            [this](const QString &fired) { handleShortcut(fired); }, &error)) {
        Logger::log(QStringLiteral("The hot key of %1 is not available: %2").arg(key, error),
                    LogType::General);
    }
}

void ShortcutHotkeys::handleShortcut(const QString &identifier)
{
    const QString key = keyFor(identifier);
    if (!m_handler)
        return;
    // A signed-in user gets the action or nothing; the sign-in texts are not considered.
    if (DataHelper::isLoggedIn()) {
        if (const auto message = messageFor(key))
            m_handler(*message);
        return;
    }
    // Signed out, "hotkeyrecord" yields a text and goes on to send the notification and then the
    // window message, while "hotkeyRecStartStop" yields none and stops here.
    const auto text = signInText(key);
    if (!text)
        return;
    m_handler(
        makeMessage(QStringLiteral("MSG_SHOW_NOTIFICATION"),
                    QVariantMap{{QStringLiteral("action"), QStringLiteral("open_app")},
                                {QStringLiteral("title"), QStringLiteral("Sign in to Quorvella")},
                                {QStringLiteral("message"), *text}}));
    m_handler(makeMessage(QStringLiteral("MSG_SHOW_WINDOW"), true));
}

QList<std::pair<QString, QString>> ShortcutHotkeys::unavailableHotkeys() const
{
    QList<std::pair<QString, QString>> out;
    // Asks about observed keys alone, so a recording key that could not be taken is listed just
    // while its group is live.
    for (const QString &key : m_observed) {
        if (const auto why = qv::GlobalHotKeys::failure(identifierFor(key)))
            out.append({key, *why});
    }
    return out;
}

#include "prefs/shortcuthotkeys.h"

#include "core/datahelper.h"
#include "core/log.h"
#include "platform/foundation/userdefaults.h"
#include "platform/input/globalhotkeys.h"
#include "upload/clipboardhelper.h"

#include <QCoreApplication>
#include <QVariantMap>

namespace {

QString identifierFor(const QString &key)
{
    return QStringLiteral("values.") + key;
}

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

std::optional<QVMessagePtr> messageFor(const QString &key)
{
    const auto message = [](const char *name, const QVariant &data = {}) {
        return std::optional<QVMessagePtr>(makeMessage(QString::fromLatin1(name), data));
    };
    if (key == QLatin1String("hotkeyannotation"))
        return message("MSG_SHOW_CONTROL", QStringLiteral("CONTROL_ANNOTATION"));
    if (key == QLatin1String("hotkeyscrollingscreenshot"))
        return message("MSG_SCROLLING_SCREENSHOT");
    if (key == QLatin1String("hotkeyrecord"))
        return message("MSG_SHOW_DESKTOP_RECORDER", 0);
    if (key == QLatin1String("hotkeyRecordGif"))
        return message("MSG_SHOW_DESKTOP_RECORDER", 1);
    if (key == QLatin1String("hotkeynote"))
        return message("MSG_SHOW_CONTROL", QStringLiteral("CONTROL_NOTE"));
    if (key == QLatin1String("hotkeyVoice"))
        return message("MSG_SHOW_DESKTOP_RECORDER", 3);
    if (key == QLatin1String("hotkeyuploadclipboard"))
        return message("MSG_UPLOAD_FROM_CLIPBOARD",
                       QVariant::fromValue(ClipboardHelper::generalPasteboard()));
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

} // namespace

ShortcutHotkeys::ShortcutHotkeys(MessageHandler handler)
    : m_handler(std::move(handler))
{
    // A change made on the main thread takes effect before the setter returns; one made elsewhere
    // reaches the main thread first.
    m_settingsConnection = QObject::connect(
        &qv::UserDefaults::standard(), &qv::UserDefaults::valueChanged, qApp,
        [this](const QString &key) {
            if (m_observed.contains(key))
                reregister(key);
        },
        Qt::AutoConnection);
    QString reason;
    if (!qv::GlobalHotKeys::isAvailable(&reason))
        Logger::log(QStringLiteral("Hot keys are off: ") + reason, LogType::General);
    observe(keys({"hotkeyuploadclipboard", "hotkeyannotation", "hotkeyscrollingscreenshot",
                  "hotkeynote", "hotkeyrecord", "hotkeyVoice", "hotkeyRecordGif"}));
}

ShortcutHotkeys::~ShortcutHotkeys()
{
    QObject::disconnect(m_settingsConnection);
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
        reregister(key);
    }
}

void ShortcutHotkeys::unobserve(const QStringList &list)
{
    for (const QString &key : list) {
        m_observed.removeAll(key);
        qv::GlobalHotKeys::unregisterHotKey(identifierFor(key));
    }
}

void ShortcutHotkeys::reregister(const QString &key)
{
    const QString identifier = identifierFor(key);
    qv::GlobalHotKeys::unregisterHotKey(identifier);
    const QVariant value = qv::UserDefaults::standard().object(key);
    if (!value.isValid() || value.isNull())
        return;
    const QVariantMap combination = value.toMap();
    if (!combination.contains(QStringLiteral("keyCode")))
        return;
    QString error;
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
    if (DataHelper::isLoggedIn()) {
        if (const auto message = messageFor(key))
            m_handler(*message);
        return;
    }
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
    for (const QString &key : m_observed) {
        if (const auto why = qv::GlobalHotKeys::failure(identifierFor(key)))
            out.append({key, *why});
    }
    return out;
}

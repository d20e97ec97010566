/*
 * Turns a stored boolean setting into the presence or absence of a desktop entry file.
 * startObserving() connects to the settings store and applies the current value; from then on
 * settingChanged() compares the value with the last one applied and calls setLaunchAtLogin() when
 * they differ. The mutex guards the remembered state and is held only for short reads and writes,
 * never across file work, because the methods called in between lock it themselves.
 */
#include "shell/launcherhelper.h"

#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/atomicfile.h"
#include "platform/foundation/userdefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {
const QString kKey = QStringLiteral("launchatlogin");

// Quotes an Exec argument as the desktop entry format asks.
QString quoteExec(const QString &path)
{
    QString quoted = path;
    // Backslashes come first: the next replacements add backslashes of their own, which would
    // otherwise be doubled too.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    for (const QChar c : {QLatin1Char('"'), QLatin1Char('`'), QLatin1Char('$')})
        quoted.replace(c, QStringLiteral("\\") + c);
    // A percent sign starts a field code in Exec, so a literal one is doubled: /opt/50%/app
    // becomes "/opt/50%%/app".
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// A value of the string type of the desktop entry format, with its escapes.
QString escapeString(const QString &value)
{
    QString escaped;
    for (const QChar c : value) {
        if (c == QLatin1Char('\\'))
            escaped += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            escaped += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            escaped += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            escaped += QStringLiteral("\\r");
        else
            escaped += c;
    }
    return escaped;
}
} // namespace

LauncherHelper &LauncherHelper::shared()
{
    // Allocated once and not deleted, so it stays usable while other static objects are destroyed
    // at exit.
    static auto *helper = new LauncherHelper();
    return *helper;
}

LauncherHelper::LauncherHelper() = default;

QString LauncherHelper::autostartEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/autostart/") + QLatin1String(helperBundleName)
        + QStringLiteral(".desktop");
}

QString LauncherHelper::launcherPath() const
{
    {
        const std::lock_guard lock(m_mutex);
        // A path set by setLauncherPath() wins and is not checked for existence; setting an empty
        // one brings back the lookup below.
        if (!m_launcherPath.isEmpty())
            return m_launcherPath;
    }
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/bootwhistle");
    if (QFileInfo(beside).isExecutable())
        return beside;
    return QCoreApplication::applicationFilePath();
}

void LauncherHelper::setLauncherPath(const QString &path)
{
    const std::lock_guard lock(m_mutex);
    m_launcherPath = path;
}

QByteArray LauncherHelper::desktopEntry(const QString &launcherPath)
{
    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=Quorvella\n");
    text += QStringLiteral("Comment=Starts Quorvella at login\n");
    // The marker is set through env because Exec is not run by a shell, so a bare NAME=1 prefix
    // would be taken as the program's name.
    text += QStringLiteral("Exec=env ") + QLatin1String(atLoginMarker) + QStringLiteral("=1 ")
        + quoteExec(launcherPath) + QLatin1Char('\n');
    // The session skips the entry once the program is gone (removed, its package purged).
    text += QStringLiteral("TryExec=") + escapeString(launcherPath) + QLatin1Char('\n');
    text += QStringLiteral("Terminal=false\n");
    text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}

bool LauncherHelper::setLaunchAtLogin(bool enabled)
{
    const QString path = autostartEntryPath();
    {
        const std::lock_guard lock(m_mutex);
        // Counts calls, not changes: one that fails or finds the entry already right is counted as
        // well.
        ++m_registrations;
    }
    // The entry's folder is synced after each change: a power cut does not bring back an entry
    // the user turned off, nor take one away they turned on.
    if (!enabled)
        return !QFile::exists(path) || (QFile::remove(path) && qv::syncParentFolder(path));
    const QByteArray entry = desktopEntry(launcherPath());
    QFile existing(path);
    // An identical entry is left untouched. One with other text, for instance an old path after
    // the program has moved, is replaced.
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == entry)
        return true;
    existing.close();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(entry);
    // The text goes to a temporary file that commit() renames over the entry, so a failure leaves
    // the old entry whole. commit() also returns false when the write before it failed, which is
    // why that result is not tested.
    return file.commit() && qv::syncParentFolder(path);
}

void LauncherHelper::startObserving()
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_isObserving)
            return;
        m_isObserving = true;
    }
    // The direct connection runs the handler in whichever thread writes the setting, hence the
    // locking in settingChanged().
    connect(
        &qv::UserDefaults::standard(), &qv::UserDefaults::valueChanged, this,
        [this](const QString &key) {
            if (key == kKey)
                settingChanged();
        },
        Qt::DirectConnection);
    // Called after connecting, so a change made between the two steps is not missed.
    settingChanged();
}

void LauncherHelper::settingChanged()
{
    const bool value = qv::UserDefaults::standard().boolForKey(kKey);
    {
        const std::lock_guard lock(m_mutex);
        // Before the first success m_lastApplied is empty and equals neither value, so the stored
        // setting is applied even when it is false.
        if (m_lastApplied == value)
            return; // not a real change (or the revert of a refused one)
    }
    if (setLaunchAtLogin(value)) {
        const std::lock_guard lock(m_mutex);
        m_lastApplied = value;
        return;
    }
    // Refused: put the setting back to the state that is really in place.
    qv::DispatchQueue::main().asyncAfter(
        0.1, [value] { qv::UserDefaults::standard().setBool(kKey, !value); });
}

std::optional<bool> LauncherHelper::lastApplied() const
{
    const std::lock_guard lock(m_mutex);
    return m_lastApplied;
}

int LauncherHelper::registrationCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_registrations;
}

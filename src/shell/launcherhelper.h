#pragma once

// Keeps launch at login in step with the setting "launchatlogin": an XDG autostart entry that
// starts the login launcher is written when the setting becomes true and removed when it becomes
// false. Anything that wants to change launch at login only writes the setting. A change is acted
// on only when the value differs from the one last applied, so a refused change is reverted
// without swallowing the user's next real change.

#include <QObject>
#include <QString>

#include <mutex>
#include <optional>

class LauncherHelper : public QObject
{
    Q_OBJECT
public:
    static LauncherHelper &shared();
    LauncherHelper();

    static constexpr const char *helperBundleName = "com.quorvella.BootwhistleAgent";
    // Set in the environment of a start made by the autostart entry: such a start stays in the
    // tray instead of opening the list window as a start by the user does.
    static constexpr const char *atLoginMarker = "QUORVELLA_AT_LOGIN";

    // Observes the setting; applies the stored value at once. Idempotent.
    void startObserving();
    bool isObserving() const { return m_isObserving; }

    // Writes (true) or removes (false) the autostart entry; false when that failed.
    bool setLaunchAtLogin(bool enabled);

    // "<config>/autostart/com.quorvella.BootwhistleAgent.desktop"
    static QString autostartEntryPath();
    // The program the entry starts: the login launcher beside this program, else this program.
    QString launcherPath() const;
    void setLauncherPath(const QString &path);
    // The entry's text for a launcher path.
    static QByteArray desktopEntry(const QString &launcherPath);

    std::optional<bool> lastApplied() const;
    int registrationCount() const;

private:
    void settingChanged();

    mutable std::mutex m_mutex;
    bool m_isObserving = false;
    std::optional<bool> m_lastApplied;
    QString m_launcherPath;
    int m_registrations = 0;
};

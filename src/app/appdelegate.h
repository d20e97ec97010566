#pragma once

// AppDelegate builds the program's long-lived parts in a fixed order, runs the launch steps
// (defaults, one-time clean-up, crash reporting, dispatcher set-up, MSG_INIT_APP), decides
// whether a request to quit is honoured, handles "quorvella:" links and the arguments of later
// starts, applies the appearance setting and checks that the settings file works.
//
// Quitting: only while shouldTerminate is set. The program's Quit commands post "QuitQuorvella",
// which asks about unsaved work, then sets it and quits; any other request to quit (the session,
// a window manager's quit) only closes the windows that need a taskbar entry. A session that
// ends without waiting (SIGTERM at logout) ends the program at once; what the editor held
// unsaved is kept first, and the next start offers it (keptedits.h).

#include "app/qvuimanager.h"
#include "app/terminationsignal.h"
#include "platform/crash/crashreporting.h"
#include "platform/foundation/userdefaults.h"
#include "prefs/shortcuthotkeys.h"
#include "shell/shellhooks.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class AppDelegate : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QVUIManager::Components components;
        // Starts the program again (executable, arguments); none: QProcess::startDetached.
        std::function<bool(const QString &program, const QStringList &arguments)> relaunch;
        // Ends the event loop; none: QCoreApplication::exit(0).
        std::function<void()> exit;
        // SIGTERM, watched from the program's first moments (main); none: the delegate watches
        // it from the end of launching.
        TerminationSignal *termination = nullptr;
    };

    explicit AppDelegate(Options options);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();
    // The termination rule: true means quit now.
    bool applicationShouldTerminate();
    // The reopen rule (a later start without arguments).
    bool applicationShouldHandleReopen();
    // Quits ("QuitQuorvella"): asks first about what would be lost (an edited picture), saves a
    // take in progress, then sets the flag and quits.
    void closeApplication();
    // SIGTERM (the session or the service manager at logout): keeps each editor's unsaved work
    // for the next start and ends at once, asking nothing.
    void endWithSession();
    // Asks to quit; quits only when the termination rule allows it.
    void terminate();
    void handleURL(const QString &url);
    // The arguments of a later start: scripting commands, links, files to upload, or none
    // (reopen).
    void handleArguments(const QStringList &commandLine);

    bool shouldTerminate() const { return m_shouldTerminate; }
    void setShouldTerminate(bool value) { m_shouldTerminate = value; }

    std::shared_ptr<QVUIManager> uiManager() const { return m_uiManager; }
    // The global hot keys, live from the end of launching; none before.
    ShortcutHotkeys *hotkeys() const { return m_hotkeys.get(); }

    // "Light Mode", "Dark Mode", anything else: the desktop's own.
    static void applyAppearance(const QString &appearance);

    // The settings-file check: the file exists, the probe reads back, or (when it does not)
    // relaunch once; an earlier relaunch that did not help runs on with the values in memory.
    enum class PreferencesCheck { FileExists, Works, Relaunch, RunInMemory };
    // The probe is written through the given settings (none: a store of its own on the path).
    static PreferencesCheck checkPreferencesFile(const QString &settingsPath, bool relaunched,
                                                 qv::UserDefaults *settings = nullptr);
    // The environment variable that marks a relaunched start.
    static const char *relaunchMarker() { return ShellHooks::relaunchMarker(); }

    // A settings file that was damaged lost "defaultscleaned" and "firstlaunch" with it: the user
    // has run the program before, so they are restored, never taken as a first start (which
    // would hide the stored sign-in and wipe the settings).
    static void keepSignInAfterSettingsDamage();
    // One log line and one notice: the settings file was damaged.
    static void reportSettingsDamaged(const QString &settingsPath,
                                      const qv::UserDefaults::Damage &damage);
    // The settings or the sign-in cannot be written: the log line (none when already logged)
    // each time, the "Settings cannot be saved" notice once per run.
    static void reportSettingsNotSaved(const QString &logLine, const QString &detail);

    // The before-send hook of crash reporting.
    static void beforeSendCrashEvent(qv::CrashEvent &event, qv::CrashScope &scope);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // How long a quit waits for a take being recorded to be saved.
    static constexpr int kQuitTakeWaitMs = 60000;
    // How long a quit waits for a sign-in or sign-out on its way to the keyring.
    static constexpr int kQuitKeyringWaitMs = 10000;
    void waitForTakeThenQuit(QDeadlineTimer deadline);
    // One question asked before quitting; it answers whether the program may go.
    using QuitQuestion = std::function<void(std::function<void(bool quit)> answered)>;
    void askInTurn(std::vector<QuitQuestion> questions, std::function<void(bool quit)> done);
    void quitAfterQuestions();
    void runPreferencesCheck();
    void startCrashReporting();

    Options m_options;
    std::shared_ptr<QVUIManager> m_uiManager;
    std::unique_ptr<ShortcutHotkeys> m_hotkeys;
    std::shared_ptr<class RecordingHotkeysObserver> m_recordingHotkeys;
    bool m_shouldTerminate = false;
    bool m_quitWaitsForTake = false;
    bool m_quitAsking = false;
    bool m_quitWaitedForKeyring = false;
    std::unique_ptr<TerminationSignal> m_ownTermination;
    bool m_relaunchStarted = false;
    quint64 m_quitToken = 0;
};

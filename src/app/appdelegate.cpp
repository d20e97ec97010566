#include "app/appdelegate.h"

#include "annotation/editor/annotationwindowcontroller.h"
#include "app/dockpolicy.h"
#include "app/idlememory.h"
#include "app/keptedits.h"
#include "app/modulecheck.h"
#include "app/prefswiring.h"
#include "app/qvnotifier.h"
#include "app/recordingwiring.h"
#include "app/remoteviewcrashguard.h"
#include "app/scriptingwiring.h"
#include "app/updatewiring.h"
#include "app/urlschemehandler.h"
#include "core/appstate.h"
#include "core/datahelper.h"
#include "core/displaytext.h"
#include "core/log.h"
#include "core/notificationnames.h"
#include "core/questionbox.h"
#include "platform/crash/crashreporting.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/notificationcenter.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/userdefaults.h"
#include "platform/keychain/keychain.h"
#include "platform/notifications/desktopnotifications.h"
#include "prefs/scriptcommandline.h"
#include "upload/clipboardmanager.h"
#include "upload/newer/uploadmanager.h"
#include "upload/qvuploadmanager.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPalette>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSessionManager>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <atomic>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Whether this run has said that the settings cannot be saved.
std::atomic_bool g_notSavedSaid{false};

QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x2b, 0x2b, 0x2b);
    const QColor base(0x1e, 0x1e, 0x1e);
    const QColor text(0xee, 0xee, 0xee);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Highlight, QColor(0x3d, 0x7a, 0xd6));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::PlaceholderText, QColor(0x99, 0x99, 0x99));
    return p;
}

QPalette lightPalette()
{
    QPalette p(QColor(0xef, 0xef, 0xef));
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Text, Qt::black);
    p.setColor(QPalette::WindowText, Qt::black);
    p.setColor(QPalette::ButtonText, Qt::black);
    return p;
}

} // namespace

// The recording hot keys are live exactly while a recording or a scrolling capture runs.
class RecordingHotkeysObserver : public AppStateObserver,
                                 public std::enable_shared_from_this<RecordingHotkeysObserver>
{
public:
    // Main thread.
    void attach(ShortcutHotkeys *hotkeys)
    {
        m_hotkeys = hotkeys;
        apply();
    }

    void stateDidChange(const AppStateComponentPtr &newState, bool wasAdded) override
    {
        if (!std::dynamic_pointer_cast<const RecordingState>(newState))
            return;
        qv::DispatchQueue::main().async([weak = weak_from_this(), wasAdded] {
            if (auto observer = weak.lock()) {
                observer->m_recording = wasAdded;
                observer->apply();
            }
        });
    }

    void scrollingCaptureRuns(bool running)
    {
        qv::DispatchQueue::main().async([weak = weak_from_this(), running] {
            if (auto observer = weak.lock()) {
                observer->m_scrolling = running;
                observer->apply();
            }
        });
    }

    void detach()
    {
        m_recording = m_scrolling = false;
        apply();
        m_hotkeys = nullptr;
    }

private:
    void apply()
    {
        const bool wanted = m_recording || m_scrolling;
        if (!m_hotkeys || wanted == m_registered)
            return;
        m_registered = wanted;
        if (wanted)
            m_hotkeys->registerRecordShortcuts();
        else
            m_hotkeys->unregisterRecordShortcuts();
    }

    ShortcutHotkeys *m_hotkeys = nullptr;
    bool m_recording = false;
    bool m_scrolling = false;
    bool m_registered = false;
};

AppDelegate::AppDelegate(Options options)
    : m_options(std::move(options))
{
    // Recordings waiting for upload, the log, the settings and the stores are this user's alone;
    // a folder another user owns is set aside, never used, and the user is told.
    for (const qv::Paths::SetAside &aside : qv::Paths::keepDataFoldersPrivate()) {
        const QString text = aside.movedTo.isEmpty()
            ? QStringLiteral("Another user owns %1 and Quorvella could not move it aside; "
                             "what Quorvella keeps there may be read by others")
                  .arg(aside.folder)
            : QStringLiteral("Another user owned %1, so Quorvella moved it aside to %2 and "
                             "made a new one of its own")
                  .arg(aside.folder, aside.movedTo);
        Logger::log(text, LogType::Error);
        qv::DispatchQueue::main().async([text] {
            QVNotifier::sharedManager().showMessage(text, QStringLiteral("Folder set aside"));
        });
    }
    // A stored sign-in the keyring cannot give back signs the user out; this start says so
    // (the keyring has logged why, and kept a damaged file aside).
    DataHelper::setAccessTokenNotReadHandler([](int status) {
        qv::DispatchQueue::main().async([status] {
            QVNotifier::sharedManager().showMessage(
                status == qv::KeychainStatus::InteractionNotAllowed
                    ? QStringLiteral("Your keyring stayed locked, so Quorvella could not read "
                                     "your sign-in; please sign in again")
                    : QStringLiteral("Quorvella could not read your sign-in; please sign in again"),
                QStringLiteral("Signed out"));
        });
    });
    // The token store has logged its failure already.
    DataHelper::setAccessTokenNotSavedHandler([](const QString &) {
        reportSettingsNotSaved({}, QStringLiteral("the sign-in could not be stored"));
    });
    // Before anything reads the stored sign-in (the dispatcher's first connection state checks
    // it): a damaged settings file must not make this start look like the first one.
    keepSignInAfterSettingsDamage();
    // The stored sign-in is read on a worker: a locked keyring asks for its password with its
    // own prompt, and the program answers meanwhile. The dispatcher's first flow waits for it.
    DataHelper::readAccessTokenInBackground([self = QPointer<AppDelegate>(this)] {
        if (self && self->m_uiManager)
            self->m_uiManager->storedSignInRead();
    });
    // 1. The bus. 2. The dispatcher (status item, observers, first connection state).
    QVMessageManager &bus = QVMessageManager::sharedManager();
    // A scrolling capture takes the recording hot keys as a recording does.
    m_recordingHotkeys = std::make_shared<RecordingHotkeysObserver>();
    auto &hooks = m_options.components.hooks;
    const std::weak_ptr<RecordingHotkeysObserver> follower = m_recordingHotkeys;
    hooks.scrollingCaptureDidStart = [follower, next = hooks.scrollingCaptureDidStart] {
        if (auto observer = follower.lock())
            observer->scrollingCaptureRuns(true);
        if (next)
            next();
    };
    hooks.scrollingCaptureDidEnd = [follower, next = hooks.scrollingCaptureDidEnd] {
        if (auto observer = follower.lock())
            observer->scrollingCaptureRuns(false);
        if (next)
            next();
    };
    QVUIManager::configure(m_options.components);
    m_uiManager = QVUIManager::sharedManager();
    // 3. The listeners of the upload road.
    auto clipboardManager = ClipboardManager::sharedManager();
    auto uploadManager = QVUploadManager::sharedManager();
    auto newerUploadManager = UploadManager::shared();
    // 4.
    m_shouldTerminate = false;
    // 5.
    RemoteViewCrashGuard::install();
    // 6. Appearance, now and on every change.
    auto &defaults = qv::UserDefaults::standard();
    applyAppearance(defaults.stringForKey(QStringLiteral("appearance")));
    connect(&defaults, &qv::UserDefaults::valueChanged, this, [](const QString &key) {
        if (key != QLatin1String("appearance"))
            return;
        const QString value = qv::UserDefaults::standard().stringForKey(key);
        if (qv::DispatchQueue::isMainThread())
            applyAppearance(value);
        else
            qv::DispatchQueue::main().async([value] { applyAppearance(value); });
    });
    // A settings or keyring file that cannot be written (a full disk): the program runs on with
    // the values in memory and says so once.
    g_notSavedSaid = false;
    connect(
        &defaults, &qv::UserDefaults::writeFailed, this,
        [path = defaults.filePath()](const QString &error) {
            reportSettingsNotSaved(QStringLiteral("The settings cannot be saved to %1 (%2); "
                                                  "running on with the settings in memory")
                                       .arg(path, error),
                                   error);
        },
        Qt::DirectConnection);
    // 8.
    m_shouldTerminate = false;
    // 10. The settings file must work; otherwise relaunch once.
    runPreferencesCheck();
    // 11. The core manager adds a second connection state.
    QVCoreManager::shared();
    // 12. Bus listeners.
    m_uiManager->setListenTo(QVUIManager::messageNames());
    bus.addMessageListener(m_uiManager);
    clipboardManager->setListenTo({ClipboardManager::uploadFromClipboardMessage});
    bus.addMessageListener(clipboardManager);
    uploadManager->setListenTo(
        {QStringLiteral("MSG_DELETE_UPLOAD_ITEM"), QStringLiteral("MSG_REPLACE_DUPLICATE_ACTION")});
    bus.addMessageListener(uploadManager);
    newerUploadManager->setListenTo({QStringLiteral("MSG_REPLACE_DUPLICATE_ACTION")});
    bus.addMessageListener(newerUploadManager);
    // 13. Scripting commands reach the dispatcher.
    ScriptingWiring::installHandler(m_uiManager);
    // 14. Whether notifications can be shown; only reported.
    qv::DispatchQueue::main().async([] {
        qv::DesktopNotifications::shared().queryAllowed([](bool allowed) {
            if (!allowed) {
                std::printf("Notification permission denied\n");
                std::fflush(stdout);
            }
        });
    });
    // 15. Updates: the presenter observes before the update manager starts its first check.
    UpdateWiring::start();
    // 16. No taskbar entry until a window needs one.
    DockPolicy::setRegular(false);
    qApp->installEventFilter(this);
    // The shell's windows (the permission window's relaunch) end the program through the
    // delegate, so its own quit rules apply.
    ShellHooks::setShouldTerminateHook([this](bool value) { m_shouldTerminate = value; });
    ShellHooks::setQuitHook([this] {
        if (qv::DispatchQueue::isMainThread())
            terminate();
        else
            QMetaObject::invokeMethod(
                this, [this] { terminate(); }, Qt::QueuedConnection);
    });
}

AppDelegate::~AppDelegate()
{
    if (m_recordingHotkeys) {
        AppStateManager::shared().removeObserver(m_recordingHotkeys);
        m_recordingHotkeys->detach();
    }
    PrefsWiring::launched(nullptr);
    m_hotkeys.reset();
    ScriptingWiring::unpublish();
    ShellHooks::setShouldTerminateHook({});
    ShellHooks::setQuitHook({});
    qv::NotificationCenter::defaultCenter().removeObserver(m_quitToken);
    if (qApp)
        qApp->removeEventFilter(this);
}

void AppDelegate::applicationDidFinishLaunching()
{
    // 1.
    Logger::log(QStringLiteral("Application Started: ") + DataHelper::userAgent(),
                LogType::General);
    // 3. Registered defaults.
    auto &defaults = qv::UserDefaults::standard();
    defaults.registerDefaultsFromPropertyList();
    defaults.synchronize();
    // A damaged settings file was read as far as it could be and moved aside. The user has run
    // the program before: this is no first launch and no reason to touch the stored token.
    const qv::UserDefaults::Damage damage = defaults.loadDamage();
    if (damage.damaged) {
        reportSettingsDamaged(defaults.filePath(), damage);
        keepSignInAfterSettingsDamage();
    }
    // 4. A one-time wipe of older settings and of the stored token.
    if (!defaults.boolForKey(QStringLiteral("defaultscleaned"))) {
        defaults.removeAllStoredValues();
        defaults.setBool(QStringLiteral("defaultscleaned"), true);
        DataHelper::removePersistedAccessToken();
    }
    // 5.
    defaults.setObject(QStringLiteral("launchdate"), QDateTime::currentDateTime());
    defaults.synchronize();
    // 6., 7.
    startCrashReporting();
    DataHelper::flushPendingAccessTokenStorageReports();
    // 8., 9.
    m_uiManager->setupManager();
    QVMessageManager::sharedManager().send(QStringLiteral("MSG_INIT_APP"));
    // The general hot keys are live from here on, signed in or not.
    m_hotkeys = std::make_unique<ShortcutHotkeys>(
        [manager = std::weak_ptr<QVUIManager>(m_uiManager)](const QVMessagePtr &message) {
            if (auto dispatcher = manager.lock())
                dispatcher->handleMessage(message);
        });
    PrefsWiring::launched(m_hotkeys.get());
    RecordingWiring::launched();
    m_recordingHotkeys->attach(m_hotkeys.get());
    AppStateManager::shared().addObserver(m_recordingHotkeys);
    // Other programs and scripts drive the program over the session bus from now on.
    ScriptingWiring::publishOnSessionBus();
    // A module of this installation that would be refused turns its feature off: said now, once,
    // rather than found by the user in a feature that quietly does less.
    ModuleCheck::checkAtStart();
    // 10. The failed-uploads pass, unless a test harness runs the program.
    auto launchDone = m_options.components.hooks.failedUploadsLaunchDidFinish;
    qv::DispatchQueue::main().asyncAfter(2.0, [launchDone] {
        if (qEnvironmentVariableIsSet("QUORVELLA_UNDER_TEST"))
            return;
        if (launchDone)
            launchDone();
    });
    // The session's end, when the program cannot ask: what is being edited is kept for the next
    // start, which offers it (as it offers now what an earlier session kept).
    TerminationSignal *termination = m_options.termination;
    if (!termination)
        termination = (m_ownTermination = std::make_unique<TerminationSignal>()).get();
    connect(termination, &TerminationSignal::received, this, [this] { endWithSession(); });
    termination->deliver();
#ifndef QT_NO_SESSIONMANAGER
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        const auto keep = [](QSessionManager &) { KeptEdits::keepUnsavedWork(); };
        connect(gui, &QGuiApplication::commitDataRequest, this, keep);
        connect(gui, &QGuiApplication::saveStateRequest, this, keep);
    }
#endif
    qv::DispatchQueue::main().async([self = QPointer(this)] {
        if (self)
            KeptEdits::offer();
    });
    // What the start used once (its libraries' pages, the allocator's free pages) goes back to
    // the system once the start's work is done.
    IdleMemory::giveBackAfter(10.0, QStringLiteral("the start"));
    // 11.
    m_quitToken = qv::NotificationCenter::defaultCenter().addObserver(
        QVNotificationName::quitQuorvella(), [this](const qv::Notification &) {
            if (qv::DispatchQueue::isMainThread())
                closeApplication();
            else
                QMetaObject::invokeMethod(
                    this, [this] { closeApplication(); }, Qt::QueuedConnection);
        });
}

void AppDelegate::keepSignInAfterSettingsDamage()
{
    auto &defaults = qv::UserDefaults::standard();
    if (!defaults.loadDamage().damaged)
        return;
    if (!defaults.hasStoredValue(QStringLiteral("defaultscleaned")))
        defaults.setBool(QStringLiteral("defaultscleaned"), true);
    if (!defaults.hasStoredValue(QStringLiteral("firstlaunch")))
        DataHelper::setIsFirstLaunch(false);
}

void AppDelegate::reportSettingsDamaged(const QString &settingsPath,
                                        const qv::UserDefaults::Damage &damage)
{
    const QString kept = damage.movedTo.isEmpty() ? QStringLiteral("it could not be moved aside")
                                                  : QStringLiteral("kept as ") + damage.movedTo;
    Logger::log(QStringLiteral("The settings file %1 %2; %3 settings read, %4 reset to their "
                               "defaults; the damaged file was %5")
                    .arg(settingsPath, damage.reason)
                    .arg(damage.keptKeys)
                    .arg(damage.droppedKeys)
                    .arg(kept),
                LogType::Error);
    const QString name = damage.movedTo.isEmpty() ? QFileInfo(settingsPath).fileName()
                                                  : QFileInfo(damage.movedTo).fileName();
    QVNotifier::sharedManager().showMessage(
        QStringLiteral("Settings that could not be read were reset; the damaged file is kept "
                       "as \"%1\".")
            .arg(name),
        QStringLiteral("Settings file damaged"));
}

void AppDelegate::reportSettingsNotSaved(const QString &logLine, const QString &error)
{
    if (!logLine.isEmpty())
        Logger::log(logLine, LogType::Error);
    // One notice for the whole run, whichever file failed first.
    if (g_notSavedSaid.exchange(true))
        return;
    QVNotifier::sharedManager().showMessage(
        QStringLiteral("Changes are kept until Quorvella quits (%1).").arg(error),
        QStringLiteral("Settings cannot be saved"));
}

void AppDelegate::startCrashReporting()
{
    qv::CrashReportingOptions options;
    // The DSN is a secret of the deployment: a setting, never a constant, never logged.
    options.dsn = qEnvironmentVariable("QUORVELLA_CRASH_DSN");
    if (options.dsn.isEmpty())
        options.dsn = qv::UserDefaults::standard().stringForKey(QStringLiteral("crashreportdsn"));
    options.release = DataHelper::appVersion();
    options.pendingFolder = DataHelper::getLogsDirectory() + QStringLiteral("/crashes");
    options.beforeSend = &AppDelegate::beforeSendCrashEvent;
    if (qv::CrashReporting::start(options))
        qv::CrashReporting::sendPendingCrashReports();
}

void AppDelegate::beforeSendCrashEvent(qv::CrashEvent &event, qv::CrashScope &scope)
{
    std::printf("sending event\n");
    std::fflush(stdout);
    scope.clearAttachments();
    if (!event.isFatal() && !event.unhandledException)
        return;
    Logger::flush();
    QFile file(DataHelper::getLogsDirectory() + QStringLiteral("/message.log"));
    if (!file.open(QIODevice::ReadOnly)) {
        std::printf("Failed to attach log file: %s\n", qPrintable(file.errorString()));
        std::fflush(stdout);
        return;
    }
    scope.clearAttachments();
    scope.addAttachment({QStringLiteral("message.log"), file.readAll()});
}

AppDelegate::PreferencesCheck AppDelegate::checkPreferencesFile(const QString &settingsPath,
                                                                bool relaunched,
                                                                qv::UserDefaults *settings)
{
    if (QFileInfo::exists(settingsPath))
        return PreferencesCheck::FileExists;
    QDir().mkpath(QFileInfo(settingsPath).absolutePath());
    std::unique_ptr<qv::UserDefaults> own;
    if (!settings) {
        own = std::make_unique<qv::UserDefaults>(settingsPath);
        settings = own.get();
    }
    settings->setString(QStringLiteral("testKey"), QStringLiteral("testKey"));
    bool works = false;
    if (settings->synchronize()) {
        // Read back from the file itself, not from the values in memory.
        qv::UserDefaults reread(settingsPath);
        works = reread.stringForKey(QStringLiteral("testKey")) == QLatin1String("testKey");
    }
    if (works)
        return PreferencesCheck::Works;
    return relaunched ? PreferencesCheck::RunInMemory : PreferencesCheck::Relaunch;
}

void AppDelegate::runPreferencesCheck()
{
    auto &settings = qv::UserDefaults::standard();
    switch (checkPreferencesFile(settings.filePath(), qEnvironmentVariableIsSet(relaunchMarker()),
                                 &settings)) {
    case PreferencesCheck::FileExists:
        return;
    case PreferencesCheck::Works: {
        // The probe only proved the file works; the standard settings read it again.
        std::printf("App restart not required\n");
        std::fflush(stdout);
        return;
    }
    case PreferencesCheck::RunInMemory:
        Logger::log(QStringLiteral("The settings file cannot be written; running on with the "
                                   "settings in memory"),
                    LogType::Error);
        return;
    case PreferencesCheck::Relaunch:
        break;
    }
    if (m_relaunchStarted)
        return;
    m_relaunchStarted = true;
    // The program's own executable with its arguments, no shell; the new process waits for
    // this one to end (it sees the marker) and never relaunches again.
    const QString program = QCoreApplication::applicationFilePath();
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    bool started = false;
    if (m_options.relaunch) {
        started = m_options.relaunch(program, arguments);
    } else {
        QProcess process;
        process.setProgram(program);
        process.setArguments(arguments);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(relaunchMarker()), QStringLiteral("1"));
        process.setProcessEnvironment(env);
        started = process.startDetached();
    }
    if (!started) {
        Logger::log(QStringLiteral("The settings file cannot be written and the program could "
                                   "not start again; running on with the settings in memory"),
                    LogType::Error);
        return;
    }
    m_shouldTerminate = true;
    qv::DispatchQueue::main().async([this] { terminate(); });
}

bool AppDelegate::applicationShouldTerminate()
{
    if (m_shouldTerminate)
        return true;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (DockPolicy::isShowDock(window) && (window->isVisible() || window->isMinimized())) {
            window->close();
            m_uiManager->handleMessage(makeMessage(QStringLiteral("MSG_CHECK_DOCK_STATE")));
        }
    }
    return false;
}

void AppDelegate::terminate()
{
    if (!applicationShouldTerminate())
        return;
    if (m_options.exit)
        m_options.exit();
    else
        QCoreApplication::exit(0);
}

void AppDelegate::endWithSession()
{
    // Nothing is asked and nothing waited for: the session goes, and the program with it.
    const int kept = KeptEdits::keepUnsavedWork();
    Logger::log(QStringLiteral("Ending with the session; edited pictures kept: %1").arg(kept),
                LogType::General);
    m_shouldTerminate = true;
    terminate();
}

void AppDelegate::closeApplication()
{
    // What the user made and has not kept is asked about first, one question at a time, as
    // closing its window would ask; a Cancel keeps the program running. A second Quit while a
    // question is up adds none.
    if (m_quitAsking)
        return;
    m_quitAsking = true;
    std::vector<QuitQuestion> questions;
    for (QWidget *window : QApplication::topLevelWidgets())
        if (auto *editor = qobject_cast<AnnotationWindowController *>(window))
            questions.emplace_back([editor = QPointer(editor)](std::function<void(bool)> answered) {
                if (editor)
                    editor->askBeforeQuit(std::move(answered));
                else
                    answered(true);
            });
    // The frames of a GIF the tool could not make are kept only while the program runs.
    questions.emplace_back([ui = m_uiManager](std::function<void(bool)> answered) {
        if (!ui || !ui->gifFramesWaiting()) {
            answered(true);
            return;
        }
        auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quorvella"),
                                    QStringLiteral("Discard the GIF\u2019s frames?"));
        box->setInformativeText(
            QStringLiteral("The GIF could not be made. Its frames are kept only while Quorvella "
                           "runs: quitting discards them."));
        QPushButton *discard
            = box->addButton(QStringLiteral("Discard and Quit"), QMessageBox::DestructiveRole);
        QPushButton *cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        box->setDefaultButton(cancel);
        box->setEscapeButton(cancel);
        box->setObjectName(QStringLiteral("quitDiscardsGifFrames"));
        QuestionBox::ask(box, nullptr,
                         [ui, discard, answered = std::move(answered)](QAbstractButton *clicked) {
                             const bool quit = clicked == discard;
                             if (quit)
                                 ui->discardGifFramesBeforeQuit();
                             answered(quit);
                         });
    });
    askInTurn(std::move(questions), [self = QPointer(this)](bool quit) {
        if (!self)
            return;
        self->m_quitAsking = false;
        if (quit)
            self->quitAfterQuestions();
        else
            Logger::log(QStringLiteral("Quit: cancelled to keep unsaved work"), LogType::General);
    });
}

void AppDelegate::askInTurn(std::vector<QuitQuestion> questions,
                            std::function<void(bool quit)> done)
{
    if (questions.empty()) {
        done(true);
        return;
    }
    QuitQuestion first = std::move(questions.front());
    questions.erase(questions.begin());
    // The answer may come at once or after the user chose: either way on the main thread.
    first([self = QPointer(this), rest = std::move(questions),
           done = std::move(done)](bool quit) mutable {
        if (!self)
            return;
        if (!quit) {
            done(false);
            return;
        }
        self->askInTurn(std::move(rest), std::move(done));
    });
}

void AppDelegate::quitAfterQuestions()
{
    // A take in progress is saved before the program goes: its last part is written, journalled
    // and handed on, so nothing of it is lost. The wait has a generous bound.
    if (!m_quitWaitsForTake && m_uiManager && m_uiManager->finishTakeBeforeQuit()) {
        m_quitWaitsForTake = true;
        waitForTakeThenQuit(QDeadlineTimer(kQuitTakeWaitMs));
        return;
    }
    // A sign-in or sign-out still on its way to the keyring is written before the program goes,
    // or the next start would find the old one; the wait has a bound (a keyring's own prompt
    // gives up on its own too).
    if (!m_quitWaitedForKeyring) {
        m_quitWaitedForKeyring = true;
        auto once = std::make_shared<bool>(false);
        auto quit = [self = QPointer<AppDelegate>(this), once] {
            if (self && !std::exchange(*once, true))
                self->quitAfterQuestions();
        };
        DataHelper::afterKeyringCalls(quit);
        QTimer::singleShot(kQuitKeyringWaitMs, this, quit);
        return;
    }
    m_shouldTerminate = true;
    terminate();
}

void AppDelegate::waitForTakeThenQuit(QDeadlineTimer deadline)
{
    if (m_uiManager->isScreencastActive() && !deadline.hasExpired()) {
        QTimer::singleShot(100, this, [this, deadline] { waitForTakeThenQuit(deadline); });
        return;
    }
    if (m_uiManager->isScreencastActive())
        Logger::log(QStringLiteral("Quit: the take did not finish in time"), LogType::Recording);
    m_shouldTerminate = true;
    terminate();
}

bool AppDelegate::applicationShouldHandleReopen()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (DockPolicy::isShowDock(window) && (window->isVisible() || window->isMinimized())) {
            if (window->isMinimized())
                window->showNormal();
            window->raise();
            window->activateWindow();
            return true;
        }
    }
    QVMessageManager::sharedManager().send(QStringLiteral("MSG_SHOW_WINDOW"), true);
    return false;
}

void AppDelegate::handleURL(const QString &url)
{
    auto ui = m_uiManager;
    auto account = m_uiManager->components().account;
    URLSchemeHandler::Hooks hooks;
    hooks.handleMessage = [ui](const QVMessagePtr &message) { ui->handleMessage(message); };
    hooks.post = [](const QVMessagePtr &message) {
        QVMessageManager::sharedManager().sendMessage(message);
    };
    hooks.hasStoredToken = [] { return !DataHelper::accessToken().value_or(QString()).isEmpty(); };
    hooks.isBrowserSignInPending = [account] { return account->isBrowserSignInPending(); };
    hooks.endBrowserSignIn = [account] { account->endBrowserSignIn(); };
    hooks.handleAuthLink = [account](const QUrl &link) { return account->handleAuthLink(link); };
    hooks.activateApplication = [] {
        if (QWidget *window = QApplication::activeWindow())
            window->raise();
    };
    URLSchemeHandler::handle(url, hooks);
}

void AppDelegate::handleArguments(const QStringList &commandLine)
{
    // The scripting commands run first; links and files are what remains.
    const QStringList arguments = ScriptCommandLine::run(commandLine);
    if (arguments.isEmpty() && !commandLine.isEmpty())
        return;
    QStringList files;
    bool any = false;
    bool optionsEnded = false;
    for (const QString &argument : arguments) {
        if (!optionsEnded && argument == QLatin1String("--")) {
            // Everything after "--" is a file, whatever it starts with.
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded
            && argument.startsWith(QLatin1String("quorvella:"), Qt::CaseInsensitive)) {
            handleURL(argument);
            any = true;
            continue;
        }
        if (!optionsEnded && argument.startsWith(QLatin1Char('-'))) {
            const QString shown = DisplayText::shortened(argument, 80);
            Logger::log(QStringLiteral("Unknown option: ") + shown, LogType::General);
            std::fprintf(stderr,
                         "quorvella: unknown option '%s' (put -- before a file name that "
                         "starts with '-')\n",
                         shown.toUtf8().constData());
            QVNotifier::sharedManager().showMessage(
                QStringLiteral("Put -- before a file name that starts with '-'."),
                QStringLiteral("Unknown option '%1'").arg(shown));
            any = true;
            continue;
        }
        const QUrl url(argument);
        const QString path = !optionsEnded && url.isLocalFile() ? url.toLocalFile() : argument;
        // What cannot be uploaded (gone, not a file, not readable, a name that is not UTF-8) is
        // refused with a notice where uploads are queued, before any request.
        files.append(QFileInfo(path).absoluteFilePath());
        any = true;
    }
    if (!files.isEmpty()) {
        // Files named on the command line are uploaded as if dropped on the status item.
        m_uiManager->fileReceived(
            {{QStringLiteral("files"), files},
             {QStringLiteral("uploadaction"), DataHelper::getUploadActionWithSecondary(false)}});
    }
    if (!any && arguments.isEmpty())
        applicationShouldHandleReopen();
}

void AppDelegate::applyAppearance(const QString &appearance)
{
    if (!qApp)
        return;
    if (appearance == QLatin1String("Dark Mode"))
        QApplication::setPalette(darkPalette());
    else if (appearance == QLatin1String("Light Mode"))
        QApplication::setPalette(lightPalette());
    else
        QApplication::setPalette(QApplication::style()->standardPalette());
}

bool AppDelegate::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == qApp && event->type() == QEvent::Quit && !m_shouldTerminate) {
        // A quit that did not come through the program's own commands.
        applicationShouldTerminate();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

/*
 * Runs the update engine on the main thread and turns its callbacks into an activity and a ready
 * update, which listeners learn of through notifications. Both check methods first call
 * setupUpdater(), which creates the engine or records that updates are off. A check then moves the
 * activity through the find, download and verify callbacks until willInstallUpdateOnQuit() stores
 * the update with its install handler. installReadyUpdateAndRelaunch() runs that handler on
 * request; otherwise a staged update is installed when the application quits. Failures pass
 * through logUpdaterError(), which remembers the last one so that callbacks for the same failure
 * log it once.
 */
#include "prefs/update/qvupdatemanager.h"

#include "core/datahelper.h"
#include "core/log.h"
#include "platform/crash/crashreporting.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/notificationcenter.h"
#include "prefs/update/updateservices.h"

#include <QCoreApplication>

#include <algorithm>

using qv::update::UpdateEngine;
using qv::update::UpdateEngineConfig;
using qv::update::UpdateError;
using qv::update::UpdateItem;

namespace {

// A function-local static is created on first use, so the provider can be set at any point of
// start-up. It is empty until setConfigProvider() is called.
std::function<UpdateEngineConfig()> &configProvider()
{
    static std::function<UpdateEngineConfig()> provider;
    return provider;
}

bool isEngineError(const std::optional<UpdateError> &error, std::initializer_list<qint64> codes)
{
    // Codes are compared within the engine's own domain alone; the same number from another domain
    // is a different error.
    if (!error || error->domain != QLatin1String(qv::update::kErrorDomain))
        return false;
    return std::find(codes.begin(), codes.end(), error->code) != codes.end();
}

void post(const QString &name)
{
    qv::NotificationCenter::defaultCenter().post(name);
}

} // namespace

UpdateServices &UpdateServices::shared()
{
    static UpdateServices services;
    return services;
}

void UpdateServices::send(const QVMessagePtr &message) const
{
    // An installed handler takes the place of the shared message manager, so a message goes to one
    // of them and not to both.
    if (handleMessage)
        handleMessage(message);
    else
        QVMessageManager::sharedManager().sendMessage(message);
}

QString QVUpdateManager::activityDidChangeNotification()
{
    return QStringLiteral("QVUpdateManagerActivityDidChangeNotification");
}
QString QVUpdateManager::readyUpdateDidChangeNotification()
{
    return QStringLiteral("QVUpdateManagerReadyUpdateDidChangeNotification");
}
QString QVUpdateManager::showUpdateProgressNotification()
{
    return QStringLiteral("QVUpdateManagerShowUpdateProgressNotification");
}
QString QVUpdateManager::showReadyUpdateNotification()
{
    return QStringLiteral("QVUpdateManagerShowReadyUpdateNotification");
}

QVUpdateManager &QVUpdateManager::sharedManager()
{
    // Allocated once and not deleted, so the reference stays valid until the process ends, even
    // while other static objects are being destroyed.
    static QVUpdateManager *const manager = new QVUpdateManager;
    return *manager;
}

// Keeps what stands before the first hyphen: "2.4.1-beta" gives "2.4.1", and a version without a
// hyphen is returned whole.
QString QVUpdateManager::shortVersionString()
{
    return DataHelper::appVersion().section(QLatin1Char('-'), 0, 0);
}

// Has to come before the first setup. Once setupUpdater() has an engine or has found updates off,
// it does not ask the provider again.
void QVUpdateManager::setConfigProvider(std::function<UpdateEngineConfig()> provider)
{
    configProvider() = std::move(provider);
}

// An empty result means updates are on. A key of nothing but white space counts as missing, and
// the kind of installation then decides which explanation is given.
QString QVUpdateManager::updatesOffText(const UpdateEngineConfig &config)
{
    if (!config.publicKey.trimmed().isEmpty())
        return {};
    return qv::update::isReplaceableInstall(config.installDirectory, config.executableName)
        ? QStringLiteral("Updates are switched off in this build.")
        : QStringLiteral("Updates for this build come from your package manager.");
}

// Ends in one of three ways: a running engine in m_updater, the configuration in m_updatesOff, or
// neither when the engine fails to start. In the last case the next check tries again.
void QVUpdateManager::setupUpdater()
{
    if (!qv::DispatchQueue::isMainThread()) {
        qv::DispatchQueue::main().async([] { sharedManager().setupUpdater(); });
        return;
    }
    if (m_updater || m_updatesOff)
        return;
    UpdateEngineConfig config = configProvider() ? configProvider()() : UpdateEngineConfig();
    // Without a key nothing could be verified: no engine, no checks, only a plain answer.
    if (const QString off = updatesOffText(config); !off.isEmpty()) {
        Logger::log(QStringLiteral("[Updater] ") + off, LogType::General);
        // Kept because checkForUpdates() needs the configuration to show its answer; its presence
        // also marks the setup as done.
        m_updatesOff = std::move(config);
        return;
    }
    auto engine = std::make_unique<UpdateEngine>(std::move(config), this, this);
    engine->setUserAgentString(DataHelper::userAgent());
    std::optional<UpdateError> error;
    // The engine becomes m_updater only after a successful start. On failure the local pointer
    // destroys it, and callbacks made during the start find m_updater still null.
    if (!engine->startUpdater(&error)) {
        Logger::log(QStringLiteral("[Updater] Failed to start the update engine: ")
                        + (error ? error->localizedDescription : QString()),
                    LogType::Error);
        return;
    }
    m_updater = std::move(engine);
    if (const auto removed = UpdateEngine::clearFeedURLFromUserDefaults())
        Logger::log(QStringLiteral("[Updater] Removed feed URL override from user defaults: %1")
                        .arg(removed->toString()),
                    LogType::General);
    m_updater->setAutomaticallyChecksForUpdates(true);
    // This setting decides which branch checkForUpdates() takes and whether finding an update
    // moves the activity to Downloading.
    if (m_updater->allowsAutomaticUpdates())
        m_updater->setAutomaticallyDownloadsUpdates(true);
    // A staged update is installed when the program quits.
    if (auto *app = QCoreApplication::instance()) {
        UpdateEngine *updater = m_updater.get();
        // The engine is the connection's context, so destroying it also removes the connection and
        // the captured pointer is not used afterwards.
        QObject::connect(app, &QCoreApplication::aboutToQuit, updater, [updater] {
            if (!updater->hasStagedUpdate())
                return;
            QString why;
            if (!updater->installStagedUpdate(&why))
                Logger::log(QStringLiteral("[Updater] The staged update was not installed: ") + why,
                            LogType::Error);
        });
    }
}

// The check a user asks for. It tries the possible answers in order: updates are off, an update is
// already waiting, a session is running, and only then a new check.
void QVUpdateManager::checkForUpdates()
{
    if (!qv::DispatchQueue::isMainThread()) {
        qv::DispatchQueue::main().async([] { sharedManager().checkForUpdates(); });
        return;
    }
    setupUpdater();
    if (m_updatesOff) {
        qv::update::showUpdateMessage(
            *m_updatesOff, QStringLiteral("Check for Updates"),
            updatesOffText(*m_updatesOff)
                + QStringLiteral("\n\nThis is Quorvella %1.").arg(DataHelper::appVersion()));
        return;
    }
    // The engine failed to start, which setupUpdater() has already logged.
    if (!m_updater)
        return;
    // An update that is waiting to be installed is shown again instead of being looked for anew.
    if (m_readyUpdate) {
        post(showReadyUpdateNotification());
        return;
    }
    if (m_updater->automaticallyDownloadsUpdates()) {
        // A session can be open while no activity is in progress, for example after
        // willHandleShowingUpdate() has set Idle. There is no progress to show then, so the
        // engine's own check is used if it allows one.
        if (m_updater->sessionInProgress()) {
            if (isActivityInProgress())
                postShowUpdateProgress();
            else if (m_updater->canCheckForUpdates())
                m_updater->checkForUpdates();
            else
                Logger::log(QStringLiteral("[Updater] Check for Updates ignored: an update "
                                           "session is in progress"),
                            LogType::General);
            return;
        }
        // Forgets the last error, so that a new check which fails in the same way is logged again.
        resetReportedUpdaterError();
        // The activity is set before the progress notification, so listeners already find
        // Checking, and before the check starts, so that callbacks move on from it and are not
        // overwritten.
        setActivity(Checking, std::nullopt, std::nullopt);
        postShowUpdateProgress();
        m_updater->checkForUpdatesInBackground();
        return;
    }
    if (m_updater->canCheckForUpdates())
        m_updater->checkForUpdates();
}

void QVUpdateManager::checkForUpdatesInBackground()
{
    if (!qv::DispatchQueue::isMainThread()) {
        qv::DispatchQueue::main().async([] { sharedManager().checkForUpdatesInBackground(); });
        return;
    }
    setupUpdater();
    // Gives way to a waiting update or a running session. Unlike checkForUpdates() it posts no
    // request to show progress, though listeners still hear of the activity.
    if (!m_updater || m_readyUpdate || m_updater->sessionInProgress())
        return;
    resetReportedUpdaterError();
    setActivity(Checking, std::nullopt, std::nullopt);
    m_updater->checkForUpdatesInBackground();
}

bool QVUpdateManager::installReadyUpdateAndRelaunch()
{
    if (!m_immediateInstallHandler || !m_readyUpdate)
        return false;
    Logger::log(QStringLiteral("[Updater] Relaunch to Update: installing %1 (%2)")
                    .arg(m_readyUpdate->displayVersionString, m_readyUpdate->versionString),
                LogType::General);
    // Tells didAbortWithError() that the permission to terminate was given for this installation
    // and must be withdrawn if it fails.
    m_installRequested = true;
    allowApplicationTermination();
    // A copy is called because the handler may lead to clearReadyUpdate(), which replaces the
    // member while the call is still running.
    const auto handler = m_immediateInstallHandler;
    handler();
    return true;
}

void QVUpdateManager::allowApplicationTermination()
{
    // Without the hook there is nothing to permit and the call has no effect.
    if (const auto &set = UpdateServices::shared().setShouldTerminate)
        set(true);
}

void QVUpdateManager::setReadyUpdate(const std::optional<UpdateItem> &item,
                                     std::function<void()> installHandler)
{
    // Both members are set before the notification, so a listener that reacts at once can already
    // start the installation.
    m_readyUpdate = item;
    m_immediateInstallHandler = std::move(installHandler);
    postReadyUpdateChanged();
}

void QVUpdateManager::clearReadyUpdate()
{
    // Skipped when nothing is held, so that an abort with no ready update posts no change.
    if (m_readyUpdate || m_immediateInstallHandler)
        setReadyUpdate(std::nullopt, {});
}

void QVUpdateManager::setActivity(qint64 activity, const std::optional<UpdateItem> &item,
                                  const std::optional<UpdateError> &error)
{
    m_activity = activity;
    // Progress calls may leave out the item and keep the earlier one, but an activity numbered
    // below Downloading replaces it even with none. The order of the enumerators therefore matters
    // here.
    if (item || activity < Downloading)
        m_activityItem = item;
    // Overwritten on each call, so an old failure does not linger into the next activity.
    m_activityError = error;
    post(activityDidChangeNotification());
}

// Ready, Failed, UpToDate and Idle count as settled. didFinishUpdateCycle() relies on this to
// leave an outcome already reached untouched.
bool QVUpdateManager::isActivityInProgress() const
{
    return m_activity == Checking || m_activity == Downloading || m_activity == Verifying;
}

void QVUpdateManager::postReadyUpdateChanged()
{
    post(readyUpdateDidChangeNotification());
}

void QVUpdateManager::postShowUpdateProgress()
{
    post(showUpdateProgressNotification());
}

bool QVUpdateManager::isNoUpdateError(const std::optional<UpdateError> &error)
{
    return isEngineError(error, {qv::update::NoUpdateError});
}

bool QVUpdateManager::isSecurityError(const std::optional<UpdateError> &error)
{
    return isEngineError(error,
                         {qv::update::InsufficientSigningError, qv::update::InsecureFeedURLError,
                          qv::update::SignatureError, qv::update::ValidationError});
}

bool QVUpdateManager::shouldReportUpdaterError(const std::optional<UpdateError> &error) const
{
    if (!error || isNoUpdateError(error)
        || isEngineError(error, {qv::update::InstallationCanceledError}))
        return false;
    // One failure can arrive through failedToDownloadUpdate(), didAbortWithError() and
    // didFinishUpdateCycle() in turn. The first is logged; equal ones after it are dropped until
    // the remembered error is reset.
    return !(m_lastReportedError && *m_lastReportedError == *error);
}

void QVUpdateManager::logUpdaterError(const std::optional<UpdateError> &error,
                                      const QString &context)
{
    if (!shouldReportUpdaterError(error))
        return;
    m_lastReportedError = error;
    const QString underlying = error->underlying
        ? QStringLiteral("%1 (%2 %3)")
              .arg(error->underlying->localizedDescription, error->underlying->domain)
              .arg(error->underlying->code)
        : QString();
    Logger::log(QStringLiteral("[Updater] %1: %2 (%3 %4) %5")
                    .arg(context, error->localizedDescription, error->domain)
                    .arg(error->code)
                    .arg(underlying),
                LogType::Error);
    // Signing, feed and validation failures go to crash reporting as well as to the log, under the
    // same protection against repeats. If reporting was not started, the log line is all that
    // remains.
    if (isSecurityError(error)) {
        qv::CrashEvent event;
        event.level = qv::CrashEvent::Level::Error;
        event.message = QStringLiteral("%1 (%2 %3)")
                            .arg(error->localizedDescription, error->domain)
                            .arg(error->code);
        event.extra.insert(QStringLiteral("context"), context);
        if (qv::CrashReporting::isStarted())
            qv::CrashReporting::capture(event);
    }
}

void QVUpdateManager::userMadeChoice(int choice, const UpdateItem &item)
{
    // Compares versions so that a choice about another update does not discard the one that is
    // waiting.
    if (choice == 0 && m_readyUpdate && item.versionString == m_readyUpdate->versionString)
        clearReadyUpdate();
}

void QVUpdateManager::didFindValidUpdate(const UpdateItem &item)
{
    Logger::log(QStringLiteral("[Updater] Found update %1 (%2)")
                    .arg(item.displayVersionString, item.versionString),
                LogType::General);
    // Without automatic downloads the activity is left as it was.
    if (m_updater && m_updater->automaticallyDownloadsUpdates())
        setActivity(Downloading, item, std::nullopt);
}

void QVUpdateManager::didNotFindUpdate(const UpdateError &)
{
    // A waiting update outlives a check that finds nothing; reporting UpToDate would hide it.
    if (!m_readyUpdate)
        setActivity(UpToDate, std::nullopt, std::nullopt);
}

void QVUpdateManager::willDownloadUpdate(const UpdateItem &item, const QUrl &url)
{
    Logger::log(QStringLiteral("[Updater] Downloading update %1 from %2")
                    .arg(item.displayVersionString, url.toString()),
                LogType::General);
    // didFindValidUpdate() has normally set Downloading already, and the last test avoids a second
    // notification for the same state.
    if (m_updater && m_updater->automaticallyDownloadsUpdates() && m_activity != Downloading)
        setActivity(Downloading, item, std::nullopt);
}

void QVUpdateManager::didDownloadUpdate(const UpdateItem &item)
{
    Logger::log(QStringLiteral("[Updater] Downloaded update %1").arg(item.displayVersionString),
                LogType::General);
    // A download for which no activity was being tracked does not start one at this late stage.
    if (isActivityInProgress())
        setActivity(Verifying, item, std::nullopt);
}

void QVUpdateManager::didExtractUpdate(const UpdateItem &item)
{
    Logger::log(
        QStringLiteral("[Updater] Extracted and verified update %1").arg(item.displayVersionString),
        LogType::General);
}

void QVUpdateManager::failedToDownloadUpdate(const UpdateItem &item, const UpdateError &error)
{
    logUpdaterError(error, QStringLiteral("Download of %1 failed").arg(item.displayVersionString));
    // Failed is set here with the failing item; an abort that follows sees Failed and keeps this
    // item and error.
    setActivity(Failed, item, error);
}

bool QVUpdateManager::willInstallUpdateOnQuit(const UpdateItem &item,
                                              std::function<void()> installNow)
{
    Logger::log(QStringLiteral("[Updater] Update %1 (%2) is ready to install")
                    .arg(item.displayVersionString, item.versionString),
                LogType::General);
    // The ready update is announced before the activity: the presenter must still find the
    // progress window open, which the activity's change closes.
    setReadyUpdate(item, std::move(installNow));
    // Ready is not an activity in progress, so the end of the cycle leaves it standing.
    setActivity(Ready, item, std::nullopt);
    return true;
}

void QVUpdateManager::willInstallUpdate(const UpdateItem &item)
{
    Logger::log(QStringLiteral("[Updater] Installing update %1 (%2)")
                    .arg(item.displayVersionString, item.versionString),
                LogType::General);
}

bool QVUpdateManager::shouldPostponeRelaunch(const UpdateItem &)
{
    // Permission to quit is given in each of the callbacks around a relaunch, so it does not
    // depend on which comes first; repeating it sets the same value.
    allowApplicationTermination();
    return false;
}

bool QVUpdateManager::shouldRelaunchApplication()
{
    allowApplicationTermination();
    return true;
}

void QVUpdateManager::willRelaunchApplication()
{
    allowApplicationTermination();
}

void QVUpdateManager::didAbortWithError(const UpdateError &error)
{
    logUpdaterError(error, QStringLiteral("Update aborted"));
    // Permission is withdrawn only if installReadyUpdateAndRelaunch() had asked for the
    // installation, and the program can then refuse to quit as before.
    if (m_installRequested) {
        m_installRequested = false;
        if (const auto &set = UpdateServices::shared().setShouldTerminate)
            set(false);
    }
    // The stored handler belongs to the aborted installation, so it is dropped together with the
    // item.
    clearReadyUpdate();
    if (isNoUpdateError(error))
        setActivity(UpToDate, std::nullopt, std::nullopt);
    else if (m_activity != Failed)
        setActivity(Failed, m_activityItem, error);
}

void QVUpdateManager::didFinishUpdateCycle(const std::optional<UpdateError> &error)
{
    logUpdaterError(error, QStringLiteral("Update cycle finished with error"));
    // Comes after the logging above: an error already reported in this cycle stays quiet, while
    // the next cycle starts with a clean memory.
    resetReportedUpdaterError();
    if (!isActivityInProgress())
        return;
    // Finding no update arrives as an error but counts as UpToDate. With no error at all, Checking
    // also ends as UpToDate, while Downloading or Verifying ends as Idle.
    if (isNoUpdateError(error))
        setActivity(UpToDate, std::nullopt, std::nullopt);
    else if (error)
        setActivity(Failed, m_activityItem, error);
    else
        setActivity(m_activity == Checking ? UpToDate : Idle, std::nullopt, std::nullopt);
}

void QVUpdateManager::willHandleShowingUpdate(bool handleShowingUpdate, const UpdateItem &)
{
    // The engine's own message comes to the front by itself when it is shown.
    Q_UNUSED(handleShowingUpdate);
    // The engine's message takes over from here, so the tracked activity ends without a result.
    if (isActivityInProgress())
        setActivity(Idle, std::nullopt, std::nullopt);
}

void QVUpdateManager::resetForTesting()
{
    // Destroying the engine also removes its quit connection. The members are reset directly, so
    // no notifications are posted, and the configuration provider stays in place for the next
    // setup.
    m_updater.reset();
    m_updatesOff.reset();
    m_readyUpdate.reset();
    m_immediateInstallHandler = {};
    m_installRequested = false;
    m_activity = Idle;
    m_activityItem.reset();
    m_activityError.reset();
    m_lastReportedError.reset();
}

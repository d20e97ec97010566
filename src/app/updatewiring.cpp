/*
 * Joins the updater to the rest of the program through callbacks, so neither side calls the other
 * directly. install() hands the update manager a function that builds the engine's configuration,
 * and fills the hooks through which the update side shows messages, asks about open work and
 * reaches the menu. start() then sets the presenter and the manager going. install() belongs
 * before start(), because it supplies what the running updater asks for.
 */
#include "app/updatewiring.h"

#include "account/accountsupport.h"
#include "annotation/editor/annotationwindowcontroller.h"
#include "app/qvuimanager.h"
#include "core/datahelper.h"
#include "platform/foundation/paths.h"
#include "prefs/update/qvupdatemanager.h"
#include "prefs/update/updatepresenter.h"
#include "prefs/update/updateservices.h"
#include "shell/shellhooks.h"
#include "web/endpoints.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace UpdateWiring {

namespace {

// The one stored adjuster, handed out by reference so that the setter below can replace it and
// engineConfig() can read it. It is empty until a test sets it.
std::function<void(qv::update::UpdateEngineConfig &)> &adjuster()
{
    static std::function<void(qv::update::UpdateEngineConfig &)> adjust;
    return adjust;
}

} // namespace

qv::update::UpdateEngineConfig engineConfig()
{
    qv::update::UpdateEngineConfig config;
    const QString feed = QStringLiteral(QV_UPDATE_FEED_URL);
    // An empty build setting falls back to the feed on the program's own site.
    config.feedURL
        = QUrl(feed.isEmpty() ? siteOrigin() + QStringLiteral("/updates/linux/feed.json") : feed);
    config.publicKey = QStringLiteral(QV_UPDATE_PUBLIC_KEY);
    config.currentVersion = DataHelper::appVersion();
    // Both values come from the running binary: /opt/app/bin/tool gives the folder /opt/app/bin
    // and the name tool.
    const QFileInfo program(QCoreApplication::applicationFilePath());
    config.installDirectory = program.absolutePath();
    config.executableName = program.fileName();
    // A folder of the updates' own: the engine clears what it finds there.
    config.stagingDirectory = qv::Paths::cachesRoot() + QStringLiteral("/Quorvella/Updates");
    config.quit = [] { ShellHooks::quitApplication(); };
    // Runs last, so it can override any field set above. Calling an empty std::function throws,
    // hence the check.
    if (adjuster())
        adjuster()(config);
    return config;
}

void setConfigAdjusterForTesting(std::function<void(qv::update::UpdateEngineConfig &)> adjust)
{
    adjuster() = std::move(adjust);
}

void install()
{
    // Passes the function, not a finished configuration, so an adjuster set after install() still
    // counts for later calls.
    QVUpdateManager::setConfigProvider(&engineConfig);
    UpdateServices &services = UpdateServices::shared();
    services.handleMessage
        = [](const QVMessagePtr &message) { QVUIManager::sharedManager()->handleMessage(message); };
    services.setShouldTerminate = [](bool value) { ShellHooks::setShouldTerminate(value); };
    // Minimised annotation windows count as open; hidden ones that are merely kept alive do not.
    services.isAnnotationOpen = [] {
        for (QWidget *window : QApplication::topLevelWidgets())
            if (qobject_cast<AnnotationWindowController *>(window)
                && (window->isVisible() || window->isMinimized()))
                return true;
        return false;
    };
    services.isCaptureInProgress
        = [] { return QVUIManager::sharedManager()->isCaptureInProgress(); };
    // The sign-in view's settings menu; the main list's user menu is wired with the library.
    qv::account::MenuHooks hooks = qv::account::menuHooks();
    // Changes one entry in a copy of the current hooks; writing the whole set back keeps the
    // entries others have filled.
    hooks.checkForUpdates = [] { QVUpdateManager::sharedManager().checkForUpdates(); };
    qv::account::setMenuHooks(hooks);
}

void start()
{
    UpdatePresenter::shared().startObserving();
    QVUpdateManager &manager = QVUpdateManager::sharedManager();
    manager.setupUpdater();
    manager.checkForUpdatesInBackground();
}

} // namespace UpdateWiring

#pragma once

// The program as its end-to-end tests start it: a runtime folder of the run's own, the stand-in
// web service in place of the real one, what an earlier start left in the settings, a user
// signed in, and the start-up main() runs. For test programs that link the application.

#include "app/appdelegate.h"
#include "app/programwiring.h"
#include "app/singleinstance.h"
#include "core/appstate.h"
#include "core/datahelper.h"
#include "platform/foundation/userdefaults.h"
#include "platform/notifications/desktopnotifications.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>

namespace qvtest {

// A runtime folder of this run's own (the single-instance socket and a private sound server
// live there), as XDG_RUNTIME_DIR. Returns its path.
inline QString usePrivateRuntime(const QString &name)
{
    const QString runtime = testHome() + QLatin1Char('/') + name;
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    return runtime;
}

// The web service at `siteOrigin`; the tour clips fetched at start go to a closed local port, so
// they stay off the network and out of the service's request log. The one-time wipe is done,
// the launch-at-login question answered, and there is no notification service on the bus (the
// program's own panel shows notices). Callers add their own settings and synchronize again.
inline void prepareProgramStart(const QByteArray &siteOrigin)
{
    qputenv("QUORVELLA_SITE_ORIGIN", siteOrigin);
    qputenv("QUORVELLA_ASSETS_ORIGIN", "http://127.0.0.1:1");
    qputenv("QUORVELLA_UNDER_TEST", "1");
    auto &defaults = qv::UserDefaults::standard();
    defaults.setBool(QStringLiteral("defaultscleaned"), true);
    defaults.setBool(QStringLiteral("supressdialog"), true);
    defaults.synchronize();
    qv::DesktopNotifications::shared().setBusAddressForTesting(
        QStringLiteral("unix:path=/nonexistent"));
}

// Signed in from an earlier start: the service knows the token and its account, the program
// has it stored. `Server` and `Accounts` are the stand-in server and its account service.
template<typename Server, typename Accounts>
void signInFromEarlierStart(Server &server, Accounts &accounts, const QString &token, bool verified)
{
    server.addToken(token);
    accounts.addAccount(token);
    if (verified)
        accounts.verify(token);
    DataHelper::setAccessToken(token);
}

// Starts the program as main() does, with `options` (the program's own components unless the
// caller replaced some). With `instance`, later starts hand it their arguments.
inline std::unique_ptr<AppDelegate> startProgram(AppDelegate::Options options,
                                                 SingleInstance *instance = nullptr)
{
    if (!options.exit)
        options.exit = [] {};
    ProgramWiring::installWebHooks();
    auto delegate = std::make_unique<AppDelegate>(options);
    if (instance)
        QObject::connect(instance, &SingleInstance::argumentsReceived, delegate.get(),
                         &AppDelegate::handleArguments);
    delegate->applicationDidFinishLaunching();
    return delegate;
}

inline AppDelegate::Options programOptions()
{
    AppDelegate::Options options;
    options.components = ProgramWiring::components();
    return options;
}

inline bool waitUntilSignedIn(int timeoutMs = 20000)
{
    return waitUntil(
        [] {
            return AppStateManager::shared().currentState().hasComponentOfClass<LoggedInState>();
        },
        timeoutMs);
}

// A later start of the real program `program`, as the desktop or a terminal makes it: it hands its
// arguments to the running one and ends.
inline void runLaterStart(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start();
    ASSERT_TRUE(process.waitForStarted(10000));
    ASSERT_TRUE(waitUntil([&] { return process.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << "quorvella " << arguments.join(' ').toStdString();
}

} // namespace qvtest

#pragma once

// The program's one contact with the update engine. It starts the engine once, runs the checks
// the user asks for and the background ones, follows every stage of an update run and condenses
// it into `activity`, keeps the update that is staged for installation (the ready update) with
// the closure that installs it at once, and announces each change with one of four
// notifications (object: none; observers read the properties). Main thread only: the three
// public entry points hop there by themselves.

#include "platform/update/updateengine.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QVUpdateManager : public qv::update::UpdaterDelegate, public qv::update::UserDriverDelegate
{
public:
    enum Activity : qint64 {
        Idle = 0,
        Checking = 1,
        Downloading = 2,
        Verifying = 3,
        Ready = 4,
        UpToDate = 5,
        Failed = 6,
    };

    static QString activityDidChangeNotification();
    static QString readyUpdateDidChangeNotification();
    static QString showUpdateProgressNotification();
    static QString showReadyUpdateNotification();

    static QVUpdateManager &sharedManager();
    // The program's own short version ("2.4"), empty when it has none.
    static QString shortVersionString();

    // The engine's configuration, asked for when the engine is made.
    static void setConfigProvider(std::function<qv::update::UpdateEngineConfig()> provider);

    void setupUpdater();
    // Why this build updates itself not at all (no public key for update signatures was built
    // in), told to the user by "Check for Updates": its package manager updates it, or nothing
    // does. Empty for a build that updates itself.
    static QString updatesOffText(const qv::update::UpdateEngineConfig &config);
    void checkForUpdates();
    void checkForUpdatesInBackground();
    bool installReadyUpdateAndRelaunch();
    void allowApplicationTermination();
    void setReadyUpdate(const std::optional<qv::update::UpdateItem> &item,
                        std::function<void()> installHandler);
    void clearReadyUpdate();
    void setActivity(qint64 activity, const std::optional<qv::update::UpdateItem> &item,
                     const std::optional<qv::update::UpdateError> &error);
    bool isActivityInProgress() const;
    void postReadyUpdateChanged();
    void postShowUpdateProgress();
    static bool isNoUpdateError(const std::optional<qv::update::UpdateError> &error);
    static bool isSecurityError(const std::optional<qv::update::UpdateError> &error);
    bool shouldReportUpdaterError(const std::optional<qv::update::UpdateError> &error) const;
    void resetReportedUpdaterError() { m_lastReportedError.reset(); }
    void logUpdaterError(const std::optional<qv::update::UpdateError> &error,
                         const QString &context);

    qv::update::UpdateEngine *updater() const { return m_updater.get(); }
    const std::optional<qv::update::UpdateItem> &readyUpdate() const { return m_readyUpdate; }
    bool installRequested() const { return m_installRequested; }
    qint64 activity() const { return m_activity; }
    const std::optional<qv::update::UpdateItem> &activityItem() const { return m_activityItem; }
    const std::optional<qv::update::UpdateError> &activityError() const { return m_activityError; }

    // The user skipped an update (choice 0) or chose otherwise.
    void userMadeChoice(int choice, const qv::update::UpdateItem &item);

    // Engine callbacks.
    bool updaterMayAskForPermission() override { return false; }
    void didFindValidUpdate(const qv::update::UpdateItem &item) override;
    void didNotFindUpdate(const qv::update::UpdateError &error) override;
    void willDownloadUpdate(const qv::update::UpdateItem &item, const QUrl &url) override;
    void didDownloadUpdate(const qv::update::UpdateItem &item) override;
    void didExtractUpdate(const qv::update::UpdateItem &item) override;
    void failedToDownloadUpdate(const qv::update::UpdateItem &item,
                                const qv::update::UpdateError &error) override;
    bool willInstallUpdateOnQuit(const qv::update::UpdateItem &item,
                                 std::function<void()> installNow) override;
    void willInstallUpdate(const qv::update::UpdateItem &item) override;
    bool shouldPostponeRelaunch(const qv::update::UpdateItem &) override;
    bool shouldRelaunchApplication() override;
    void willRelaunchApplication() override;
    void didAbortWithError(const qv::update::UpdateError &error) override;
    void didFinishUpdateCycle(const std::optional<qv::update::UpdateError> &error) override;
    // Engine dialog callbacks.
    bool supportsGentleScheduledUpdateReminders() override { return true; }
    bool shouldHandleShowingScheduledUpdate(const qv::update::UpdateItem &) override
    {
        return true;
    }
    void willHandleShowingUpdate(bool handleShowingUpdate,
                                 const qv::update::UpdateItem &item) override;

    // Forgets the engine and every state (tests).
    void resetForTesting();

private:
    QVUpdateManager() = default;

    std::unique_ptr<qv::update::UpdateEngine> m_updater;
    // Set when this build has no updates of its own: the engine is never started.
    std::optional<qv::update::UpdateEngineConfig> m_updatesOff;
    std::optional<qv::update::UpdateItem> m_readyUpdate;
    std::function<void()> m_immediateInstallHandler;
    bool m_installRequested = false;
    qint64 m_activity = Idle;
    std::optional<qv::update::UpdateItem> m_activityItem;
    std::optional<qv::update::UpdateError> m_activityError;
    std::optional<qv::update::UpdateError> m_lastReportedError;
};

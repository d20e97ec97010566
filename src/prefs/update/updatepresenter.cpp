/*
 * Connects the update manager's notifications to the windows the user sees. A change of the ready
 * update goes through readyUpdateDidChange(), which decides whether to present it unasked, while
 * an explicit request goes straight to presentReadyUpdate(). The What's New window receives a
 * callback into confirmRelaunchToUpdate(), which asks only if workInProgress() finds something to
 * lose. The update itself is read from the manager at each step, not carried along, so every step
 * copes with its having gone. The last version presented is kept in the user defaults and so
 * outlives the process.
 */
#include "prefs/update/updatepresenter.h"

#include "core/appstate.h"
#include "core/log.h"
#include "core/questionbox.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/notificationcenter.h"
#include "platform/foundation/userdefaults.h"
#include "prefs/update/qvupdatemanager.h"
#include "prefs/update/updateprogresswindow.h"
#include "prefs/update/updateservices.h"
#include "prefs/update/whatsnewwindow.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

namespace {

// Calling an empty std::function would throw, so a question nobody has set counts as "no".
bool answer(const std::function<bool()> &question)
{
    return question && question();
}

} // namespace

UpdatePresenter &UpdatePresenter::shared()
{
    // Allocated once and not deleted, so callbacks that go through shared() find it even late in
    // shutdown.
    static UpdatePresenter *const presenter = new UpdatePresenter;
    return *presenter;
}

UpdatePresenter::UpdatePresenter()
{
    // The default questions look up their hook when asked, not now, so a hook installed after this
    // constructor still counts.
    isAnnotationOpen = [] {
        const auto &ask = UpdateServices::shared().isAnnotationOpen;
        return ask && ask();
    };
    isCaptureInProgress = [] {
        const auto &ask = UpdateServices::shared().isCaptureInProgress;
        return ask && ask();
    };
    appStateShowsUpload = [] {
        const auto upload = AppStateManager::shared().currentState().firstUploadingComponent();
        // An uploading component alone is not enough; its status must be InProgress as well.
        return upload && upload->status() == UploadStatus::InProgress;
    };
    appStateShowsRecording = [] {
        return AppStateManager::shared().currentState().hasComponentOfClass<RecordingState>();
    };
}

void UpdatePresenter::startObserving()
{
    // A second call would register every handler twice.
    if (!m_observers.isEmpty())
        return;
    auto &center = qv::NotificationCenter::defaultCenter();
    // Wraps a handler so that it runs at once on the main thread and is queued there from any
    // other. The work is captured by value because the queued copy outlives the notification.
    auto onMain = [](std::function<void()> work) {
        return [work](const qv::Notification &) {
            if (qv::DispatchQueue::isMainThread())
                work();
            else
                qv::DispatchQueue::main().async(work);
        };
    };
    m_observers.append(center.addObserver(QVUpdateManager::readyUpdateDidChangeNotification(),
                                          onMain([] { shared().readyUpdateDidChange(); })));
    m_observers.append(center.addObserver(QVUpdateManager::showReadyUpdateNotification(),
                                          onMain([] { shared().presentReadyUpdate(true); })));
    m_observers.append(center.addObserver(QVUpdateManager::showUpdateProgressNotification(),
                                          onMain([] { UpdateProgressWindowController::show(); })));
}

std::array<bool, 4> UpdatePresenter::workInProgress() const
{
    // Uploads and recordings have two sources each, and either one is enough. The order of the
    // four answers must match the lines in workLines().
    return {answer(hasActiveUploads) || answer(appStateShowsUpload),
            answer(appStateShowsRecording) || answer(isRecordingInMainList),
            answer(isAnnotationOpen), answer(isCaptureInProgress)};
}

QStringList UpdatePresenter::workLines(const std::array<bool, 4> &work)
{
    // Matched to the flags by index: {true, false, false, true} gives the upload line and the
    // screenshot line.
    static const std::array<const char *, 4> lines{
        "Uploads in progress will be cancelled.", "The recording in progress may be lost.",
        "The annotation you have open will be closed without saving.",
        "The screenshot in progress will be cancelled."};
    QStringList result;
    for (size_t i = 0; i < work.size(); ++i)
        if (work.at(i))
            result.append(QString::fromLatin1(lines.at(i)));
    return result;
}

void UpdatePresenter::readyUpdateDidChange()
{
    const auto &ready = QVUpdateManager::sharedManager().readyUpdate();
    if (!ready) {
        WhatsNewWindowController::dismiss();
        return;
    }
    const UpdateProgressWindowController *progress = UpdateProgressWindowController::shared();
    // Read before dismiss(), which hides the window; a visible one means the user is following
    // this update.
    const bool watching = progress && progress->isVisible();
    UpdateProgressWindowController::dismiss();
    auto &defaults = qv::UserDefaults::standard();
    const bool presentedBefore
        = defaults.stringForKey(autoPresentedVersionKey()) == ready->versionString;
    // An open What's New window is left as it is, and the version is not recorded.
    if (WhatsNewWindowController::isShown())
        return;
    // A user who was watching the progress gets the result even over work in progress or for a
    // version presented before.
    if (!watching) {
        if (presentedBefore)
            return;
        // Returning here leaves the version unrecorded, so a later notification can still present
        // it.
        const auto work = workInProgress();
        if (std::find(work.begin(), work.end(), true) != work.end())
            return;
    }
    defaults.setString(autoPresentedVersionKey(), ready->versionString);
    presentReadyUpdate(watching);
}

void UpdatePresenter::presentReadyUpdate(bool userInitiated)
{
    const auto &ready = QVUpdateManager::sharedManager().readyUpdate();
    if (!ready)
        return;
    // Only a presentation the user asked for sends this message; an automatic one skips it.
    if (userInitiated)
        UpdateServices::shared().send(makeMessage(QStringLiteral("MSG_SHOW_WINDOW"), false));
    WhatsNewWindowController::show(*ready, userInitiated,
                                   [] { UpdatePresenter::shared().confirmRelaunchToUpdate(); });
}

void UpdatePresenter::confirmRelaunchToUpdate()
{
    if (!qv::DispatchQueue::isMainThread()) {
        qv::DispatchQueue::main().async([] { shared().confirmRelaunchToUpdate(); });
        return;
    }
    QVUpdateManager &manager = QVUpdateManager::sharedManager();
    // The update may have been withdrawn since the button was shown, or during the hop to the main
    // thread.
    if (!manager.readyUpdate())
        return;
    const auto relaunch = [] {
        if (!QVUpdateManager::sharedManager().installReadyUpdateAndRelaunch())
            Logger::log(
                QStringLiteral("[Updater] Relaunch to Update requested but no update is staged"),
                LogType::Error);
    };
    const auto work = workInProgress();
    const QStringList lines = workLines(work);
    // Nothing would be cut short, so the relaunch goes ahead without a question.
    if (lines.isEmpty()) {
        relaunch();
        return;
    }
    const QString message = QStringLiteral("Relaunch to update Quorvella?");
    const QString informative = lines.join(QLatin1Char('\n'));
    UpdateServices::shared().send(makeMessage(QStringLiteral("MSG_SHOW_WINDOW"), false));
    // The update may have gone while the user thought about it.
    const auto answered = [relaunch](bool goOn) {
        if (goOn && QVUpdateManager::sharedManager().readyUpdate())
            relaunch();
    };
    // When set, this hook replaces the message box and answers before it returns.
    if (askToRelaunch) {
        answered(askToRelaunch(message, informative));
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quorvella"), message);
    box->setInformativeText(informative);
    QPushButton *relaunchButton
        = box->addButton(QStringLiteral("Relaunch and Update"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(relaunchButton);
    // The handler holds copies, not references to locals, so it does not depend on this call still
    // running. Any outcome other than the relaunch button counts as a refusal.
    QuestionBox::ask(box, nullptr, [answered, relaunchButton](QAbstractButton *clicked) {
        answered(clicked == relaunchButton);
    });
}

#pragma once

// The one entry point of the menu-bar shell for the application's start-up and dispatcher.
//
//   auto *shell = new ShellController(qApp);   // creates the status item and its window
//   shell->statusItem()->currentUI = ...;      // what the window shows (the main list, ...)
//   shell->statusItem()->itemsDropped = ...;   // the upload entry (fileReceived)
//   shell->startLaunchAtLogin();               // the "launchatlogin" setting, from now on
//
// The dispatcher calls the handlers below for its messages and window names:
// MSG_TOUR_PERMISSION -> presentPermissionWindow(), MSG_SHOW_TOUR / CONTROL_TOUR -> showTour(),
// CONTROL_FEEDBACK -> showFeedback(), MSG_SHOW_WINDOW -> showMainWindow(), MSG_INIT_APP ->
// TourVideoManager::shared().startDownloads(). Every handler may be called from any thread: it
// moves to the main queue itself.

#include "shell/feedbackcontroller.h"
#include "shell/permissiononboarding.h"
#include "shell/statusitemmanager.h"
#include "shell/videotourwindow.h"

#include <QMenu>
#include <QObject>
#include <QPointer>

#include <optional>

class ShellController : public QObject
{
    Q_OBJECT
public:
    explicit ShellController(QObject *parent = nullptr, StatusIconBackend *backend = nullptr);
    ~ShellController() override;

    StatusItemManager *statusItem() const { return m_statusItem; }
    // The menu of a right click on the icon.
    QMenu *trayMenu() const { return m_trayMenu; }
    PermissionOnboardingWC *permissionOnbording() const { return m_permissionOnbording; }
    QVVideoTourWindowController *videoTourWC() const { return m_videoTourWC; }
    FeedbackController *feedbackWindow() const { return m_feedback; }

    void presentPermissionWindow(const std::optional<QString> &startPermission);
    // permissionsAfter: the tour leads into the permission check ("permissions" data).
    void showTour(bool permissionsAfter);
    void showFeedback();
    // true: the current UI is put into the window and shown; false: the window is closed.
    void showMainWindow(bool show);
    void startLaunchAtLogin();

    // A bus listener for MSG_TOUR_PERMISSION, MSG_SHOW_TOUR and MSG_SHOW_WINDOW, for a program
    // whose dispatcher does not route them itself (the demo and the tests).
    void listenOnBus();

private:
    StatusItemManager *m_statusItem = nullptr;
    QMenu *m_trayMenu = nullptr;
    PermissionOnboardingWC *m_permissionOnbording = nullptr;
    QPointer<QVVideoTourWindowController> m_videoTourWC;
    QPointer<FeedbackController> m_feedback;
    std::shared_ptr<class QVMessageListener> m_listener;
};

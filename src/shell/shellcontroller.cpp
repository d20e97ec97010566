/*
 * Owns the status item, the tray menu and the shell's secondary windows, and shows them on direct
 * calls or bus messages. The listener queues each message it handles to the main thread and then
 * calls the same public methods as a direct caller. Work queued to the main thread holds the
 * controller through a QPointer and is dropped once the controller is gone. An onboarding window
 * that is not visible is rebuilt, the tour is rebuilt on each call, and the feedback window is
 * reused.
 */
#include "shell/shellcontroller.h"

#include "core/messagebus.h"
#include "platform/dispatch/dispatchqueue.h"
#include "shell/feedbackcontroller.h"
#include "shell/launcherhelper.h"
#include "shell/permissiononboarding.h"
#include "shell/traymenu.h"
#include "shell/videotourwindow.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

// Carries bus messages to the controller without owning it.
class ShellBusListener : public QVMessageListener
{
public:
    explicit ShellBusListener(ShellController *shell)
        : m_shell(shell)
    {
        setListenTo({QStringLiteral("MSG_TOUR_PERMISSION"), QStringLiteral("MSG_SHOW_TOUR"),
                     QStringLiteral("MSG_SHOW_WINDOW")});
    }
    void receiveMessage(const QVMessagePtr &message) override
    {
        // The block gets its own copies of the guard and the message, so it does not depend on the
        // listener still existing when it runs.
        const QPointer<ShellController> shell = m_shell;
        qv::DispatchQueue::main().async([shell, message] {
            if (!shell)
                return;
            const QString name = message->name();
            const QVariant data = message->data();
            if (name == QLatin1String("MSG_TOUR_PERMISSION")) {
                // Only a string payload names a start permission; with any other type the window
                // opens without one.
                shell->presentPermissionWindow(data.typeId() == QMetaType::QString
                                                   ? std::optional(data.toString())
                                                   : std::nullopt);
            } else if (name == QLatin1String("MSG_SHOW_TOUR")) {
                shell->showTour(data.typeId() == QMetaType::QString
                                && data.toString() == QLatin1String("permissions"));
            } else if (name == QLatin1String("MSG_SHOW_WINDOW")) {
                // A message without data reads as false and so closes the window.
                shell->showMainWindow(data.toBool());
            }
        });
    }

private:
    QPointer<ShellController> m_shell;
};

} // namespace

ShellController::ShellController(QObject *parent, StatusIconBackend *backend)
    : QObject(parent)
    , m_statusItem(new StatusItemManager(backend, this))
    , m_trayMenu(TrayMenu::create())
{
    if (StatusIconBackend *icon = m_statusItem->statusItem())
        icon->setContextMenu(m_trayMenu);
}

ShellController::~ShellController()
{
    if (m_listener) {
        // These names repeat the list in the listener's constructor; a name added there belongs
        // here as well.
        QVMessageManager::sharedManager().removeMessageListener(
            m_listener,
            {QStringLiteral("MSG_TOUR_PERMISSION"), QStringLiteral("MSG_SHOW_TOUR"),
             QStringLiteral("MSG_SHOW_WINDOW")});
    }
    delete m_permissionOnbording;
    delete m_videoTourWC;
    delete m_feedback;
    // The status item is not deleted in this body, so its icon outlives the menu and must let go
    // of it first.
    if (StatusIconBackend *icon = m_statusItem->statusItem())
        icon->setContextMenu(nullptr);
    delete m_trayMenu;
}

void ShellController::presentPermissionWindow(const std::optional<QString> &startPermission)
{
    if (!qv::DispatchQueue::isMainThread()) {
        const QPointer<ShellController> weak(this);
        qv::DispatchQueue::main().async([weak, startPermission] {
            if (weak)
                weak->presentPermissionWindow(startPermission);
        });
        return;
    }
    // A visible window is kept and only presented again with the new start permission.
    if (!m_permissionOnbording || !m_permissionOnbording->window()
        || !m_permissionOnbording->window()->isVisible()) {
        delete m_permissionOnbording;
        m_permissionOnbording = new PermissionOnboardingWC();
        if (QWidget *window = m_permissionOnbording->window()) {
            // Centres the window: on a 1920x1040 area at (0, 0) the centre is (959, 519), a
            // 400x300 window has its own at (199, 149), so it moves to (760, 370).
            if (const QScreen *screen = QGuiApplication::primaryScreen())
                window->move(screen->availableGeometry().center() - window->rect().center());
        }
    }
    m_permissionOnbording->present(startPermission);
}

void ShellController::showTour(bool permissionsAfter)
{
    if (!qv::DispatchQueue::isMainThread()) {
        const QPointer<ShellController> weak(this);
        qv::DispatchQueue::main().async([weak, permissionsAfter] {
            if (weak)
                weak->showTour(permissionsAfter);
        });
        return;
    }
    m_statusItem->updateWindowState(StatusItemManager::closeWindow);
    // A tour still open is discarded, so the new one starts from the beginning. The QPointer is
    // null if the old one is already gone, and deleting null does nothing.
    delete m_videoTourWC;
    m_videoTourWC = new QVVideoTourWindowController();
    if (permissionsAfter) {
        // Captures nothing, so it can run after the controller is gone; the main window is asked
        // for over the bus, and only if onboarding reports that it is not opening.
        m_videoTourWC->onComplete = [] {
            PermissionOnboardingWC::presentIfNeeded([](bool opening) {
                if (!opening)
                    QVMessageManager::sharedManager().send(QStringLiteral("MSG_SHOW_WINDOW"), true);
            });
        };
    }
    m_videoTourWC->showWindow();
}

void ShellController::showFeedback()
{
    if (!qv::DispatchQueue::isMainThread()) {
        const QPointer<ShellController> weak(this);
        qv::DispatchQueue::main().async([weak] {
            if (weak)
                weak->showFeedback();
        });
        return;
    }
    if (!m_feedback)
        m_feedback = new FeedbackController();
    m_feedback->showWindow();
}

void ShellController::showMainWindow(bool show)
{
    const QPointer<ShellController> weak(this);
    // Queued even when called on the main thread, so the window changes only after the caller has
    // returned.
    qv::DispatchQueue::main().async([weak, show] {
        if (!weak)
            return;
        weak->m_statusItem->updateWindowState(show ? StatusItemManager::showWindow
                                                      | StatusItemManager::loadWindow
                                                   : StatusItemManager::closeWindow);
    });
}

void ShellController::startLaunchAtLogin()
{
    LauncherHelper::shared().startObserving();
}

void ShellController::listenOnBus()
{
    // A second call must not register another listener, or each message would be handled twice.
    if (m_listener)
        return;
    m_listener = std::make_shared<ShellBusListener>(this);
    QVMessageManager::sharedManager().addMessageListener(m_listener);
}

/*
 * Turns application state changes, icon clicks and file drops into what the status icon shows and
 * whether the window under it is open. Clicks and updateWindowState() reach showCurrentUI(), which
 * asks the currentUI callback what to present. State changes may arrive on any thread:
 * stateDidChange() sets the atomic drag flag at once and moves the rest to the main queue, where
 * icon, timer and window are touched. The upload animation alternates between two timer phases
 * that share m_timer and m_index, and m_timerEngaged keeps it from being started twice.
 */
#include "shell/statusitemmanager.h"

#include "core/datahelper.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/userdefaults.h"
#include "ui/imagecatalogue.h"

#include <QApplication>
#include <QGuiApplication>

namespace {

// Forwards state changes to the manager while it exists.
class StateObserver : public AppStateObserver
{
public:
    explicit StateObserver(StatusItemManager *manager)
        : m_manager(manager)
    { }
    void stateDidChange(const AppStateComponentPtr &newState, bool wasAdded) override
    {
        // The manager is destroyed on the main thread after it removed this observer; the
        // pointer is read under the observer list's own lock by AppStateManager.
        if (StatusItemManager *manager = m_manager.load())
            manager->stateDidChange(newState, wasAdded);
    }
    void forget() { m_manager = nullptr; }

private:
    // Atomic because forget() runs in the manager's destructor while another thread may be
    // reporting a state change.
    std::atomic<StatusItemManager *> m_manager;
};

// "streamingRecorder": true when absent or not a Boolean.
bool isStreamingRecorder()
{
    const QVariant value = qv::UserDefaults::standard().object(QStringLiteral("streamingRecorder"));
    // A stored string "false" or integer 0 is not a Boolean and yields true; only a stored Boolean
    // false turns the animation off.
    return value.typeId() != QMetaType::Bool || value.toBool();
}

} // namespace

StatusItemManager::StatusItemManager(StatusIconBackend *backend, QObject *parent)
    : QObject(parent)
    , m_backend(backend ? backend : StatusIconBackend::create(this))
{
    // A backend handed in without a parent becomes owned by the manager; one that has a parent
    // stays with it.
    if (m_backend && !m_backend->parent())
        m_backend->setParent(this);
    m_menuWindow = new MenuBarWindowController(m_backend, this);
    m_menuWindow->setClosesWhenInactive(
        AppStateManager::shared().currentState().hasComponentOfClass<LoggedInState>());
    // The keyring's unlock prompt is the desktop's window, asked for by this program: the click
    // that answers it (Cancel too) leaves the window under the icon where it was.
    m_menuWindow->isAskedElsewhere = [] { return DataHelper::isKeyringAsked(); };
    m_menuWindow->onShow = [this] {
        // Looked up on each show, so windowWillShow may be assigned after construction.
        if (windowWillShow)
            windowWillShow();
    };
    m_menuWindow->onHide = [this] {
        if (windowDidHide)
            windowDidHide();
    };
    setImageNamed(QStringLiteral("statusitem-plovixel"));
    // Without a backend no observer is registered, so m_observer stays null and the destructor has
    // nothing to remove.
    if (!m_backend)
        return;
    connect(m_backend, &StatusIconBackend::clicked, this, &StatusItemManager::togglePopover);
    connect(m_backend, &StatusIconBackend::dragEntered, this,
            [this](bool *accept) { *accept = m_isDraggingEnabled; });
    connect(m_backend, &StatusIconBackend::dropped, this,
            [this](const PasteboardPtr &pasteboard, bool *handled) {
                // Asked again because a logout between the drag entering and the drop clears the
                // flag.
                if (!m_isDraggingEnabled) {
                    *handled = false;
                    return;
                }
                *handled = true;
                deliverDrop(pasteboard);
            });
    auto observer = std::make_shared<StateObserver>(this);
    m_observer = observer;
    AppStateManager::shared().addObserver(observer);
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state == Qt::ApplicationInactive && m_menuWindow->closesWhenInactive())
                    m_menuWindow->close();
            });
}

StatusItemManager::~StatusItemManager()
{
    if (m_observer) {
        // Cleared before the removal, so a notification arriving between the two steps finds null
        // and does nothing.
        static_cast<StateObserver *>(m_observer.get())->forget();
        AppStateManager::shared().removeObserver(m_observer);
    }
}

void StatusItemManager::setImageNamed(const QString &name)
{
    m_imageName = name;
    if (m_backend)
        m_backend->setImage(name.isEmpty() ? QImage() : qv::images::image(name, 22, 2.0));
    Q_EMIT imageChanged(name);
}

void StatusItemManager::showCurrentUI(bool show, bool fromClick)
{
    const StatusItemUI ui = currentUI ? currentUI(fromClick) : StatusItemUI();
    // A click with nothing to present returns without opening; a request that is not a click goes
    // on and may show the window with no new view.
    if (fromClick && (ui.kind == StatusItemUI::Kind::none || !ui.widget))
        return;
    if (ui.kind == StatusItemUI::Kind::view && ui.widget) {
        m_menuWindow->present(ui.widget, show);
    } else if (ui.kind == StatusItemUI::Kind::window && ui.widget) {
        ui.widget->show();
        ui.widget->raise();
        ui.widget->activateWindow();
    }
    if (show)
        m_menuWindow->showWindow();
}

void StatusItemManager::togglePopover()
{
    MenuBarWindow *window = m_menuWindow->window();
    // A window that is still closing counts as closed, so a click at that moment opens it again.
    if (window && window->isVisible() && !m_menuWindow->isClosing())
        m_menuWindow->close();
    else if (window)
        showCurrentUI(true, true);
    else
        m_menuWindow->close();
}

void StatusItemManager::updateWindowState(int flags)
{
    // The order is fixed: 6 (loadWindow | showWindow) loads and then shows, while 7 does both and
    // ends with close().
    if (flags & loadWindow)
        showCurrentUI(false, false);
    if (flags & showWindow)
        showCurrentUI(true, false);
    if (flags & closeWindow)
        m_menuWindow->close();
}

void StatusItemManager::orderOutUIImmediately()
{
    m_menuWindow->orderOutImmediately();
}

void StatusItemManager::stateDidChange(const AppStateComponentPtr &component, bool wasAdded)
{
    if (!component)
        return;
    // Set on the calling thread, so drags are answered by the new state even before the main queue
    // reaches the block below.
    if (dynamic_cast<const LoggedInState *>(component.get()))
        m_isDraggingEnabled = wasAdded;
    const QPointer<StatusItemManager> weak(this);
    qv::DispatchQueue::main().async([weak, component, wasAdded] {
        if (!weak)
            return;
        if (dynamic_cast<const LoggedInState *>(component.get()))
            weak->m_menuWindow->setClosesWhenInactive(wasAdded);
        if (const auto *uploading = dynamic_cast<const UploadingState *>(component.get())) {
            // InProgress with progress 0 starts the arrows; progress -1, another status or the
            // component's removal stops them. The early return keeps the state image from
            // replacing the animation's.
            if (uploading->status() == UploadStatus::InProgress && uploading->progress() >= 0
                && wasAdded && isStreamingRecorder()) {
                weak->startUploadAnimation();
                return;
            }
            weak->stopUploadAnimation(true);
        }
        weak->setImageNamed(AppStateManager::shared().statusItemImage());
    });
}

void StatusItemManager::startUploadAnimation()
{
    // Repeated calls while engaged are ignored, so later progress updates do not throw the
    // animation back to its first frame.
    if (!m_backend || m_timerEngaged)
        return;
    m_timerEngaged = true;
    if (!m_timer) {
        setImageNamed(QString());
        startExitPhase();
    }
}

// Shows arrow_exit_1 to arrow_exit_11 at 47 ms each: the index is raised before the test, so frame
// 11 is still shown before the hand-over. Both callers arrive with m_timer null.
void StatusItemManager::startExitPhase()
{
    delete m_timer;
    m_index = 0;
    m_timer = new QTimer(this);
    m_timer->setInterval(exitFrameMs);
    connect(m_timer, &QTimer::timeout, this, [this] {
        ++m_index;
        setImageNamed(QStringLiteral("arrow_exit_") + QString::number(m_index));
        if (m_index > 10)
            startEnterPhase();
    });
    m_timer->start();
}

// Runs inside the exit timer's own timeout, hence deleteLater() for that timer. m_index carries on
// from 11, so the frames are arrow_enter_12 to arrow_enter_28, 17 of them at 56 ms each.
void StatusItemManager::startEnterPhase()
{
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
    }
    m_timer = new QTimer(this);
    m_timer->setInterval(enterFrameMs);
    connect(m_timer, &QTimer::timeout, this, [this] {
        ++m_index;
        setImageNamed(QStringLiteral("arrow_enter_") + QString::number(m_index));
        if (m_index > 27) {
            m_timer->stop();
            m_timer->deleteLater();
            // Must be null before startExitPhase(), whose plain delete would otherwise destroy
            // this timer during its own timeout.
            m_timer = nullptr;
            startExitPhase();
        }
    });
    m_timer->start();
}

void StatusItemManager::stopUploadAnimation(bool restore)
{
    if (!restore || !m_timerEngaged)
        return;
    // Clearing the flag and the timer together lets the next startUploadAnimation() begin again
    // from the first frame.
    m_timerEngaged = false;
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
        m_timer = nullptr;
    }
    setImageNamed(AppStateManager::shared().statusItemImage());
}

void StatusItemManager::deliverDrop(const PasteboardPtr &pasteboard)
{
    const QPointer<StatusItemManager> weak(this);
    ClipboardHelper::createFileWithPboard(pasteboard, [weak](const QVariantMap &files) {
        if (!weak)
            return;
        // Copied so that the queued block does not need the manager, which may be gone by then.
        const auto deliver = weak->itemsDropped;
        if (!deliver)
            return;
        const auto queue = qv::DispatchQueue::create(QStringLiteral("StatusItemManager"));
        // The block holds its own queue, which keeps it alive until the delivery has run. The
        // callback runs on that queue, so it must not touch widgets directly.
        queue->async([deliver, files, queue] { deliver(files); });
    });
}

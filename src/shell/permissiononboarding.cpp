/*
 * Runs the permission window, from reading the statuses to restarting the program. The model asks
 * the probe about its rows, gathers the answers on the main queue and signals a change, on which
 * the controller fits its window again. The controller refreshes fully when the window is
 * presented or activated and quickly on a timer, until the window closes. A click on a row comes
 * to handle, which asks for the permission or, once screen recording has been requested without
 * showing up as granted, starts the program anew. Requests for screen recording are remembered for
 * the whole process, not for one window.
 */
#include "shell/permissiononboarding.h"

#include "core/log.h"
#include "core/messagebus.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/permissions/capabilityprobe.h"
#include "shell/permissiongate.h"
#include "shell/permissionviews.h"
#include "shell/screencastpermission.h"
#include "shell/shellhooks.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QProcess>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

namespace {

// Set by a click on the screen recording row and read in apply. It outlives the window, so a
// window opened later in the same run still offers the restart.
std::atomic<bool> g_screenRecordingRequested{false};
// Stands in for the process start in relaunchApplication while it is set; empty means a real
// start.
std::function<bool(const QString &, const QStringList &)> g_launcher;
// Holds the living controllers without owning them: the constructor adds, the destructor removes.
std::set<PermissionOnboardingWC *> g_controllers; // main thread only

PermissionStatus fromCapture(qv::CaptureAuthorization authorization)
{
    switch (authorization) {
    case qv::CaptureAuthorization::authorized:
        return PermissionStatus::granted;
    case qv::CaptureAuthorization::notDetermined:
        return PermissionStatus::notDetermined;
    case qv::CaptureAuthorization::restricted:
    case qv::CaptureAuthorization::denied:
        break;
    }
    return PermissionStatus::denied;
}

// The statuses of one refresh, gathered from several threads.
struct Gathering
{
    std::mutex mutex;
    PermissionStatuses statuses;
    // The extra one belongs to refresh itself, which gives it back after the loop, so answers that
    // come at once cannot finish the round early.
    int pending = 1;
    std::function<void(PermissionStatuses)> finish;

    void enter()
    {
        const std::lock_guard lock(mutex);
        ++pending;
    }
    // The caller passes its own shared pointer so the queued task can keep the gathering alive
    // after the probe callbacks are gone. An empty entry counts down without recording a status.
    void leave(std::optional<std::pair<PermissionRow, PermissionStatus>> entry,
               const std::shared_ptr<Gathering> &self)
    {
        bool done = false;
        {
            const std::lock_guard lock(mutex);
            if (entry)
                statuses[entry->first] = entry->second;
            done = --pending == 0;
        }
        if (done) {
            // Queued even when every answer came at once, so finish runs after refresh has
            // returned and touches the model on the main thread.
            qv::DispatchQueue::main().async([self] {
                PermissionStatuses result;
                {
                    const std::lock_guard lock(self->mutex);
                    result = self->statuses;
                }
                self->finish(result);
            });
        }
    }
};

void setFloating(QWidget *window, bool floating)
{
    // Stops when the flag is already right. The window calls this at each activation, and going on
    // would hide and show it every time.
    if (!window || window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == floating)
        return;
    // Qt hides a window when its flags change, so its visibility is noted first and restored
    // afterwards. A hidden window stays hidden.
    const bool visible = window->isVisible();
    window->setWindowFlag(Qt::WindowStaysOnTopHint, floating);
    if (visible)
        window->show();
}

} // namespace

QString permissionRowTitle(PermissionRow row)
{
    switch (row) {
    case PermissionRow::camera:
        return QStringLiteral("Camera");
    case PermissionRow::microphone:
        return QStringLiteral("Microphone");
    case PermissionRow::notifications:
        return QStringLiteral("Notifications");
    case PermissionRow::accessibility:
        return QStringLiteral("Accessibility");
    case PermissionRow::screenRecording:
        return QStringLiteral("Screen Recording");
    }
    return {};
}

// ---- Model -----------------------------------------------------------------------------

PermissionOnboardingModel::PermissionOnboardingModel(std::vector<PermissionRow> rows,
                                                     QObject *parent)
    : QObject(parent)
    , m_rows(std::move(rows))
{ }

// The order is the order of the model's rows. Without accessibility there are four; with it there
// are five, and it stands just before screen recording, which stays last.
std::vector<PermissionRow> PermissionOnboardingModel::rows(bool includingAccessibility)
{
    std::vector<PermissionRow> rows{PermissionRow::camera, PermissionRow::microphone,
                                    PermissionRow::notifications};
    if (includingAccessibility)
        rows.push_back(PermissionRow::accessibility);
    rows.push_back(PermissionRow::screenRecording);
    return rows;
}

void PermissionOnboardingModel::setRows(std::vector<PermissionRow> rows)
{
    // Presenting an open window again with the same rows signals nothing, which spares the view a
    // rebuild.
    if (rows == m_rows)
        return;
    m_rows = std::move(rows);
    Q_EMIT changed();
}

void PermissionOnboardingModel::setStatuses(const PermissionStatuses &statuses)
{
    m_statuses = statuses;
    Q_EMIT changed();
}

void PermissionOnboardingModel::setFocus(std::optional<PermissionRow> focus)
{
    m_focus = focus;
    Q_EMIT changed();
}

// No value means the row has not been checked yet, which is different from a denied permission.
std::optional<PermissionStatus> PermissionOnboardingModel::status(PermissionRow row) const
{
    const auto it = m_statuses.find(row);
    if (it == m_statuses.end())
        return std::nullopt;
    return it->second;
}

// A row not yet checked counts as not granted, and statuses kept for rows outside the list are not
// looked at.
bool PermissionOnboardingModel::allGranted() const
{
    return std::all_of(m_rows.begin(), m_rows.end(), [this](PermissionRow row) {
        return status(row) == PermissionStatus::granted;
    });
}

bool PermissionOnboardingModel::screenRecordingRequested()
{
    return g_screenRecordingRequested;
}

void PermissionOnboardingModel::setScreenRecordingRequested(bool value)
{
    g_screenRecordingRequested = value;
}

// A quick refresh leaves out the slow screen probe. In both kinds the completion waits for every
// row, so a full refresh may take as long as the probe's timeout. If the model is destroyed
// meanwhile, the result is dropped and the completion is not called.
void PermissionOnboardingModel::refresh(bool quick, std::function<void(bool)> completion)
{
    const QPointer<PermissionOnboardingModel> guard(this);
    auto gathering = std::make_shared<Gathering>();
    gathering->finish = [guard, completion = std::move(completion)](PermissionStatuses gathered) {
        if (!guard)
            return;
        guard->apply(std::move(gathered));
        if (completion)
            completion(guard->allGranted());
    };
    const auto probe = qv::CapabilityProbe::shared();
    using Entry = std::pair<PermissionRow, PermissionStatus>;
    for (const PermissionRow row : m_rows) {
        gathering->enter();
        switch (row) {
        case PermissionRow::camera:
            gathering->leave(Entry{row, fromCapture(probe->cameraAuthorization())}, gathering);
            break;
        case PermissionRow::microphone:
            gathering->leave(Entry{row, fromCapture(probe->microphoneAuthorization())}, gathering);
            break;
        case PermissionRow::notifications:
            probe->notificationAuthorization([gathering, row](qv::NotificationAuthorization a) {
                PermissionStatus s = PermissionStatus::denied;
                if (a == qv::NotificationAuthorization::authorized)
                    s = PermissionStatus::granted;
                else if (a == qv::NotificationAuthorization::notDetermined)
                    s = PermissionStatus::notDetermined;
                gathering->leave(Entry{row, s}, gathering);
            });
            break;
        case PermissionRow::accessibility:
            gathering->leave(Entry{row,
                                   probe->accessibilityTrusted() ? PermissionStatus::granted
                                                                 : PermissionStatus::notDetermined},
                             gathering);
            break;
        case PermissionRow::screenRecording:
            if (probe->screenCapturePreflight()) {
                gathering->leave(Entry{row, PermissionStatus::granted}, gathering);
            } else if (quick) {
                // Without the probe a negative preflight proves little, so the last known status
                // is kept. If a full refresh found the screen granted through the probe, the
                // timer's quick refreshes leave it granted instead of switching it back.
                gathering->leave(Entry{row, status(row).value_or(PermissionStatus::notDetermined)},
                                 gathering);
            } else if (!probe->windowListReadable()) {
                // An unreadable window list is taken as the answer, which saves starting the
                // probe.
                gathering->leave(Entry{row, PermissionStatus::notDetermined}, gathering);
            } else {
                probeScreenCaptureWithTimeout([gathering, row](bool ok) {
                    gathering->leave(
                        Entry{row,
                              ok ? PermissionStatus::granted : PermissionStatus::notDetermined},
                        gathering);
                });
            }
            break;
        }
    }
    // Gives back the initial count; if all rows have answered by now, this call queues the result.
    gathering->leave(std::nullopt, gathering);
}

void PermissionOnboardingModel::apply(PermissionStatuses gathered)
{
    // Once screen recording was requested, a status short of granted is shown as needing a
    // restart. So notDetermined becomes needsRestart after the click, while a granted answer is
    // left as it is.
    const auto screen = gathered.find(PermissionRow::screenRecording);
    if (screen != gathered.end() && screen->second != PermissionStatus::granted
        && screenRecordingRequested())
        screen->second = PermissionStatus::needsRestart;

    const auto before = status(PermissionRow::accessibility);
    const auto afterIt = gathered.find(PermissionRow::accessibility);
    const std::optional<PermissionStatus> after
        = afterIt == gathered.end() ? std::nullopt : std::optional(afterIt->second);
    // Logs changes only, not each timer round. The first result for the row counts as a change
    // from no value, and so does the row's removal, which is logged as not granted.
    if (before != after) {
        Logger::log(QStringLiteral("Permissions: accessibility ")
                        + (after == PermissionStatus::granted ? QStringLiteral("granted")
                                                              : QStringLiteral("not granted"))
                        + QStringLiteral(" for ") + QCoreApplication::applicationFilePath(),
                    LogType::General);
    }
    // An unchanged result signals nothing, so the timer does not make the view rebuild its rows
    // each round. A changed one replaces the whole map, which also drops the statuses of rows no
    // longer listed.
    if (gathered != m_statuses)
        setStatuses(gathered);
}

// ---- Window ----------------------------------------------------------------------------

PermissionOnboardingWindow::PermissionOnboardingWindow(QWidget *parent)
    : QWidget(parent,
              Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                  | Qt::WindowMinimizeButtonHint | Qt::WindowStaysOnTopHint)
{
    setWindowTitle(QStringLiteral("Permissions"));
    setObjectName(QStringLiteral("permissionOnboarding"));
}

void PermissionOnboardingWindow::changeEvent(QEvent *event)
{
    // The event comes when the window loses activation too, hence the second test.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        Q_EMIT becameKey();
    QWidget::changeEvent(event);
}

void PermissionOnboardingWindow::closeEvent(QCloseEvent *event)
{
    // The base class handles the event first, so that its acceptance is settled before anyone is
    // told. The flag keeps a listener that closes the window again from causing a second
    // willClose.
    QWidget::closeEvent(event);
    if (event->isAccepted() && !m_closing) {
        m_closing = true;
        Q_EMIT willClose();
        m_closing = false;
    }
}

void PermissionOnboardingWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
}

// ---- Controller ------------------------------------------------------------------------

PermissionOnboardingWC::PermissionOnboardingWC(QObject *parent)
    : QObject(parent)
{
    g_controllers.insert(this);
    // The window has no parent, so the destructor must delete it; the model is a child of this
    // controller.
    m_window = new PermissionOnboardingWindow();
    // The gate's flag decides whether accessibility is listed. It is read again in present, since
    // another tool may have been blocked meanwhile.
    m_model = new PermissionOnboardingModel(
        PermissionOnboardingModel::rows(PermissionGate::showsAccessibilityRow()), this);
    const QPointer<PermissionOnboardingWC> weak(this);
    m_view = new PermissionOnboardingView(m_model, [weak](PermissionRow row) {
        if (weak)
            weak->handle(row);
    });
    auto *layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 28, 0, 0);
    layout->addWidget(m_view);
    // The theme is judged by the lightness of its window colour: 0.5 and above counts as light and
    // gets the fixed grey, while a darker one keeps its own palette.
    const bool dark = m_window->palette().color(QPalette::Window).lightnessF() < 0.5;
    if (!dark) {
        QPalette palette = m_window->palette();
        palette.setColor(QPalette::Window, QColor(236, 236, 236));
        m_window->setPalette(palette);
        m_window->setAutoFillBackground(true);
    }
    fitWindow();
    // The rows change once their permissions are known ("Enabled", "Open Settings"): the view
    // has rebuilt them by now (it was connected first), and the window takes their width.
    connect(m_model, &PermissionOnboardingModel::changed, this, [this] {
        if (m_window)
            fitWindow();
    });
    // Activation puts the window on top again after handle has lowered it for a request, and
    // starts or renews the observation.
    connect(m_window, &PermissionOnboardingWindow::becameKey, this, [this] {
        setFloating(m_window, true);
        startObserving();
    });
    // Undoes what construction and activation set up: the refreshes end and the flag set at the
    // end of this constructor is cleared.
    connect(m_window, &PermissionOnboardingWindow::willClose, this, [this] {
        stopObserving();
        ShellHooks::setShouldTerminate(false);
        QVMessageManager::sharedManager().send(QStringLiteral("MSG_CHECK_DOCK_STATE"));
    });
    ShellHooks::setShouldTerminate(true);
}

PermissionOnboardingWC::~PermissionOnboardingWC()
{
    // Removed first, so findOpenWindow cannot return a controller that is being destroyed.
    g_controllers.erase(this);
    stopObserving();
    // Takes the view along, as it sits in the window's layout. The model it shows is still alive
    // here, because QObject deletes children after this body.
    delete m_window;
}

// No name, or one that is not recognised, leaves the focus as it was; the kind none clears it.
// Recorder and screenshot share the screen recording row.
void PermissionOnboardingWC::setStartPermission(const std::optional<QString> &name)
{
    m_startPermission = name;
    if (!name)
        return;
    const auto permission = permissionFromName(*name);
    if (!permission)
        return;
    switch (*permission) {
    case ScreencastPermission::camera:
        m_model->setFocus(PermissionRow::camera);
        break;
    case ScreencastPermission::microphone:
        m_model->setFocus(PermissionRow::microphone);
        break;
    case ScreencastPermission::recorder:
    case ScreencastPermission::screenshot:
        m_model->setFocus(PermissionRow::screenRecording);
        break;
    case ScreencastPermission::accessibility:
        m_model->setFocus(PermissionRow::accessibility);
        break;
    case ScreencastPermission::none:
        m_model->setFocus(std::nullopt);
        break;
    }
}

void PermissionOnboardingWC::bringToFront()
{
    if (!m_window)
        return;
    // Shown before it is raised and activated, since a hidden window cannot take the keyboard.
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void PermissionOnboardingWC::fitWindow()
{
    // 368 points wide, or wider where the fonts need more for a row's name and its button. The
    // view is measured, not the window: a window of fixed width reports that width as its need.
    // Rows just rebuilt: every layout measures again, the nested ones too.
    for (QLayout *layout : m_window->findChildren<QLayout *>())
        layout->invalidate();
    const QMargins margins = m_window->layout()->contentsMargins();
    // With no side margins, a view that needs 350 gets 368 and one that needs 410 gets 410.
    const int width
        = std::max(368, m_view->minimumSizeHint().width() + margins.left() + margins.right());
    m_window->setFixedWidth(width);
    m_window->resize(width, m_window->sizeHint().height());
}

// Serves a new window and one already open. The rows are set before the focus, so the focus
// applies to the list now shown, and the refresh comes last: the window appears with the statuses
// known so far and is corrected when the answers arrive.
void PermissionOnboardingWC::present(const std::optional<QString> &startPermission)
{
    m_model->setRows(PermissionOnboardingModel::rows(PermissionGate::showsAccessibilityRow()));
    setStartPermission(startPermission);
    fitWindow();
    setFloating(m_window, true);
    bringToFront();
    fullRefresh();
}

void PermissionOnboardingWC::fullRefresh()
{
    const QPointer<PermissionOnboardingWC> weak(this);
    m_model->refresh(false, [weak](bool all) {
        if (weak)
            weak->refreshFinished(all);
    });
}

// Runs at each activation. The full refresh is repeated every time, while the timer and the
// activation observer are created once and kept until stopObserving.
void PermissionOnboardingWC::startObserving()
{
    fullRefresh();
    const QPointer<PermissionOnboardingWC> weak(this);
    if (!m_refreshTimer) {
        m_refreshTimer = new QTimer(this);
        m_refreshTimer->setInterval(refreshIntervalMs);
        connect(m_refreshTimer, &QTimer::timeout, this, [weak] {
            if (!weak)
                return;
            // Quick, so that the slow screen probe is not started again at every tick.
            weak->m_model->refresh(true, [weak](bool all) {
                if (weak)
                    weak->refreshFinished(all);
            });
        });
        m_refreshTimer->start();
    }
    if (!m_activationObserver) {
        // Catches the return from another program, such as the desktop's settings, where a
        // permission may have been changed; hence the full refresh with the probe.
        m_activationObserver = connect(qApp, &QGuiApplication::applicationStateChanged, this,
                                       [weak](Qt::ApplicationState state) {
                                           if (weak && state == Qt::ApplicationActive)
                                               weak->fullRefresh();
                                       });
    }
}

// Runs when the window closes and again from the destructor; the resets make the second call do
// nothing and let a later activation start afresh.
void PermissionOnboardingWC::stopObserving()
{
    if (m_refreshTimer) {
        m_refreshTimer->stop();
        m_refreshTimer->deleteLater();
        m_refreshTimer = nullptr;
    }
    if (m_activationObserver) {
        disconnect(m_activationObserver);
        m_activationObserver = {};
    }
}

void PermissionOnboardingWC::refreshFinished(bool allGranted)
{
    // The window closes by itself only after it has shown something missing. Results of false,
    // then true close it, while a window opened with everything granted gets true first and stays
    // for the user to read.
    if (!allGranted) {
        m_hasShownIncompleteState = true;
        return;
    }
    if (!m_hasShownIncompleteState || !m_window || !m_window->isVisible())
        return;
    m_window->close();
    // Captures nothing of the controller, so the message is sent even if the controller is gone
    // half a second later.
    qv::DispatchQueue::global().asyncAfter(0.5, [] {
        QVMessageManager::sharedManager().send(QStringLiteral("MSG_SHOW_WINDOW"), true);
    });
}

void PermissionOnboardingWC::handle(PermissionRow row)
{
    const QPointer<PermissionOnboardingWC> weak(this);
    // The answer itself is ignored and the statuses are read again from the probe. The hop to the
    // main queue is needed because the window is touched here, whatever thread the answer comes
    // on.
    const auto answered = [weak](bool) {
        qv::DispatchQueue::main().async([weak] {
            if (!weak)
                return;
            weak->bringToFront();
            weak->fullRefresh();
        });
    };
    switch (row) {
    case PermissionRow::camera:
        PermissionRequests::request(ScreencastPermission::camera, answered);
        break;
    case PermissionRow::microphone:
        PermissionRequests::request(ScreencastPermission::microphone, answered);
        break;
    case PermissionRow::notifications:
        qv::CapabilityProbe::shared()->notificationAuthorization(
            [weak, answered](qv::NotificationAuthorization a) {
                qv::DispatchQueue::main().async([weak, answered, a] {
                    if (!weak)
                        return;
                    // While the state is undetermined no help is opened; the window just comes
                    // forward and refreshes.
                    if (a == qv::NotificationAuthorization::notDetermined) {
                        answered(true);
                        return;
                    }
                    // Lowered so that it does not cover the help; the next activation raises it
                    // again.
                    setFloating(weak->m_window, false);
                    PermissionRequests::presentNotificationsHelp();
                });
            });
        break;
    case PermissionRow::accessibility:
        // Stops floating so the window does not lie over whatever the request opens. Unlike the
        // camera's, the answer only refreshes and does not pull the window forward.
        setFloating(m_window, false);
        PermissionRequests::request(ScreencastPermission::accessibility, [weak](bool) {
            qv::DispatchQueue::main().async([weak] {
                if (weak)
                    weak->fullRefresh();
            });
        });
        break;
    case PermissionRow::screenRecording:
        // The row works in two steps. The first click finds notDetermined, records the request and
        // refreshes; if the screen is still not granted, apply turns the row to needsRestart, and
        // the next click lands here.
        if (m_model->status(row) == PermissionStatus::needsRestart) {
            relaunchApplication();
            return;
        }
        // Must be set before the refresh below, whose result is turned into needsRestart by this
        // flag.
        PermissionOnboardingModel::setScreenRecordingRequested(true);
        setFloating(m_window, false);
        // Queued, so the request runs after this handler has returned and the refresh has been
        // started.
        qv::DispatchQueue::main().async([] { PermissionRequests::requestScreenRecording(); });
        fullRefresh();
        break;
    }
}

void PermissionOnboardingWC::setLauncherForTesting(
    std::function<bool(const QString &program, const QStringList &arguments)> launcher)
{
    g_launcher = std::move(launcher);
}

// Starts a second instance and ends this one only if that start succeeded. On failure the program
// goes on running and the termination flag is taken back.
void PermissionOnboardingWC::relaunchApplication()
{
    ShellHooks::setShouldTerminate(true);
    // The program alone, without this start's arguments: they were handled (a file uploaded, a
    // capture taken) and must not happen a second time.
    const QString program = QCoreApplication::applicationFilePath();
    const QStringList arguments;
    QString error;
    bool started = false;
    if (g_launcher) {
        started = g_launcher(program, arguments);
        if (!started)
            error = QStringLiteral("the launcher refused");
    } else {
        QProcess process;
        process.setProgram(program);
        process.setArguments(arguments);
        // The new start waits for this one to end; it must not hand itself over to it.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(ShellHooks::relaunchMarker()), QStringLiteral("1"));
        process.setProcessEnvironment(environment);
        // Detached, so the new process outlives both this local object and the program itself.
        started = process.startDetached();
        if (!started)
            error = process.errorString();
    }
    // Left to the queue, so the click that led here is finished before the program quits.
    qv::DispatchQueue::main().async([started, error] {
        if (!started) {
            Logger::log(QStringLiteral("Permissions: restart failed: ") + error, LogType::General);
            ShellHooks::setShouldTerminate(false);
            return;
        }
        ShellHooks::quitApplication();
    });
}

// Checks the four rows without accessibility and asks for the window if one is not granted. The
// completion gets true when the window was asked for, the reverse of the refresh's own result.
void PermissionOnboardingWC::presentIfNeeded(std::function<void(bool)> completion)
{
    // Has no parent and belongs to this call alone; it must live until the refresh has finished,
    // and the completion below disposes of it.
    auto *model = new PermissionOnboardingModel(PermissionOnboardingModel::rows(false));
    model->refresh(false, [model, completion = std::move(completion)](bool all) {
        Logger::log(QStringLiteral("Permissions: after the tour, ")
                        + (all ? QStringLiteral("everything is enabled")
                               : QStringLiteral("opening the permission window")),
                    LogType::General);
        if (!all) {
            // Cleared before the message, so the window lists the same rows as were checked here,
            // even if a scrolling screenshot was blocked earlier.
            PermissionGate::setShowsAccessibilityRow(false);
            QVMessageManager::sharedManager().send(QStringLiteral("MSG_TOUR_PERMISSION"));
        }
        if (completion)
            completion(!all);
        // Deferred because this runs inside the model's own refresh.
        model->deleteLater();
    });
}

// A minimized window counts as open too. The result is null when there is none, and the pointer
// stays owned by whoever created the controller.
PermissionOnboardingWC *PermissionOnboardingWC::findOpenWindow()
{
    for (PermissionOnboardingWC *controller : g_controllers) {
        if (controller->m_window
            && (controller->m_window->isVisible() || controller->m_window->isMinimized()))
            return controller;
    }
    return nullptr;
}

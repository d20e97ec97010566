/*
 * Runs one create-request window from showing to closing. The flow view calls back into submit(),
 * whose result returns on the main thread to handleCreateResult(), which either stores a failure
 * in the form state or closes the window and copies the link. Closing goes through RequestWindow's
 * close event to windowWillClose(), which renews the session ID and resets the form. That ID ties
 * an answer to the showing that asked for it. Callbacks hold the controller through a QPointer, as
 * they may run after it is gone.
 */
#include "requests/requestwindowcontroller.h"

#include "account/userinfocontroller.h"
#include "account/userinfoviewmodel.h"
#include "core/datahelper.h"
#include "core/log.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/pasteboard/pasteboard.h"
#include "requests/requeststyles.h"
#include "ui/windowfront.h"
#include "web/apiclient.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The window: closing hides it (it is kept for the next showing) and tells the controller.
class RequestWindow : public QWidget
{
public:
    std::function<void()> onClose;

protected:
    void closeEvent(QCloseEvent *event) override
    {
        // The base class decides first whether the event is accepted, so a refused close doesn't
        // reset the form.
        QWidget::closeEvent(event);
        if (event->isAccepted() && onClose)
            onClose();
    }
};

// Holds what setSharedServices() stored until shared() copies it on its first call; services set
// later don't reach the controller already made.
RequestWindowController::Services &sharedServices()
{
    static RequestWindowController::Services services;
    return services;
}

// Fills just the empty entries, so a caller can replace single services. handleMessage and
// celebrate get no default and are tested before each call.
void fillDefaults(RequestWindowController::Services &s)
{
    if (!s.createRequest) {
        s.createRequest = [](const RequestDraft &draft, auto completion) {
            APIClient::createRequest(
                draft, [completion](const std::variant<QString, WebError> &r) { completion(r); });
        };
    }
    if (!s.folderDataSource)
        s.folderDataSource = std::make_shared<APIRequestFolderDataSource>();
    if (!s.folderCreator) {
        s.folderCreator = [](const CreateFolderAPIParams &params, auto completion) {
            APIClient::createFolder(params, [completion](const auto &r) { completion(r); });
        };
    }
    if (!s.workspacePath) {
        s.workspacePath = []() -> std::optional<QString> {
            const auto holder = UserInfoController::shared().viewModel();
            const auto workspace = holder ? holder->currentWorkspace() : std::nullopt;
            if (!workspace)
                return std::nullopt;
            return workspace->path;
        };
    }
    if (!s.openSecure)
        s.openSecure = [](const QString &address) { DataHelper::openSecure(address); };
}

} // namespace

void RequestWindowController::setSharedServices(Services services)
{
    sharedServices() = std::move(services);
}

RequestWindowController &RequestWindowController::shared()
{
    // Made with new and never deleted, so static destruction at exit doesn't tear down its window
    // after the QApplication has gone.
    static RequestWindowController *controller = new RequestWindowController(sharedServices());
    return *controller;
}

void RequestWindowController::showRequestWindow()
{
    // Widgets belong to the main thread, so a call from elsewhere queues itself there and returns
    // before the window shows.
    if (!qv::DispatchQueue::isMainThread()) {
        qv::DispatchQueue::main().async([] { showRequestWindow(); });
        return;
    }
    shared().show();
}

RequestWindowController::RequestWindowController(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_sessionID(QUuid::createUuid())
{
    // Must come before the form state is built, which takes its folder source and creator from
    // these services.
    fillDefaults(m_services);
    m_state
        = std::make_unique<RequestFormState>(m_services.folderDataSource, m_services.folderCreator);
    auto *window = new RequestWindow;
    window->setObjectName(QStringLiteral("RequestWindow"));
    window->setWindowTitle(QStringLiteral("Create a Request"));
    // Asks for a title bar without the usual buttons; the flow view's onClose callback closes the
    // window instead.
    window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setProperty("qvIdentifier", QStringLiteral("ShowDock"));
    QPalette pal = window->palette();
    pal.setColor(QPalette::Window, RequestColor::windowBackground());
    window->setPalette(pal);
    window->setAutoFillBackground(true);
    QPointer<RequestWindowController> self(this);
    window->onClose = [self] {
        if (self)
            self->windowWillClose();
    };
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    RequestFlowView::Callbacks callbacks;
    callbacks.onClose = [self] {
        if (self && self->m_window)
            self->m_window->close();
    };
    callbacks.onCreateRequest = [self] {
        if (self)
            self->submit();
    };
    callbacks.onContentSizeChange = [self](const QSizeF &size) {
        if (self)
            self->resizeToContent(size);
    };
    callbacks.workspacePath = m_services.workspacePath;
    callbacks.openSecure = m_services.openSecure;
    m_flow = new RequestFlowView(*m_state, callbacks, window);
    layout->addWidget(m_flow);
    m_window = window;
    resizeToContent(m_flow->sizeHint());
}

RequestWindowController::~RequestWindowController()
{
    // The window has no parent, so it is deleted here. This runs before the members are destroyed,
    // so the form state still exists while the flow view that was given it goes away.
    delete m_window.data();
}

void RequestWindowController::show()
{
    if (!m_window)
        return;
    // The window comes forward before the focus is set, because focusNameField() accepts only
    // visible fields.
    qv::ui::bringForward(m_window);
    postCheckDockState();
    focusNameField(0);
}

void RequestWindowController::resizeToContent(const QSizeF &size)
{
    if (!m_window || size.width() <= 0 || size.height() <= 0)
        return;
    // Rounds up so that no fraction of the content is cut off: 412.3 becomes 413.
    const int height = int(std::ceil(size.height()));
    if (m_window->isVisible()) {
        if (std::abs(m_window->height() - height) < 0.5)
            return;
        // The top edge stays; the window grows or shrinks downwards.
        m_window->setFixedSize(480, height);
        return;
    }
    m_window->setFixedSize(480, height);
    // Only a hidden window is centred, so one already on screen keeps its place when its content
    // changes. 240 is half the fixed width of 480.
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        m_window->move(area.center() - QPoint(240, height / 2));
    }
}

void RequestWindowController::focusNameField(int attempt)
{
    if (m_state->screen != RequestScreen::createRequest || !m_window)
        return;
    for (QLineEdit *field : m_window->findChildren<QLineEdit *>()) {
        if (field->isEnabled() && !field->isReadOnly() && field->isVisible()) {
            field->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    // The field may not be visible yet, so another try is queued behind the pending main-queue
    // work. Counting from 0, attempts 0, 1 and 2 each queue a successor and attempt 3 doesn't:
    // four tries in all.
    if (attempt <= 2) {
        QPointer<RequestWindowController> self(this);
        qv::DispatchQueue::main().async([self, attempt] {
            if (self)
                self->focusNameField(attempt + 1);
        });
    }
}

void RequestWindowController::submit()
{
    const auto draft = m_state->validate();
    if (!draft)
        return;
    // Taken when the call starts, for comparison with the current ID when the answer arrives.
    const QUuid session = m_sessionID;
    QPointer<RequestWindowController> self(this);
    m_services.createRequest(*draft, [self, draft = *draft, session](const CreateResult &result) {
        // The completion may run on another thread, so the result is copied over to the main one
        // before the form or window is touched.
        qv::DispatchQueue::main().async([self, result, draft, session] {
            if (self)
                self->handleCreateResult(result, draft, session);
        });
    });
}

void RequestWindowController::handleCreateResult(const CreateResult &result,
                                                 const RequestDraft &draft, const QUuid &session)
{
    // The window was closed after this call started, so its result is dropped: no error appears in
    // the fresh form and no link replaces the clipboard's content.
    if (session != m_sessionID)
        return;
    if (const auto *error = std::get_if<WebError>(&result)) {
        m_state->submissionState
            = RequestSubmissionState::failure(RequestSubmissionFailure::fromError(*error));
        m_state->notifyChanged();
        Logger::log(QStringLiteral("Create Request API failed: ") + error->description(),
                    LogType::Error);
        return;
    }
    m_state->submissionState = RequestSubmissionState::success();
    m_state->notifyChanged();
    // Closing resets the form through windowWillClose(), so the name for the announcement comes
    // from the draft sent with the call, not from the state.
    if (m_window)
        m_window->close();
    copyRequestLink(std::get<QString>(result), draft.name);
}

void RequestWindowController::copyRequestLink(const QString &link, const QString &name)
{
    auto *content = new QMimeData;
    content->setText(link);
    qv::pasteboard::writeObjects(content);
    if (m_services.handleMessage) {
        m_services.handleMessage(
            QStringLiteral("MSG_SHOW_NOTIFICATION"),
            QVariantMap{
                {QStringLiteral("title"),
                 QString(QLatin1Char('\'') + name + QStringLiteral("' copied"))},
                {QStringLiteral("message"), QStringLiteral("Request link copied to clipboard")},
                {QStringLiteral("link"), link}});
    }
    if (m_services.celebrate)
        m_services.celebrate();
}

void RequestWindowController::windowWillClose()
{
    // Renewed on each close, which makes the answer to a create call still under way count as
    // stale.
    m_sessionID = QUuid::createUuid();
    m_state->reset();
    postCheckDockState();
}

void RequestWindowController::postCheckDockState()
{
    if (m_services.handleMessage)
        m_services.handleMessage(QStringLiteral("MSG_CHECK_DOCK_STATE"), {});
}

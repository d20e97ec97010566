#pragma once

// Owns the "Create a Request" window: opens it and focuses the name field, fits its height to
// the content, runs the create call, and on success closes the window, puts the request link on
// the clipboard, announces it and celebrates. Closing the window resets the form, so every
// showing starts afresh. One controller lives for the whole program, made on first use.

#include "requests/requestflowview.h"
#include "requests/requestformstate.h"

#include <QObject>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <variant>

class RequestWindowController : public QObject
{
    Q_OBJECT

public:
    using CreateResult = std::variant<QString, WebError>;
    struct Services
    {
        // The create call (default: the API client's "/requests/create").
        std::function<void(const RequestDraft &, std::function<void(const CreateResult &)>)>
            createRequest;
        // Folder listing and creation (default: the API client).
        std::shared_ptr<RequestFolderDataSource> folderDataSource;
        RequestFormState::FolderCreator folderCreator;
        // Hands a message to the dispatcher, which posts it on the bus.
        std::function<void(const QString &name, const QVariant &data)> handleMessage;
        std::function<std::optional<QString>()> workspacePath;
        std::function<void(const QString &)> openSecure;
        // Plays the confetti over the screen once the link is copied.
        std::function<void()> celebrate;
    };

    // The services the shared controller is made with (start-up wiring sets them before use).
    static void setSharedServices(Services services);
    static RequestWindowController &shared();
    // Shows the window and brings it to the front; from any thread.
    static void showRequestWindow();

    explicit RequestWindowController(Services services, QObject *parent = nullptr);
    ~RequestWindowController() override;

    RequestFormState &state() { return *m_state; }
    QWidget *window() const { return m_window; }
    RequestFlowView *flowView() const { return m_flow; }
    QUuid sessionID() const { return m_sessionID; }

    void show();
    void resizeToContent(const QSizeF &size);
    void focusNameField(int attempt);
    void submit();
    void handleCreateResult(const CreateResult &result, const RequestDraft &draft,
                            const QUuid &sessionID);
    void copyRequestLink(const QString &link, const QString &name);
    // The window closed: new session, fresh form, Dock state checked.
    void windowWillClose();

private:
    void postCheckDockState();

    Services m_services;
    std::unique_ptr<RequestFormState> m_state;
    QPointer<QWidget> m_window;
    RequestFlowView *m_flow = nullptr;
    QUuid m_sessionID;
};

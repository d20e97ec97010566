#pragma once

// The first screen of the request window: name the request, pick what it asks for, see and change
// the destination folder, create it; a link opens the list of all requests on the site. It keeps
// no state of its own: it shows the form state and writes its edits back there.

#include "requests/requestformstate.h"

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class RequestButton;
class RequestControlBorder;
class RequestDestinationButton;
class RequestErrorBanner;
class RequestTypeButton;

// The address of the site's request list for a workspace path: the site origin, the path with a
// leading "/" and each of its segments percent-encoded, then "/request". None when the result
// would leave the site's origin.
std::optional<QString> requestsPageAddress(const QString &siteOrigin, const QString &workspacePath);

class CreateRequestView : public QWidget
{
    Q_OBJECT

public:
    struct Actions
    {
        std::function<void()> onClose;
        std::function<void()> onChooseFolder;
        std::function<void()> onCreateRequest;
        // The current workspace's path on the site (none without a signed-in workspace).
        std::function<std::optional<QString>()> workspacePath;
        // Opens a page of the site in the browser, signed in.
        std::function<void(const QString &)> openSecure;
    };

    CreateRequestView(RequestFormState &state, Actions actions, QWidget *parent = nullptr);

    // "Copy Request Link", "Creating Request…" or "Request link copied to clipboard".
    QString createButtonTitle() const;
    void openAllRequests();
    void refresh();

private:
    RequestFormState &m_state;
    Actions m_actions;
    RequestButton *m_close = nullptr;
    QList<RequestTypeButton *> m_typeButtons;
    RequestControlBorder *m_nameBorder = nullptr;
    QLineEdit *m_name = nullptr;
    QWidget *m_nameError = nullptr;
    QLabel *m_nameErrorText = nullptr;
    QLabel *m_destinationDetail = nullptr;
    RequestDestinationButton *m_destination = nullptr;
    RequestButton *m_allRequests = nullptr;
    RequestErrorBanner *m_banner = nullptr;
    QWidget *m_bannerGap = nullptr;
    QWidget *m_createGap = nullptr;
    RequestButton *m_create = nullptr;
};

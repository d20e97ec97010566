/*
 * Gives each of the three UI ports a minimal version, made by a factory at the end and handed out
 * as its interface. The list side keeps no rows: it passes uploads straight to a manager, and its
 * row and sync calls do nothing. The account side fetches the user record and remembers two flags
 * from it, under a mutex because the reply may come on another thread. The status item side pulls
 * its content: a provider is registered first, and a show request then asks it for the widget to
 * display.
 */
#include "app/uiports.h"
#include "core/log.h"
#include "platform/dispatch/dispatchqueue.h"
#include "upload/newer/uploadmanager.h"
#include "upload/qvlistitem.h"
#include "upload/qvuploadmanager.h"
#include "upload/uploadconstants.h"
#include "web/apiclient.h"

#include <QLabel>
#include <QVBoxLayout>

#include <atomic>
#include <mutex>

namespace {

// Until the library window exists, uploads go straight to their road's upload manager: the
// older one takes one item at a time, the newer one takes each item as it comes.
class StandInMainList : public MainListPort
{
public:
    QWidget *view() override
    {
        // m_view is a QPointer, so if whoever adopted the label deletes it, the next call makes a
        // new one and logs again.
        if (!m_view) {
            Logger::log(QStringLiteral("Main list window is not available yet"), LogType::General);
            auto *label = new QLabel(QStringLiteral("Quorvella"));
            label->setObjectName(QStringLiteral("qvMainListStandIn"));
            label->setAlignment(Qt::AlignCenter);
            label->setMinimumSize(320, 120);
            m_view = label;
        }
        return m_view;
    }
    void update(const QVariantList &changes) override { Q_UNUSED(changes); }
    void setShouldSync(bool sync) override { Q_UNUSED(sync); }
    void loadLists() override { ++loadCount; }
    void addUpload(const QVariant &item) override
    {
        // A variant that holds no such item gives a null pointer and is dropped silently.
        const auto listItem = item.value<QVListItemPtr>();
        if (listItem)
            QVUploadManager::sharedManager()->addUpload(listItem);
    }
    void addMultipleUpload(const QVariant &item) override
    {
        const auto listItem = item.value<ListItemPtr>();
        if (!listItem)
            return;
        // The newer manager takes an item that is on its way (as the list's queue hands it).
        if (listItem->state() == int(UploadItemNewState::queued))
            listItem->setState(int(UploadItemNewState::uploading));
        UploadManager::shared()->addUpload(listItem);
    }
    void removeUpload(const QVariant &item) override { Q_UNUSED(item); }
    void removeReplace(const QVariant &item) override { Q_UNUSED(item); }
    void removeReplaceWithCode(const QString &code, const QString &type) override
    {
        Q_UNUSED(code);
        Q_UNUSED(type);
    }
    void cancelUpload(const QVariant &item) override { Q_UNUSED(item); }
    void failUpload(const QVariant &item) override { Q_UNUSED(item); }
    void uploaded(const QVariant &item) override { Q_UNUSED(item); }
    void reset() override { }
    void syncItems() override { }
    void removeCachedItems() override { }

    std::atomic<int> loadCount{0};

private:
    QPointer<QWidget> m_view;
};

// Until the account subsystem exists: the user record comes straight from the web service, and
// the signed-out view is a placeholder. No browser sign-in can be pending.
class StandInAccount : public AccountPort, public std::enable_shared_from_this<StandInAccount>
{
public:
    void fetch(std::function<void(const UserRecordResult &)> completion) override
    {
        // The reply holds only a weak pointer: if the account is gone by then, the flags are
        // skipped but the completion still gets its result.
        std::weak_ptr<StandInAccount> weak = shared_from_this();
        APIClient::userDetails(
            [weak, completion](std::optional<UserInfoModel> record, std::optional<WebError> error) {
                // With neither record nor error the result keeps its defaults, so ok and hasError
                // are both false.
                UserRecordResult result;
                if (record) {
                    result.ok = true;
                    result.email = record->email.value_or(QString());
                    // A record that says nothing about validation counts as validated; only
                    // requireValidation set to true makes this false.
                    result.isEmailValidated = !record->requireValidation.value_or(false);
                    if (auto self = weak.lock()) {
                        // The lock ends with this block, before the completion runs, so the
                        // completion may call isEmailValidated() or reset().
                        std::lock_guard lock(self->m_mutex);
                        self->m_hasRecord = true;
                        self->m_emailValidated = result.isEmailValidated;
                    }
                } else if (error) {
                    result.hasError = true;
                    result.errorDescription = error->description();
                    const auto *http = error->httpError();
                    result.isNetworkError
                        = (http && http->kind == qv::http::HttpError::Kind::SessionTaskFailed)
                        || error->isAPIError(APIError::Case::networkError);
                }
                if (completion)
                    completion(result);
            });
    }
    bool isEmailValidated() override
    {
        std::lock_guard lock(m_mutex);
        // Without a record the answer is true; a failed fetch changes neither flag, so the last
        // known answer stands.
        return !m_hasRecord || m_emailValidated;
    }
    void update() override { fetch({}); }
    void reset() override
    {
        std::lock_guard lock(m_mutex);
        m_hasRecord = false;
        m_emailValidated = true;
    }
    // Each call makes a new label without a parent, which the caller must take over. The closure
    // is dropped, so no token ever comes from this view.
    QWidget *makeSignInView(std::function<void(const QString &)> didReceiveSessionCode) override
    {
        Q_UNUSED(didReceiveSessionCode);
        Logger::log(QStringLiteral("Sign-in view is not available yet"), LogType::General);
        auto *label = new QLabel(QStringLiteral("Sign in to Quorvella"));
        label->setObjectName(QStringLiteral("qvSignInStandIn"));
        label->setAlignment(Qt::AlignCenter);
        label->setMinimumSize(320, 120);
        return label;
    }
    void signinThirdParty(QWidget *signInView, const QVariantMap &data) override
    {
        Q_UNUSED(signInView);
        Q_UNUSED(data);
        Logger::log(QStringLiteral("Browser sign-in is not available yet"), LogType::General);
    }
    bool isBrowserSignInPending() override { return false; }
    void endBrowserSignIn() override { }

private:
    std::mutex m_mutex;
    bool m_hasRecord = false;
    bool m_emailValidated = true;
};

// Until the tray exists: a plain small window that shows what the dispatcher hands it.
class StandInStatusItem : public StatusItemPort
{
public:
    void setCurrentUI(std::function<QWidget *(bool)> provider) override
    {
        m_provider = std::move(provider);
    }
    void setItemsDropped(std::function<void(const QVariantMap &)> handler) override
    {
        m_itemsDropped = std::move(handler);
    }
    void setWindowDidHide(std::function<void()> handler) override
    {
        m_didHide = std::move(handler);
    }
    void updateWindowState(int bits) override
    {
        // Close wins over the other bits, and the toggle bit counts only together with show: 5
        // closes, 2 alone does nothing, 6 hides a visible window but goes on to open a hidden one.
        if (bits & 1) {
            hide();
            return;
        }
        if (!(bits & 4))
            return;
        const bool toggle = bits & 2;
        if (toggle && isWindowVisible()) {
            hide();
            return;
        }
        // Asked on each request that gets this far, so the content may differ between openings.
        // With no provider, or a null widget, the window stays as it was.
        QWidget *content = m_provider ? m_provider(toggle) : nullptr;
        if (!content)
            return;
        // Must come before the swap below, which uses m_layout.
        ensureWindow();
        if (m_content != content) {
            if (m_content) {
                // Content that the layout took in is a child of m_window; clearing its parent
                // keeps it from being deleted along with that window.
                m_layout->removeWidget(m_content);
                m_content->hide();
                m_content->setParent(nullptr);
            }
            m_content = content;
            if (content->isWindow() && content->parentWidget() == nullptr
                && content->property("qvStandaloneWindow").toBool()) {
                content->show();
                content->raise();
                return;
            }
            m_layout->addWidget(content);
            content->show();
        }
        m_window->adjustSize();
        m_window->show();
        m_window->raise();
    }
    void orderOutUIImmediately() override { hide(); }
    bool isWindowVisible() const override { return m_window && m_window->isVisible(); }

private:
    void ensureWindow()
    {
        // If the window was deleted elsewhere, its layout went with it; making both anew here
        // keeps m_layout matched to m_window.
        if (m_window)
            return;
        m_window = new QWidget(nullptr, Qt::Tool);
        m_window->setObjectName(QStringLiteral("qvMenuBarWindow"));
        m_window->setWindowTitle(QStringLiteral("Quorvella"));
        m_layout = new QVBoxLayout(m_window);
        m_layout->setContentsMargins(0, 0, 0, 0);
    }
    void hide()
    {
        // The handler runs only when a visible window goes away, so a second close request does
        // not report again; by then isWindowVisible() is already false.
        if (m_window && m_window->isVisible()) {
            m_window->hide();
            if (m_didHide)
                m_didHide();
        }
    }

    std::function<QWidget *(bool)> m_provider;
    std::function<void(const QVariantMap &)> m_itemsDropped;
    std::function<void()> m_didHide;
    QPointer<QWidget> m_window;
    QVBoxLayout *m_layout = nullptr;
    // Turns null when the widget is deleted elsewhere, so the next swap does not touch a dead one.
    QPointer<QWidget> m_content;
};

} // namespace

std::shared_ptr<MainListPort> makeStandInMainList()
{
    return std::make_shared<StandInMainList>();
}

// The account must be owned by a shared_ptr, because fetch() calls shared_from_this(), which
// throws without one.
std::shared_ptr<AccountPort> makeStandInAccount()
{
    return std::make_shared<StandInAccount>();
}

std::shared_ptr<StatusItemPort> makeStandInStatusItem()
{
    return std::make_shared<StandInStatusItem>();
}

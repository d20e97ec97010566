/*
 * Joins the dispatcher's account port to the process-wide account singletons. Calls on the port go
 * to the shared user record or to the browser sign-in, and a fetched record comes back flattened
 * into a plain result. The sign-in view is made per call and handed in again later to finish a
 * third-party sign-in. Installing the hooks creates the user record first, then registers
 * callbacks that look up what they need when they run.
 */
#include "app/accountwiring.h"

#include "account/accountsupport.h"
#include "account/authenticationcontroller.h"
#include "account/browsersignin.h"
#include "account/qvemailverification.h"
#include "account/userinfocontroller.h"
#include "core/datahelper.h"
#include "core/log.h"
#include "platform/workspace/workspace.h"
#include "upload/qvuploadmanager.h"

namespace {

// Has no fields, so two adapters see the same user and the same pending sign-in.
class AccountAdapter : public AccountPort
{
public:
    void fetch(std::function<void(const UserRecordResult &)> completion) override
    {
        UserInfoController::shared().fetch([completion](const UserInfoViewModelPtr &holder,
                                                        const std::optional<AccountError> &error) {
            // One of two shapes leaves here: an error with its network flag and text, or ok with
            // the address and its validation state; the other fields keep their defaults.
            UserRecordResult result;
            if (error) {
                result.hasError = true;
                result.isNetworkError = error->isNetworkError();
                result.errorDescription = error->localizedDescription();
            } else {
                // A holder replaced while the answer travelled (a sign-out) is gone; the
                // facade's current one answers then.
                auto &facade = UserInfoController::shared();
                result.ok = true;
                // Only a null holder falls back to the facade; a live holder without an address
                // gives an empty string.
                result.email = holder ? holder->email().value_or(QString()) : facade.email();
                result.isEmailValidated
                    = holder ? holder->isEmailValidated() : facade.isEmailValidated();
            }
            if (completion)
                completion(result);
        });
    }
    bool isEmailValidated() override { return UserInfoController::shared().isEmailValidated(); }
    void update() override { UserInfoController::shared().update(); }
    void reset() override { UserInfoController::shared().reset(); }
    QWidget *makeSignInView(std::function<void(const QString &)> didReceiveSessionCode) override
    {
        // No parent is passed and the adapter keeps no pointer, so the caller takes over the raw
        // widget.
        auto *view = new AuthenticationController();
        view->setObjectName(QStringLiteral("qvSignInView"));
        view->didReceiveSessionCode = std::move(didReceiveSessionCode);
        return view;
    }
    void signinThirdParty(QWidget *signInView, const QVariantMap &data) override
    {
        // The cast gives null both for a null widget and for one of another class; either way the
        // data is dropped after the log line.
        auto *view = qobject_cast<AuthenticationController *>(signInView);
        if (!view) {
            Logger::log(QStringLiteral("Sign-in: no sign-in view to finish the sign-in"),
                        LogType::General);
            return;
        }
        view->signinThirdParty(data);
    }
    bool isBrowserSignInPending() override { return BrowserSignIn::shared().isPending(); }
    void endBrowserSignIn() override { BrowserSignIn::shared().end(); }
    std::optional<bool> handleAuthLink(const QUrl &url) override
    {
        // Checks that a sign-in of this program is pending and that the link carries its state;
        // a refused link is logged there and changes nothing.
        return BrowserSignIn::shared().handleCallbackURL(url);
    }
};

} // namespace

namespace AccountWiring {

std::shared_ptr<AccountPort> makeAccountPort()
{
    return std::make_shared<AccountAdapter>();
}

// The upload engine gets a function, not a folder, so a workspace switched after the start is
// followed without installing again.
void install()
{
    UserInfoController::shared();
    qv::account::setURLOpener([](const QUrl &url) { return qv::Workspace::openUrl(url); });
    // Signed in through a one-time sign-in link when a token is stored.
    qv::account::setSecureOpener([](const QString &address) { DataHelper::openSecure(address); });
    // Desktop uploads go into the current workspace's desktop-upload folder.
    QVUploadManager::setDesktopFolderProvider(
        [] { return UserInfoController::shared().desktopFolder(); });
}

QWidget *makeEmailVerificationWindow(std::function<void(bool verified)> didVerify)
{
    auto *window = new QVEmailVerification();
    window->setObjectName(QStringLiteral("qvEmailVerification"));
    window->didVerify = std::move(didVerify);
    return window;
}

} // namespace AccountWiring

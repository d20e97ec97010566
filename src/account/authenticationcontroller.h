#pragma once

// AuthenticationController: the view the main window shows while nobody is signed in. It offers
// sign-in and sign-up with each provider and by e-mail, single sign-on, the terms page and a
// small settings menu. Every provider button opens a page of the web service in the browser
// (BrowserSignIn records the pending sign-in); the service hands the result back through the
// "quorvella://auth" link, which ends in MSG_SOCIAL_LOG_IN, which the dispatcher hands to
// signinThirdParty(). That runs the two-step code exchange (identity token for an authorization
// code, the code for an access token) and gives the token to didReceiveSessionCode.
//
// Lives on the main thread; the answers of the exchange arrive on the API queue and come back to
// the main thread, where the view is checked to still exist.

#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <functional>

class CustomButton;
class CursorButton;
class QLabel;
class QMenu;
class QVProgressIndicator;

class AuthenticationController : public QWidget
{
    Q_OBJECT

public:
    enum class State { signin = 0, signup = 1, loading = 2 };

    explicit AuthenticationController(QWidget *parent = nullptr);
    ~AuthenticationController() override;

    State state() const { return m_state; }
    // Receives the access token of a successful sign-in (on the main thread).
    std::function<void(const QString &token)> didReceiveSessionCode;

    // Starts the exchange for a browser sign-in's dictionary ("id_token", "type", optional
    // "code"; other entries ignored).
    void signinThirdParty(const QVariantMap &data);

    // ---- Actions -----------------------------------------------------------------------------
    void googleHandler();
    void appleHandler();
    void microsoftHandler();
    void emailtHandler();
    void ssoSignin();
    void termsHandler();
    // The sender's title decides: "Sign Up" → sign-up, "Sign In" → sign-in.
    void switchHandler(const QString &senderTitle);
    void settingsHandler();
    // The settings menu's item of that title.
    void menuHandler(const QString &title);

    // Lays the view out for its state (queued to the main thread).
    void updateState();

    // ---- Views (the outlets) ---------------------------------------------------------------
    QLabel *titleLabel = nullptr;
    CustomButton *googleBtn = nullptr;
    CustomButton *appleBtn = nullptr;
    CustomButton *microsoftBtn = nullptr;
    CustomButton *emailBtn = nullptr;
    CustomButton *termsBtn = nullptr;
    CustomButton *ssoBtn = nullptr;
    CustomButton *signInSignUpButton = nullptr;
    CursorButton *settingsButton = nullptr;
    QLabel *orLabel = nullptr;
    QLabel *errorLabel = nullptr;
    QLabel *browserWaitLabel = nullptr;
    QWidget *errorContainer = nullptr;
    QWidget *signInSSO = nullptr;
    QWidget *signupInfo = nullptr;
    QLabel *signupInfoLabel = nullptr;
    QLabel *signinSSOLabel = nullptr;
    QLabel *bottombarInfoLabel = nullptr;
    QWidget *loadingOverlay = nullptr;
    QVProgressIndicator *progressIndicator = nullptr;
    QWidget *bottombarProgressContainer = nullptr;
    QVProgressIndicator *bottombarProgressIndicator = nullptr;
    QMenu *settingsMenu = nullptr;

    // The settings menu's first item: "Visit " and the site's host name.
    static QString siteItemTitle();
    static const QString loginFailedText; // "Login failed, please try again"
    // "This copy of Quorvella is not set up to sign in to <site>": a build without the OAuth
    // client id of its service.
    static QString notSetUpText();
    // Shown when the browser has not handed the sign-in back before it expired.
    static const QString expiredText;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void build();
    void buildSettingsMenu();
    void layOut();
    void openPage(const QString &path, const QString &provider = QString());
    void exchangeCode(const QString &code);
    // Shows the error box with the text and returns to the sign-in state.
    void fail(const QString &text);

    State m_state = State::signin;
    // Counts the browser sign-ins begun here: only the latest one's expiry speaks.
    quint64 m_browserAttempt = 0;
};

/*
 * Builds the signed-out panel and takes a sign-in from a button click to an access token. Handlers
 * change m_state and then call updateState(), which queues layOut(); that method alone turns the
 * state into titles and visible parts. openPage() sends the user to the browser and sets a timer
 * for the case that nothing comes back. signinThirdParty() picks the sign-in up again and chains
 * into exchangeCode(), with the panel in the loading state through both requests. Each failure of
 * the exchange ends in fail(), which puts the panel back to sign-in with a message.
 */
#include "account/authenticationcontroller.h"

#include "account/accountsupport.h"
#include "account/browsersignin.h"
#include "account/oauthclient.h"
#include "account/userinfocontroller.h"
#include "core/datahelper.h"
#include "core/log.h"
#include "core/messagebus.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/notificationcenter.h"
#include "ui/cursorbutton.h"
#include "ui/custombutton.h"
#include "ui/imagecatalogue.h"
#include "ui/progressviews.h"
#include "web/apiclient.h"
#include "web/endpoints.h"

#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

#include <atomic>

namespace {

// These titles are also keys: layOut() puts one of them on signInSignUpButton, and switchHandler()
// compares the clicked title with the same two constants. Text set on the button from anywhere
// else would make the click do nothing.
const QString kSignUp = QStringLiteral("Sign Up");
const QString kSignIn = QStringLiteral("Sign In");
// Reads "Something went wrong with Signin, please try again". Only an error of the access token
// request shows it; an error of the first request shows loginFailedText.
const QString kSomethingWrong = QStringLiteral("Something went wrong with ")
    + QStringLiteral("Signin") + QStringLiteral(", please try again");

// Reads the application palette at the time of the call; callers store the resulting colour, not a
// link to the palette.
QColor textColor()
{
    return QGuiApplication::palette().color(QPalette::WindowText);
}

// Returns the button without a title, because the wording depends on the state and layOut()
// supplies it. The parent owns the button.
CustomButton *providerButton(QWidget *parent)
{
    auto *b = new CustomButton(parent);
    b->setFont(qv::account::font(QStringLiteral("SFProText-Regular"), 13));
    b->setTitleBaselineOffset(1);
    b->setBackgroundColor(qv::account::namedColor(QStringLiteral("main-list-button-bg")));
    b->setBorderColor(qv::account::namedColor(QStringLiteral("main-list-button-border")));
    b->setBorderWidth(1);
    b->setCornerRadius(4);
    b->setTextColor(textColor());
    b->setMinimumHeight(34);
    return b;
}

// A button that looks like a text link. fontName must be one of the names qv::account::font()
// knows, otherwise the regular weight is used.
CustomButton *linkButton(QWidget *parent, const char *fontName, qreal size)
{
    auto *b = new CustomButton(parent);
    b->setFont(qv::account::font(QString::fromLatin1(fontName), size));
    b->setTextColor(qv::account::namedColor(QStringLiteral("quorvella-primary")));
    b->setActiveTextColor(qv::account::namedColor(QStringLiteral("quorvella-active")));
    return b;
}

QLabel *label(QWidget *parent, const char *fontName, qreal size)
{
    auto *l = new QLabel(parent);
    l->setFont(qv::account::font(QString::fromLatin1(fontName), size));
    l->setAlignment(Qt::AlignCenter);
    return l;
}

// Changes a copy of the label's own palette and sets it back, so only the WindowText role, which
// QLabel draws its text with, is replaced and the other roles stay as they were.
void setTextColor(QLabel *l, const QColor &c)
{
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, c);
    l->setPalette(p);
}

// What the panel says when a step of the exchange fails: the service's own words are meant for
// its developers ("id_token, type and client_id are required"), so they go to the log and the
// user reads the fallback.
QString failureText(const char *step, const std::optional<APIAuthRequestResponse> &answer,
                    int status, const QString &fallback)
{
    // Stays empty when the service sent no message, and the log line then ends after the status.
    // With status 400 and the message "x", step "authenticate" logs "Sign-in: authenticate failed
    // (HTTP 400): x"; without a message it logs "Sign-in: authenticate failed (HTTP 400)".
    QString detail;
    // The order of the tests matters: each one makes the next access valid, and first() must not
    // be called on an empty list.
    if (answer && answer->errors && !answer->errors->isEmpty() && answer->errors->first().message)
        detail = *answer->errors->first().message;
    Logger::log(QStringLiteral("Sign-in: ") + QLatin1String(step) + QStringLiteral(" failed (HTTP ")
                    + QString::number(status) + QStringLiteral(")")
                    + (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail),
                LogType::Error);
    return fallback;
}

// Without `data` an invalid QVariant is sent, as for the plain MSG_SHOW_TOUR from the menu.
void post(const QString &name, const QVariant &data = {})
{
    QVMessageManager::sharedManager().send(name, data);
}

// Names the account a sign-in ended in, once its record has arrived, so that a sign-in into an
// account that is not the user's is seen at once.
void announceAccountOnce()
{
    // The observer has to remove itself, but its token exists only once addObserver() has
    // returned. The shared cell lets the lambda read the token later and lives as long as the
    // lambda does. Zero means there is nothing left to remove.
    auto token = std::make_shared<std::atomic<qv::NotificationCenter::Token>>(0);
    *token = qv::NotificationCenter::defaultCenter().addObserver(
        QVNotificationName::userInfoUpdated(),
        [token](const qv::Notification &) {
            // Takes the token and leaves zero in one step, so if the notification is delivered a
            // second time, that call finds zero and returns instead of showing the notice twice.
            const qv::NotificationCenter::Token mine = token->exchange(0);
            if (mine == 0)
                return;
            // Removed before the e-mail is looked at: an update that arrives with an empty e-mail
            // also uses the observer up, and no notice follows for that sign-in.
            qv::NotificationCenter::defaultCenter().removeObserver(mine);
            const QString email = UserInfoController::shared().email();
            if (email.isEmpty())
                return;
            QVariantMap notice;
            notice.insert(QStringLiteral("title"), QStringLiteral("Signed in"));
            notice.insert(QStringLiteral("message"), QStringLiteral("Signed in as %1").arg(email));
            post(QStringLiteral("MSG_SHOW_NOTIFICATION"), notice);
        },
        &qv::DispatchQueue::main());
}

} // namespace

const QString AuthenticationController::loginFailedText
    = QStringLiteral("Login failed, please try again");

const QString AuthenticationController::expiredText
    = QStringLiteral("The sign\u2011in in your browser took too long and has expired. Choose how "
                     "to sign in to start again.");

// Only the host of the site's origin goes into the sentence, without scheme or port. Both
// openPage() and signinThirdParty() show it, one before the browser is opened and the other before
// a request is sent.
QString AuthenticationController::notSetUpText()
{
    return QStringLiteral("This copy of Quorvella is not set up to sign in to ")
        + QUrl(siteOrigin()).host();
}

// build() has to run first, since layOut() writes to the widgets it creates. layOut() is called
// directly rather than through updateState(), so the titles are already set when the constructor
// returns.
AuthenticationController::AuthenticationController(QWidget *parent)
    : QWidget(parent)
{
    build();
    layOut();
}

AuthenticationController::~AuthenticationController() = default;

// The menu item's label and the key menuHandler() tests for. The label is fixed when the menu is
// built and the key is computed again on the click, so the item works only while siteOrigin()
// gives the same host both times.
QString AuthenticationController::siteItemTitle()
{
    return QStringLiteral("Visit ") + QUrl(siteOrigin()).host();
}

// Runs once, from the constructor. It creates each widget the outlets point to, and the widget
// tree owns them. Texts that differ between sign-in and sign-up are left to layOut(); texts set
// here stay the same in both.
void AuthenticationController::build()
{
    setAutoFillBackground(false);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 12, 24, 0);
    column->setSpacing(10);

    auto *top = new QHBoxLayout;
    top->addStretch();
    settingsButton = new CursorButton(this);
    settingsButton->setIcon(qv::images::icon(QStringLiteral("general-preferences-icon")));
    settingsButton->setToolTip(QStringLiteral("Preferences"));
    connect(settingsButton, &QAbstractButton::clicked, this,
            &AuthenticationController::settingsHandler);
    top->addWidget(settingsButton);
    column->addLayout(top);
    // This stretch and the one of factor 2 below the wait label share the spare height one to two,
    // which sets the block above the middle: of 90 spare pixels, 30 go above it and 60 below.
    column->addStretch(1);

    titleLabel = label(this, "SFProText-Light", 17);
    column->addWidget(titleLabel);
    column->addSpacing(8);

    googleBtn = providerButton(this);
    appleBtn = providerButton(this);
    microsoftBtn = providerButton(this);
    emailBtn = providerButton(this);
    connect(googleBtn, &QAbstractButton::clicked, this, &AuthenticationController::googleHandler);
    connect(appleBtn, &QAbstractButton::clicked, this, &AuthenticationController::appleHandler);
    connect(microsoftBtn, &QAbstractButton::clicked, this,
            &AuthenticationController::microsoftHandler);
    for (auto *b : {googleBtn, appleBtn, microsoftBtn})
        column->addWidget(b);
    orLabel = label(this, "SFProText-Regular", 12);
    orLabel->setText(QStringLiteral("or"));
    column->addWidget(orLabel);
    connect(emailBtn, &QAbstractButton::clicked, this, &AuthenticationController::emailtHandler);
    column->addWidget(emailBtn);

    signInSSO = new QWidget(this);
    auto *sso = new QHBoxLayout(signInSSO);
    sso->setContentsMargins(0, 0, 0, 0);
    sso->addStretch();
    signinSSOLabel = label(signInSSO, "SFProText-Regular", 12);
    signinSSOLabel->setText(QStringLiteral("Work account?"));
    setTextColor(signinSSOLabel, textColor());
    ssoBtn = linkButton(signInSSO, "SFProText-Regular", 12);
    ssoBtn->setTitleBaselineOffset(-1);
    ssoBtn->setTitle(QStringLiteral("Sign in with SSO"));
    connect(ssoBtn, &QAbstractButton::clicked, this, &AuthenticationController::ssoSignin);
    sso->addWidget(signinSSOLabel);
    sso->addWidget(ssoBtn);
    sso->addStretch();
    column->addWidget(signInSSO);

    signupInfo = new QWidget(this);
    auto *info = new QVBoxLayout(signupInfo);
    info->setContentsMargins(0, 0, 0, 0);
    info->setSpacing(2);
    signupInfoLabel = label(signupInfo, "SFProText-Regular", 11);
    signupInfoLabel->setText(QStringLiteral("By signing up, you agree to the"));
    setTextColor(signupInfoLabel,
                 qv::account::namedColor(QStringLiteral("main-list-bottombar-text")));
    termsBtn = linkButton(signupInfo, "SFProText-Regular", 11);
    termsBtn->setTitle(QStringLiteral("Terms of Service"));
    connect(termsBtn, &QAbstractButton::clicked, this, &AuthenticationController::termsHandler);
    info->addWidget(signupInfoLabel);
    info->addWidget(termsBtn, 0, Qt::AlignHCenter);
    column->addWidget(signupInfo);

    errorContainer = new QWidget(this);
    auto *errorBox = new QVBoxLayout(errorContainer);
    errorBox->setContentsMargins(8, 6, 8, 6);
    errorLabel = label(errorContainer, "SFProText-Regular", 12);
    errorLabel->setWordWrap(true);
    setTextColor(errorLabel, QColor(215, 55, 55));
    errorBox->addWidget(errorLabel);
    errorContainer->setHidden(true);
    column->addWidget(errorContainer);
    // After a provider button: the sign-in goes on in the browser, and this view waits for it.
    browserWaitLabel = label(this, "SFProText-Regular", 12);
    browserWaitLabel->setObjectName(QStringLiteral("browserWait"));
    browserWaitLabel->setWordWrap(true);
    browserWaitLabel->setAlignment(Qt::AlignCenter);
    setTextColor(browserWaitLabel, textColor());
    browserWaitLabel->setHidden(true);
    column->addWidget(browserWaitLabel);
    column->addStretch(2);

    auto *bottom = new QWidget(this);
    auto *bar = new QHBoxLayout(bottom);
    bar->setContentsMargins(0, 8, 0, 12);
    bar->addStretch();
    bottombarInfoLabel = label(bottom, "SFProText-Regular", 11.5);
    setTextColor(bottombarInfoLabel,
                 qv::account::namedColor(QStringLiteral("main-list-bottombar-text")));
    signInSignUpButton = linkButton(bottom, "SFProText-Medium", 11.5);
    signInSignUpButton->setTitleBaselineOffset(1);
    // The title is read at the click and not when connecting, because layOut() swaps it with each
    // change of state.
    connect(signInSignUpButton, &QAbstractButton::clicked, this,
            [this] { switchHandler(signInSignUpButton->title()); });
    bottombarProgressContainer = new QWidget(bottom);
    auto *progressBox = new QHBoxLayout(bottombarProgressContainer);
    progressBox->setContentsMargins(0, 0, 0, 0);
    bottombarProgressIndicator = new QVProgressIndicator(bottombarProgressContainer);
    bottombarProgressIndicator->setIndeterminate(true);
    bottombarProgressIndicator->setFixedSize(60, 6);
    progressBox->addWidget(bottombarProgressIndicator);
    bar->addWidget(bottombarProgressContainer);
    bar->addWidget(bottombarInfoLabel);
    bar->addWidget(signInSignUpButton);
    bar->addStretch();
    column->addWidget(bottom);

    // Left out of the column layout on purpose, so that it can lie over the whole panel. No layout
    // sizes it; resizeEvent() does.
    loadingOverlay = new QWidget(this);
    loadingOverlay->setAttribute(Qt::WA_StyledBackground, true);
    // An alpha of 200 out of 255 is about 78 percent white, so the panel still shows faintly
    // through.
    loadingOverlay->setStyleSheet(QStringLiteral("background-color: rgba(255, 255, 255, 200);"));
    auto *overlayBox = new QVBoxLayout(loadingOverlay);
    progressIndicator = new QVProgressIndicator(loadingOverlay);
    progressIndicator->setIndeterminate(true);
    progressIndicator->setFixedSize(120, 6);
    overlayBox->addStretch();
    overlayBox->addWidget(progressIndicator, 0, Qt::AlignHCenter);
    overlayBox->addStretch();
    loadingOverlay->setHidden(true);

    buildSettingsMenu();
}

// Each action captures its own copy of the title and hands it to menuHandler(), which chooses by
// exact text. An item added or reworded here needs the same text there, or choosing it does
// nothing.
void AuthenticationController::buildSettingsMenu()
{
    settingsMenu = new QMenu(this);
    const QStringList titles{siteItemTitle(),
                             QStringLiteral("Preferences"),
                             QStringLiteral("Take the Tour"),
                             QStringLiteral("Visit Help Center"),
                             QStringLiteral("Check for Updates"),
                             QStringLiteral("Quit Quorvella")};
    for (const QString &title : titles) {
        QAction *action = settingsMenu->addAction(title);
        connect(action, &QAction::triggered, this, [this, title] { menuHandler(title); });
    }
    // A separator after the first item.
    settingsMenu->insertSeparator(settingsMenu->actions().at(1));
}

// The panel paints its own background because build() turns automatic filling off. The colour is
// looked up at each paint, so a newly registered "main-list-background" appears with the next
// repaint.
void AuthenticationController::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), qv::account::namedColor(QStringLiteral("main-list-background")));
}

void AuthenticationController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    loadingOverlay->setGeometry(rect());
}

// The queued layout reads m_state when it runs, not when it was asked for, so the last change
// wins. When signinThirdParty() sets loading and fails at once, both queued layouts already find
// signin and the overlay never appears. The QPointer covers a view deleted before its turn comes.
void AuthenticationController::updateState()
{
    QPointer<AuthenticationController> self(this);
    qv::DispatchQueue::main().async([self] {
        if (self)
            self->layOut();
    });
}

// Maps m_state onto the widgets and can be repeated without harm. Loading counts as "not sign-up"
// for the two blocks below the buttons, then returns early, so the titles keep the wording of the
// state before it.
void AuthenticationController::layOut()
{
    const bool signup = m_state == State::signup;
    signupInfo->setVisible(signup);
    signInSSO->setHidden(signup);
    if (m_state == State::loading) {
        loadingOverlay->setHidden(false);
        // Above its siblings, the overlay receives the mouse clicks in place of the buttons under
        // it while the exchange runs.
        loadingOverlay->raise();
        bottombarProgressContainer->setHidden(false);
        progressIndicator->startAnimating();
        bottombarProgressIndicator->startAnimating();
        signInSignUpButton->setHidden(true);
        return;
    }
    loadingOverlay->setHidden(true);
    bottombarProgressContainer->setHidden(true);
    progressIndicator->stopAnimating();
    bottombarProgressIndicator->stopAnimating();
    signInSignUpButton->setHidden(false);
    titleLabel->setText(signup ? QStringLiteral("Sign up for Quorvella")
                               : QStringLiteral("Sign in to Quorvella"));
    // The wording matters beyond display: emailtHandler() looks for "Sign up" in the e-mail
    // button's title to choose its page.
    const QString verb = signup ? QStringLiteral("Sign up with ") : QStringLiteral("Sign in with ");
    googleBtn->setTitle(verb + QStringLiteral("Google"));
    appleBtn->setTitle(verb + QStringLiteral("Apple"));
    microsoftBtn->setTitle(verb + QStringLiteral("Microsoft"));
    emailBtn->setTitle(verb + QStringLiteral("Email"));
    // Offers the other state: in sign-in the button reads "Sign Up", and the other way round.
    signInSignUpButton->setTitle(signup ? kSignIn : kSignUp);
    bottombarInfoLabel->setText(signup ? QStringLiteral("Already have an account?")
                                       : QStringLiteral("Don't have an account?"));
}

// ---- Pages ------------------------------------------------------------------------------------

void AuthenticationController::openPage(const QString &path, const QString &provider)
{
    // Every page ends in the code exchange, which the service refuses without the client id:
    // the browser is not sent on a round trip that cannot finish.
    if (qv::account::oauthClient().id.isEmpty()) {
        // Does not go through fail(), which would switch to sign-in: a user on the sign-up side
        // stays there and sees the message.
        browserWaitLabel->setHidden(true);
        errorContainer->setHidden(false);
        errorLabel->setText(notSetUpText());
        updateState();
        return;
    }
    // Clears the message of an earlier attempt, so that the error box and the waiting text are not
    // shown together.
    errorContainer->setHidden(true);
    // "sign-in" with a hyphen that does not break, so the line never ends in "sign-".
    browserWaitLabel->setText(QStringLiteral("Continue in your browser. Quorvella is waiting for "
                                             "the sign\u2011in to finish there."));
    browserWaitLabel->setHidden(false);
    qv::account::openURL(BrowserSignIn::shared().begin(path, provider));
    // A sign-in the browser has not handed back within its lifetime is no longer waited for (a
    // later hand-back is refused): the view stops saying it waits, and says so.
    const quint64 attempt = ++m_browserAttempt;
    QPointer<AuthenticationController> self(this);
    // The extra 1 lets the lifetime run out first; a timer firing exactly at the limit could still
    // find the sign-in pending and stay silent. Silence is also right when the view is gone, when
    // the wait label is already hidden because the sign-in came back or failed, or when a newer
    // attempt has begun: after two clicks the first timer holds 1, finds m_browserAttempt at 2 and
    // returns.
    qv::DispatchQueue::main().asyncAfter(BrowserSignIn::pendingLifetime + 1, [self, attempt] {
        if (!self || attempt != self->m_browserAttempt || self->browserWaitLabel->isHidden()
            || BrowserSignIn::shared().isPending())
            return;
        self->fail(expiredText);
    });
}

void AuthenticationController::googleHandler()
{
    openPage(QStringLiteral("/auth") + QStringLiteral("/google"), QStringLiteral("google"));
}

void AuthenticationController::appleHandler()
{
    // The in-app web authentication becomes the same browser round trip as the others.
    openPage(QStringLiteral("/auth") + QStringLiteral("/apple"), QStringLiteral("apple"));
}

void AuthenticationController::microsoftHandler()
{
    openPage(QStringLiteral("/auth") + QStringLiteral("/microsoft"), QStringLiteral("microsoft"));
}

void AuthenticationController::emailtHandler()
{
    // Goes by the title the user sees rather than by m_state, which may already have changed while
    // its layout is still queued. "Sign up with Email" leads to the sign-up page, "Sign in with
    // Email" to the login page.
    if (emailBtn->title().contains(QLatin1String("Sign up")))
        openPage(QStringLiteral("/signup?src=mac"), QStringLiteral("email"));
    else
        openPage(QStringLiteral("/login?src=mac"), QStringLiteral("email"));
}

void AuthenticationController::ssoSignin()
{
    openPage(QStringLiteral("/login/sso/?src=mac"), QStringLiteral("sso"));
}

void AuthenticationController::termsHandler()
{
    // Bypasses openPage(): reading the terms needs no client id and must not start a pending
    // sign-in or the waiting text.
    qv::account::openURL(QUrl(siteOrigin() + QStringLiteral("/terms")));
}

void AuthenticationController::switchHandler(const QString &senderTitle)
{
    // A click on "Sign Up" sets signup, and the layout that follows renames the button "Sign In",
    // so the next click leads back. The comparison is exact, and any other title changes nothing.
    if (senderTitle == kSignUp)
        m_state = State::signup;
    else if (senderTitle == kSignIn)
        m_state = State::signin;
    else
        return;
    updateState();
}

// ---- Settings menu ----------------------------------------------------------------------------

void AuthenticationController::settingsHandler()
{
    // popup() returns at once and the choice arrives later through the actions. With the cursor at
    // (300, 40) the menu opens at (290, 50).
    settingsMenu->popup(QCursor::pos() + QPoint(-10, 10));
}

// A known title does its own work and then falls through to the MSG_SHOW_WINDOW message at the
// end; an unknown one returns before it, so nothing is sent.
void AuthenticationController::menuHandler(const QString &title)
{
    if (title == siteItemTitle()) {
        qv::account::openURL(QUrl(siteOrigin()));
    } else if (title == QLatin1String("Preferences")) {
        post(QStringLiteral("MSG_SHOW_CONTROL"), QStringLiteral("CONTROL_PREFERENCE"));
    } else if (title == QLatin1String("Take the Tour")) {
        post(QStringLiteral("MSG_SHOW_TOUR"));
    } else if (title == QLatin1String("Visit Help Center")) {
        qv::account::openURL(QUrl(siteOrigin() + QStringLiteral("/help/mac")));
    } else if (title == QLatin1String("Check for Updates")) {
        // Sent before the hook runs, whereas the other items send it only after their action.
        post(QStringLiteral("MSG_SHOW_WINDOW"), false);
        // menuHooks() returns a copy, so the function stays valid during the call even if the
        // hooks are replaced meanwhile. An empty hook is skipped.
        if (const auto check = qv::account::menuHooks().checkForUpdates)
            check();
    } else if (title == QLatin1String("Quit Quorvella")) {
        qv::NotificationCenter::defaultCenter().post(QVNotificationName::quitQuorvella());
    } else {
        return;
    }
    post(QStringLiteral("MSG_SHOW_WINDOW"), false);
}

// ---- The code exchange ------------------------------------------------------------------------

void AuthenticationController::fail(const QString &text)
{
    // Hiding the label also silences the timer openPage() started, which returns when it finds the
    // label hidden. The state becomes signin even after an attempt begun from sign-up.
    browserWaitLabel->setHidden(true);
    errorContainer->setHidden(false);
    errorLabel->setText(text);
    m_state = State::signin;
    updateState();
}

void AuthenticationController::signinThirdParty(const QVariantMap &data)
{
    // The browser has answered, so from here the expiry timer finds the label hidden and cannot
    // break into the exchange with its own message.
    browserWaitLabel->setHidden(true);
    m_state = State::loading;
    updateState();
    // Survives the queued layout because layOut() leaves this label alone while loading. Once the
    // state is signin again, layOut() replaces it with the usual question.
    bottombarInfoLabel->setText(QStringLiteral("Signing in\u2026"));

    const QVariant idToken = data.value(QStringLiteral("id_token"));
    const QVariant type = data.value(QStringLiteral("type"));
    // Both entries must really be strings: a missing entry or a number fails here, while an empty
    // string passes and is left for the service to judge.
    if (idToken.typeId() != QMetaType::QString || type.typeId() != QMetaType::QString) {
        // Nothing to exchange: back to the buttons rather than a view that waits for ever.
        fail(loginFailedText);
        return;
    }
    SSOParams params;
    params.token = idToken.toString();
    params.type = type.toString();
    params.clientId = qv::account::oauthClient().id;
    // Tested again although openPage() tests it too, because this method is public and can be
    // called without a page having been opened from here.
    if (params.clientId.isEmpty()) {
        fail(notSetUpText());
        return;
    }
    // Optional: when the entry is missing or not a string, params.code keeps its default and the
    // request still goes out.
    const QVariant code = data.value(QStringLiteral("code"));
    if (code.typeId() == QMetaType::QString)
        params.code = code.toString();

    QPointer<AuthenticationController> self(this);
    APIClient::authenticate(
        params,
        [self](std::optional<APIAuthRequestResponse> answer, std::optional<WebError> error,
               std::optional<Headers>, int status) {
            // Off the main thread `self` is only copied along. It is tested inside the queued
            // block, because the view can be deleted on the main thread at any moment before that.
            qv::DispatchQueue::main().async([self, answer, error, status] {
                if (!self)
                    return;
                // An error decides the outcome even when an answer came with it; the answer then
                // serves only to fill the log line.
                if (error) {
                    self->fail(failureText("authenticate", answer, status, loginFailedText));
                    return;
                }
                // An answer without an error can still lack the code, and that counts as a
                // failure. Otherwise the second request starts with the panel still loading.
                if (answer && answer->data && answer->data->code)
                    self->exchangeCode(*answer->data->code);
                else
                    self->fail(loginFailedText);
            });
        });
}

// Second half of the exchange. It leaves m_state alone, so the overlay set by signinThirdParty()
// stays up until fail() runs; on success nothing here takes it down.
void AuthenticationController::exchangeCode(const QString &code)
{
    const qv::account::OAuthClient client = qv::account::oauthClient();
    SignInParams params;
    params.clientId = client.id;
    params.clientSecret = client.secret;
    QPointer<AuthenticationController> self(this);
    APIClient::accessToken(
        code, params,
        [self](std::optional<APIAuthRequestResponse> answer, std::optional<WebError> error,
               std::optional<Headers>, int status) {
            qv::DispatchQueue::main().async([self, answer, error, status] {
                if (!self)
                    return;
                if (error) {
                    self->fail(failureText("access token", answer, status, kSomethingWrong));
                    return;
                }
                if (!answer || !answer->data || !answer->data->token) {
                    self->fail(loginFailedText);
                    return;
                }
                // Must come before the token is handed over: the receiver may start loading the
                // account record, and an observer added afterwards could miss the update it waits
                // for.
                announceAccountOnce();
                if (self->didReceiveSessionCode)
                    self->didReceiveSessionCode(*answer->data->token);
                // The flag is cleared before the messages go out, so the tour with "permissions"
                // follows only the first successful sign-in and later ones skip this block.
                if (DataHelper::isFirstLaunch()) {
                    DataHelper::setIsFirstLaunch(false);
                    post(QStringLiteral("MSG_SHOW_WINDOW"), false);
                    post(QStringLiteral("MSG_SHOW_TOUR"), QStringLiteral("permissions"));
                }
            });
        });
}

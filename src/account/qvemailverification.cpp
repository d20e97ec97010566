/*
 * Runs the window that asks the user to confirm an e-mail address. Resending and checking share
 * one path: showBusy() covers the window with an overlay, the reply chooses the outcome,
 * showResult() fills the status row, and hideOverlayLater() uncovers the window after a delay.
 * checkVerification() fetches the user record again and reports success through didVerify, while
 * changeEmail() logs out and closes. Replies can arrive after the window is destroyed, so the
 * callbacks hold it through a QPointer and return when it is null.
 */
#include "account/qvemailverification.h"

#include "account/accountsupport.h"
#include "account/userinfocontroller.h"
#include "core/messagebus.h"
#include "platform/dispatch/dispatchqueue.h"
#include "ui/colors.h"
#include "ui/custombutton.h"
#include "ui/custombuttonstyle.h"
#include "ui/imagecatalogue.h"
#include "ui/progressviews.h"
#include "web/legacy/apiclientwrapper.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QVBoxLayout>

namespace {

QLabel *textLabel(QWidget *parent, const QString &text, const QFont &font)
{
    auto *l = new QLabel(text, parent);
    l->setFont(font);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    return l;
}

} // namespace

// Qt::Window makes this a window of its own even when a parent is given; the parent still owns and
// deletes it.
QVEmailVerification::QVEmailVerification(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint)
{
    setWindowTitle(QStringLiteral("Verify your email"));
    // A plain QWidget subclass does not paint a style sheet background without this attribute. The
    // class name in the selector keeps the white from spreading to the child widgets.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("QVEmailVerification { background-color: white; }"));
    setMinimumSize(420, 300);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(32, 28, 32, 24);
    column->setSpacing(10);
    column->addWidget(textLabel(this, QStringLiteral("Verify your email address"),
                                qv::account::font(QStringLiteral("Open Sans SemiBold"), 16)));
    column->addWidget(textLabel(this,
                                QStringLiteral("We sent a verification link to the address "
                                               "below. Open it, then come back and continue."),
                                qv::account::font(QStringLiteral("Open Sans"), 12)));
    textFieldEmail = textLabel(this, QString(), qv::account::font(QStringLiteral("Open Sans"), 13));
    column->addWidget(textFieldEmail);

    auto *status = new QHBoxLayout;
    status->addStretch();
    imageView = new QLabel(this);
    imageView->setFixedSize(20, 20);
    imageView->setScaledContents(true);
    imageView->setHidden(true);
    textFieldStatus = new QLabel(this);
    textFieldStatus->setFont(qv::account::font(QStringLiteral("Open Sans"), 13));
    textFieldStatus->setHidden(true);
    status->addWidget(imageView);
    status->addWidget(textFieldStatus);
    status->addStretch();
    column->addLayout(status);
    column->addStretch();

    const QFont buttonFont = qv::account::font(QStringLiteral("Open Sans SemiBold"), 13);
    buttonContinue = new CustomButton(this);
    buttonContinue->setTitle(QStringLiteral("Continue"));
    buttonContinue->setFont(buttonFont);
    CustomButtonStyleHelper::applyPrimaryBlueTo(buttonContinue, false);
    buttonContinue->setMinimumHeight(34);
    buttonResend = new CustomButton(this);
    buttonResend->setTitle(QStringLiteral("Resend email"));
    buttonResend->setFont(buttonFont);
    CustomButtonStyleHelper::applyLinkTo(buttonResend);
    buttonChangeEmail = new CustomButton(this);
    buttonChangeEmail->setTitle(QStringLiteral("Use a different email"));
    buttonChangeEmail->setFont(buttonFont);
    CustomButtonStyleHelper::applyLinkTo(buttonChangeEmail);
    connect(buttonContinue, &QAbstractButton::clicked, this,
            &QVEmailVerification::checkVerification);
    connect(buttonResend, &QAbstractButton::clicked, this, &QVEmailVerification::resendEmail);
    connect(buttonChangeEmail, &QAbstractButton::clicked, this, &QVEmailVerification::changeEmail);
    column->addWidget(buttonContinue);
    auto *links = new QHBoxLayout;
    links->addWidget(buttonResend);
    links->addStretch();
    links->addWidget(buttonChangeEmail);
    column->addLayout(links);

    // The overlay is a child of the window but not part of the column layout, so it can lie over
    // everything else; its size has to be set by hand.
    viewOverlay = new QVBlockMouseView(this);
    viewOverlay->setAttribute(Qt::WA_StyledBackground, true);
    auto *overlayBox = new QVBoxLayout(viewOverlay);
    progressIndicator = new QVProgressIndicator(viewOverlay);
    progressIndicator->setIndeterminate(true);
    progressIndicator->setFixedSize(140, 6);
    progressIndicator->setHidden(true);
    overlayBox->addStretch();
    overlayBox->addWidget(progressIndicator, 0, Qt::AlignHCenter);
    overlayBox->addStretch();
    m_overlayColor = QColor::fromRgbF(1, 1, 1, 0.92F);
    viewOverlay->setHidden(true);

    // The address is read once, at construction; if the facade has none yet, the label is left
    // empty here.
    const QString email = UserInfoController::shared().email();
    if (!email.isEmpty())
        textFieldEmail->setText(email);
}

bool QVEmailVerification::isDarkAppearance(const QPalette &palette)
{
    // Lightness runs from 0 to 255, so 128 splits it in the middle: a window colour of 32, 32, 32
    // has lightness 32 and counts as dark, while white has 255 and does not.
    return palette.color(QPalette::Window).lightness() < 128;
}

void QVEmailVerification::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // No layout moves the overlay, so without this it would keep its old size and leave part of an
    // enlarged window uncovered.
    viewOverlay->setGeometry(rect());
}

// Begins a request by clearing the result of the previous one. Each path that stays in this window
// has to follow with showResult() and hideOverlayLater(), or the overlay remains.
void QVEmailVerification::showBusy()
{
    imageView->setHidden(true);
    textFieldStatus->setHidden(true);
    progressIndicator->setHidden(false);
    progressIndicator->startAnimating();
    // Chosen again at each call, so a change between light and dark appearance is followed the
    // next time the overlay is shown.
    m_overlayColor = isDarkAppearance(palette()) ? QColor::fromRgbF(0, 0, 0, 0.8F)
                                                 : QColor::fromRgbF(1, 1, 1, 0.92F);
    // The three colours go in as 0 to 255 and the alpha as a fraction, so the light overlay
    // becomes 255, 255, 255 with an alpha of about 0.92.
    viewOverlay->setStyleSheet(QStringLiteral("background-color: rgba(%1, %2, %3, %4);")
                                   .arg(m_overlayColor.red())
                                   .arg(m_overlayColor.green())
                                   .arg(m_overlayColor.blue())
                                   .arg(m_overlayColor.alphaF()));
    viewOverlay->setGeometry(rect());
    viewOverlay->setHidden(false);
    // Puts the overlay above its siblings, whatever order they were created or raised in.
    viewOverlay->raise();
}

// Stops the progress bar and fills the status row but leaves the overlay up; the caller removes it
// with hideOverlayLater(). The mark and text remain after that, until the next showBusy() hides
// them.
void QVEmailVerification::showResult(bool success, const QString &text)
{
    progressIndicator->stopAnimating();
    progressIndicator->setHidden(true);
    // The picture is requested at 24 by 24 and fitted into the 20 by 20 label, which scales its
    // contents.
    imageView->setPixmap(qv::images::pixmap(
        success ? QStringLiteral("ev_checkmark") : QStringLiteral("ev_cross"), QSize(24, 24), 2.0));
    imageView->setHidden(false);
    textFieldStatus->setText(text);
    textFieldStatus->setHidden(false);
}

void QVEmailVerification::hideOverlayLater()
{
    // The window may be destroyed during the delay, so the timer block checks this pointer before
    // it touches the overlay.
    QPointer<QVEmailVerification> self(this);
    qv::DispatchQueue::main().asyncAfter(overlayDelay, [self] {
        if (self)
            self->viewOverlay->setHidden(true);
    });
}

void QVEmailVerification::resendEmail()
{
    showBusy();
    QPointer<QVEmailVerification> self(this);
    APIClientWrapper::resendVerificationEmailWithHandler([self](const JSONValue &, int status) {
        // The reply is moved to the main queue before any widget is touched. Only the status goes
        // along, since the body is not used.
        qv::DispatchQueue::main().async([self, status] {
            if (!self)
                return;
            if (status >= 200 && status <= 299) {
                self->showResult(true, QStringLiteral("Verification email sent"));
                // The button stays disabled for resendPause, counted from the successful reply and
                // not from the click. This timer is independent of the one that removes the
                // overlay, so the rest of the window can be used while resending is still blocked.
                self->buttonResend->setEnabled(false);
                self->buttonResend->setTextColor(QColor::fromRgbF(0, 0, 0, 1));
                self->hideOverlayLater();
                qv::DispatchQueue::main().asyncAfter(resendPause, [self] {
                    if (!self)
                        return;
                    self->buttonResend->setEnabled(true);
                    self->buttonResend->setTextColor(qv::color::qvBlueButtonColor());
                });
                return;
            }
            if (status == 402) {
                // The service has nothing to send: the address may be verified already.
                UserInfoController::shared().fetch(
                    [self](const UserInfoViewModelPtr &, const std::optional<AccountError> &error) {
                        if (!self)
                            return;
                        // A failed fetch keeps the window open so that the user can try again;
                        // otherwise this window gives way to the main one.
                        if (error) {
                            self->showResult(false,
                                             QStringLiteral("Could not reach the service. Please "
                                                            "try again."));
                            self->hideOverlayLater();
                            return;
                        }
                        self->close();
                        // Closing only hides the window unless it is set to delete itself, so the
                        // overlay is taken off as well; otherwise the window would still be
                        // covered when shown again.
                        self->viewOverlay->setHidden(true);
                        QVMessageManager::sharedManager().send(QStringLiteral("MSG_SHOW_WINDOW"),
                                                               true);
                    });
                return;
            }
            // Reached for each status that is neither 200 to 299 nor 402. The resend button stays
            // enabled, so another attempt is possible once the overlay is gone.
            self->showResult(false,
                             QStringLiteral("The email could not be sent. Please try "
                                            "again."));
            self->hideOverlayLater();
        });
    });
}

void QVEmailVerification::checkVerification()
{
    showBusy();
    QPointer<QVEmailVerification> self(this);
    // The callback works on widgets directly, without a hop to the main queue, so it relies on
    // fetch() calling it on the main thread.
    UserInfoController::shared().fetch(
        [self](const UserInfoViewModelPtr &holder, const std::optional<AccountError> &error) {
            if (!self)
                return;
            // Success needs all three: no error, a record, and the validated flag in it. The
            // holder is tested before it is used because it may be null.
            if (!error && holder && holder->isEmailValidated()) {
                // The overlay is not removed on this path, so the didVerify handler has to close
                // or replace the window.
                if (self->didVerify)
                    self->didVerify(true);
                return;
            }
            self->showResult(false, QStringLiteral("Email has not been verified"));
            self->hideOverlayLater();
        });
}

void QVEmailVerification::changeEmail()
{
    // The address is not edited in place: choosing another one means logging out and signing in
    // again.
    QVMessageManager::sharedManager().send(QStringLiteral("MSG_LOG_OUT"));
    close();
}

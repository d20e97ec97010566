#pragma once

// QVEmailVerification: the window shown instead of the main list while the signed-in user's
// e-mail address is not verified. It shows the address and lets the user have the verification
// mail sent again, check whether the address has been verified meanwhile (continue), or sign out
// to use another address. A verified address is reported through didVerify(true); the dispatcher
// then hides the window and shows the main list.
//
// While a resend or a check runs, an overlay blocks the window's controls; it always comes down
// again (2 s after the result is shown), also when the request fails, so the user can still
// change the address.

#include <QColor>
#include <QWidget>

#include <functional>

class CustomButton;
class QLabel;
class QVBlockMouseView;
class QVProgressIndicator;

class QVEmailVerification : public QWidget
{
    Q_OBJECT

public:
    explicit QVEmailVerification(QWidget *parent = nullptr);

    std::function<void(bool verified)> didVerify;

    // ---- Views -------------------------------------------------------------------------------
    QLabel *textFieldEmail = nullptr;
    CustomButton *buttonResend = nullptr;
    CustomButton *buttonChangeEmail = nullptr;
    CustomButton *buttonContinue = nullptr;
    QVBlockMouseView *viewOverlay = nullptr;
    QVProgressIndicator *progressIndicator = nullptr;
    QLabel *imageView = nullptr;
    QLabel *textFieldStatus = nullptr;

    // ---- Actions -----------------------------------------------------------------------------
    void resendEmail();
    void checkVerification();
    void changeEmail();

    // The overlay's colour: black at 80 % with a dark appearance, else white at 92 %.
    QColor overlayColor() const { return m_overlayColor; }
    // Whether the desktop shows a dark appearance (the window colour of the palette is dark).
    static bool isDarkAppearance(const QPalette &palette);

    static constexpr double overlayDelay = 2; // seconds
    static constexpr double resendPause = 30; // seconds

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void showBusy();
    // The outcome icon and text, the progress indicator stopped.
    void showResult(bool success, const QString &text);
    void hideOverlayLater();

    QColor m_overlayColor;
};

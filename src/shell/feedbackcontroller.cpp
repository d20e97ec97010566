/*
 * Sends the typed text to the web service and reports the outcome as an in-program notification. A
 * click on the button reaches sendFeedback(), which locks the window through setSending(), builds
 * the record with makeParams() and hands it to APIClient. The answer comes back in a callback that
 * touches the widgets only in blocks on the main queue, through a weak pointer. No separate flag
 * says that a request is under way: isSending() reads it from the overlay, so showing or hiding
 * the overlay also changes that state.
 */
#include "shell/feedbackcontroller.h"

#include "core/datahelper.h"
#include "core/messagebus.h"
#include "platform/dispatch/dispatchqueue.h"
#include "ui/colors.h"
#include "ui/custombutton.h"
#include "ui/fontaliases.h"
#include "ui/panels.h"
#include "ui/windowfront.h"
#include "web/apiclient.h"
#include "web/requestrecords.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

// ---- Placeholder text view ------------------------------------------------------------------

PlaceholderTextView::PlaceholderTextView(QWidget *parent)
    : QPlainTextEdit(parent)
    , m_placeholder(QStringLiteral("Enter text"))
    , m_placeholderFont(qv::fonts::interfaceFont(11, QFont::Medium))
    , m_placeholderColour(QApplication::palette().color(QPalette::Text))
    , m_insets(3, -2, 4, 0) // left, top, right, bottom
{ }

void PlaceholderTextView::setPlaceholderAttributedString(const QString &text, const QFont &font,
                                                         const QColor &colour)
{
    m_placeholder = text;
    m_placeholderFont = font;
    m_placeholderColour = colour;
    // The prompt is painted on the viewport, so the viewport has to be repainted; an update() of
    // the outer widget would not redraw it.
    viewport()->update();
}

// With the insets set in the constructor (left 3, top -2, right 4, bottom 0), a 400x200 rectangle
// at the origin first shrinks by 7 on the left and right and grows by 2 above and below, giving
// (7, -2) 386x204. The move by (-1, -2) then puts it at (6, -4).
QRectF PlaceholderTextView::placeholderRect(const QRectF &dirty) const
{
    const double top = m_insets.top(), left = m_insets.left(), bottom = m_insets.bottom(),
                 right = m_insets.right();
    // Inset by (left + right) horizontally and (top + bottom) vertically, then moved by
    // (left - right, top - bottom).
    QRectF r = dirty.adjusted(left + right, top + bottom, -(left + right), -(top + bottom));
    r.translate(left - right, top - bottom);
    return r;
}

void PlaceholderTextView::paintEvent(QPaintEvent *event)
{
    QPlainTextEdit::paintEvent(event);
    // The test is on the exact text: a single space or line break already hides the prompt.
    if (!toPlainText().isEmpty())
        return;
    QPainter p(viewport());
    p.setFont(m_placeholderFont);
    p.setPen(m_placeholderColour);
    // Laid out from the whole viewport rather than from the event's region, so a partial repaint,
    // such as one for the blinking cursor, draws the prompt at the same place.
    p.drawText(placeholderRect(QRectF(viewport()->rect())), Qt::AlignLeft | Qt::AlignTop,
               m_placeholder);
}

void PlaceholderTextView::focusInEvent(QFocusEvent *event)
{
    viewport()->update();
    QPlainTextEdit::focusInEvent(event);
}

// ---- Feedback window --------------------------------------------------------------------------

FeedbackController::FeedbackController(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("FeedbackController"));
    setWindowTitle(QStringLiteral("Send Feedback"));
    resize(420, 320);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);

    m_titleLabel = new QLabel(QStringLiteral("Send us your feedback"), this);
    m_titleLabel->setFont(qv::fonts::interfaceFont(18, QFont::DemiBold));
    m_descLabel = new QLabel(
        QStringLiteral("Tell us what works, what doesn't, and what you'd like to see next."), this);
    m_descLabel->setWordWrap(true);
    m_descLabel->setFont(qv::fonts::interfaceFont(12));
    m_textView = new PlaceholderTextView(this);
    m_textView->setFont(qv::fonts::interfaceFont(12));
    m_textView->setPlaceholderAttributedString(
        QStringLiteral("Type your feedback"), qv::fonts::interfaceFont(12),
        m_textView->palette().color(QPalette::PlaceholderText));

    m_sendBtn = new CustomButton(this);
    m_sendBtn->setTitle(QStringLiteral("Send"));
    m_sendBtn->setTitleBaselineOffset(1);
    m_sendBtn->setBackgroundColor(
        qv::color::namedColor(QStringLiteral("quorvella-primary"), QColor(47, 118, 255)));
    m_sendBtn->setBorderColor(
        qv::color::namedColor(QStringLiteral("quorvella-border"), QColor(32, 96, 220)));
    m_sendBtn->setActiveBackgroundColor(
        qv::color::namedColor(QStringLiteral("quorvella-active"), QColor(19, 130, 215)));
    m_sendBtn->setTextColor(Qt::white);
    m_sendBtn->setActiveTextColor(QColor(Qt::white));
    m_sendBtn->setBorderWidth(1);
    m_sendBtn->setCornerRadius(4);
    m_sendBtn->setFont(qv::fonts::interfaceFont(12));
    m_sendBtn->setFixedSize(96, 30);
    connect(m_sendBtn, &QAbstractButton::clicked, this, &FeedbackController::sendFeedback);

    layout->addWidget(m_titleLabel);
    layout->addWidget(m_descLabel);
    layout->addWidget(m_textView, 1);
    layout->addWidget(m_sendBtn, 0, Qt::AlignRight);

    // Kept out of the layout because it has to lie over the other widgets, not beside them;
    // setSending() gives it its geometry.
    m_overlayView = new BackgroundView(this);
    m_overlayView->setBackground(
        qv::color::namedColor(QStringLiteral("feedback-overlay"), QColor(255, 255, 255, 150)));
    m_progressIndicator = new QProgressBar(m_overlayView);
    // An empty range makes the bar a busy indicator, since the request reports no progress.
    m_progressIndicator->setRange(0, 0);
    m_progressIndicator->setTextVisible(false);
    m_progressIndicator->hide();
    auto *overlayLayout = new QVBoxLayout(m_overlayView);
    overlayLayout->addStretch();
    overlayLayout->addWidget(m_progressIndicator);
    overlayLayout->addStretch();
    // Hidden explicitly, because isVisibleTo() counts a child as visible until it is; without this
    // isSending() would be true from the start and no message could be sent.
    m_overlayView->hide();
}

bool FeedbackController::isSending() const
{
    // Asks relative to this window, so the answer stays true while a request runs even if the
    // window itself has been hidden. isVisible() would turn false then and let a second request
    // start.
    return m_overlayView->isVisibleTo(this);
}

QString FeedbackController::screenResolution()
{
    QStringList sizes;
    for (const QScreen *screen : QGuiApplication::screens()) {
        // Qt gives the geometry in device-independent pixels: a 3840x2160 screen at a scale of 2
        // is reported as 1920x1080.
        const QRect frame = screen->geometry();
        sizes << QString::number(frame.width()) + QLatin1Char('x')
                + QString::number(frame.height());
    }
    return sizes.join(QStringLiteral(", "));
}

FeedbackParams FeedbackController::makeParams(const QString &message)
{
    FeedbackParams params;
    params.resolution = screenResolution();
    params.app = DataHelper::appVersion() + QStringLiteral(" (Enterprise)");
    params.os = DataHelper::osVersion();
    params.message = message;
    return params;
}

void FeedbackController::setSending(bool sending)
{
    // The window may have been resized since the last request, so the overlay is fitted to it anew
    // each time.
    m_overlayView->setGeometry(rect());
    m_overlayView->setVisible(sending);
    m_overlayView->raise();
    m_textView->setReadOnly(sending);
    m_sendBtn->setEnabled(!sending);
    m_progressIndicator->setVisible(sending);
}

void FeedbackController::sendFeedback()
{
    const QString text = m_textView->toPlainText();
    // Empty text is dropped without a notice. The second test covers direct calls to this public
    // method, which the disabled button does not stop.
    if (text.isEmpty() || isSending())
        return;
    setSending(true);
    // The window can be destroyed before the answer arrives, so the callback holds a weak pointer
    // and each block tests it when it runs.
    const QPointer<FeedbackController> weak(this);
    APIClient::sendFeedback(
        makeParams(text),
        [weak](std::optional<APISuccessResponseModel>, std::optional<WebError> error,
               std::optional<Headers>, int) {
            if (!error) {
                qv::DispatchQueue::main().async([weak] {
                    if (!weak)
                        return;
                    weak->hide();
                    // The text is cleared only on success; after a failure it stays in the window,
                    // ready to be sent again.
                    weak->m_textView->clear();
                });
                QVMessageManager::sharedManager().send(
                    QStringLiteral("MSG_SHOW_NOTIFICATION"),
                    QVariantMap{{QStringLiteral("title"), QStringLiteral("Feedback sent")},
                                {QStringLiteral("message"),
                                 QStringLiteral("Thank you for your feedback")}});
            } else {
                QVMessageManager::sharedManager().send(
                    QStringLiteral("MSG_SHOW_NOTIFICATION"),
                    QVariantMap{{QStringLiteral("title"), QStringLiteral("Feedback failure")},
                                {QStringLiteral("message"),
                                 QStringLiteral("Unable to send feedback, Please try again")}});
            }
            // Runs for both outcomes and ends the sending state. If it were skipped after an
            // error, isSending() would stay true and later clicks would do nothing.
            qv::DispatchQueue::main().async([weak] {
                if (weak)
                    weak->setSending(false);
            });
        });
}

void FeedbackController::showWindow()
{
    // Subtracting the window's own centre turns the screen's centre into a top-left corner. For a
    // 420x320 window in a 1920x1040 area at the origin: (959, 519) - (209, 159) = (750, 360).
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    qv::ui::bringForward(this);
}

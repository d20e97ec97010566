#pragma once

// The feedback window: a free-text message to the maker, sent with a description of the program,
// the system and the screens to the web service's feedback endpoint. While sending, the text is
// read-only, the button disabled and an overlay with a progress indicator covers the window.

#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <functional>

class BackgroundView;
class CustomButton;
class QLabel;
class QProgressBar;
struct FeedbackParams;

// A multi-line text view that shows a grey prompt while it is empty.
class PlaceholderTextView : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit PlaceholderTextView(QWidget *parent = nullptr);

    QString placeholderAttributedString() const { return m_placeholder; }
    void setPlaceholderAttributedString(const QString &text, const QFont &font,
                                        const QColor &colour);
    QFont placeholderFont() const { return m_placeholderFont; }
    // (top, left, bottom, right)
    QMargins placeholderInsets() const { return m_insets; }
    // The rectangle the prompt is drawn in for a dirty rectangle.
    QRectF placeholderRect(const QRectF &dirty) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    QString m_placeholder;
    QFont m_placeholderFont;
    QColor m_placeholderColour;
    QMargins m_insets;
};

class FeedbackController : public QWidget
{
    Q_OBJECT
public:
    explicit FeedbackController(QWidget *parent = nullptr);

    PlaceholderTextView *textView() const { return m_textView; }
    CustomButton *sendBtn() const { return m_sendBtn; }
    BackgroundView *overlayView() const { return m_overlayView; }
    QProgressBar *progressIndicator() const { return m_progressIndicator; }

    void sendFeedback();
    bool isSending() const;

    // The record sent for a message: the screens' sizes, the program's version, the system.
    static FeedbackParams makeParams(const QString &message);
    // "1920x1080, 1280x1024" for the screens in the system's order.
    static QString screenResolution();

    // Centres the window, keeps it on top and brings it forward (CONTROL_FEEDBACK).
    void showWindow();

private:
    void setSending(bool sending);

    QLabel *m_titleLabel = nullptr;
    QLabel *m_descLabel = nullptr;
    PlaceholderTextView *m_textView = nullptr;
    CustomButton *m_sendBtn = nullptr;
    BackgroundView *m_overlayView = nullptr;
    QProgressBar *m_progressIndicator = nullptr;
};

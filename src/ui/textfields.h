#pragma once

// Text controls of the kit: a label that centres its text vertically and indents left-aligned
// text, a clickable label, a search or rename field with an icon and a clear button, a field
// whose natural width follows its text, a non-selectable rich text view with links, and the
// style that keeps every text field free of a focus ring.

#include "ui/cursorbutton.h"

#include <QCursor>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QTextBrowser>

#include <functional>
#include <optional>

class QVVerticalCenterTextFieldCell : public QLabel
{
    Q_OBJECT
public:
    explicit QVVerticalCenterTextFieldCell(QWidget *parent = nullptr);

    // Where the text goes within the bounds: indented 15 when aligned left, centred vertically
    // when the text is shorter than the space.
    QRectF titleRectForBounds(const QRectF &bounds) const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

class ClickableTextField : public QLabel
{
    Q_OBJECT
public:
    explicit ClickableTextField(QWidget *parent = nullptr);

    std::optional<QCursor> cursorOverride() const { return m_cursor; }
    // Shown while the pointer is over the field; none leaves the cursor alone.
    void setCursorOverride(std::optional<QCursor> cursor) { m_cursor = std::move(cursor); }
    // Called on a single primary click.
    void setHandler(std::function<void()> handler) { m_handler = std::move(handler); }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    std::optional<QCursor> m_cursor;
    std::function<void()> m_handler;
    bool m_pressed = false;
};

class ImageTextField : public QWidget
{
    Q_OBJECT
public:
    explicit ImageTextField(QWidget *parent = nullptr);

    std::optional<QString> placeholderString() const { return m_placeholder; }
    void setPlaceholderString(std::optional<QString> placeholder);
    double textTopPadding() const { return m_textTopPadding; }
    void setTextTopPadding(double padding);
    QFont font() const { return m_font; }
    void setFont(const QFont &font);
    QIcon icon() const { return m_icon; }
    void setIcon(const QIcon &icon);
    // Read when the layout is built.
    QIcon cancelImage() const { return m_cancelImage; }
    bool isClearEnabled() const { return m_isClearEnabled; }
    void setClearEnabled(bool enabled);

    // Return with a non-empty text gives the text; the clear button gives the empty text.
    std::function<void(const QString &)> didEndEditing;

    QLabel *iconView() const { return m_iconView; }
    CursorButton *cancelButton() const { return m_cancelButton; }
    QLineEdit *textField() const { return m_textField; }

    virtual void setupViews();
    virtual void updatePlaceholder();
    virtual void textDidChange(const QString &text);
    void updateClearButton();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    // The side of the field's image, in device-independent pixels.
    static constexpr int kIconSide = 16;

    void layoutFields();
    void updateIconImage();
    void cancelHandler();

    std::optional<QString> m_placeholder;
    double m_textTopPadding = 0;
    QFont m_font;
    QIcon m_icon;
    QIcon m_cancelImage;
    bool m_isClearEnabled = true;
    QLabel *m_iconView = nullptr;
    CursorButton *m_cancelButton = nullptr;
    QLineEdit *m_textField = nullptr;
};

class TextFieldGrow : public QLineEdit
{
    Q_OBJECT
public:
    explicit TextFieldGrow(QWidget *parent = nullptr);

    QCursor cursorType() const { return m_cursor; }
    void setCursorType(const QCursor &cursor) { m_cursor = cursor; }
    // Called on a click (no drag) while the field is not editable.
    std::function<void()> didClick;
    bool didDrag() const { return m_didDrag; }

    // The text's width in the field's font, plus 5.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QCursor m_cursor = QCursor(Qt::ArrowCursor);
    bool m_didDrag = false;
};

class AttributedTextView : public QTextBrowser
{
    Q_OBJECT
public:
    explicit AttributedTextView(QWidget *parent = nullptr);

    // Rich text (HTML) with links, or none.
    std::optional<QString> attributedString() const { return m_attributedString; }
    void setAttributedString(std::optional<QString> text);
    void applyAttributedString();

    // (measured width, measured height - 15) within the view's width; (0, -15) without text.
    QSizeF intrinsicContentSize() const;
    QSize sizeHint() const override;

    // Where a link's path goes: the signed-in page opener of the application.
    static void setOpenSecureHandler(std::function<void(const QString &path)> handler);

Q_SIGNALS:
    void linkPathClicked(const QString &path);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void clickedOnLink(const QUrl &url);

    std::optional<QString> m_attributedString;
};

// Draws no focus frame around text fields and search fields.
class NoFocusRingStyle : public QProxyStyle
{
    Q_OBJECT
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                            QPainter *painter, const QWidget *widget = nullptr) const override;

    // One shared instance for the kit's own fields.
    static NoFocusRingStyle *shared();
    // Wraps the application's style once, so that no field anywhere shows a focus ring.
    static void installProcessWide();
};

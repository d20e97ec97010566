/*
 * Implements a set of Qt text widgets and the proxy style that draws them without a focus ring. A
 * clickable label and a self-sizing line edit turn raw mouse events into callbacks. The composite
 * field positions an icon, a line edit and a clear button by hand over a background it paints
 * itself; text changes toggle the button, and Return or the button reports through didEndEditing.
 * The rich text view passes a clicked link's path to its signal, then to one handler shared by the
 * whole process. Size hints follow the content, so a change of text calls updateGeometry.
 */
#include "ui/textfields.h"

#include "ui/colors.h"
#include "ui/imagecatalogue.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace {

// The search field's images come from the image catalogue, in the secondary grey.
QIcon assetIcon(const QString &name)
{
    return qv::images::icon(name, QColor(142, 142, 147));
}

// The clear button: its image unscaled in the middle, nothing else.
class ClearButton : public CursorButton
{
public:
    using CursorButton::CursorButton;

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Zero width is a normal state here: layoutFields gives the button no width while clearing
        // is off.
        if (icon().isNull() || width() <= 0)
            return;
        QPainter p(this);
        const QSize side = iconSize();
        // Rendered at the screen's pixel ratio, so the pixmap has enough pixels for a target given
        // in device-independent units.
        const QPixmap pixmap = icon().pixmap(side, devicePixelRatioF());
        QRect target(QPoint(), side);
        target.moveCenter(rect().center());
        p.drawPixmap(target, pixmap);
    }
};

// The function-local static is built on first use, so the handler can be set or read at any point
// of start-up. The reference lets the setter assign through it.
std::function<void(const QString &)> &openSecureHandler()
{
    static std::function<void(const QString &)> handler;
    return handler;
}

} // namespace

// ---- NoFocusRingStyle

void NoFocusRingStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option,
                                     QPainter *painter, const QWidget *widget) const
{
    // Dropping this primitive removes the focus rectangle of every widget drawn with this style,
    // not just of text fields.
    if (element == PE_FrameFocusRect)
        return;
    if (option && (element == PE_FrameLineEdit || element == PE_PanelLineEdit)
        && option->state.testFlag(State_HasFocus)) {
        if (const auto *frame = qstyleoption_cast<const QStyleOptionFrame *>(option)) {
            // The option is const and belongs to the caller, so the focus flag is cleared on a
            // copy. Copying the full QStyleOptionFrame keeps the frame's own fields, such as its
            // line width, for the base style.
            QStyleOptionFrame copy(*frame);
            copy.state &= ~State_HasFocus;
            QProxyStyle::drawPrimitive(element, &copy, painter, widget);
            return;
        }
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

// Works like drawPrimitive: a focused combo box is painted from a copy without the focus flag,
// while other controls and unfocused boxes pass through unchanged.
void NoFocusRingStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                          QPainter *painter, const QWidget *widget) const
{
    // Editable combo boxes hold a search or text field.
    if (control == CC_ComboBox && option && option->state.testFlag(State_HasFocus)) {
        if (const auto *combo = qstyleoption_cast<const QStyleOptionComboBox *>(option)) {
            QStyleOptionComboBox copy(*combo);
            copy.state &= ~State_HasFocus;
            QProxyStyle::drawComplexControl(control, &copy, painter, widget);
            return;
        }
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

NoFocusRingStyle *NoFocusRingStyle::shared()
{
    // QPointer turns null when the style is destroyed along with qApp, so a later call builds a
    // new one instead of returning a dangling pointer.
    static QPointer<NoFocusRingStyle> style;
    if (!style) {
        // Built from the style's name, not its object, because QProxyStyle takes ownership of a
        // style object handed to it and the application already owns that one.
        style = new NoFocusRingStyle(QApplication::style()->name());
        // QWidget::setStyle does not take ownership, so the application object has to own the
        // shared instance.
        style->setParent(qApp);
    }
    return style.data();
}

void NoFocusRingStyle::installProcessWide()
{
    // A second call must not wrap the wrapper, so it stops once the application's style is already
    // of this type.
    if (qobject_cast<NoFocusRingStyle *>(QApplication::style()))
        return;
    // The name is read before setStyle runs, which takes ownership of the new style and disposes
    // of the previous one.
    QApplication::setStyle(new NoFocusRingStyle(QApplication::style()->name()));
}

// ---- QVVerticalCenterTextFieldCell

QVVerticalCenterTextFieldCell::QVVerticalCenterTextFieldCell(QWidget *parent)
    : QLabel(parent)
{
    setWordWrap(true);
}

// Margins and indent come off first, because the width left over decides where the text wraps and
// so how tall it is. For bounds of 200 × 60 without margins and left-aligned text 16 high, the
// result is x 15, width 185, y (60 − 16) / 2 = 22, height 16.
QRectF QVVerticalCenterTextFieldCell::titleRectForBounds(const QRectF &bounds) const
{
    const QMargins m = contentsMargins();
    QRectF r = bounds.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    if ((alignment() & Qt::AlignHorizontal_Mask) == Qt::AlignLeft) {
        // setX moves only the left edge, so the width shrinks by 15 and the right edge stays put.
        r.setX(r.x() + 15);
    }
    double textHeight = 0;
    if (!text().isEmpty()) {
        const QFontMetricsF fm(font());
        textHeight = fm.boundingRect(QRectF(0, 0, r.width(), r.height()),
                                     Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text())
                         .height();
    }
    // Text as tall as the space or taller keeps the whole rectangle and starts at its top. Empty
    // text has height 0 and yields an empty rectangle at mid-height.
    if (textHeight < r.height()) {
        r.setY(bounds.y() + (bounds.height() - textHeight) * 0.5);
        // setY moved the top edge and left the bottom where it was, so the height has to be set
        // afterwards.
        r.setHeight(textHeight);
    }
    return r;
}

void QVVerticalCenterTextFieldCell::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (autoFillBackground())
        p.fillRect(rect(), palette().color(backgroundRole()));
    const QRectF r = titleRectForBounds(rect());
    // Text that is taller than the label is cut at the rectangle instead of running into the
    // margins.
    p.setClipRect(r);
    p.setFont(font());
    p.setPen(palette().color(foregroundRole()));
    const Qt::Alignment h = alignment() & Qt::AlignHorizontal_Mask;
    // Aligned to the top because the rectangle is already centred. The wrap flag must match the
    // one used for measuring, or the lines would not fit the computed height.
    p.drawText(r, static_cast<int>(h | Qt::AlignTop | Qt::TextWordWrap), text());
}

// ---- ClickableTextField

ClickableTextField::ClickableTextField(QWidget *parent)
    : QLabel(parent)
{
    setAttribute(Qt::WA_Hover);
}

void ClickableTextField::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    QLabel::mousePressEvent(event);
}

void ClickableTextField::mouseReleaseEvent(QMouseEvent *event)
{
    // A click needs the left button pressed and released on the label; dragging off before the
    // release cancels it.
    const bool click = m_pressed && event->button() == Qt::LeftButton
        && rect().contains(event->position().toPoint());
    // Reset before the handler runs, so the handler and any later release start from a clean
    // state.
    m_pressed = false;
    QLabel::mouseReleaseEvent(event);
    if (click && m_handler)
        m_handler();
}

// The override is applied only on entry, so a cursor set while the pointer is already inside shows
// from the next entry on.
void ClickableTextField::enterEvent(QEnterEvent *event)
{
    QLabel::enterEvent(event);
    if (m_cursor)
        setCursor(*m_cursor);
}

void ClickableTextField::leaveEvent(QEvent *event)
{
    QLabel::leaveEvent(event);
    if (m_cursor)
        setCursor(Qt::ArrowCursor);
}

// ---- ImageTextField

ImageTextField::ImageTextField(QWidget *parent)
    : QWidget(parent)
    , m_font(QFontDatabase::systemFont(QFontDatabase::GeneralFont))
    , m_icon(assetIcon(QStringLiteral("window-search-icon")))
    , m_cancelImage(assetIcon(QStringLiteral("window-search-cancel")))
    , m_iconView(new QLabel)
    , m_cancelButton(new ClearButton)
    , m_textField(new QLineEdit)
{
    m_font.setPointSizeF(12);
    setupViews();
}

// Called from the constructor, where virtual dispatch stops at this class: an override in a
// subclass does not run at that point. The children are created without a parent and become owned
// by the field here.
void ImageTextField::setupViews()
{
    m_iconView->setParent(this);
    m_textField->setParent(this);
    m_cancelButton->setParent(this);

    m_textField->setStyle(NoFocusRingStyle::shared());
    m_textField->setText(QString());
    m_textField->setFrame(false);
    m_textField->setAttribute(Qt::WA_MacShowFocusRect, false);
    // With a transparent base and no frame, the rounded background from paintEvent shows through
    // the line edit.
    QPalette pal = m_textField->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    m_textField->setPalette(pal);
    m_textField->setPlaceholderText(QStringLiteral("Text"));
    m_textField->setFont(m_font);
    // Every change of the text, the program's own clearing too: the clear button shows only
    // while there is a text to clear.
    connect(m_textField, &QLineEdit::textChanged, this, &ImageTextField::textDidChange);
    // didEndEditing is looked up when Return is pressed, so it may be assigned at any time after
    // construction.
    connect(m_textField, &QLineEdit::returnPressed, this, [this] {
        // Return is taken even when there is nothing to report.
        const QString text = m_textField->text();
        if (!text.isEmpty() && didEndEditing)
            didEndEditing(text);
    });

    m_iconView->setAlignment(Qt::AlignCenter);

    m_cancelButton->setIcon(m_cancelImage);
    m_cancelButton->setIconSize(QSize(14, 14));
    m_cancelButton->setText(QString());
    m_cancelButton->setCursor(QCursor(Qt::ArrowCursor));
    // The text starts out empty, so there is nothing to clear yet.
    m_cancelButton->hide();
    connect(m_cancelButton, &QAbstractButton::clicked, this, &ImageTextField::cancelHandler);
    layoutFields();
}

// Places the children by hand, so whatever alters the height, the top padding or the clear setting
// must call it again. At 200 × 28 with clearing on and a 14 pixel icon, the button is 18 wide and
// spans 172 to 190, and the text runs from 26 to 162. With clearing off the text reaches 190. The
// button's room depends on the setting, not on its visibility, so the text area does not jump
// while typing.
void ImageTextField::layoutFields()
{
    const int h = height();
    // Icon: full height, square, at the left.
    m_iconView->setGeometry(0, 0, h, h);
    updateIconImage();
    // Clear button: 10 in from the right and centred, or no width while clearing is off.
    const int clearWidth = m_isClearEnabled ? m_cancelButton->iconSize().width() + 4 : 0;
    const int clearRight = m_isClearEnabled ? width() - 10 : width();
    const int clearHeight = m_cancelButton->iconSize().height() + 4;
    m_cancelButton->setGeometry(clearRight - clearWidth, (h - clearHeight) / 2, clearWidth,
                                clearHeight);
    // Text: from just inside the icon to 10 before the clear button.
    const int top = static_cast<int>(std::round(m_textTopPadding));
    const int left = h - 2;
    const int right = clearRight - clearWidth - 10;
    // A field too narrow or too low for its parts gives the line edit size 0 instead of a negative
    // one.
    m_textField->setGeometry(left, top, std::max(0, right - left), std::max(0, h - 1 - top));
}

void ImageTextField::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutFields();
}

// Passing no value leaves the line edit's present placeholder in place, since updatePlaceholder
// then returns early.
void ImageTextField::setPlaceholderString(std::optional<QString> placeholder)
{
    m_placeholder = std::move(placeholder);
    updatePlaceholder();
}

void ImageTextField::setTextTopPadding(double padding)
{
    m_textTopPadding = padding;
    layoutFields();
}

// Hides QWidget::setFont, which is not virtual: a call through a QWidget pointer reaches neither
// m_font nor the line edit.
void ImageTextField::setFont(const QFont &font)
{
    m_font = font;
    m_textField->setFont(font);
    updatePlaceholder();
}

void ImageTextField::setIcon(const QIcon &icon)
{
    m_icon = icon;
    updateIconImage();
}

void ImageTextField::updateIconImage()
{
    // The image keeps its own size in the middle of its square, and only shrinks when the square
    // is smaller: blown up to the field's height the magnifier crowded the field's edge.
    const int side = std::clamp(m_iconView->height(), 1, kIconSide);
    m_iconView->setPixmap(m_icon.isNull() ? QPixmap()
                                          : m_icon.pixmap(QSize(side, side), devicePixelRatioF()));
}

bool ImageTextField::event(QEvent *event)
{
    // A move to a screen of another scale: draw the image again for its pixels.
    if (event->type() == QEvent::ScreenChangeInternal)
        updateIconImage();
    return QWidget::event(event);
}

void ImageTextField::setClearEnabled(bool enabled)
{
    m_isClearEnabled = enabled;
    updateClearButton();
}

void ImageTextField::updatePlaceholder()
{
    if (!m_placeholder)
        return;
    m_textField->setPlaceholderText(*m_placeholder);
    // Starts from the current palette, which keeps the transparent base set in setupViews.
    QPalette pal = m_textField->palette();
    // A missing asset colour falls back to mid grey.
    pal.setColor(QPalette::PlaceholderText,
                 qv::color::namedColor(QStringLiteral("main-list-search-placeholder")));
    m_textField->setPalette(pal);
}

// Unlike textDidChange this also lays out again, because switching clearing on or off changes the
// room for the text.
void ImageTextField::updateClearButton()
{
    m_cancelButton->setVisible(m_isClearEnabled && !m_textField->text().isEmpty());
    layoutFields();
}

void ImageTextField::textDidChange(const QString &text)
{
    if (m_isClearEnabled)
        m_cancelButton->setVisible(!text.isEmpty());
}

// clear() emits textChanged, so textDidChange runs before didEndEditing is called with the empty
// text. The explicit hide also covers the case where clearing is off and textDidChange leaves the
// button alone.
void ImageTextField::cancelHandler()
{
    m_textField->clear();
    m_cancelButton->hide();
    if (didEndEditing)
        didEndEditing(m_textField->text());
}

void ImageTextField::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset keeps the 1 wide border, which is centred on the path, inside the
    // widget instead of cutting off its outer half.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    p.fillPath(shape,
               qv::color::namedColor(QStringLiteral("main-list-button-bg"), QColor(244, 244, 245)));
    p.strokePath(
        shape,
        QPen(qv::color::namedColor(QStringLiteral("search-border"), QColor(218, 218, 222)), 1.0));
}

// ---- TextFieldGrow

TextFieldGrow::TextFieldGrow(QWidget *parent)
    : QLineEdit(parent)
{
    setStyle(NoFocusRingStyle::shared());
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    // Makes the parent layout ask for sizeHint again, so the field grows and shrinks with each
    // edit.
    connect(this, &QLineEdit::textChanged, this, [this] { updateGeometry(); });
}

QSize TextFieldGrow::sizeHint() const
{
    const QSize base = QLineEdit::sizeHint();
    // Rounded up after adding 5, so a fractional width does not clip the last character: 42.3
    // becomes 47.3 and then 48.
    const double w = QFontMetricsF(font()).horizontalAdvance(text()) + 5;
    return {static_cast<int>(std::ceil(w)), base.height()};
}

// The base class is not called, so a press neither moves the caret nor starts a selection. Focus
// on click comes from the focus policy instead.
void TextFieldGrow::mousePressEvent(QMouseEvent *)
{
    m_didDrag = false;
}

void TextFieldGrow::mouseMoveEvent(QMouseEvent *event)
{
    // Moves without a held button are ignored. With one held, any movement counts as a drag, with
    // no minimum distance.
    if (event->buttons() != Qt::NoButton)
        m_didDrag = true;
}

void TextFieldGrow::mouseReleaseEvent(QMouseEvent *)
{
    if (isReadOnly() && !m_didDrag && didClick)
        didClick();
    m_didDrag = false;
}

void TextFieldGrow::enterEvent(QEnterEvent *event)
{
    QLineEdit::enterEvent(event);
    setCursor(m_cursor);
}

void TextFieldGrow::leaveEvent(QEvent *event)
{
    QLineEdit::leaveEvent(event);
    setCursor(Qt::ArrowCursor);
}

// Clearing emits textChanged, which also shrinks the field. Accepting the event keeps Escape from
// travelling on to a parent, such as a dialog that would close.
void TextFieldGrow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        clear();
        clearFocus();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// ---- AttributedTextView

void AttributedTextView::setOpenSecureHandler(std::function<void(const QString &)> handler)
{
    // Replaces the handler for all views at once; an empty function turns the forwarding off.
    openSecureHandler() = std::move(handler);
}

AttributedTextView::AttributedTextView(QWidget *parent)
    : QTextBrowser(parent)
{
    // The browser must not navigate by itself: with both switches off, a click only emits
    // anchorClicked, which clickedOnLink handles.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    // Links answer the mouse; nothing can be selected.
    setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    connect(this, &QTextBrowser::anchorClicked, this, &AttributedTextView::clickedOnLink);
}

void AttributedTextView::setAttributedString(std::optional<QString> text)
{
    m_attributedString = std::move(text);
    applyAttributedString();
}

void AttributedTextView::applyAttributedString()
{
    if (m_attributedString)
        setHtml(*m_attributedString);
    else
        clear();
    updateGeometry();
}

// Lays the HTML out in a temporary document, so measuring does not disturb the one on display.
// Font, margin and width are copied from the view, or the lines would wrap differently from what
// is shown.
QSizeF AttributedTextView::intrinsicContentSize() const
{
    if (!m_attributedString)
        return {0, -15};
    QTextDocument measure;
    measure.setDefaultFont(font());
    measure.setHtml(*m_attributedString);
    measure.setDocumentMargin(document()->documentMargin());
    measure.setTextWidth(width());
    return {measure.idealWidth(), measure.size().height() - 15};
}

// Negative sizes are raised to 0: the height of −15 without text, or a measured height of 12,
// which gives −3.
QSize AttributedTextView::sizeHint() const
{
    const QSizeF s = intrinsicContentSize();
    return {static_cast<int>(std::ceil(std::max(0.0, s.width()))),
            static_cast<int>(std::ceil(std::max(0.0, s.height())))};
}

void AttributedTextView::resizeEvent(QResizeEvent *event)
{
    QTextBrowser::resizeEvent(event);
    // The height follows the width.
    updateGeometry();
}

void AttributedTextView::clickedOnLink(const QUrl &url)
{
    // A link without a scheme counts as relative and is ignored.
    if (!url.isValid() || url.isRelative())
        return;
    // Only the path is passed on; scheme, host, query and fragment are dropped. The signal goes
    // out before the shared handler runs.
    Q_EMIT linkPathClicked(url.path());
    if (openSecureHandler())
        openSecureHandler()(url.path());
}

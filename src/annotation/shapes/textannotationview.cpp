/*
 * Edits a text annotation in place: a transparent QTextEdit takes the typing and selection while
 * paintEvent draws the annotation beneath it. makeEditor sets inset, wrap width and typing
 * attributes, attaches a shape and loads its text. From then on textChanged leads to
 * didChangeText, which measures the text, writes text, text rectangle and frame to the shape and
 * fits the view around them. Formatting the document raises textChanged as well, so m_laying marks
 * changes made by the view itself. Selection and caret moves take a shorter path that updates only
 * the shape's selected range.
 */
#include "annotation/shapes/textannotationview.h"

#include "ui/colors.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QGraphicsScene>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>

#include <cmath>

namespace qv::shapes {

TextAnnotationView::TextAnnotationView(QWidget *parent)
    : QTextEdit(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAcceptRichText(false);
    setUndoRedoEnabled(true);
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    // The edit's own glyphs, selection and caret are invisible: the annotation draws the text
    // and the selection, this view its own caret.
    QPalette pal = palette();
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::Base, QPalette::Highlight,
                                     QPalette::HighlightedText, QPalette::Window}) {
        pal.setColor(role, Qt::transparent);
    }
    setPalette(pal);
    setCursorWidth(0);
    // The gap around the text comes from the root frame margins set in setTextContainerInset, so
    // the document margin starts at zero.
    document()->setDocumentMargin(0);
    setMinimumSize(30, 30);
    // Without the m_laying test, applyDocumentFormat would be entered again from the signal that
    // its own formatting raises.
    connect(this, &QTextEdit::textChanged, this, [this] {
        if (!m_laying)
            didChangeText();
    });
    auto selectionChanged = [this] {
        if (!m_textAnnotation)
            return;
        // The shape stores start and length: a selection from 3 to 7 becomes (3, 4), a bare caret
        // at 5 becomes (5, 0).
        const QTextCursor c = textCursor();
        m_textAnnotation->selectedRange
            = std::make_pair(c.selectionStart(), c.selectionEnd() - c.selectionStart());
        m_textAnnotation->update();
        viewport()->update();
    };
    connect(this, &QTextEdit::selectionChanged, this, selectionChanged);
    connect(this, &QTextEdit::cursorPositionChanged, this, selectionChanged);
    const int flash = QApplication::cursorFlashTime();
    // The flash time is a full on-and-off cycle, so 1000 ms gives a toggle every 500. At zero or
    // less the timer still runs, because its toggling is what first makes the caret visible.
    m_blink.setInterval(flash > 0 ? flash / 2 : 530);
    connect(&m_blink, &QTimer::timeout, this,
            [this] { drawInsertionPoint(cursorRect(), m_caretColor, true); });
    m_blink.start();
}

// A parent item or a scene would own the shape, so it is deleted only when it has neither. The
// QPointer reads null if the shape has already been destroyed elsewhere.
TextAnnotationView::~TextAnnotationView()
{
    // A new text that was never handed back to a canvas goes with its view.
    if (m_ownsAnnotation && m_textAnnotation && !m_textAnnotation->parentItem()
        && !m_textAnnotation->scene())
        delete m_textAnnotation.data();
}

TextAnnotation *TextAnnotationView::makeTextAnnotation(const TextAttributes &attributes,
                                                       qreal contentsScale)
{
    Q_UNUSED(contentsScale)
    auto *shape = new TextAnnotation(attributes);
    shape->setZValue(0);
    return shape;
}

TextAnnotationView *TextAnnotationView::makeEditor(TextAnnotation *shape,
                                                   const std::optional<TextAttributes> &attributes,
                                                   qreal width, bool unboundedWidth,
                                                   bool growsHorizontally, const QPoint &origin,
                                                   qreal contentsScale, QWidget *parent)
{
    TextAttributes P = attributes ? *attributes : shape ? shape->attributes() : TextAttributes{};
    if (!P.font)
        return nullptr;
    const TextFont F = *P.font;
    ParagraphStyle S = paragraphStyle(F.lineHeight());
    std::optional<qreal> containerWidth;
    QString text;
    if (shape) {
        // The left inset is taken off both sides: a frame 200 wide with textRect.left() at 10
        // wraps at 180. An empty containerWidth means no wrapping.
        if (!growsHorizontally)
            containerWidth = shape->frame().width() - 2 * shape->textRect.left();
        text = shape->string;
    } else {
        P.strokeWidth = 0;
        P.kern = 0;
        if (!growsHorizontally && !unboundedWidth)
            containerWidth = width;
    }
    auto *view = new TextAnnotationView(parent);
    view->m_grows = growsHorizontally;
    view->m_containerWidth = containerWidth;
    // An existing shape of fixed width keeps the inset it was laid out with, so its text does not
    // shift when editing starts.
    const QSizeF inset = (!shape || growsHorizontally)
        ? containerInsetFor(F.size())
        : QSizeF(shape->textRect.left(), shape->textRect.top());
    view->setTextContainerInset(inset);
    // The layout's own line height of the font stands in for the cap-height one.
    S.minimumLineHeight = QFontMetricsF(F.font).lineSpacing();
    // Equal minimum and maximum give a new text one fixed line height; applyDocumentFormat takes
    // its step from the maximum.
    S.maximumLineHeight = S.minimumLineHeight;
    if (!shape)
        P.paragraphStyle = S;
    view->m_typing = P;
    view->m_caretColor = P.foregroundColor.value_or(QColor(Qt::black));
    view->applyDocumentFormat();
    if (shape) {
        view->setTextAnnotation(shape);
    } else {
        view->m_ownsAnnotation = true;
        view->setTextAnnotation(makeTextAnnotation(P, contentsScale));
    }
    // Loading the text must not start didChangeText before the view has its geometry; the explicit
    // call at the end does that work once.
    view->m_laying = true;
    view->setPlainText(text);
    view->applyDocumentFormat();
    view->m_laying = false;
    QSizeF size;
    if (shape) {
        size = shape->bounds().size();
    } else {
        const QSizeF used = view->usedSize();
        size = QSizeF(used.width() + 2 * inset.width(), used.height() + 2 * inset.height());
    }
    view->setGeometry(QRect(origin,
                            QSize(int(std::ceil(std::max<qreal>(size.width(), 30))),
                                  int(std::ceil(std::max<qreal>(size.height(), 30))))));
    view->moveCursor(QTextCursor::End);
    view->didChangeText();
    return view;
}

// The inset becomes the margins of the document's root frame. m_grows and m_containerWidth must be
// set before the call, since they choose the wrap mode.
void TextAnnotationView::setTextContainerInset(const QSizeF &inset)
{
    m_inset = inset;
    QTextFrameFormat format = document()->rootFrame()->frameFormat();
    format.setLeftMargin(inset.width());
    format.setRightMargin(inset.width());
    format.setTopMargin(inset.height());
    format.setBottomMargin(inset.height());
    document()->rootFrame()->setFrameFormat(format);
    if (m_grows) {
        setLineWrapMode(QTextEdit::NoWrap);
    } else if (m_containerWidth) {
        setLineWrapMode(QTextEdit::FixedPixelWidth);
        // The wrap width given to Qt includes the frame margins, so they are added back: 180 of
        // text with an inset of 10 gives 200.
        setLineWrapColumnOrWidth(int(std::round(*m_containerWidth + 2 * inset.width())));
    } else {
        setLineWrapMode(QTextEdit::NoWrap);
    }
}

// Puts the typing font and a fixed line height on the existing text, and the font also on the
// document default and on the next typed character. Does nothing until m_typing holds a font.
void TextAnnotationView::applyDocumentFormat()
{
    if (!m_typing.font)
        return;
    // The former value is restored, not cleared, because makeEditor and setTextAnnotation hold the
    // flag across this call.
    const bool was = m_laying;
    m_laying = true;
    document()->setDefaultFont(m_typing.font->font);
    const ParagraphStyle para = m_typing.paragraphStyle.value_or(ParagraphStyle{});
    // A maximum of zero or less counts as unset and the font's own height is used. A maximum of 20
    // with a spacing of 2 gives a step of 22.
    const qreal step = (para.maximumLineHeight > 0 ? para.maximumLineHeight
                                                   : QFontMetricsF(m_typing.font->font).height())
        + para.lineSpacing;
    // A separate cursor does the selecting, so the user's caret and selection stay where they are.
    QTextCursor all(document());
    all.select(QTextCursor::Document);
    QTextBlockFormat block;
    block.setLineHeight(step, QTextBlockFormat::FixedHeight);
    all.mergeBlockFormat(block);
    QTextCharFormat chars;
    chars.setFont(m_typing.font->font);
    all.mergeCharFormat(chars);
    QTextCharFormat typing = currentCharFormat();
    typing.setFont(m_typing.font->font);
    setCurrentCharFormat(typing);
    m_laying = was;
}

QSizeF TextAnnotationView::usedSize() const
{
    const std::optional<qreal> width = m_grows ? std::nullopt : m_containerWidth;
    return layoutText(toPlainText(), m_typing, width).used;
}

void TextAnnotationView::setTextAnnotation(TextAnnotation *shape)
{
    m_textAnnotation = shape;
    if (!shape)
        return;
    // While it is edited the shape belongs to no scene, and paintEvent draws it instead. Its old
    // position is lost below, so whoever puts it back on a canvas must place it again.
    shape->setParentItem(nullptr);
    if (shape->scene())
        shape->scene()->removeItem(shape);
    shape->containerInset = m_inset;
    // The shape lies at the view's own origin, so its text falls exactly on the edit's.
    shape->setFrame(QRectF(QPointF(0, 0), shape->frame().size()));
    m_typing = shape->attributes();
    m_caretColor = m_typing.foregroundColor.value_or(QColor(Qt::black));
    // Loading a shape does not count as an edit: with the flag set, the view is not resized and
    // didChange is not called.
    m_laying = true;
    setPlainText(shape->string);
    applyDocumentFormat();
    m_laying = false;
}

void TextAnnotationView::setString(const QString &text)
{
    // This runs without m_laying, so the textChanged signal also resizes the view and calls
    // didChange.
    setPlainText(text);
    if (m_textAnnotation) {
        m_textAnnotation->string = text;
        m_textAnnotation->update();
    }
}

void TextAnnotationView::setTypingAttributes(const TextAttributes &attributes)
{
    if (attributes.font && m_typing.font && !(*attributes.font == *m_typing.font)
        && m_textAnnotation && m_grows) {
        const QSizeF next = containerInsetFor(attributes.font->size());
        // The difference is kept for compensateWidth, which applies it to the view's width 200 ms
        // later.
        m_diffInset = next - m_inset;
        setTextContainerInset(next);
    }
    m_typing = attributes;
    applyDocumentFormat();
    if (m_textAnnotation) {
        m_textAnnotation->resizeAnchor.reset();
        m_textAnnotation->setAttributes(m_typing);
    }
    m_caretColor = attributes.foregroundColor.value_or(QColor());
    QPointer<TextAnnotationView> weak(this);
    QTimer::singleShot(200, this, [weak] {
        if (weak)
            weak->compensateWidth();
    });
}

// The inset lies on both sides, so a change from 9 to 12 widens the view by 6; a smaller font
// gives a negative change and narrows it. The difference is then cleared so that a later call does
// not apply it twice.
void TextAnnotationView::compensateWidth()
{
    if (m_diffInset.width() != 0) {
        resize(int(std::round(width() + 2 * m_diffInset.width())), height());
        didChangeText();
    }
    m_diffInset = QSizeF(0, 0);
}

// The order matters: new text gets its format before it is measured, and the width is settled
// before the shape's text rectangle is derived from it.
void TextAnnotationView::didChangeText()
{
    applyDocumentFormat();
    const QSizeF used = usedSize();
    const QSizeF I = m_inset;
    if (m_grows) {
        // A used width of 100.2 with an inset of 10 gives ceil(121.2) = 122. The view only widens
        // here; deleting text does not narrow it.
        const int w = int(std::ceil(std::max<qreal>(30, used.width() + 2 * I.width() + 1)));
        if (w > width())
            resize(w, height());
    }
    if (m_textAnnotation) {
        TextAnnotation *shape = m_textAnnotation;
        shape->containerInset = I;
        shape->textRect = QRectF(I.width(), I.height(), width() - 2 * I.width(), used.height());
        // The frame adds back the insets that textRect took off, so the shape is exactly as wide
        // as the view.
        shape->setFrame(QRectF(shape->frame().topLeft(),
                               QSizeF(shape->textRect.width() + 2 * I.width(),
                                      shape->textRect.height() + 2 * I.height())));
        shape->string = toPlainText();
        shape->update();
    }
    // Unlike the width, the height also shrinks when lines are removed, down to 30.
    const int target = int(std::ceil(used.height() + 2 * I.height()));
    if (target != height())
        resize(width(), std::max(target, 30));
    viewport()->update();
    // Called last, so the callback finds view and shape already in step.
    if (didChange)
        didChange(toPlainText());
}

void TextAnnotationView::drawInsertionPoint(const QRectF &rect, const QColor &color, bool)
{
    m_caretColor = color;
    // The constructor sets the edit's cursor width to 0, so the added unit makes sure that the
    // caret has a width to fill. The painting itself waits for paintEvent.
    m_caretRect = QRectF(rect.x(), rect.y(), rect.width() + 1, rect.height());
    m_caretShown = !m_caretShown;
    viewport()->update();
}

void TextAnnotationView::paintEvent(QPaintEvent *event)
{
    {
        // This painter ends with its block, because the base class opens its own on the same
        // viewport and only one may be active at a time.
        QPainter painter(viewport());
        if (m_textAnnotation) {
            const TextAnnotation *shape = m_textAnnotation;
            if (shape->backgroundColor().alpha() > 0) {
                QPainterPath box;
                box.addRoundedRect(shape->bounds(), shape->cornerRadius(), shape->cornerRadius());
                painter.fillPath(box, shape->backgroundColor());
            }
            shape->drawText(&painter);
        }
    }
    QTextEdit::paintEvent(event);
    QPainter painter(viewport());
    if (m_caretShown && hasFocus() && m_caretColor.isValid())
        painter.fillRect(m_caretRect, m_caretColor);
    painter.setPen(QPen(qv::color::selectionBlue(), 1));
    // The half-pixel inset centres the one-wide pen on the outermost pixels, so the whole border
    // falls inside the viewport.
    painter.drawRect(QRectF(viewport()->rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

bool TextAnnotationView::canInsertFromMimeData(const QMimeData *source) const
{
    return source && source->hasText();
}

void TextAnnotationView::insertFromMimeData(const QMimeData *source)
{
    // Rich text is reduced to its plain characters, so pasted formats cannot break the single font
    // of the document.
    if (source && source->hasText())
        insertPlainText(source->text());
}

} // namespace qv::shapes

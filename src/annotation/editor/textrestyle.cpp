// The canvas's text settings applied to texts: size, style, colour and outline of the text being
// typed or of the selected text, and the box behind the boxed styles.

#include "annotation/editor/annotationview.h"
#include "annotation/editor/undomanager.h"
#include "ui/colors.h"

#include <QPointer>

#include <algorithm>

namespace qv::editor {

using shapes::TextAnnotation;
using shapes::TextAttributes;
using shapes::TextFont;
using shapes::TextStyle;

// Null while no text is being typed. The methods below ask this before selectedText, so the text
// in the editor wins over the selection.
TextAnnotation *AnnotationView::editedText() const
{
    return m_textView ? m_textView->textAnnotation() : nullptr;
}

// Null as well when the selected shape is not a text.
TextAnnotation *AnnotationView::selectedText() const
{
    return qobject_cast<TextAnnotation *>(m_selected.data());
}

// Copies by value what setLook puts back. A new property of the look has to be added to both, or
// undo will not restore it.
AnnotationView::TextLook AnnotationView::lookOf(const TextAnnotation *text)
{
    return TextLook{text->attributes(), text->textStyle, text->backgroundColor(),
                    text->cornerRadius(), text->frame()};
}

void AnnotationView::setLook(TextAnnotation *text, const TextLook &look)
{
    text->textStyle = look.style;
    text->resizeAnchor.reset();
    text->setAttributes(look.attributes);
    text->setBackgroundColor(look.background);
    text->setCornerRadius(look.radius);
    // The frame comes last, so the stored one holds whatever the attributes set above did to the
    // size.
    text->setFrame(look.frame);
    shapeDidChange(text);
}

// Each run swaps two looks: it notes the present one, puts the stored one back and registers
// itself with the noted one. After a change from A to B, undo restores A and registers B, and redo
// restores B and registers A.
void AnnotationView::registerTextLookUndo(TextAnnotation *text, const TextLook &before)
{
    QPointer<TextAnnotation> guard(text);
    registerUndo([this, guard, before] {
        if (!guard)
            return;
        const TextLook now = lookOf(guard);
        setLook(guard, before);
        registerTextLookUndo(guard, now);
    });
}

// Changes one attribute in a copy of the whole set and writes the set back, without registering an
// undo step. An open editor takes precedence over the shape passed in. A value whose type does not
// fit the key leaves the set as it was.
void AnnotationView::applyTextAttribute(TextAttribute key, const TextAttributeValue &value,
                                        TextAnnotation *shape)
{
    TextAttributes set;
    if (m_textView)
        set = m_textView->typingAttributes();
    else if (shape)
        set = shape->attributes();
    else
        return;
    switch (key) {
    case TextAttribute::font:
        if (const auto *font = std::get_if<TextFont>(&value)) {
            set = shapes::withFont(set, *font);
            if (set.paragraphStyle)
                set.paragraphStyle->alignment = Qt::AlignLeft;
        }
        break;
    case TextAttribute::foregroundColor:
        if (const auto *c = std::get_if<QColor>(&value))
            set.foregroundColor = *c;
        break;
    case TextAttribute::strokeColor:
        if (const auto *c = std::get_if<QColor>(&value))
            set.strokeColor = *c;
        break;
    }
    if (m_textView) {
        // With the editor open the change goes to its typing attributes and the shape is not
        // touched here.
        m_textView->setTypingAttributes(set);
        return;
    }
    // The shape cannot be null here: without an editor, a null shape has already returned above.
    shape->resizeAnchor.reset();
    shape->setAttributes(set);
    shapeDidChange(shape);
}

void AnnotationView::setTextAttribute(TextAttribute key, const TextAttributeValue &value,
                                      TextAnnotation *shape)
{
    // A committed text's look changes as one undo step (its colours as well as its font).
    if (shape && !m_textView) {
        const TextLook before = lookOf(shape);
        applyTextAttribute(key, value, shape);
        registerTextLookUndo(shape, before);
        return;
    }
    // While a text is being typed no step is registered for the change.
    applyTextAttribute(key, value, shape);
}

void AnnotationView::restyleText(TextAnnotation *target, TextStyle from, TextStyle to,
                                 const std::optional<QColor> &color, qreal size)
{
    restyleText(target, from, to, color, size, std::nullopt);
}

// The colour is read under the style from, and the new look is built for the style to. A caller
// that has already altered the text must pass the look it had before; otherwise it is taken here.
void AnnotationView::restyleText(TextAnnotation *target, TextStyle from, TextStyle to,
                                 const std::optional<QColor> &color, qreal size,
                                 std::optional<TextLook> before)
{
    TextAnnotation *source = target ? target : editedText();
    if (!source)
        source = selectedText();
    if (!source)
        return;
    // The user's colour: the outline under the inverse outline, else the text colour.
    QColor c = m_color;
    if (color) {
        c = *color;
    } else {
        // Under the inverse outline the foreground holds a contrast colour, so the user's choice
        // has to be read from the stroke. A text with a red stroke thus stays red when it changes
        // to another style, instead of taking on the contrast colour.
        const TextAttributes &a = source->attributes();
        const std::optional<QColor> stored
            = from == TextStyle::inverseOutlined ? a.strokeColor : a.foregroundColor;
        if (stored && stored->isValid())
            c = *stored;
    }
    const QColor outline = shapes::outlineColor(to, c);
    const TextFont font = TextFont::forStyle(to, size);
    const QColor foreground
        = to == TextStyle::inverseOutlined ? qv::color::adjustedForContrast(c, c) : c;
    if (TextAnnotation *edited = editedText()) {
        applyTextAttribute(TextAttribute::strokeColor, outline, edited);
        applyTextAttribute(TextAttribute::font, font, edited);
        applyTextAttribute(TextAttribute::foregroundColor, foreground, edited);
    } else if (TextAnnotation *selected = selectedText()) {
        // Taken before the first attribute changes. The three changes use applyTextAttribute
        // because setTextAttribute would register an undo step for each, where one for the whole
        // restyle is wanted.
        if (!before)
            before = lookOf(selected);
        applyTextAttribute(TextAttribute::strokeColor, outline, selected);
        applyTextAttribute(TextAttribute::font, font, selected);
        applyTextAttribute(TextAttribute::foregroundColor, foreground, selected);
        // Must follow the foreground change, since the box colour is derived from the text's
        // current foreground.
        updateTextBox(to, target, c, size);
        registerTextLookUndo(selected, *before);
        return;
    }
    updateTextBox(to, target, c, size);
}

void AnnotationView::updateTextBox(TextStyle style, TextAnnotation *shape, const QColor &color,
                                   qreal size)
{
    TextAnnotation *text = shape ? shape : editedText();
    if (!text)
        text = selectedText();
    if (!text)
        return;
    // The text's own foreground decides the box colour; the colour passed in counts only when the
    // text has none.
    const QColor base = text->attributes().foregroundColor.value_or(color);
    const QColor box = qv::color::adjustedForContrast(base, base);
    const qreal width = text->frame().width();
    switch (style) {
    // At size 50 and width 100 this is min(500, 17), so 17. The width decides only for a text
    // narrower than 3.4 at that size.
    case TextStyle::box:
        // The width divided by 0.2, as boxed text has always been drawn.
        text->setCornerRadius(std::min(width / 0.2, size * 0.34));
        text->setBackgroundColor(box);
        break;
    case TextStyle::monoBox:
        text->setCornerRadius(0);
        text->setBackgroundColor(box);
        break;
    case TextStyle::roundedBox:
        // At size 50 the second term is 36: a width of 100 gives 36, a width of 60 gives 30. The
        // radius never exceeds half the width.
        text->setCornerRadius(std::min(width * 0.5, size * 0.72));
        text->setBackgroundColor(box);
        break;
    // Styles without a box clear what a boxed style may have left behind.
    default:
        text->setCornerRadius(0);
        text->setBackgroundColor(Qt::transparent);
        break;
    }
    text->update();
    // The editor is a widget of its own and is not repainted by the text's update.
    if (m_textView)
        m_textView->viewport()->update();
}

void AnnotationView::textSizeDidChange()
{
    TextAnnotation *text = editedText();
    if (!text)
        text = selectedText();
    // The colour is read under the text's own style, so a size change never shifts it.
    const TextStyle style = text ? text->textStyle : textStyle;
    // For an existing text both styles are the same, so only the size changes. Without a text,
    // restyleText returns at once and the new size simply waits in textSize.
    restyleText(nullptr, text ? text->textStyle : prevTextStyle, style, std::nullopt, textSize);
}

// Gives the canvas's new style to the edited text or, failing that, the selected one. The old
// style is kept for reading the colour, since the text's own textStyle is overwritten before
// restyleText runs.
void AnnotationView::textStyleDidChange()
{
    qreal size = textSize;
    std::optional<TextStyle> previous;
    std::optional<TextLook> before;
    TextAnnotation *edited = editedText();
    TextAnnotation *selected = edited ? nullptr : selectedText();
    if (selected) {
        // Must come before textStyle is assigned: the look includes the style, and undo would
        // otherwise bring back the new one.
        before = lookOf(selected);
        previous = selected->textStyle;
        // A selected text keeps its own size: one of 24 points stays at 24 even if textSize is 36.
        if (const auto &font = selected->attributes().font)
            size = font->size();
        selected->textStyle = textStyle;
    } else if (edited) {
        previous = edited->textStyle;
        edited->textStyle = textStyle;
    }
    if (previous)
        restyleText(edited ? edited : selected, *previous, textStyle, std::nullopt, size, before);
    prevTextStyle = textStyle;
}

void AnnotationView::setTextOutline(const QColor &color)
{
    textOutline = color;
    // For the text being typed the outline goes in without an undo step; for a selected text
    // setTextAttribute registers one.
    if (TextAnnotation *edited = editedText())
        applyTextAttribute(TextAttribute::strokeColor, color, edited);
    else if (TextAnnotation *selected = selectedText())
        setTextAttribute(TextAttribute::strokeColor, color, selected);
}

// Keeps the box in step with the typing, as its radius depends on the text's width. The callback
// belongs to one editor, so this has to be called again for each new one.
void AnnotationView::observeTextChanges()
{
    if (!m_textView)
        return;
    QPointer<AnnotationView> weak(this);
    m_textView->didChange = [weak](const QString &) {
        if (weak)
            weak->updateTextBox(weak->textStyle, nullptr, weak->m_color, weak->textSize);
    };
}

void AnnotationView::installStartEditing(TextAnnotation *text)
{
    QPointer<AnnotationView> weak(this);
    // The text itself stores this function, so it refers to the text and the canvas through
    // QPointers and does nothing once either is gone.
    QPointer<TextAnnotation> guard(text);
    text->startEditing = [weak, guard](bool keepFlexible) {
        if (weak && guard)
            weak->beginTextEditing(QPointF(), true, guard, keepFlexible);
    };
}

void AnnotationView::suspendTextEditing()
{
    textViewEditing = m_textView != nullptr;
    if (!textViewEditing)
        return;
    // Fetched before typing ends, because editedText needs the open editor.
    TextAnnotation *text = editedText();
    endTextEditing();
    // A text that was committed stays selected, so it can be opened again.
    if (text && text->parentItem())
        select(text);
    else
        textViewEditing = false;
}

// Reopens the text that suspendTextEditing left selected. If the selection has since moved to
// something other than a text, nothing opens. The flag is cleared either way, so a second call
// does nothing.
void AnnotationView::resumeTextEditing()
{
    TextAnnotation *text = textViewEditing ? selectedText() : nullptr;
    if (text && text->startEditing) {
        text->setSelected(true);
        text->isEditing = true;
        text->startEditing(true);
    }
    textViewEditing = false;
}

} // namespace qv::editor

#pragma once

// The in-place editor of a text annotation: a text edit placed over the canvas while the user
// types. What the user sees is the annotation's own drawing (outline, shadow, box); the edit's
// own glyphs are invisible and only give the caret, the selection and the typing. Every change
// goes to the annotation at once: its text, attributes, selection, text rectangle and frame.
// The view grows with its text (downwards always, sideways while it may), draws its own caret
// and pastes plain text only.

#include "annotation/shapes/textannotation.h"

#include <QPointer>
#include <QTextEdit>
#include <QTimer>

#include <functional>

namespace qv::shapes {

class TextAnnotationView : public QTextEdit
{
    Q_OBJECT

public:
    ~TextAnnotationView() override;

    // The editor for an existing shape or a new one. `attributes` (or else the shape's) must hold
    // a font; none otherwise. `width` bounds a new text that may not grow sideways. The view is
    // placed at `origin` (in its parent's coordinates) with the shape's size.
    static TextAnnotationView *makeEditor(TextAnnotation *shape,
                                          const std::optional<TextAttributes> &attributes,
                                          qreal width, bool unboundedWidth, bool growsHorizontally,
                                          const QPoint &origin, qreal contentsScale,
                                          QWidget *parent = nullptr);
    static TextAnnotation *makeTextAnnotation(const TextAttributes &attributes,
                                              qreal contentsScale);

    // Called with the whole text after every change.
    std::function<void(const QString &)> didChange;

    TextAnnotation *textAnnotation() const { return m_textAnnotation; }
    void setTextAnnotation(TextAnnotation *shape);

    QString string() const { return toPlainText(); }
    void setString(const QString &text);

    const TextAttributes &typingAttributes() const { return m_typing; }
    void setTypingAttributes(const TextAttributes &attributes);

    QSizeF textContainerInset() const { return m_inset; }
    bool growsHorizontally() const { return m_grows; }
    QSizeF diffInset() const { return m_diffInset; }

    // The caret: shown and hidden in turn on each call, one point wider than `rect`.
    void drawInsertionPoint(const QRectF &rect, const QColor &color, bool turnedOn);
    bool isCaretShown() const { return m_caretShown; }
    QRectF caretRect() const { return m_caretRect; }

    // Lays the text out again and passes it to the shape (after every change).
    void didChangeText();
    // The view's width grows by the inset change of the last font change.
    void compensateWidth();

protected:
    void paintEvent(QPaintEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;

private:
    explicit TextAnnotationView(QWidget *parent);
    void setTextContainerInset(const QSizeF &inset);
    void applyDocumentFormat();
    QSizeF usedSize() const;

    QPointer<TextAnnotation> m_textAnnotation;
    bool m_ownsAnnotation = false;
    TextAttributes m_typing;
    QSizeF m_inset{0, 0};
    QSizeF m_diffInset{0, 0};
    bool m_grows = false;
    std::optional<qreal> m_containerWidth;
    bool m_caretShown = false;
    QRectF m_caretRect;
    QColor m_caretColor;
    QTimer m_blink;
    bool m_laying = false;
};

} // namespace qv::shapes

// Undo and redo from the edit commands, and copying and pasting single shapes through the
// clipboard (between editor windows too).

#include "annotation/editor/annotationview.h"
#include "annotation/editor/compositionlayers.h"
#include "annotation/editor/undomanager.h"
#include "annotation/shapes/imageshapes.h"
#include "annotation/shapes/shapefactory.h"
#include "annotation/shapes/shapeproperties.h"
#include "platform/pasteboard/pasteboard.h"

#include <QPointer>
#include <QTimer>

namespace qv::editor {

using shapes::AnnotationShape;

// Typing and the group of key steps are finished before the history moves, so neither undo nor
// redo runs with one of them half done. The timer is stopped before its group is closed by hand.
void AnnotationView::performUndo(bool undo)
{
    endTextEditing();
    if (m_keyUndoTimer)
        m_keyUndoTimer->stop();
    closeKeyUndoGroup();
    if (undo)
        m_undo->undo();
    else
        m_undo->redo();
    reportUndoState();
}

void AnnotationView::clearCanvas(bool includingRecordingBlur)
{
    // A text being typed goes with the picture; it never lands on the next one.
    if (m_textView) {
        QPointer<shapes::TextAnnotationView> editor = m_textView;
        // Clearing the member first means that the calls further down find no open editor.
        // endTextEditing is not used here because the typed text is to be dropped.
        m_textView = nullptr;
        shapes::TextAnnotation *typed = editor->textAnnotation();
        editor->hide();
        // deleteLater leaves the editor alive until the event loop runs, so the typed text can
        // still be examined below.
        editor->deleteLater();
        // A committed text out for editing is the canvas's; a new one goes with its editor.
        if (typed && typed->inUndoStack)
            typed->deleteLater();
        if (keyMonitor)
            keyMonitor(true);
    }
    cropRect = QRectF();
    lastAppliedCropShapeDelta = QPointF();
    committedCropRectInImageSpace = QRectF();
    committedCroppedWorkingImage.reset();
    hasCommittedCrop = false;
    // Deselecting comes before the removal: the shapes outlive this call through deleteLater, so
    // m_selected would otherwise still point at one that has left the canvas.
    select(nullptr);
    for (AnnotationShape *shape : shapes()) {
        // Without includingRecordingBlur these shapes stay, so the canvas is not necessarily empty
        // afterwards.
        if (!includingRecordingBlur && qobject_cast<shapes::BlurRecorderAnnotation *>(shape))
            continue;
        shape->removeFromSuperlayer();
        shape->deleteLater();
    }
    m_fillLayer->setFrame(QRectF());
    m_fillLayer->setMaskPath(std::nullopt);
    setImage(std::nullopt);
    documentToOriginalScale = 1;
    // The recorded steps refer to shapes that are now being deleted; keeping them would offer undo
    // steps with nothing left to act on.
    m_undo->removeAllActions();
    reportUndoState();
}

void AnnotationView::undo()
{
    performUndo(true);
}

void AnnotationView::redo()
{
    performUndo(false);
}

// Writes the properties of the selected shape, not the shape itself. The kind is not checked here,
// so a shape that paste refuses can still be copied.
void AnnotationView::copy()
{
    if (!m_selected)
        return;
    qv::pasteboard::writeObjects(m_selected->properties().makeMimeData());
}

namespace {

// The kinds a paste rebuilds; badges, magnifiers, watermarks and the crop rectangle are not.
bool isPastable(AnnotationType type)
{
    switch (type) {
    case AnnotationType::pencil:
    case AnnotationType::line:
    case AnnotationType::highlight:
    case AnnotationType::arrow:
    case AnnotationType::square:
    case AnnotationType::filledSquare:
    case AnnotationType::focusRectangle:
    case AnnotationType::circle:
    case AnnotationType::focusCircle:
    case AnnotationType::text:
    case AnnotationType::emoji:
    case AnnotationType::pixelate:
    case AnnotationType::blur:
        return true;
    default:
        return false;
    }
}

} // namespace

// Rebuilds a shape from the properties on the clipboard. Missing data, undecodable bytes, an
// unsupported kind or a failed build each return before typing is ended or anything is added.
void AnnotationView::paste()
{
    const std::optional<QByteArray> data
        = qv::pasteboard::data(qv::pasteboard::annotationShapeType);
    if (!data)
        return;
    const std::optional<shapes::AnnotationShapeProperties> copied
        = shapes::AnnotationShapeProperties::decode(*data);
    if (!copied)
        return;
    const std::optional<AnnotationType> tool = annotationTypeFromRaw(copied->name);
    if (!tool || !isPastable(*tool))
        return;
    // Each paste lands 20 points right of and below the one before.
    const shapes::AnnotationShapeProperties placed = shapes::translated(*copied, QPointF(20, -20));
    std::unique_ptr<AnnotationShape> made = shapes::shapeFromProperties(placed, m_images);
    if (!made)
        return;
    endTextEditing();
    // Released from the unique_ptr, so that leaving this function does not delete a shape the
    // canvas now shows.
    AnnotationShape *shape = made.release();
    addShape(shape);
    if (auto *text = qobject_cast<shapes::TextAnnotation *>(shape)) {
        // Marks the text as the canvas's own, which clearCanvas relies on when the text is open in
        // the editor. A size missing from the properties falls back to the canvas's textSize.
        text->inUndoStack = true;
        installStartEditing(text);
        updateTextBox(text->textStyle, text, copied->color, copied->textsize.value_or(textSize));
    }
    // Undo takes the shape off without deleting it, so the step registered inside can put the same
    // object back. If the shape has been deleted meanwhile, the QPointer is null and the step does
    // nothing.
    QPointer<AnnotationShape> guard(shape);
    registerUndo([this, guard] {
        if (!guard)
            return;
        if (m_selected == guard)
            select(nullptr);
        guard->removeFromSuperlayer();
        takeOffCanvas(guard);
        shapeDidChange(guard);
        registerUndo([this, guard] {
            if (guard)
                addShape(guard);
        });
    });
    shape->setSelected(true);
    select(shape);
    // Putting the moved shape on the clipboard makes the next paste step on: copied at x 100, the
    // first paste lands at 120 and the second at 140.
    qv::pasteboard::writeObjects(shape->properties().makeMimeData());
}

} // namespace qv::editor

// The canvas's redaction boxes: opaque filled boxes over the sensitive text found in the picture.

#include "annotation/editor/annotationview.h"
#include "annotation/editor/undomanager.h"
#include "annotation/shapes/boxshapes.h"
#include "annotation/shapes/shapelayer.h"

#include <QGraphicsScene>
#include <QPointer>

namespace qv::editor {

int AnnotationView::replaceRedactionBoxes(const std::vector<std::pair<QRectF, int>> &findings)
{
    // One Redact is one step of the history: a single undo takes all of its boxes back.
    m_undo->beginUndoGrouping();
    const int placed = placeRedactionBoxes(findings);
    m_undo->endUndoGrouping();
    reportUndoState();
    return placed;
}

int AnnotationView::placeRedactionBoxes(const std::vector<std::pair<QRectF, int>> &findings)
{
    for (shapes::AnnotationShape *shape : shapes()) {
        auto *box = qobject_cast<shapes::FilledSquareAnnotation *>(shape);
        if (!box || !box->isRedaction)
            continue;
        if (m_selected == box) {
            if (m_annotateType != AnnotationType::crop)
                box->setSelected(false);
            select(nullptr);
        }
        QPointer<shapes::AnnotationShape> removed(box);
        takeOffCanvas(box);
        moveWatermarksToTop();
        registerUndo([this, removed] {
            if (!removed)
                return;
            addShape(removed);
            registerUndo([this, removed] {
                if (!removed)
                    return;
                if (m_selected == removed)
                    select(nullptr);
                takeOffCanvas(removed);
                moveWatermarksToTop();
            });
        });
    }
    if (!m_imgLayer)
        return 0;
    // Covering boxes hide what is under them: a translucent drawing colour would leave the text
    // readable.
    QColor fill = m_color;
    fill.setAlphaF(1);
    // Findings are in points of the loaded picture; a large one is shown reduced.
    const qreal reduction = documentToOriginalScale > 0 ? documentToOriginalScale : 1;
    const qreal zoom = (m_imgLayer->zoom() > 0 ? m_imgLayer->zoom() : 1) / reduction;
    // The picture in the image layer's own points.
    const QRectF picture(QPointF(0, 0), m_imgLayer->imageSize() * m_imgLayer->zoom());
    int placed = 0;
    for (const auto &finding : findings) {
        const QRectF &r = finding.first;
        // A box that covers nothing of the picture would only look like a redaction.
        if (!QRectF(r.topLeft() * zoom, r.bottomRight() * zoom).normalized().intersects(picture))
            continue;
        ++placed;
        const QPointF a = m_mainLayer->mapFromItem(m_imgLayer, r.topLeft() * zoom);
        const QPointF b = m_mainLayer->mapFromItem(m_imgLayer, r.bottomRight() * zoom);
        QRectF frame = QRectF(a, b).normalized();
        frame.adjust(0, -1, 0, 1);
        auto *box = new shapes::FilledSquareAnnotation;
        box->isRedaction = true;
        box->setFrame(frame);
        box->setColor(fill);
        box->setLineWidth(m_lineWidth);
        box->setParentItem(m_mainLayer);
        moveWatermarksToTop();
        QPointer<shapes::AnnotationShape> added(box);
        registerUndo([this, added] {
            if (!added)
                return;
            if (m_selected == added)
                select(nullptr);
            takeOffCanvas(added);
            moveWatermarksToTop();
            registerUndo([this, added] {
                if (!added)
                    return;
                addShape(added);
            });
        });
        if (m_textView)
            endTextEditing();
    }
    return placed;
}

} // namespace qv::editor

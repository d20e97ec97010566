// The recording blur: the frames of the blur boxes drawn over the live screen, handed to the
// recording window as a region list in screen coordinates (X11 has no live blur behind a window,
// so the recorder blurs those regions into the frames it encodes).

#include "annotation/editor/annotationview.h"
#include "annotation/shapes/imageshapes.h"

#include <QPushButton>

namespace qv::editor {

namespace {

std::vector<shapes::BlurRecorderAnnotation *> recordBoxes(const shapes::CanvasLayer *main)
{
    std::vector<shapes::BlurRecorderAnnotation *> out;
    for (QGraphicsItem *child : main->childItems()) {
        if (auto *box = dynamic_cast<shapes::BlurRecorderAnnotation *>(child))
            out.push_back(box);
    }
    return out;
}

} // namespace

std::vector<QRect> AnnotationView::recordingBlurRegions() const
{
    std::vector<QRect> out;
    out.reserve(blurRecordingRects.size());
    for (const QRectF &r : blurRecordingRects) {
        const QPoint topLeft = viewport()->mapToGlobal(r.topLeft().toPoint());
        out.emplace_back(topLeft, r.size().toSize());
    }
    return out;
}

void AnnotationView::updateBlurMask()
{
    if (!blurMaskChanged)
        return;
    blurMaskChanged(recordingBlurRegions());
    if (hideBlurMessage)
        hideBlurMessage(blurRecordingRects.empty());
}

void AnnotationView::refreshRecordingBlur(shapes::AnnotationShape *changed)
{
    blurRecordingRects.clear();
    // In stacking order, each box's frame in the view's coordinates (y down).
    for (shapes::BlurRecorderAnnotation *box : recordBoxes(m_mainLayer)) {
        const QRectF f = box->frame();
        blurRecordingRects.push_back(QRectF(fromMainLayer(QPointF(f.left(), f.bottom())),
                                            fromMainLayer(QPointF(f.right(), f.top())))
                                         .normalized());
    }
    updateBlurMask();
    if (changed && changed->parentItem())
        placeDeleteBlurButton(changed);
}

void AnnotationView::removeRecordingBlurBoxes()
{
    for (shapes::BlurRecorderAnnotation *box : recordBoxes(m_mainLayer)) {
        if (m_selected == box)
            select(nullptr);
        box->removeFromSuperlayer();
        box->deleteLater();
    }
    blurRecordingRects.clear();
    updateBlurMask();
    m_deleteBlurButton->hide();
}

void AnnotationView::updateBlurShapesForRecording()
{
    for (shapes::BlurRecorderAnnotation *box : recordBoxes(m_mainLayer))
        box->setRecordingStarted(recordingStarted);
}

} // namespace qv::editor

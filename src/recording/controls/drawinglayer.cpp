#include "recording/controls/drawinglayer.h"

#include "annotation/shapes/boxshapes.h"
#include "annotation/shapes/imageshapes.h"
#include "annotation/shapes/lineshapes.h"
#include "annotation/shapes/shapelayer.h"
#include "annotation/shapes/stampshapes.h"
#include "platform/screen/screeninfo.h"

#include <QMouseEvent>
#include <QPainter>

using qv::shapes::AnnotationShape;
using qv::shapes::BlurRecorderAnnotation;

DrawingLayer::DrawingLayer(QWidget *parent)
    : CanvasView(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setStyleSheet(QStringLiteral("background: transparent"));
    viewport()->setAutoFillBackground(false);
    setBackgroundBrush(Qt::NoBrush);
    setRenderHint(QPainter::Antialiasing);
    setMouseTracking(true);
    m_translucent = qv::compositorRunning();
}

void DrawingLayer::setFrozenBackground(const QImage &image)
{
    m_frozen = image;
    updateShape();
    viewport()->update();
}

void DrawingLayer::updateShape()
{
    if (m_translucent)
        return;
    if (editing) {
        clearMask();
        return;
    }
    QRegion region;
    for (AnnotationShape *shape : drawnShapes()) {
        const qreal margin = shape->lineWidth() + 12;
        region += mapFromScene(shape->sceneBoundingRect())
                      .boundingRect()
                      .adjusted(-int(margin), -int(margin), int(margin), int(margin));
    }
    if (region.isEmpty()) {
        // Nothing to show: a mask of one pixel outside the view hides the layer entirely.
        setMask(QRegion(-1, -1, 1, 1));
        return;
    }
    setMask(region);
}

void DrawingLayer::setLayerSize(const QSize &size)
{
    QImage clear(size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    clear.fill(Qt::transparent);
    setImage(clear);
    setSceneRect(QRectF(QPointF(0, 0), QSizeF(clear.size())));
}

void DrawingLayer::setRecordingStarted(bool started)
{
    m_recordingStarted = started;
    for (AnnotationShape *shape : drawnShapes())
        if (auto *box = qobject_cast<BlurRecorderAnnotation *>(shape))
            box->setRecordingStarted(started);
    viewport()->update();
}

std::vector<AnnotationShape *> DrawingLayer::drawnShapes() const
{
    return shapes()->shapes();
}

std::vector<QRectF> DrawingLayer::blurRecordingRects() const
{
    std::vector<QRectF> out;
    for (AnnotationShape *shape : drawnShapes())
        if (qobject_cast<BlurRecorderAnnotation *>(shape))
            out.push_back(toView(shape->frame()));
    return out;
}

void DrawingLayer::removeAllRecordingBlurs()
{
    for (AnnotationShape *shape : drawnShapes())
        if (qobject_cast<BlurRecorderAnnotation *>(shape)) {
            if (shapes()->selectedShape() == shape)
                shapes()->select(nullptr);
            shape->removeFromSuperlayer();
            shape->deleteLater();
        }
    blurBoxesChanged();
}

bool DrawingLayer::handleKeyDown(int key)
{
    if (key != Qt::Key_Delete && key != Qt::Key_Backspace)
        return false;
    AnnotationShape *selected = shapes()->selectedShape();
    if (!selected)
        return false;
    const bool wasBox = qobject_cast<BlurRecorderAnnotation *>(selected) != nullptr;
    shapes()->select(nullptr);
    selected->removeFromSuperlayer();
    selected->deleteLater();
    if (wasBox)
        blurBoxesChanged();
    viewport()->update();
    return true;
}

void DrawingLayer::applyAutoHide()
{
    if (!shouldAutoHide)
        return;
    for (AnnotationShape *shape : drawnShapes())
        if (!qobject_cast<BlurRecorderAnnotation *>(shape) && !shape->isFading())
            shape->autohide(autoHideSecs);
}

bool DrawingLayer::isShapeAt(const QPointF &viewPoint) const
{
    return shapes()->shapeAt(toCanvas(viewPoint)) != nullptr;
}

QPointF DrawingLayer::toCanvas(const QPointF &viewPoint) const
{
    return canvas()->fromScene(mapToScene(viewPoint.toPoint()));
}

QRectF DrawingLayer::toView(const QRectF &canvasRect) const
{
    const QPointF a = canvas()->toScene(canvasRect.topLeft());
    const QPointF b = canvas()->toScene(canvasRect.bottomRight());
    return QRectF(a, b).normalized();
}

void DrawingLayer::blurBoxesChanged()
{
    const auto rects = blurRecordingRects();
    viewport()->update();
    if (hideBlurMessage)
        hideBlurMessage(rects.empty());
    if (blurRegionsChanged)
        blurRegionsChanged(rects);
}

void DrawingLayer::pressWithTool(const QPointF &p)
{
    std::unique_ptr<AnnotationShape> shape;
    const AnnotationType tool = blurMode ? AnnotationType::blurRecord : annotateType;
    switch (tool) {
    case AnnotationType::pencil: {
        auto s = std::make_unique<qv::shapes::PencilAnnotation>(p);
        s->setColor(color);
        s->setStrokeColor(color);
        s->setLineWidth(lineWidth);
        shape = std::move(s);
        break;
    }
    case AnnotationType::arrow: {
        auto s = std::make_unique<qv::shapes::ArrowAnnotation>();
        s->center = p;
        s->start = p;
        s->end = p;
        s->resizeAnchor = qv::shapes::Anchor::end;
        s->setColor(color);
        s->setLineWidth(lineWidth);
        shape = std::move(s);
        break;
    }
    case AnnotationType::blurRecord: {
        auto s = std::make_unique<BlurRecorderAnnotation>();
        s->setFrame(QRectF(p, QSizeF(0, 0)));
        s->resizeAnchor = qv::shapes::Anchor::bottomRight;
        s->setColor(Qt::transparent);
        s->setLineWidth(lineWidth);
        s->setRecordingStarted(m_recordingStarted);
        shape = std::move(s);
        break;
    }
    case AnnotationType::numbered: {
        const std::optional<int> n = shapes()->nextBadgeNumber();
        if (!n)
            return;
        auto s = std::make_unique<qv::shapes::NumberAnnotation>(QString::number(*n), p);
        s->setColor(color);
        s->setLineWidth(lineWidth);
        shapes()->addShape(s.release());
        applyAutoHide();
        return;
    }
    default: {
        auto s = std::make_unique<qv::shapes::SquareAnnotation>();
        s->setFrame(QRectF(p, QSizeF(0, 0)));
        s->resizeAnchor = qv::shapes::Anchor::bottomRight;
        s->setColor(color);
        s->setStrokeColor(color);
        s->setLineWidth(lineWidth);
        shape = std::move(s);
        break;
    }
    }
    m_drawing = shape.get();
    m_start = p;
    m_previous = p;
    shapes()->addShape(shape.release());
}

void DrawingLayer::mousePressEvent(QMouseEvent *event)
{
    if (!allowsClicks && !isShapeAt(event->position())) {
        event->ignore();
        return;
    }
    const QPointF p = toCanvas(event->position());
    // A press on a shape selects, moves or resizes it; elsewhere the tool draws.
    if (shapes()->shapeAt(p) || !allowsClicks) {
        m_delegated = true;
        CanvasView::mousePressEvent(event);
        return;
    }
    m_delegated = false;
    shapes()->select(nullptr);
    pressWithTool(p);
}

void DrawingLayer::mouseMoveEvent(QMouseEvent *event)
{
    if (m_delegated) {
        CanvasView::mouseMoveEvent(event);
        return;
    }
    if (!m_drawing || !(event->buttons() & Qt::LeftButton))
        return;
    const QPointF q = toCanvas(event->position());
    if (auto *line = qobject_cast<qv::shapes::LineAnnotation *>(m_drawing.data())) {
        line->setFrame(line->frame(line->start, q));
    } else if (qobject_cast<qv::shapes::PencilAnnotation *>(m_drawing.data())) {
        m_drawing->frame(m_previous, q);
    } else {
        m_drawing->setFrame(m_drawing->frame(m_start, q));
        if (qobject_cast<BlurRecorderAnnotation *>(m_drawing.data()))
            viewport()->update();
    }
    m_previous = q;
}

void DrawingLayer::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_delegated) {
        CanvasView::mouseReleaseEvent(event);
        m_delegated = false;
        blurBoxesChanged();
        return;
    }
    QPointer<AnnotationShape> shape = m_drawing;
    m_drawing = nullptr;
    if (!shape)
        return;
    shape->resizeAnchor.reset();
    if (auto *box = qobject_cast<BlurRecorderAnnotation *>(shape.data())) {
        if (box->frame().width() <= 10 || box->frame().height() <= 10) {
            box->removeFromSuperlayer();
            box->deleteLater();
        }
        blurBoxesChanged();
        return;
    }
    applyAutoHide();
}

void DrawingLayer::drawBackground(QPainter *painter, const QRectF &)
{
    if (!m_translucent && !m_frozen.isNull() && editing)
        painter->drawImage(QRectF(QPointF(0, 0), QSizeF(viewport()->size())), m_frozen);
    // Blur boxes hide what lies under them with a frosted fill.
    painter->save();
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(200, 204, 210, 235));
    for (const QRectF &r : blurRecordingRects())
        painter->drawRect(r);
    painter->restore();
}

/*
 * Turns pointer input into annotation shapes over the screen and keeps the window's outline in
 * step with them. A press goes either to the base canvas, which selects, moves or resizes, or to
 * pressWithTool(); m_delegated remembers which, so that the moves and the release take the same
 * path. A shape that grows by dragging is held in m_drawing until the release. Finished changes to
 * blur boxes end in blurBoxesChanged(), which hands the current rectangles to the callbacks.
 * Without a compositor, updateShape() cuts the window to the painted pixels.
 */
#include "recording/controls/drawinglayer.h"

#include "annotation/shapes/boxshapes.h"
#include "annotation/shapes/imageshapes.h"
#include "annotation/shapes/lineshapes.h"
#include "annotation/shapes/shapelayer.h"
#include "annotation/shapes/stampshapes.h"
#include "platform/screen/screeninfo.h"

#include <QBitmap>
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
    // Keeps the scene's origin in the view's top left corner; Qt would otherwise centre a scene
    // smaller than the view, and shapes would no longer lie under the pointer.
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setStyleSheet(QStringLiteral("background: transparent"));
    viewport()->setAutoFillBackground(false);
    setBackgroundBrush(Qt::NoBrush);
    setRenderHint(QPainter::Antialiasing);
    setMouseTracking(true);
    // Read once: masking and the frozen background follow this value for the life of the layer.
    m_translucent = qv::compositorRunning();
}

void DrawingLayer::setFrozenBackground(const QImage &image)
{
    m_frozen = image;
    updateShape();
    viewport()->update();
}

void DrawingLayer::present(bool shown)
{
    m_present = shown;
    // A null signature fails the comparison in updateShape(), so the mask is built afresh even
    // though no shape has changed.
    m_signature.clear();
    updateShape();
}

void DrawingLayer::updateShape()
{
    // While editing, the whole window has to take the pointer, so it must not be cut to its
    // shapes.
    if (m_translucent || editing) {
        clearMask();
        m_mask = QRegion();
        setVisible(m_present);
        return;
    }
    // The shapes' places and looks: the mask is drawn again only when they change.
    QString signature;
    for (AnnotationShape *shape : drawnShapes()) {
        const QRectF r = shape->sceneBoundingRect();
        signature += QStringLiteral("%1,%2,%3,%4,%5,%6;")
                         .arg(r.x())
                         .arg(r.y())
                         .arg(r.width())
                         .arg(r.height())
                         .arg(shape->isSelected())
                         .arg(shape->isFading());
    }
    // Without shapes the signature stays null, so this shortcut is skipped and the empty region
    // further down hides the window.
    if (!m_signature.isNull() && signature == m_signature) {
        setVisible(m_present && !m_mask.isEmpty());
        return;
    }
    m_signature = signature;
    QRegion region;
    if (!signature.isEmpty()) {
        // Exactly the pixels the shapes paint: the rest of the window would show black.
        QImage picture(viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        {
            QPainter painter(&picture);
            // render() also runs drawBackground(), so the frosted fill of the blur boxes counts as
            // painted and becomes part of the mask.
            render(&painter, QRectF(picture.rect()), viewport()->rect());
        }
        // A window mask knows only whole pixels, so the threshold keeps or drops each soft edge
        // pixel; the frosted fill, with alpha 235 of 255, is kept.
        region = QRegion(QBitmap::fromImage(picture.createAlphaMask(Qt::ThresholdAlphaDither)));
    }
    m_mask = region;
    if (region.isEmpty()) {
        setVisible(false);
        return;
    }
    setMask(region);
    setVisible(m_present);
}

void DrawingLayer::setLayerSize(const QSize &size)
{
    // Only shapes are drawn here: the canvas has no picture of the screen's size under them.
    const QSizeF points(size.expandedTo(QSize(1, 1)));
    // The size is at least 1 by 1 here, so an empty size still gives a valid canvas. The scene
    // rectangle starts at 0,0 with the same size, which lets view and scene coordinates coincide.
    setBlankCanvas(points);
    setSceneRect(QRectF(QPointF(0, 0), points));
}

void DrawingLayer::setRecordingStarted(bool started)
{
    // Kept as well as passed on: pressWithTool() gives the flag to boxes drawn later.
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
    // drawnShapes() returns a copy of the list, so removing shapes inside the loop does not
    // disturb the iteration.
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
    // Goes over every drawn shape, not just the newest, so finishing one drawing calls autohide()
    // again on older ones that are not fading yet.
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
    // mapToScene() takes whole pixels: 10.6,4.2 is looked up as 11,4.
    return canvas()->fromScene(mapToScene(viewPoint.toPoint()));
}

QRectF DrawingLayer::toView(const QRectF &canvasRect) const
{
    const QPointF a = canvas()->toScene(canvasRect.topLeft());
    const QPointF b = canvas()->toScene(canvasRect.bottomRight());
    // Gives positive sides even if the mapping flips an axis, as the two corners may then change
    // places.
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
        // A badge is complete at the press: it never enters m_drawing, and its hide delay is
        // applied here because the release finds nothing to finish. Without a next number nothing
        // is placed.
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
    // Any tool without a case of its own draws a rectangle.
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
    // The pointer is taken before release() gives the shape to the canvas. As a QPointer it turns
    // null if the shape is deleted in mid-drag, which the move and release handlers check.
    m_drawing = shape.get();
    m_start = p;
    m_previous = p;
    shapes()->addShape(shape.release());
}

void DrawingLayer::mousePressEvent(QMouseEvent *event)
{
    if (!allowsClicks && !isShapeAt(event->position())) {
        // An ignored press travels on to the parent widget.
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
    // A line runs from its fixed start to the pointer, and a box spans the press point and the
    // pointer. The pencil instead takes one segment per move: with points A, B and C it gets A-B,
    // then B-C, which is why m_previous is updated last.
    if (auto *line = qobject_cast<qv::shapes::LineAnnotation *>(m_drawing.data())) {
        line->setFrame(line->frame(line->start, q));
    } else if (qobject_cast<qv::shapes::PencilAnnotation *>(m_drawing.data())) {
        m_drawing->frame(m_previous, q);
    } else {
        m_drawing->setFrame(m_drawing->frame(m_start, q));
        // The box's fill comes from drawBackground(), so the whole view has to be repainted.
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
        // The canvas does not say here which shape was moved, so the rectangles are reported after
        // every delegated press.
        blurBoxesChanged();
        return;
    }
    QPointer<AnnotationShape> shape = m_drawing;
    m_drawing = nullptr;
    if (!shape)
        return;
    shape->resizeAnchor.reset();
    if (auto *box = qobject_cast<BlurRecorderAnnotation *>(shape.data())) {
        // A box must exceed 10 in both directions: 200 by 10 is dropped, 11 by 11 stays. This also
        // clears the empty box left by a plain click.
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
    // Stretched to the viewport, so the picture covers the layer whatever its pixel size.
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

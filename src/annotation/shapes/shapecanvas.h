#pragma once

// The canvas side of the shapes' mouse contract, shared by every surface that holds shapes (the
// editor, the capture overlays, the recording window's drawing layer): find the shape under a
// press by its own hit test, select it, resize it by the anchor under the pointer against the
// fixed opposite point, or move it; copy and paste shapes as records.

#include "annotation/shapes/annotationshape.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPointer>

#include <functional>

namespace qv::shapes {

class CanvasLayer;
class CanvasImages;

class ShapeCanvas : public QObject
{
    Q_OBJECT

public:
    // Shapes live under `canvas`, in its y-up space.
    explicit ShapeCanvas(CanvasLayer *canvas, QObject *parent = nullptr);

    CanvasLayer *canvas() const { return m_canvas; }
    // The processed pictures of the canvas picture that blur and pixelation boxes show.
    CanvasImages *images() const;
    void setImages(CanvasImages *images);
    void addShape(AnnotationShape *shape);
    // The number the next badge takes; none once nine are numbered in a row.
    std::optional<int> nextBadgeNumber() const;
    std::vector<AnnotationShape *> shapes() const;
    AnnotationShape *selectedShape() const { return m_selected; }
    void select(AnnotationShape *shape);

    // The frontmost shape whose hit test takes the point (canvas space).
    AnnotationShape *shapeAt(const QPointF &canvasPoint) const;

    // The mouse, in canvas space. press() answers the cursor to show, if any.
    std::optional<QCursor> press(const QPointF &canvasPoint, int clickCount = 1,
                                 Qt::KeyboardModifiers modifiers = {});
    void drag(const QPointF &canvasPoint);
    void release();
    bool isResizing() const { return m_resizing; }
    bool isDragging() const { return m_pressed != nullptr; }

    // Copies the selected shape's record to the clipboard; false with nothing selected.
    bool copySelection();
    // Builds a shape from the clipboard's record 20 points right and 20 down of the copied one,
    // adds and selects it, and puts its own record on the clipboard (so each further paste lands
    // another step away). None when the clipboard holds no usable record.
    AnnotationShape *paste();

    // While `moving` follows the pointer the other shapes stay as they are: each keeps its
    // pixels in a cache of the view, so the strips the moving shape leaves and enters are
    // refreshed by copying those pixels rather than by drawing every shape across them again.
    // A shape that changes meanwhile drops its cache and is drawn afresh. settle() ends this and
    // repaints the held shapes as drawn directly. drag() and release() call both. Holding still
    // for the shape it already holds still for does nothing.
    void holdStill(AnnotationShape *moving);
    void settle();

Q_SIGNALS:
    void shapeChanged(qv::shapes::AnnotationShape *shape);

private:
    QPointer<CanvasLayer> m_canvas;
    QPointer<CanvasImages> m_images;
    QPointer<AnnotationShape> m_selected;
    QPointer<AnnotationShape> m_pressed;
    bool m_resizing = false;
    std::optional<QPointF> m_fixed;
    QPointF m_last;
    QPointer<AnnotationShape> m_moving;
    std::vector<QPointer<QGraphicsObject>> m_held;
};

// Paints a view's scattered repaint (strips along a dragged selection's edges, say) cluster by
// cluster, each with a clip of its own; `paint` is the view's own painting of one part. Qt's
// antialiased rasterizer works over every row of the bounding rectangle of what is repainted,
// whatever the clip, so one paint of strips spread over the whole picture rasterizes each shape
// that crosses any of them over all its rows. Painted pixels stay the same: every shape is drawn
// as before, only the area each pass may touch is smaller. Falls back to one paint where the
// paint engine is not the raster one or its clip cannot be set.
void paintInParts(QWidget *viewport, QPaintEvent *event,
                  const std::function<void(QPaintEvent *)> &paint);

// A view of a picture with a canvas over it that runs the mouse through a ShapeCanvas.
class CanvasView : public QGraphicsView
{
    Q_OBJECT

public:
    explicit CanvasView(QWidget *parent = nullptr);

    QGraphicsScene *scene() const { return m_scene; }
    CanvasLayer *canvas() const { return m_canvasLayer; }
    ShapeCanvas *shapes() const { return m_shapes; }
    CanvasImages *images() const { return m_images; }
    // The picture under the canvas; its size in points is its pixel size ÷ its device pixel
    // ratio.
    void setImage(const QImage &image);
    // A canvas of `points` with no picture under it: nothing is kept or processed for it (the
    // shapes' blur and pixelation boxes have nothing to show).
    void setBlankCanvas(const QSizeF &points);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QPointF canvasPoint(const QPointF &viewPoint) const;

    QGraphicsScene *m_scene;
    QGraphicsPixmapItem *m_picture;
    CanvasLayer *m_canvasLayer;
    ShapeCanvas *m_shapes;
    CanvasImages *m_images;
};

} // namespace qv::shapes

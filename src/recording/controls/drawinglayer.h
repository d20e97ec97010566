#pragma once

// The drawing layer of a recording: a see-through view over the whole display on which the user
// draws with the pen, arrow, rectangle and badge tools and covers parts of the screen with blur
// boxes. Shapes are the annotation library's; drawn shapes fade after the chosen delay while
// blur boxes stay until deleted. A blur box hides what lies under it on screen with a frosted
// fill, and the recording blurs the same rectangles into its frames (`blurRegionsChanged`).
// Coordinates are the view's own (points, origin top left). Main thread only.

#include "annotation/editor/annotationview.h"
#include "annotation/shapes/shapecanvas.h"

#include <QColor>
#include <QImage>
#include <QRegion>

#include <functional>
#include <optional>
#include <vector>

namespace qv::shapes {
class BlurRecorderAnnotation;
}

class DrawingLayer : public qv::shapes::CanvasView
{
    Q_OBJECT

public:
    using AnnotationType = qv::editor::AnnotationType;

    explicit DrawingLayer(QWidget *parent = nullptr);

    // The layer's size in points (the display's).
    void setLayerSize(const QSize &size);

    QColor color = QColor(0xFA, 0x39, 0x70);
    qreal lineWidth = 5;
    AnnotationType annotateType = AnnotationType::pencil;
    bool allowsClicks = true;
    // The user draws or blurs now (the layer takes the pointer everywhere).
    bool editing = false;
    bool blurMode = false;
    bool isMoveAllowed = false;
    bool shouldAutoHide = false;
    int autoHideSecs = 3;

    bool recordingStarted() const { return m_recordingStarted; }
    void setRecordingStarted(bool started);

    // The blur boxes, in the view's coordinates.
    std::vector<QRectF> blurRecordingRects() const;
    void removeAllRecordingBlurs();
    // Delete removes the selected shape; true when the key was taken.
    bool handleKeyDown(int key);
    // The drawn shapes (blur boxes included), back to front.
    std::vector<qv::shapes::AnnotationShape *> drawnShapes() const;
    // Gives every drawn shape that is no blur box the hide delay.
    void applyAutoHide();
    // Whether a shape lies under a point of the view.
    bool isShapeAt(const QPointF &viewPoint) const;

    // Without a compositing manager a see-through window shows black where it draws nothing:
    // the layer is then cut to its shapes (and gone without any), and while the user draws it
    // shows the screen as it was when drawing began.
    bool translucent() const { return m_translucent; }
    void setFrozenBackground(const QImage &image);
    void updateShape();
    // Whether the layer is on screen at all (it is left off while it has nothing to show).
    void present(bool shown);
    bool isPresent() const { return m_present; }

    // After every change of the blur boxes: true when none is left.
    std::function<void(bool empty)> hideBlurMessage;
    std::function<void(const std::vector<QRectF> &)> blurRegionsChanged;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void drawBackground(QPainter *painter, const QRectF &rect) override;

private:
    QPointF toCanvas(const QPointF &viewPoint) const;
    QRectF toView(const QRectF &canvasRect) const;
    void blurBoxesChanged();
    void pressWithTool(const QPointF &canvasPoint);

    bool m_recordingStarted = false;
    bool m_translucent = false;
    bool m_present = false;
    QImage m_frozen;
    QRegion m_mask;
    QString m_signature;
    QPointer<qv::shapes::AnnotationShape> m_drawing; // the shape being drawn
    QPointF m_start;
    QPointF m_previous;
    bool m_delegated = false; // the press went to the canvas (select, move, resize)
};

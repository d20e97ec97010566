#pragma once

// The base of every annotation: selection outline and anchor handles, the anchors a shape offers
// with their cursors, the hit test, the frame a drag gives, the copy record and the timed
// fade-out. The canvas runs the mouse (see CanvasInteraction); a shape answers its questions and
// knows nothing of the canvas that holds it.

#include "annotation/shapes/shapelayer.h"
#include "annotation/shapes/shapeproperties.h"
#include "platform/dispatch/dispatchqueue.h"
#include "ui/geometry.h"

#include <QCursor>

#include <optional>
#include <vector>

class QPropertyAnimation;

namespace qv::shapes {

using Anchor = qv::geometry::ShapeAnchor;

// The anchor that stays fixed while the given one is dragged.
Anchor opposite(Anchor anchor);

// One anchor a shape offers and the cursor shown over it.
struct AnchorSet
{
    Anchor anchor;
    std::optional<QCursor> cursor;
};

// What a canvas passes to a shape on a press.
struct ShapeMouseEvent
{
    QPointF point; // in the shape's own space
    int clickCount = 1;
    Qt::KeyboardModifiers modifiers;
};

class AnnotationShape : public ShapeLayer
{
    Q_OBJECT

public:
    explicit AnnotationShape(QGraphicsItem *parent = nullptr);
    ~AnnotationShape() override;

    // The position of one of the eight rectangle anchors on a rectangle (y-up); none for
    // center, start and end.
    static std::optional<QPointF> point(Anchor anchor, const QRectF &r);

    bool isMovable = true;
    qreal anchorRadius = 6;
    std::optional<Anchor> resizeAnchor;

    ClickThroughLayer *anchorsLayer() const { return m_anchorsLayer; }
    ClickThroughLayer *borderLayer() const { return m_borderLayer; }
    // Spare layer for shapes that draw a background of their own; not added by the base.
    ClickThroughLayer *backgroundLayer() const { return m_backgroundLayer; }
    const std::optional<QPainterPath> &strokedPath() const { return m_strokedPath; }

    virtual std::vector<AnchorSet> anchorSets() const { return {}; }
    virtual bool isSelected() const { return m_selected; }
    virtual void setSelected(bool selected);
    virtual QColor color() const { return m_color; }
    virtual void setColor(const QColor &color);
    virtual AnnotationShapeProperties properties() const;
    virtual std::optional<QPointF> anchorPoint(Anchor anchor, const QRectF &bounds) const;
    virtual void mouseDown(const ShapeMouseEvent &event);
    virtual std::optional<AnchorSet> anchorSet(const QPointF &point) const;
    // The frame a drag from one point to another (both in the parent's space) gives.
    virtual QRectF frame(const QPointF &from, const QPointF &to);
    using ShapeLayer::frame;
    // Moves the whole shape by an offset in the parent's space (the canvas's move of a shape).
    virtual void moveBy(const QPointF &delta);

    // Fades the shape out after n whole seconds; 100 means never.
    void autohide(int seconds);
    // Fades out over 0.5 s, then removes the shape and deletes it.
    void fadeOut();
    bool isFading() const { return m_fade != nullptr; }
    bool hasPendingHide() const { return !m_hideTimers.empty(); }
    // Takes the shape out of its parent and scene and cancels its pending hide; the caller
    // owns it afterwards.
    virtual void removeFromSuperlayer();

    void setPath(const std::optional<QPainterPath> &path) override;
    void setFrame(const QRectF &frame) override;
    // The hit test, in the shape's own space.
    virtual bool containsPoint(const QPointF &p) const;
    bool contains(const QPointF &point) const override;
    QPainterPath shape() const override;

Q_SIGNALS:
    void faded();

protected:
    void updateSelectionAppearance();
    void layoutAnchors();
    void setStrokedPath(const std::optional<QPainterPath> &p);
    // Every anchor that has a position on the bounds, in anchorSets() order.
    std::vector<std::pair<AnchorSet, QPointF>> anchorPositions() const;

    bool m_selected = false;
    QColor m_color = Qt::black;

private:
    // The one-time look; each subclass's constructor adds its own after it.
    void setup();

    ClickThroughLayer *m_anchorsLayer;
    ClickThroughLayer *m_borderLayer;
    ClickThroughLayer *m_backgroundLayer;
    std::optional<QPainterPath> m_strokedPath;
    std::vector<DispatchWorkItem> m_hideTimers;
    QPropertyAnimation *m_fade = nullptr;
};

// The anchors and cursors of every rectangle-like shape.
std::vector<AnchorSet> cornerAnchorSets();

// Gives a shape's anchors layer the soft shadow of shapes that cast none themselves.
void giveAnchorsShadow(AnnotationShape *shape);

} // namespace qv::shapes

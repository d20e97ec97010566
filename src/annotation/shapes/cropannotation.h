#pragma once

// The adjustable rectangle with which the user picks an area (the editor's crop, the capture
// overlays' selections): L-shaped corner brackets and edge bars as handles with generous hit
// zones, an edge-drag rule, an optional quarter grid and an optional dashed outline. Some of its
// decoration lives outside it, below it in its parent (or one level further out when the parent
// is an "OverlayCrop" holder), so an owner can draw its dimming between them.

#include "annotation/shapes/annotationshape.h"

#include <QPointer>

#include <functional>

namespace qv::shapes {

class CropAnnotation : public AnnotationShape
{
    Q_OBJECT

public:
    CropAnnotation(bool buildGrid, bool buildLines, const QRectF &frame,
                   QGraphicsItem *parent = nullptr);
    ~CropAnnotation() override;

    // Length of one handle arm.
    qreal size = 18;
    bool drawAnchors = true;
    std::function<void()> performCrop;

    bool buildGrid() const { return m_buildGrid; }
    bool buildLines() const { return m_buildLines; }

    ShapeLayer *gridLayer() const { return m_gridLayer; }
    ClickThroughLayer *dottedLineLayer() const { return m_dottedLineLayer; }
    ShapeLayer *anchorBorderLayer() const { return m_anchorBorderLayer; }
    ShapeLayer *anchorFullLayer() const { return m_anchorFullLayer; }
    ClickThroughLayer *anchorBorderInsideLayer() const { return m_anchorBorderInsideLayer; }

    // Shows or hides the handles after a change of drawAnchors.
    void updateAnchorsVisibility();

    bool isSelected() const override { return true; }
    std::vector<AnchorSet> anchorSets() const override;
    std::optional<AnchorSet> anchorSet(const QPointF &point) const override;
    using AnnotationShape::frame;
    QRectF frame(const QPointF &from, const QPointF &to) override;
    void mouseDown(const ShapeMouseEvent &event) override;
    void setFrame(const QRectF &frame) override;
    void removeFromSuperlayer() override;
    // The crop itself draws only what its owner gives it (a path, a background): its handles
    // and outlines are layers of their own, repainted strip by strip as the crop changes.
    QRectF boundingRect() const override;

    // The handle marks of the given anchors on a rectangle, one polyline each.
    QPainterPath handleMarks(const QRectF &r) const;
    static QPainterPath quarterGrid(const QRectF &r);

private:
    void layoutDecoration();
    void placeGrid();
    std::vector<ShapeLayer *> decorationLayers() const;
    // The layer that holds the outer decoration and the one it goes directly below.
    QGraphicsItem *outerHolder() const;
    QGraphicsItem *outerSibling() const;

    bool m_buildGrid = true;
    bool m_buildLines = false;
    QPointer<ClickThroughLayer> m_gridLayer;
    QPointer<ClickThroughLayer> m_dottedLineLayer;
    QPointer<ClickThroughLayer> m_anchorBorderLayer;
    QPointer<ClickThroughLayer> m_anchorFullLayer;
    QPointer<ClickThroughLayer> m_anchorBorderInsideLayer;
};

} // namespace qv::shapes

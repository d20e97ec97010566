#pragma once

// Shapes defined by two end points: the straight line, the arrow (four kinds of head) and the
// highlighter stroke. The ends are held in the parent's (canvas) space; the frame is the
// rectangle they span.

#include "annotation/shapes/annotationshape.h"

namespace qv::shapes {

class LineAnnotation : public AnnotationShape
{
    Q_OBJECT

public:
    explicit LineAnnotation(QGraphicsItem *parent = nullptr);

    QPointF start;
    QPointF end;

    std::vector<AnchorSet> anchorSets() const override;
    std::optional<QPointF> anchorPoint(Anchor anchor, const QRectF &bounds) const override;
    AnnotationShapeProperties properties() const override;
    using AnnotationShape::frame;
    QRectF frame(const QPointF &from, const QPointF &to) override;
    void setFrame(const QRectF &frame) override;
    void moveBy(const QPointF &delta) override;

protected:
    void rebuildLinePath();
};

enum class ArrowShapes { standard, fancy, curved, double_ };
QString rawValue(ArrowShapes shape);
// "standard" for a text that names no kind.
ArrowShapes arrowShapeFromRaw(const QString &raw);

class ArrowAnnotation : public LineAnnotation
{
    Q_OBJECT

public:
    explicit ArrowAnnotation(QGraphicsItem *parent = nullptr);

    qreal width = 1;
    QPointF center;
    ArrowShapes arrowShape = ArrowShapes::standard;

    // The drawn outline and the hit outline of a straight arrow, from s to e in the arrow's
    // space; empty when the ends coincide.
    static QPainterPath standardArrowOutline(const QPointF &s, const QPointF &e, qreal w);
    static QPainterPath fancyArrowOutline(const QPointF &s, const QPointF &e, qreal w);
    static QPainterPath standardHitOutline(const QPointF &s, const QPointF &e, qreal w);
    static QPainterPath fancyHitOutline(const QPointF &s, const QPointF &e, qreal w);

    std::vector<AnchorSet> anchorSets() const override;
    std::optional<QPointF> anchorPoint(Anchor anchor, const QRectF &bounds) const override;
    void setColor(const QColor &color) override;
    AnnotationShapeProperties properties() const override;
    using AnnotationShape::frame;
    QRectF frame(const QPointF &from, const QPointF &to) override;
    void setFrame(const QRectF &frame) override;
    void setPath(const std::optional<QPainterPath> &path) override;
    qreal lineWidth() const override { return layerLineWidth(); }
    void setLineWidth(qreal w) override;
    void moveBy(const QPointF &delta) override;

    void updateArrowPath();
    void updateHitOutline();
};

class HighlightAnnotation : public LineAnnotation
{
    Q_OBJECT

public:
    explicit HighlightAnnotation(QGraphicsItem *parent = nullptr);

    // The requested width; the drawn width is mappedWidth() of it.
    qreal width = 24;
    static qreal mappedWidth(qreal requested);

    void setColor(const QColor &color) override;
    AnnotationShapeProperties properties() const override;
    qreal lineWidth() const override { return layerLineWidth(); }
    void setLineWidth(qreal w) override;
};

} // namespace qv::shapes

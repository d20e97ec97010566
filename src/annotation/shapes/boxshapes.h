#pragma once

// Shapes defined by their own rectangle: the outlined rectangle and ellipse, their focus
// variants (whose frames a canvas hands to the focus overlay as holes) and the filled box, which
// is also the redaction box.

#include "annotation/shapes/annotationshape.h"

namespace qv::shapes {

class SquareAnnotation : public AnnotationShape
{
    Q_OBJECT

public:
    explicit SquareAnnotation(QGraphicsItem *parent = nullptr);
    std::vector<AnchorSet> anchorSets() const override { return cornerAnchorSets(); }
    void setFrame(const QRectF &frame) override;
};

class FocusSquareAnnotation : public SquareAnnotation
{
    Q_OBJECT

public:
    explicit FocusSquareAnnotation(QGraphicsItem *parent = nullptr);
};

class CircleAnnotation : public AnnotationShape
{
    Q_OBJECT

public:
    explicit CircleAnnotation(QGraphicsItem *parent = nullptr);
    std::vector<AnchorSet> anchorSets() const override { return cornerAnchorSets(); }
    void setFrame(const QRectF &frame) override;
};

class FocusCircleAnnotation : public CircleAnnotation
{
    Q_OBJECT

public:
    explicit FocusCircleAnnotation(QGraphicsItem *parent = nullptr);
};

class FilledSquareAnnotation : public AnnotationShape
{
    Q_OBJECT

public:
    explicit FilledSquareAnnotation(QGraphicsItem *parent = nullptr);

    // Placed by the redaction of sensitive text; not part of the record.
    bool isRedaction = false;

    std::vector<AnchorSet> anchorSets() const override { return cornerAnchorSets(); }
    void setColor(const QColor &color) override;
    void setFrame(const QRectF &frame) override;
};

} // namespace qv::shapes

#pragma once

// Annotations that are neither lines nor plain rectangles: the freehand pencil stroke, a single
// emoji drawn as text, and the numbered badge (a filled circle with a number in it).

#include "annotation/shapes/annotationshape.h"
#include "annotation/shapes/focusoverlay.h"

#include <QFont>

namespace qv::shapes {

// A freehand stroke: quadratic curves through the points in the order they were drawn. It can
// be moved but not resized.
class PencilAnnotation : public AnnotationShape
{
    Q_OBJECT

public:
    // A new stroke at its first point.
    explicit PencilAnnotation(const QPointF &start, QGraphicsItem *parent = nullptr);
    // A stroke rebuilt from its points (a copy); none makes an empty shape.
    explicit PencilAnnotation(const std::vector<QPointF> &points, QGraphicsItem *parent = nullptr);

    const std::vector<QPointF> &points() const { return m_points; }

    AnnotationShapeProperties properties() const override;
    using AnnotationShape::frame;
    // Adds a curve to `to` with `from` (the previous pointer position) as its control point;
    // answers the stroke's bounding box. The canvas does not set the frame from it.
    QRectF frame(const QPointF &from, const QPointF &to) override;

private:
    void configure();
    std::vector<QPointF> m_points;
};

// One emoji, drawn with the colour emoji font; its bottom handle scales it about its centre.
class EmojiAnnotation : public AnnotationShape
{
    Q_OBJECT

public:
    static constexpr qreal kMinimumFontSize = 20;

    // An emoji whose frame's origin lies 2 points left of and below `at`; an empty frame when
    // the emoji font is missing.
    EmojiAnnotation(const QString &emoji, const QPointF &at, QGraphicsItem *parent = nullptr);

    qreal fontSize = 65;
    QString emoji() const { return m_emoji; }

    // The size at which the emoji is `height` points tall; 0 without the emoji font.
    qreal fittingFontSize(qreal height) const;

    std::vector<AnchorSet> anchorSets() const override;
    AnnotationShapeProperties properties() const override;
    using AnnotationShape::frame;
    QRectF frame(const QPointF &from, const QPointF &to) override;
    void setFrame(const QRectF &frame) override;

protected:
    void paintContents(QPainter *painter, const QRectF &exposed) override;

private:
    QString m_emoji;
};

// A numbered badge: a 50-point square holding a circle of the badge's colour with the number
// in it (black on white, white on any other colour). The whole square takes a press.
class NumberAnnotation : public AnnotationShape
{
    Q_OBJECT

public:
    NumberAnnotation(const QString &text, const QPointF &center, QGraphicsItem *parent = nullptr);

    qreal padding = 6;
    InsetTextLayer *textlayer() const { return m_text; }
    // The number shown; 1 when the text is empty or not a number.
    int number() const;

    void applyColor();
    void setColor(const QColor &color) override;
    void setFrame(const QRectF &frame) override;
    bool containsPoint(const QPointF &p) const override;
    QPainterPath shape() const override;

    // The number a new badge takes given the numbers of the canvas's badges: one more than the
    // run 1, 2, 3, … the sorted numbers begin with; none once that run reaches 9.
    static std::optional<int> nextNumber(std::vector<int> numbers);

private:
    InsetTextLayer *m_text;
};

} // namespace qv::shapes

/*
 * Builds the rectangle-like shapes on AnnotationShape, mostly by rebuilding the path each time the
 * frame changes. The outlined ones thereby renew their stroke outline too and are hit only on the
 * line and the handles. The filled box sets no path of its own, so its whole rectangle is hit.
 */
#include "annotation/shapes/boxshapes.h"

#include "annotation/shapes/shapepaths.h"

namespace qv::shapes {

SquareAnnotation::SquareAnnotation(QGraphicsItem *parent)
    : AnnotationShape(parent)
{
    setName(QStringLiteral("square"));
    setPath(rectPath(bounds()));
    setLineCap(Qt::SquareCap);
    borderLayer()->setLineWidth(0);
}

void SquareAnnotation::setFrame(const QRectF &frame)
{
    AnnotationShape::setFrame(frame);
    setPath(rectPath(bounds()));
}

FocusSquareAnnotation::FocusSquareAnnotation(QGraphicsItem *parent)
    : SquareAnnotation(parent)
{
    setName(QStringLiteral("focusRectangle"));
    setShadowColor(Qt::transparent);
    // The shape's own shadow has just been made transparent, so the handles need one of their own.
    giveAnchorsShadow(this);
}

CircleAnnotation::CircleAnnotation(QGraphicsItem *parent)
    : AnnotationShape(parent)
{
    setName(QStringLiteral("circle"));
    setPath(rectPath(bounds()));
    setLineCap(Qt::SquareCap);
    borderLayer()->setLineWidth(0);
}

void CircleAnnotation::setFrame(const QRectF &frame)
{
    AnnotationShape::setFrame(frame);
    // The path follows the bounds, but the handles stay on the corners of the rectangle, off the
    // curve.
    setPath(ellipsePath(bounds()));
}

FocusCircleAnnotation::FocusCircleAnnotation(QGraphicsItem *parent)
    : CircleAnnotation(parent)
{
    setName(QStringLiteral("focusCircle"));
    setLineCap(Qt::RoundCap);
    setShadowColor(Qt::transparent);
    giveAnchorsShadow(this);
}

FilledSquareAnnotation::FilledSquareAnnotation(QGraphicsItem *parent)
    : AnnotationShape(parent)
{
    setName(QStringLiteral("filledSquare"));
    setLineCap(Qt::SquareCap);
    borderLayer()->setLineWidth(0);
    setShadowColor(Qt::transparent);
}

void FilledSquareAnnotation::setColor(const QColor &color)
{
    // The base version isn't called, since it would colour the stroke; color() still reports the
    // value stored here.
    m_color = color;
    setStrokeColor(Qt::transparent);
    setBackgroundColor(color);
}

void FilledSquareAnnotation::setFrame(const QRectF &frame)
{
    AnnotationShape::setFrame(frame);
    borderLayer()->setPath(rectPath(borderLayer()->bounds()));
}

} // namespace qv::shapes

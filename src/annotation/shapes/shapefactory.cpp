#include "annotation/shapes/shapefactory.h"

#include "annotation/shapes/boxshapes.h"
#include "annotation/shapes/cropannotation.h"
#include "annotation/shapes/lineshapes.h"

namespace qv::shapes {

std::unique_ptr<AnnotationShape> makeShape(const QString &name)
{
    if (name == QLatin1String("line"))
        return std::make_unique<LineAnnotation>();
    if (name == QLatin1String("arrow"))
        return std::make_unique<ArrowAnnotation>();
    if (name == QLatin1String("highlighter"))
        return std::make_unique<HighlightAnnotation>();
    if (name == QLatin1String("square"))
        return std::make_unique<SquareAnnotation>();
    if (name == QLatin1String("circle"))
        return std::make_unique<CircleAnnotation>();
    if (name == QLatin1String("focusRectangle"))
        return std::make_unique<FocusSquareAnnotation>();
    if (name == QLatin1String("focusCircle"))
        return std::make_unique<FocusCircleAnnotation>();
    if (name == QLatin1String("filledSquare"))
        return std::make_unique<FilledSquareAnnotation>();
    if (name == QLatin1String("crop"))
        return std::make_unique<CropAnnotation>(true, false, QRectF());
    return nullptr;
}

std::unique_ptr<AnnotationShape> shapeFromProperties(const AnnotationShapeProperties &p)
{
    std::unique_ptr<AnnotationShape> shape = makeShape(p.name);
    if (!shape)
        return nullptr;
    if (auto *line = qobject_cast<LineAnnotation *>(shape.get())) {
        if (!p.start || !p.end)
            return nullptr;
        if (auto *arrow = qobject_cast<ArrowAnnotation *>(line)) {
            arrow->arrowShape = arrowShapeFromRaw(p.arrowShape.value_or(QString()));
            arrow->center = p.center.value_or(QPointF());
        }
        if (p.lineWidth)
            shape->setLineWidth(*p.lineWidth);
        shape->setColor(p.color);
        line->start = *p.start;
        line->end = *p.end;
        shape->setFrame(QRectF(
            QPointF(std::min(p.start->x(), p.end->x()), std::min(p.start->y(), p.end->y())),
            QPointF(std::max(p.start->x(), p.end->x()), std::max(p.start->y(), p.end->y()))));
        return shape;
    }
    if (p.lineWidth)
        shape->setLineWidth(*p.lineWidth);
    shape->setColor(p.color);
    shape->setFrame(p.frame);
    return shape;
}

AnnotationShapeProperties translated(AnnotationShapeProperties p, const QPointF &delta)
{
    p.frame.translate(delta);
    if (p.start)
        *p.start += delta;
    if (p.end)
        *p.end += delta;
    if (p.center)
        *p.center += delta;
    if (p.points) {
        for (QPointF &pt : *p.points)
            pt += delta;
    }
    return p;
}

} // namespace qv::shapes

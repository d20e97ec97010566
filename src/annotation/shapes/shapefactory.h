#pragma once

// Shapes by kind (their layer name) and from a copy record.

#include "annotation/shapes/annotationshape.h"

#include <memory>

namespace qv::shapes {

// A new shape of the kind, or none for a kind this library does not make.
std::unique_ptr<AnnotationShape> makeShape(const QString &name);

// A shape rebuilt from a record: kind, colour, width and geometry. None for an unknown kind or
// when the record lacks the kind's geometry (a line without its ends).
std::unique_ptr<AnnotationShape> shapeFromProperties(const AnnotationShapeProperties &p);

// The record moved by an offset in canvas space (frame and every point).
AnnotationShapeProperties translated(AnnotationShapeProperties p, const QPointF &delta);

} // namespace qv::shapes

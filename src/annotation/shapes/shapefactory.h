#pragma once

// Shapes by kind (their layer name) and from a copy record.

#include "annotation/shapes/annotationshape.h"

#include <memory>

namespace qv::shapes {

class CanvasImages;

// A new shape of the kind, or none for a kind this library does not make from a name alone
// (the picture-backed boxes need their canvas's pictures).
std::unique_ptr<AnnotationShape> makeShape(const QString &name);

// A shape rebuilt from a record: kind, colour, width and geometry. None for an unknown kind, when
// the record lacks the kind's geometry (a line without its ends, a text without a known style),
// or for a blur or pixelation box when there is no canvas picture to show through it.
std::unique_ptr<AnnotationShape> shapeFromProperties(const AnnotationShapeProperties &p,
                                                     CanvasImages *images = nullptr);

// The record moved by an offset in canvas space (its frame, ends and centre; a stroke's points
// lie in the shape's own space and move with its frame).
AnnotationShapeProperties translated(AnnotationShapeProperties p, const QPointF &delta);

} // namespace qv::shapes

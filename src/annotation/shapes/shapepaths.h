#pragma once

// The outline paths the shapes in this folder build from a rectangle.

#include <QPainterPath>
#include <QRectF>

namespace qv::shapes {

inline QPainterPath rectPath(const QRectF &r)
{
    QPainterPath p;
    p.addRect(r);
    return p;
}

inline QPainterPath ellipsePath(const QRectF &r)
{
    QPainterPath p;
    p.addEllipse(r);
    return p;
}

// The rectangle as four explicit lines from its top left, clockwise, and closed.
inline QPainterPath closedRect(const QRectF &r)
{
    QPainterPath p;
    p.moveTo(r.left(), r.top());
    p.lineTo(r.right(), r.top());
    p.lineTo(r.right(), r.bottom());
    p.lineTo(r.left(), r.bottom());
    p.closeSubpath();
    return p;
}

} // namespace qv::shapes

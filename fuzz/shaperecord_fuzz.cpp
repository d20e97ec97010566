// Any bytes as a shape record on the clipboard (the private shape type, which any program can
// offer): what reads has finite numbers inside the canvas's bounds and reads back the same.
#include "annotation/shapes/shapeproperties.h"

#include <cmath>
#include <cstdlib>

namespace {

bool within(qreal v, qreal low, qreal high)
{
    return std::isfinite(v) && v >= low && v <= high;
}

bool inside(const QPointF &p)
{
    return within(p.x(), -100000, 100000) && within(p.y(), -100000, 100000);
}

bool inside(const QRectF &r)
{
    return inside(r.topLeft()) && inside(QPointF(r.width(), r.height()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using qv::shapes::AnnotationShapeProperties;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const auto record = AnnotationShapeProperties::decode(bytes, &error);
    if (record.has_value() == !error.isEmpty())
        std::abort();
    if (!record)
        return 0;
    bool ok = inside(record->frame) && (!record->textRect || inside(*record->textRect))
        && (!record->textsize || within(*record->textsize, 1, 1000))
        && (!record->lineWidth || within(*record->lineWidth, 0, 500));
    for (const auto &point : {record->start, record->end, record->center})
        ok = ok && (!point || inside(*point));
    if (record->points)
        for (const QPointF &point : *record->points)
            ok = ok && inside(point);
    if (!ok)
        std::abort();
    // A record that reads is written and read back the same (an absent outline is written as
    // white).
    AnnotationShapeProperties expected = *record;
    if (!expected.outlineColor)
        expected.outlineColor = QColor(Qt::white);
    if (const auto encoded = record->encoded()) {
        const auto again = AnnotationShapeProperties::decode(*encoded);
        if (!again || !(*again == expected))
            std::abort();
    }
    return 0;
}

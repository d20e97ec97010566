#pragma once

// The plain state of one annotation shape: its kind (the layer name), colours, geometry and the
// few kind-specific values needed to build the same shape again. It travels on the clipboard
// under the private type "com.quorvella.Quorvella.annotationshape" as CBOR; only this program
// reads it. Geometry is in canvas space (y-up points).

#include <QByteArray>
#include <QColor>
#include <QMimeData>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

namespace qv::shapes {

struct AnnotationShapeProperties
{
    QString name;
    QColor color;
    std::optional<QColor> outlineColor;
    std::optional<QString> arrowShape;
    std::optional<qreal> textsize;
    std::optional<QString> textFontName;
    std::optional<QString> textStyle;
    std::optional<QString> text;
    std::optional<qreal> lineWidth;
    QRectF frame;
    std::optional<std::vector<QPointF>> points;
    std::optional<QPointF> start;
    std::optional<QPointF> center;
    std::optional<QPointF> end;
    std::optional<QRectF> textRect;
    bool circularBlur = false;

    static const QString pasteboardType; // "com.quorvella.Quorvella.annotationshape"

    // The encoded record; none when a colour cannot be written (an invalid colour).
    std::optional<QByteArray> encoded() const;
    // A record from encoded data; none with the reason when a required key is missing, a value
    // has the wrong type, a number is not finite, there are more than 100000 points or a colour
    // is not one ("Invalid color"). Coordinates and sizes are brought within +-100000, a text
    // size within 1..1000 and a line width within 0..500.
    static std::optional<AnnotationShapeProperties> decode(const QByteArray &data,
                                                           QString *error = nullptr);

    // The data for a clipboard type: the encoded record for the shape type, none for any other.
    std::optional<QByteArray> pasteboardPropertyList(const QString &type) const;

    // Clipboard content that produces the record only when a reader asks for it.
    QMimeData *makeMimeData() const;
    // The first record on a clipboard's content; none when there is none or it does not decode.
    static std::optional<AnnotationShapeProperties> fromMimeData(const QMimeData *mime);

    QString description() const;

    bool operator==(const AnnotationShapeProperties &) const = default;
};

// A colour written as data and read back ("Invalid color" when the data holds no colour).
QByteArray archivedColor(const QColor &color);
std::optional<QColor> unarchivedColor(const QByteArray &data);

} // namespace qv::shapes

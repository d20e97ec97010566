/*
 * Turns the state of one annotation shape into a CBOR map and back, and offers it as clipboard
 * content. encoded() refuses invalid colours and writes the map; decode() pulls the keys out
 * through a Reader that remembers the first thing wrong with the record. A decoded record is
 * handed out only after that error has been checked and clampSizes() has brought its numbers into
 * range. Colours are small CBOR records of their own, nested in the map as bytes. makeMimeData()
 * puts the encoding off behind a promise, and fromMimeData() is the matching reader.
 */
#include "annotation/shapes/shapeproperties.h"

#include "platform/pasteboard/pasteboard.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>

#include <algorithm>
#include <cmath>

namespace qv::shapes {

const QString AnnotationShapeProperties::pasteboardType = qv::pasteboard::annotationShapeType;

namespace {

QCborValue point(const QPointF &p)
{
    return QCborArray{p.x(), p.y()};
}

// A rectangle is stored as two pairs, origin then size, so QRectF(10, 20, 30, 40) becomes [[10,
// 20], [30, 40]]. Reader::rectValue() relies on this layout.
QCborValue rect(const QRectF &r)
{
    return QCborArray{point(r.topLeft()), QCborArray{r.width(), r.height()}};
}

// An unset value still gets its key, with null in its place, which Reader::value() reads back as
// absent.
template<typename T, typename F>
QCborValue optional(const std::optional<T> &v, F &&f)
{
    return v ? f(*v) : QCborValue(QCborValue::Null);
}

// A reader that fails the whole record at the first wrong value.
struct Reader
{
    // Held by reference, so the map must outlive the reader; in decode() both are locals, the map
    // declared first.
    const QCborMap &map;
    QString error;

    bool failed() const { return !error.isEmpty(); }
    // Only the first reason is kept. The readers below call one another, so a bad coordinate
    // reports its own message and the outer "Expected a point" or "Expected a rectangle" that
    // follows is dropped.
    void fail(const QString &why)
    {
        if (error.isEmpty())
            error = why;
    }

    // The value of a key; absent and explicit null are both "nothing".
    std::optional<QCborValue> value(const char *key, bool required)
    {
        // A key that is not in the map comes back as undefined, which CBOR values keep distinct
        // from a stored null, so both are tested.
        const QCborValue v = map.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull()) {
            if (required)
                fail(QStringLiteral("No value for key \"%1\"").arg(QLatin1String(key)));
            return std::nullopt;
        }
        return v;
    }

    std::optional<qreal> number(const QCborValue &v, const char *key)
    {
        // Integers are accepted as well, since CBOR keeps whole numbers and floating-point numbers
        // as separate types.
        if (v.isDouble() || v.isInteger()) {
            // Another program can offer the record: NaN or infinity has no place on a canvas.
            const qreal d = v.toDouble();
            if (std::isfinite(d))
                return d;
            fail(QStringLiteral("Expected a finite number for \"%1\"").arg(QLatin1String(key)));
            return std::nullopt;
        }
        fail(QStringLiteral("Expected a number for \"%1\"").arg(QLatin1String(key)));
        return std::nullopt;
    }
    std::optional<QString> text(const QCborValue &v, const char *key)
    {
        if (v.isString())
            return v.toString();
        fail(QStringLiteral("Expected text for \"%1\"").arg(QLatin1String(key)));
        return std::nullopt;
    }
    std::optional<QPointF> pointValue(const QCborValue &v, const char *key)
    {
        // toArray() gives an empty array for a value of another type, so it can run before the
        // isArray() test.
        const QCborArray a = v.toArray();
        if (v.isArray() && a.size() == 2) {
            auto x = number(a.at(0), key), y = number(a.at(1), key);
            if (x && y)
                return QPointF(*x, *y);
        }
        fail(QStringLiteral("Expected a point for \"%1\"").arg(QLatin1String(key)));
        return std::nullopt;
    }
    std::optional<QRectF> rectValue(const QCborValue &v, const char *key)
    {
        const QCborArray a = v.toArray();
        if (v.isArray() && a.size() == 2) {
            auto origin = pointValue(a.at(0), key);
            // The size is read as a point because it is stored the same way, as a pair of numbers.
            auto size = pointValue(a.at(1), key);
            if (origin && size)
                return QRectF(*origin, QSizeF(size->x(), size->y()));
        }
        fail(QStringLiteral("Expected a rectangle for \"%1\"").arg(QLatin1String(key)));
        return std::nullopt;
    }
    // The colour is a byte string with its own CBOR record inside, so it is parsed a second time
    // here. Bytes that do not hold a colour fail the whole shape.
    std::optional<QColor> colorValue(const QCborValue &v, const char *key)
    {
        if (!v.isByteArray()) {
            fail(QStringLiteral("Expected data for \"%1\"").arg(QLatin1String(key)));
            return std::nullopt;
        }
        auto c = unarchivedColor(v.toByteArray());
        if (!c)
            fail(QStringLiteral("Invalid color"));
        return c;
    }
};

// Finite numbers of any size still make no sense on a canvas; they are brought within these.
constexpr qreal kMaxCoordinate = 100000;
constexpr qreal kMaxTextSize = 1000;
constexpr qreal kMaxLineWidth = 500;
// More points than a long freehand stroke ever has.
constexpr qsizetype kMaxPoints = 100000;

qreal clampedCoordinate(qreal v)
{
    return std::clamp(v, -kMaxCoordinate, kMaxCoordinate);
}

QPointF clampedPoint(const QPointF &p)
{
    return {clampedCoordinate(p.x()), clampedCoordinate(p.y())};
}

QRectF clampedRect(const QRectF &r)
{
    return {clampedPoint(r.topLeft()),
            QSizeF(clampedCoordinate(r.width()), clampedCoordinate(r.height()))};
}

// Runs after decode() has found no error, so the numbers are finite and std::clamp() never sees
// NaN. A text size of 0 becomes 1 and one of 5000 becomes 1000; a line width of -2 becomes 0.
// Origin and size are limited separately, so the far edge of a rectangle can still lie at 200000.
// Unset fields stay unset.
void clampSizes(AnnotationShapeProperties &p)
{
    p.frame = clampedRect(p.frame);
    if (p.textRect)
        p.textRect = clampedRect(*p.textRect);
    // The list holds pointers to the optionals, so the assignment changes the record itself and
    // not a copy.
    for (std::optional<QPointF> *point : {&p.start, &p.end, &p.center})
        if (*point)
            **point = clampedPoint(**point);
    if (p.points)
        for (QPointF &point : *p.points)
            point = clampedPoint(point);
    if (p.textsize)
        p.textsize = std::clamp(*p.textsize, qreal(1), kMaxTextSize);
    if (p.lineWidth)
        p.lineWidth = std::clamp(*p.lineWidth, qreal(0), kMaxLineWidth);
}

} // namespace

// Converting to RGB first gives the same four components whatever colour model the colour was made
// in. The leading "color" text is the mark that unarchivedColor() looks for. An invalid colour is
// not told apart here; encoded() turns it away beforehand.
QByteArray archivedColor(const QColor &color)
{
    const QColor rgb = color.toRgb();
    return QCborArray{QStringLiteral("color"), rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()}
        .toCborValue()
        .toCbor();
}

std::optional<QColor> unarchivedColor(const QByteArray &data)
{
    QCborParserError error;
    const QCborValue v = QCborValue::fromCbor(data, &error);
    if (error.error != QCborError::NoError || !v.isArray())
        return std::nullopt;
    const QCborArray a = v.toArray();
    // The length must match exactly: the mark, then red, green, blue and alpha.
    if (a.size() != 5 || a.at(0).toString() != QLatin1String("color"))
        return std::nullopt;
    float c[4];
    for (int i = 0; i < 4; ++i) {
        const QCborValue component = a.at(i + 1);
        if (!component.isDouble() && !component.isInteger())
            return std::nullopt;
        const double d = component.toDouble();
        // Written as a negated range test so that NaN, for which both comparisons are false, is
        // rejected along with values such as -0.1 or 1.5.
        if (!(d >= 0 && d <= 1))
            return std::nullopt;
        c[i] = static_cast<float>(d);
    }
    return QColor::fromRgbF(c[0], c[1], c[2], c[3]);
}

std::optional<QByteArray> AnnotationShapeProperties::encoded() const
{
    // Colours are checked before anything is written, so the caller gets a whole record or none.
    // An unset outline passes the check and comes back from decode() as white, not as unset.
    if (!color.isValid() || (outlineColor && !outlineColor->isValid()))
        return std::nullopt;
    auto text = [](const QString &s) { return QCborValue(s); };
    auto number = [](qreal d) { return QCborValue(d); };
    QCborMap m;
    m.insert(QStringLiteral("name"), name);
    m.insert(QStringLiteral("arrowShape"), optional(arrowShape, text));
    m.insert(QStringLiteral("lineWidth"), optional(lineWidth, number));
    m.insert(QStringLiteral("frame"), rect(frame));
    m.insert(QStringLiteral("color"), archivedColor(color));
    m.insert(QStringLiteral("points"), optional(points, [](const std::vector<QPointF> &ps) {
                 QCborArray a;
                 for (const QPointF &p : ps)
                     a.append(point(p));
                 return QCborValue(a);
             }));
    m.insert(QStringLiteral("start"), optional(start, point));
    m.insert(QStringLiteral("end"), optional(end, point));
    m.insert(QStringLiteral("center"), optional(center, point));
    // The lambda named text above hides the member, hence this->.
    m.insert(QStringLiteral("text"), optional(this->text, text));
    m.insert(QStringLiteral("textFontName"), optional(textFontName, text));
    m.insert(QStringLiteral("textStyle"), optional(textStyle, text));
    // An absent outline is written as white, never as nothing.
    m.insert(QStringLiteral("outline"), archivedColor(outlineColor.value_or(QColor(Qt::white))));
    m.insert(QStringLiteral("textsize"), optional(textsize, number));
    m.insert(QStringLiteral("textRect"), optional(textRect, rect));
    m.insert(QStringLiteral("circularBlur"), circularBlur);
    return m.toCborValue().toCbor();
}

// Reading goes on after a failure with defaults standing in for the bad values, because the reader
// keeps its error and the record is dropped at the end. The keys name, frame, color and
// circularBlur must be present; the others may be missing or null, and unknown keys are ignored.
std::optional<AnnotationShapeProperties> AnnotationShapeProperties::decode(const QByteArray &data,
                                                                           QString *error)
{
    QCborParserError parseError;
    const QCborValue root = QCborValue::fromCbor(data, &parseError);
    if (parseError.error != QCborError::NoError || !root.isMap()) {
        if (error)
            *error = QStringLiteral("Not a shape record");
        return std::nullopt;
    }
    const QCborMap map = root.toMap();
    Reader r{map, {}};
    AnnotationShapeProperties p;
    if (auto v = r.value("name", true))
        p.name = r.text(*v, "name").value_or(QString());
    if (auto v = r.value("lineWidth", false))
        p.lineWidth = r.number(*v, "lineWidth");
    if (auto v = r.value("arrowShape", false))
        p.arrowShape = r.text(*v, "arrowShape");
    if (auto v = r.value("frame", true))
        p.frame = r.rectValue(*v, "frame").value_or(QRectF());
    if (auto v = r.value("color", true))
        p.color = r.colorValue(*v, "color").value_or(QColor());
    if (auto v = r.value("points", false)) {
        if (!v->isArray()) {
            r.fail(QStringLiteral("Expected a list for \"points\""));
        } else {
            const QCborArray items = v->toArray();
            if (items.size() > kMaxPoints)
                r.fail(QStringLiteral("Too many points"));
            std::vector<QPointF> points;
            // The reservation is capped because an oversized list still gets this far after
            // failing; the loop below then ends before its first item.
            points.reserve(std::min(items.size(), kMaxPoints));
            for (qsizetype i = 0; i < items.size() && !r.failed(); ++i) {
                if (auto pt = r.pointValue(items.at(i), "points"))
                    points.push_back(*pt);
            }
            p.points = std::move(points);
        }
    }
    if (auto v = r.value("start", false))
        p.start = r.pointValue(*v, "start");
    if (auto v = r.value("end", false))
        p.end = r.pointValue(*v, "end");
    if (auto v = r.value("center", false))
        p.center = r.pointValue(*v, "center");
    if (auto v = r.value("text", false))
        p.text = r.text(*v, "text");
    if (auto v = r.value("textFontName", false))
        p.textFontName = r.text(*v, "textFontName");
    if (auto v = r.value("textStyle", false))
        p.textStyle = r.text(*v, "textStyle");
    if (auto v = r.value("outline", false))
        p.outlineColor = r.colorValue(*v, "outline");
    if (auto v = r.value("textsize", false))
        p.textsize = r.number(*v, "textsize");
    if (auto v = r.value("textRect", false))
        p.textRect = r.rectValue(*v, "textRect");
    if (auto v = r.value("circularBlur", true)) {
        if (v->isBool())
            p.circularBlur = v->toBool();
        else
            r.fail(QStringLiteral("Expected a Boolean for \"circularBlur\""));
    }
    // Failures in the reads above take effect here. Without this test, the defaults filled in for
    // bad values would pass as a real shape.
    if (r.failed()) {
        if (error)
            *error = r.error;
        return std::nullopt;
    }
    clampSizes(p);
    return p;
}

std::optional<QByteArray>
AnnotationShapeProperties::pasteboardPropertyList(const QString &type) const
{
    if (type != pasteboardType)
        return std::nullopt;
    return encoded();
}

QMimeData *AnnotationShapeProperties::makeMimeData() const
{
    auto *mime = new qv::pasteboard::PromisedMimeData;
    // The promise works on its own copy, so it delivers the state at the time of this call even if
    // this record has since changed or been destroyed.
    const AnnotationShapeProperties copy = *this;
    mime->promise(pasteboardType, [copy] { return copy.pasteboardPropertyList(pasteboardType); });
    return mime;
}

// A null pointer, content without the shape type and a record that does not decode all give none;
// the reason for a failed decode is not passed on.
std::optional<AnnotationShapeProperties>
AnnotationShapeProperties::fromMimeData(const QMimeData *mime)
{
    if (!mime || !mime->hasFormat(pasteboardType))
        return std::nullopt;
    return decode(mime->data(pasteboardType));
}

QString AnnotationShapeProperties::description() const
{
    auto num = [](qreal v) { return QString::number(v, 'f', 1); };
    const QPointF s = start.value_or(QPointF());
    // An unset line width prints as 0.0 and an unset start as (0.0, 0.0), just like real zeros.
    // All values go into one arg() call, which fills the markers in a single pass, so a name
    // containing "%2" is left as it is.
    return QStringLiteral("AnnotationShapeProperties -> Name: %1, Line Width: %2, Frame: ((%3, "
                          "%4), (%5, %6)), Start: (%7, %8)")
        .arg(name, num(lineWidth.value_or(0)), num(frame.x()), num(frame.y()), num(frame.width()),
             num(frame.height()), num(s.x()), num(s.y()));
}

} // namespace qv::shapes

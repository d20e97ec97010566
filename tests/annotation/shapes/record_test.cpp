// The shape record: encoding, refusals, and the clipboard road of copy and paste.

#include "annotation/shapes/boxshapes.h"
#include "annotation/shapes/lineshapes.h"
#include "annotation/shapes/shapecanvas.h"
#include "annotation/shapes/shapefactory.h"
#include "annotation/shapes/shapeproperties.h"
#include "platform/pasteboard/pasteboard.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QClipboard>
#include <QGraphicsScene>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <limits>

using namespace qv::shapes;

namespace {

// Exercises the record that carries a shape through CBOR and the clipboard, from the encoded bytes
// up to a pasted shape. The first tests encode a filled arrow record, alter one or more keys of
// the encoded map and decode it again, which shows what is refused, clamped or ignored. The later
// ones start from live shapes: their records are rebuilt into new shapes and compared, and then
// the same road is taken through the system clipboard. This arrow record is the good baseline that
// the altered copies start from.
AnnotationShapeProperties arrowRecord()
{
    AnnotationShapeProperties p;
    p.name = QStringLiteral("arrow");
    p.color = QColor(10, 20, 30);
    p.lineWidth = 7;
    p.frame = QRectF(10, 20, 100, 50);
    p.arrowShape = QStringLiteral("curved");
    p.start = QPointF(10, 20);
    p.end = QPointF(110, 70);
    p.center = QPointF(40, 90);
    return p;
}

// Edits the parsed map and encodes it again, so the bytes stay well-formed CBOR and a refusal
// comes from the absent key, not from broken data.
QByteArray withoutKey(const QByteArray &data, const QString &key)
{
    QCborMap m = QCborValue::fromCbor(data).toMap();
    m.remove(key);
    return m.toCborValue().toCbor();
}

// Inserting under a key the map already holds replaces its value; a new key, such as "future"
// below, is added instead.
QByteArray withValue(const QByteArray &data, const QString &key, const QCborValue &v)
{
    QCborMap m = QCborValue::fromCbor(data).toMap();
    m.insert(key, v);
    return m.toCborValue().toCbor();
}

} // namespace

TEST(ShapeRecord, RoundTripKeysAndRefusals)
{
    const AnnotationShapeProperties p = arrowRecord();
    const QByteArray data = *p.encoded();
    QString error;
    auto back = AnnotationShapeProperties::decode(data, &error);
    ASSERT_TRUE(back) << error.toStdString();
    // An absent outline is written as white and reads back white.
    AnnotationShapeProperties expected = p;
    expected.outlineColor = QColor(Qt::white);
    EXPECT_EQ(*back, expected);

    // Keys in the encoding order; empty optionals are explicit nulls.
    const QCborMap m = QCborValue::fromCbor(data).toMap();
    // QCborMap iterates in stored order and does not sort its keys, so the joined list shows the
    // order in which they were written.
    QStringList keys;
    for (auto it = m.begin(); it != m.end(); ++it)
        keys << it.key().toString();
    EXPECT_EQ(keys.join(u','),
              QStringLiteral("name,arrowShape,lineWidth,frame,color,points,start,end,"
                             "center,text,textFontName,textStyle,outline,textsize,"
                             "textRect,circularBlur"));
    // A missing key would give an undefined value, for which isNull() is false, so this tells a
    // written null from an absent key.
    EXPECT_TRUE(m.value(QStringLiteral("text")).isNull());

    // Refusals: a required key missing, a wrong type, a colour that is not one.
    for (const char *key : {"circularBlur", "name", "frame", "color"}) {
        // One key is removed at a time from an otherwise good record, so a failure points at that
        // key.
        EXPECT_FALSE(AnnotationShapeProperties::decode(withoutKey(data, QLatin1String(key))))
            << key;
    }
    EXPECT_FALSE(AnnotationShapeProperties::decode(
        withValue(data, QStringLiteral("lineWidth"), QStringLiteral("wide"))));
    EXPECT_FALSE(AnnotationShapeProperties::decode(
        withValue(data, QStringLiteral("color"), QByteArray("not a colour")), &error));
    EXPECT_EQ(error, QStringLiteral("Invalid color"));
    EXPECT_FALSE(AnnotationShapeProperties::decode(QByteArray("garbage")));
    // Unknown keys are ignored; a missing optional is empty.
    auto extra = AnnotationShapeProperties::decode(
        withoutKey(withValue(data, QStringLiteral("future"), 42), QStringLiteral("outline")));
    ASSERT_TRUE(extra);
    // The record had no outline, yet its encoding reads back white; the outline stays empty here
    // because the key itself was removed.
    EXPECT_FALSE(extra->outlineColor);

    EXPECT_FALSE(p.pasteboardPropertyList(QStringLiteral("text/plain")));
    EXPECT_TRUE(
        p.pasteboardPropertyList(QStringLiteral("com.quorvella.Quorvella.annotationshape")));
    AnnotationShapeProperties bad = p;
    // A default-constructed QColor is invalid, so there is no colour to write and the record
    // offers no data even for its own type.
    bad.color = QColor();
    EXPECT_FALSE(bad.pasteboardPropertyList(AnnotationShapeProperties::pasteboardType));
}

TEST(ShapeRecord, NumbersFromOutsideAreFiniteAndWithinTheCanvas)
{
    // Any program can offer the record: what it holds is checked as it is read.
    const QByteArray data = *arrowRecord().encoded();
    // CBOR, unlike JSON, can carry NaN and infinity, so a well-formed record may hold them and
    // parsing alone does not keep them out.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        // The key is both the entry to overwrite and the name expected in the error message.
        const char *key;
        QCborValue value;
    } refused[] = {
        {"lineWidth", nan},
        {"textsize", inf},
        {"frame", QCborArray{QCborArray{0, -inf}, QCborArray{10, 10}}},
        {"start", QCborArray{nan, 1}},
        {"points", QCborArray{QCborArray{1, 2}, QCborArray{inf, 3}}},
        {"textRect", QCborArray{QCborArray{0, 0}, QCborArray{nan, 10}}},
    };
    for (const auto &c : refused) {
        QString error;
        EXPECT_FALSE(AnnotationShapeProperties::decode(
            withValue(data, QLatin1String(c.key), c.value), &error))
            << c.key;
        // The message names the top-level key even when the bad number is nested, as with the
        // infinity in the second point of "points".
        EXPECT_EQ(error,
                  QStringLiteral("Expected a finite number for \"%1\"").arg(QLatin1String(c.key)))
            << c.key;
    }
    // A list of 100001 points is refused as a whole, whereas the oversized numbers below are
    // clamped and the record is kept.
    QCborArray many;
    for (int i = 0; i < 100001; ++i)
        many.append(QCborArray{i, i});
    EXPECT_FALSE(
        AnnotationShapeProperties::decode(withValue(data, QStringLiteral("points"), many)));

    // Huge but finite: brought within the canvas's bounds.
    QByteArray huge = withValue(data, QStringLiteral("frame"),
                                QCborArray{QCborArray{-1e300, 5}, QCborArray{1e308, -1e308}});
    huge = withValue(huge, QStringLiteral("lineWidth"), 1e200);
    huge = withValue(huge, QStringLiteral("textsize"), -4);
    huge = withValue(huge, QStringLiteral("end"), QCborArray{1e30, 2});
    const auto clamped = AnnotationShapeProperties::decode(huge);
    ASSERT_TRUE(clamped);
    // Each number is clamped by itself: x goes from -1e300 to -100000, y stays 5, the width 1e308
    // becomes 100000 and the height -1e308 becomes -100000. The negative height is kept, not
    // normalised.
    EXPECT_EQ(clamped->frame, QRectF(-100000, 5, 100000, -100000));
    EXPECT_EQ(clamped->lineWidth, 500);
    // The lower bound applies too: a text size of -4 is raised to 1.
    EXPECT_EQ(clamped->textsize, 1);
    EXPECT_EQ(clamped->end, QPointF(100000, 2));
    // Clamping one field leaves the ones already in range untouched.
    EXPECT_EQ(clamped->start, arrowRecord().start);
}

TEST(ShapeRecord, EveryKindRebuildsFromItsRecord)
{
    auto line = std::make_unique<LineAnnotation>();
    line->setColor(Qt::red);
    line->setLineWidth(5);
    // The ends come from the points given to frame(); a bare rectangle could not say which of its
    // diagonals the line follows.
    line->setFrame(line->frame(QPointF(5, 5), QPointF(60, 30)));
    auto arrow = std::make_unique<ArrowAnnotation>();
    arrow->arrowShape = ArrowShapes::double_;
    arrow->setLineWidth(9);
    arrow->setColor(Qt::green);
    arrow->setFrame(arrow->frame(QPointF(5, 5), QPointF(160, 30)));
    auto highlighter = std::make_unique<HighlightAnnotation>();
    highlighter->setLineWidth(13);
    highlighter->setColor(Qt::yellow);
    highlighter->setFrame(highlighter->frame(QPointF(0, 0), QPointF(90, 0)));
    auto redaction = std::make_unique<FilledSquareAnnotation>();
    redaction->isRedaction = true;
    redaction->setColor(Qt::black);
    redaction->setFrame(QRectF(1, 2, 30, 40));
    std::vector<AnnotationShape *> shapes{line.get(), arrow.get(), highlighter.get(),
                                          redaction.get()};
    // This vector owns the boxes while the list above only borrows them. When it grows it moves
    // the owning pointers, not the shapes, so the borrowed ones stay valid.
    std::vector<std::unique_ptr<AnnotationShape>> boxes;
    for (const char *kind : {"square", "circle", "focusRectangle", "focusCircle", "crop"}) {
        boxes.push_back(makeShape(QLatin1String(kind)));
        boxes.back()->setColor(Qt::blue);
        boxes.back()->setLineWidth(7);
        boxes.back()->setFrame(QRectF(3, 4, 50, 60));
        shapes.push_back(boxes.back().get());
    }
    for (AnnotationShape *shape : shapes) {
        const auto record = AnnotationShapeProperties::decode(*shape->properties().encoded());
        ASSERT_TRUE(record) << shape->name().toStdString();
        const auto copy = shapeFromProperties(*record);
        ASSERT_TRUE(copy) << shape->name().toStdString();
        EXPECT_EQ(copy->name(), shape->name());
        EXPECT_EQ(copy->properties(), shape->properties()) << shape->name().toStdString();
        // The drawn width can differ from the recorded one: a highlighter asked for 13 draws 24
        // but records 13, so both are compared.
        EXPECT_EQ(copy->lineWidth(), shape->lineWidth());
    }
    // A pasted redaction box is an ordinary filled box.
    auto pasted = shapeFromProperties(redaction->properties());
    EXPECT_FALSE(qobject_cast<FilledSquareAnnotation *>(pasted.get())->isRedaction);
    // A line record without its ends, or an unknown kind, is not pasted.
    AnnotationShapeProperties noEnds = line->properties();
    noEnds.end.reset();
    EXPECT_FALSE(shapeFromProperties(noEnds));
    noEnds.name = QStringLiteral("sparkle");
    EXPECT_FALSE(shapeFromProperties(noEnds));
}

TEST(ShapeRecord, CopyAndPasteThroughTheClipboard)
{
    QGraphicsScene scene;
    auto *canvas = new CanvasLayer(QSizeF(400, 300));
    // The scene takes ownership of the canvas. The shape canvas is declared after the scene and so
    // destroyed first, while its canvas still exists.
    scene.addItem(canvas);
    ShapeCanvas shapes(canvas);
    auto *arrow = new ArrowAnnotation;
    arrow->setLineWidth(5);
    arrow->setColor(Qt::red);
    shapes.addShape(arrow);
    arrow->setFrame(arrow->frame(QPointF(50, 50), QPointF(150, 100)));
    EXPECT_FALSE(shapes.copySelection()); // nothing selected
    shapes.select(arrow);
    ASSERT_TRUE(shapes.copySelection());
    EXPECT_TRUE(qv::pasteboard::types().contains(AnnotationShapeProperties::pasteboardType));

    auto *first = qobject_cast<ArrowAnnotation *>(shapes.paste());
    ASSERT_TRUE(first);
    // A paste lands 20 to the right and 20 down, and y grows upwards: (50, 50) becomes (70, 30)
    // and the end (150, 100) becomes (170, 80).
    EXPECT_EQ(first->start, QPointF(70, 30));
    EXPECT_EQ(first->end, QPointF(170, 80));
    EXPECT_EQ(first->color(), QColor(Qt::red));
    EXPECT_TRUE(first->isSelected());
    EXPECT_FALSE(arrow->isSelected());
    auto *second = qobject_cast<ArrowAnnotation *>(shapes.paste());
    ASSERT_TRUE(second);
    // Pasting again without a new copy moves on by another step, from (70, 30) to (90, 10), so the
    // copies do not cover each other.
    EXPECT_EQ(second->start, QPointF(90, 10));
    EXPECT_EQ(shapes.shapes().size(), 3u);

    // Other content, or a broken record, pastes nothing.
    QGuiApplication::clipboard()->setText(QStringLiteral("hello"));
    EXPECT_FALSE(shapes.paste());
    auto *broken = new QMimeData;
    // The data is offered under the right type, so it is the content that has to be refused. The
    // clipboard takes ownership of the object, which is why it is not deleted here.
    broken->setData(AnnotationShapeProperties::pasteboardType, QByteArray("\xa0", 1));
    QGuiApplication::clipboard()->setMimeData(broken);
    EXPECT_FALSE(shapes.paste());
    // Still the original and its two copies: the failed pastes added nothing to the canvas.
    EXPECT_EQ(shapes.shapes().size(), 3u);
}

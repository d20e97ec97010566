// The pencil stroke, the emoji and the numbered badge.

#include "annotation/shapes/imageshapes.h"
#include "annotation/shapes/shapecanvas.h"
#include "annotation/shapes/shapefactory.h"
#include "annotation/shapes/shapelayer.h"
#include "annotation/shapes/stampshapes.h"
#include "annotation/shapes/textannotation.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPainter>

#include <gtest/gtest.h>

using namespace qv::shapes;

// A pencil shape is driven by its point list: the stroke, the box, the hit area and the saved
// record are all checked against points added one at a time.
TEST(Pencil, CurvesThroughItsPointsAndRebuildsFromThem)
{
    // With no points path() gives nothing, not an empty path, so it must be tested before it is
    // dereferenced. One point gives a path of a single element, a start with no segment.
    PencilAnnotation empty(std::vector<QPointF>{});
    EXPECT_FALSE(empty.path());
    PencilAnnotation single(std::vector<QPointF>{QPointF(3, 4)});
    ASSERT_TRUE(single.path());
    EXPECT_EQ(single.path()->elementCount(), 1);

    QGraphicsScene scene;
    // The scene takes ownership of the canvas in addItem(), so nothing here deletes it.
    auto *canvas = new CanvasLayer(QSizeF(300, 200));
    scene.addItem(canvas);
    ShapeCanvas shapes(canvas);
    auto *pencil = new PencilAnnotation(QPointF(10, 10));
    pencil->setColor(Qt::red);
    pencil->setLineWidth(5);
    shapes.addShape(pencil);
    QPointF last(10, 10);
    for (QPointF next : {QPointF(40, 30), QPointF(80, 20), QPointF(120, 60)}) {
        // The two-point frame() is a drag step as well as a query: it adds the new point to the
        // stroke and returns the box. Each call starts where the last one ended.
        const QRectF box = pencil->frame(last, next);
        EXPECT_TRUE(box.contains(next));
        last = next;
    }
    // The constructor's point counts too: 1 from the press and 3 from the loop.
    EXPECT_EQ(pencil->points().size(), 4U);
    EXPECT_EQ(pencil->name(), QStringLiteral("pencil"));
    EXPECT_TRUE(pencil->anchorSets().empty());
    // Hit on the stroke, not beside it.
    EXPECT_EQ(shapes.shapeAt(QPointF(120, 60)), pencil);
    // This point lies inside the rectangle spanned by the stroke's points, x 10 to 120 and y 10 to
    // 60, so a hit test on the bounding box alone would fail here.
    EXPECT_EQ(shapes.shapeAt(QPointF(120, 10)), nullptr);
    // Moved by a drag on its stroke, never resized.
    shapes.press(QPointF(120, 60));
    // The drag is 10 right and 10 along y, which carries the stroke's end from (120, 60) to (130,
    // 70), where the next hit test looks.
    shapes.drag(QPointF(130, 70));
    shapes.release();
    EXPECT_EQ(shapes.shapeAt(QPointF(130, 70)), pencil);

    // The record has to hold enough to rebuild the curve, so both the properties and the resulting
    // path are compared after the round trip.
    const auto copy = shapeFromProperties(pencil->properties());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->properties(), pencil->properties());
    EXPECT_EQ(*copy->path(), *pencil->path());
}

TEST(Emoji, ScalesAboutItsCentreAndNeverBelowTwentyPoints)
{
    EmojiAnnotation emoji(QString::fromUcs4(U"\U0001F998"), QPointF(50, 50));
    // The qualified call reads the stored frame from the base class, as opposed to the two-point
    // frame(), which works out a resize.
    const QRectF f = emoji.ShapeLayer::frame();
    ASSERT_FALSE(f.isEmpty());
    EXPECT_EQ(f.topLeft(), QPointF(48, 48));
    EXPECT_EQ(emoji.anchorSets().size(), 1U);
    emoji.resizeAnchor = Anchor::centerBottom;
    // Down by 20: taller and wider in proportion, same centre, a larger font.
    const QRectF grown = emoji.frame(QPointF(), QPointF(f.center().x(), f.top() - 20));
    EXPECT_NEAR(grown.height(), f.height() + 20, 1e-6);
    EXPECT_NEAR(grown.width() / grown.height(), f.width() / f.height(), 1e-6);
    EXPECT_EQ(grown.center(), f.center());
    EXPECT_GT(emoji.fontSize, 65);
    // The new box is stored before the next drag, which is measured against it.
    emoji.setFrame(grown);
    // Up until it would need a font under 20: refused.
    const qreal before = emoji.fontSize;
    // The pointer would leave a box only 10 high. The refused drag hands back the current frame
    // and must leave the font size alone as well.
    EXPECT_EQ(emoji.frame(QPointF(), QPointF(grown.center().x(), grown.bottom() - 10)), grown);
    EXPECT_EQ(emoji.fontSize, before);
    // It draws its colour glyph.
    QGraphicsScene scene;
    auto *canvas = new CanvasLayer(QSizeF(300, 250));
    scene.addItem(canvas);
    // The canvas goes in through the constructor, which is what brings this emoji into the scene;
    // no addShape() call follows.
    auto *shown = new EmojiAnnotation(QString::fromUcs4(U"\U0001F998"), QPointF(50, 50), canvas);
    QImage img(300, 250, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    scene.render(&p, QRectF(0, 0, 300, 250), QRectF(0, 0, 300, 250));
    p.end();
    int coloured = 0;
    for (int y = 0; y < 250; ++y) {
        for (int x = 0; x < 300; ++x) {
            const QColor c = img.pixelColor(x, y);
            // White, grey and black have equal red and blue, so the background and a monochrome
            // glyph add nothing to the count.
            coloured += (std::abs(c.red() - c.blue()) > 40) ? 1 : 0;
        }
    }
    EXPECT_GT(coloured, 200);
    EXPECT_EQ(shown->properties().text, QString::fromUcs4(U"\U0001F998"));
}

TEST(NumberedBadge, CountsUpTakesTheWholeSquareAndPicksItsNumberColour)
{
    struct Case
    {
        std::vector<int> numbers;
        // The lowest free number from 1 to 9, or nothing when all nine are taken. Gaps are filled
        // first, so {1, 2, 4} gives 3, and a duplicate counts once, so {1, 1, 2} gives 2.
        std::optional<int> next;
    };
    const Case cases[] = {
        {{}, 1},
        {{1, 2, 4}, 3},
        {{2, 3}, 1},
        {{1, 1, 2}, 2},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9}, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NumberAnnotation::nextNumber(c.numbers), c.next);

    // Text that is not a number falls back to 1. The point is the centre of a square of side 50,
    // hence the frame from 75 to 125, and the circle is inset by 6 on each side: 50 - 12 = 38.
    NumberAnnotation badge(QStringLiteral("x"), QPointF(100, 100));
    EXPECT_EQ(badge.number(), 1);
    EXPECT_EQ(badge.ShapeLayer::frame(), QRectF(75, 75, 50, 50));
    EXPECT_EQ(badge.path()->boundingRect(), QRectF(6, 6, 38, 38));
    // A corner of the square, outside the circle, still takes the press.
    EXPECT_TRUE(badge.containsPoint(QPointF(1, 1)));
    badge.setColor(Qt::white);
    EXPECT_EQ(badge.textlayer()->foregroundColor, QColor(Qt::black));
    // Only the number's colour depends on the fill: pure white gets black digits, while 250 per
    // channel already gets white ones. The fill itself is kept exactly as set.
    badge.setColor(QColor(250, 250, 250));
    EXPECT_EQ(badge.textlayer()->foregroundColor, QColor(Qt::white));
    EXPECT_EQ(badge.fillColor(), QColor(250, 250, 250));

    // A canvas numbers its badges; a pasted badge takes the next free number.
    QGraphicsScene scene;
    auto *canvas = new CanvasLayer(QSizeF(400, 300));
    scene.addItem(canvas);
    ShapeCanvas shapes(canvas);
    for (const char *n : {"1", "2", "4"})
        shapes.addShape(new NumberAnnotation(QLatin1String(n), QPointF(50, 50)));
    EXPECT_EQ(shapes.nextBadgeNumber(), 3);
    shapes.select(shapes.shapes().front());
    ASSERT_TRUE(shapes.copySelection());
    // The copied badge's own number is already in use, so the paste cannot keep it. With 1, 2 and
    // 4 on the canvas it becomes 3.
    auto *pasted = qobject_cast<NumberAnnotation *>(shapes.paste());
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->number(), 3);
}

TEST(NewShapes, DrawTheSameAtTwiceTheScale)
{
    QImage picture(400, 300, QImage::Format_ARGB32_Premultiplied);
    // The colours change from pixel to pixel, so a blur or a magnifier that samples the wrong part
    // of the picture shows up in the comparison.
    for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < 400; ++x)
            picture.setPixel(x, y, qRgb((x * 3) % 256, (y * 5) % 256, ((x + y) * 2) % 256));
    }
    QGraphicsScene scene;
    scene.setSceneRect(0, 0, 400, 300);
    // The negative z value keeps the picture behind the canvas.
    scene.addPixmap(QPixmap::fromImage(picture))->setZValue(-1);
    auto *canvas = new CanvasLayer(QSizeF(400, 300));
    scene.addItem(canvas);
    ShapeCanvas shapes(canvas);
    CanvasImages images;
    images.setSource(picture, 1);
    auto *text = new TextAnnotation(textAttributes(TextStyle::outlined, Qt::red, 30));
    text->string = QStringLiteral("Twice");
    text->textStyle = TextStyle::outlined;
    text->isInverted = false;
    text->textRect = QRectF(QPointF(11, 7), QSizeF(120, 40));
    // The frame is the text rectangle plus its offset on both sides: 120 + 2 * 11 = 142 and 40 + 2
    // * 7 = 54.
    text->setFrame(QRectF(10, 200, 142, 54));
    shapes.addShape(text);
    shapes.addShape(new NumberAnnotation(QStringLiteral("7"), QPointF(300, 250)));
    shapes.shapes().back()->setColor(Qt::blue);
    shapes.addShape(new EmojiAnnotation(QString::fromUcs4(U"\U0001F998"), QPointF(200, 180)));
    auto *pencil = new PencilAnnotation(QPointF(20, 20));
    pencil->setColor(Qt::green);
    pencil->setLineWidth(7);
    shapes.addShape(pencil);
    // Adds the second point, without which the pencil would have no segment to draw.
    pencil->frame(QPointF(20, 20), QPointF(120, 90));
    auto *blur = new PixelateAnnotation(images.pixelateImage(), 1);
    shapes.addShape(blur);
    blur->setFrame(QRectF(150, 20, 100, 60));
    // The offset repeats the frame's origin, so the pixelated image lines up with the picture
    // beneath the shape.
    blur->setImage(images.pixelateImage(), 1, QPointF(150, 20));
    shapes.addShape(MagnifyAnnotation::atPress(picture, 1, QPointF(330, 100), Qt::red, 5));

    auto render = [&](qreal scale) {
        QImage img(QSize(400, 300) * scale, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::white);
        QPainter p(&img);
        // The same scene rectangle is mapped onto a larger image, so the scale reaches the shapes
        // only through the painter.
        scene.render(&p, QRectF(QPointF(0, 0), QSizeF(img.size())), scene.sceneRect());
        return img;
    };
    const QImage once = render(1);
    const QImage twice
        = render(2).scaled(400, 300, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    qint64 difference = 0;
    for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < 400; ++x) {
            const QRgb a = once.pixel(x, y), b = twice.pixel(x, y);
            difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b))
                + std::abs(qBlue(a) - qBlue(b));
        }
    }
    // Edges soften differently; shapes drawn in the wrong place or size would differ by far more.
    EXPECT_LT(double(difference) / (400 * 300 * 3), 8.0);
}

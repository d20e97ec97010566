// The shape base, the line-like and box shapes and the canvas's mouse contract.

#include "annotation/shapes/boxshapes.h"
#include "annotation/shapes/lineshapes.h"
#include "annotation/shapes/shapecanvas.h"
#include "annotation/shapes/shapelayer.h"
#include "platform/dispatch/dispatchqueue.h"

#include <QCoreApplication>
#include <QGraphicsScene>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace qv::shapes;

namespace {

// A canvas of 400 × 300 points over a white picture.
struct Fixture
{
    QGraphicsScene scene;
    CanvasLayer *canvas = new CanvasLayer(QSizeF(400, 300));
    ShapeCanvas shapes{canvas};
    Fixture()
    {
        scene.setSceneRect(0, 0, 400, 300);
        scene.addRect(0, 0, 400, 300, Qt::NoPen, Qt::white)->setZValue(-1);
        scene.addItem(canvas);
    }
    template<typename T>
    T *add(T *shape)
    {
        shapes.addShape(shape);
        return shape;
    }
    QImage render(qreal scale = 1)
    {
        QImage img(QSize(400, 300) * scale, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::white);
        QPainter p(&img);
        scene.render(&p, QRectF(0, 0, 400 * scale, 300 * scale), scene.sceneRect());
        return img;
    }
    // The pixel at a canvas (y-up) point.
    static QColor at(const QImage &img, qreal x, qreal y, qreal scale = 1)
    {
        return img.pixelColor(int(x * scale), int((300 - y) * scale));
    }
};

LineAnnotation *drawnLine(Fixture &f, LineAnnotation *line, QPointF a, QPointF b, qreal width = 5)
{
    line->setColor(Qt::red);
    line->setLineWidth(width);
    f.add(line);
    line->setFrame(line->frame(a, b));
    return line;
}

} // namespace

TEST(ShapeBase, OppositeTableAndAnchorZones)
{
    const int table[] = {1, 0, 3, 2, 8, 7, 6, 5, 4, 10, 9};
    for (int raw = 0; raw <= 10; ++raw) {
        const Anchor a = static_cast<Anchor>(raw);
        EXPECT_EQ(static_cast<int>(opposite(a)), table[raw]);
        EXPECT_EQ(opposite(opposite(a)), a);
    }
    SquareAnnotation square;
    square.setFrame(QRectF(10, 10, 100, 50));
    // Anchor zone: a square of ±6 around the anchor, bounds included.
    EXPECT_EQ(square.anchorSet(QPointF(6, 56))->anchor, Anchor::topLeft);
    EXPECT_FALSE(square.anchorSet(QPointF(-6.01, 56)));
    EXPECT_EQ(square.anchorSet(QPointF(100, 0))->anchor, Anchor::bottomRight);
    // A tiny shape: two anchors in range, the first listed wins.
    square.setFrame(QRectF(0, 0, 4, 4));
    EXPECT_EQ(square.anchorSet(QPointF(2, 2))->anchor, Anchor::topLeft);
    // frame(from:to:) normalises; equal points give an empty rectangle there.
    EXPECT_EQ(square.frame(QPointF(50, 10), QPointF(10, 40)), QRectF(10, 10, 40, 30));
    EXPECT_EQ(square.frame(QPointF(7, 7), QPointF(7, 7)), QRectF(7, 7, 0, 0));
}

TEST(ShapeBase, StrokeHitsButTheInsideOfAnOutlineDoesNot)
{
    Fixture f;
    auto *square = f.add(new SquareAnnotation);
    square->setLineWidth(5);
    square->setFrame(QRectF(50, 50, 200, 100));
    auto *box = f.add(new FilledSquareAnnotation);
    box->setFrame(QRectF(300, 200, 50, 50));
    auto *circle = f.add(new CircleAnnotation);
    circle->setLineWidth(5);
    circle->setFrame(QRectF(300, 20, 80, 80));

    EXPECT_EQ(f.shapes.shapeAt(QPointF(150, 51)), square); // on the bottom edge's band
    EXPECT_EQ(f.shapes.shapeAt(QPointF(150, 100)), nullptr); // inside, away from the line
    EXPECT_EQ(f.shapes.shapeAt(QPointF(325, 225)), box); // a filled box hits inside
    EXPECT_EQ(f.shapes.shapeAt(QPointF(340, 60)), nullptr); // the ellipse's middle
    EXPECT_EQ(f.shapes.shapeAt(QPointF(340, 21)), circle); // its outline
    EXPECT_EQ(f.shapes.shapeAt(QPointF(302, 22)), circle); // its bottom-left anchor's zone

    // Changing only the width keeps the hit band until the path is set again.
    square->setLineWidth(40);
    EXPECT_EQ(f.shapes.shapeAt(QPointF(150, 65)), nullptr);
    square->setFrame(square->frame());
    EXPECT_EQ(f.shapes.shapeAt(QPointF(150, 65)), square);
}

TEST(ShapeBase, LockedShapeIsNeverSelectedNorMoved)
{
    Fixture f;
    auto *box = f.add(new FilledSquareAnnotation);
    box->setFrame(QRectF(10, 10, 50, 50));
    box->isMovable = false;
    box->setSelected(true);
    EXPECT_FALSE(box->isSelected());
    EXPECT_TRUE(box->borderLayer()->isHidden());
    f.shapes.press(QPointF(30, 30));
    f.shapes.drag(QPointF(80, 80));
    f.shapes.release();
    EXPECT_FALSE(box->isSelected());
    EXPECT_EQ(box->frame(), QRectF(10, 10, 50, 50));
}

TEST(ShapeBase, AutohideFadesOnceFromTheFirstCallAndRemovalCancels)
{
    qv::DispatchClock::useManualClock();
    Fixture f;
    auto *never = f.add(new SquareAnnotation);
    never->autohide(100);
    EXPECT_FALSE(never->hasPendingHide());

    QPointer<SquareAnnotation> shape = f.add(new SquareAnnotation);
    shape->autohide(5);
    qv::DispatchClock::advance(2);
    shape->autohide(5);
    qv::DispatchClock::advance(3.01); // 5 s after the first call
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    ASSERT_TRUE(shape);
    EXPECT_TRUE(shape->isFading());
    QSignalSpy faded(shape.data(), &AnnotationShape::faded);
    EXPECT_TRUE(faded.wait(2000));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(shape); // removed from the canvas and gone

    auto *removed = f.add(new SquareAnnotation);
    removed->autohide(1);
    removed->removeFromSuperlayer();
    EXPECT_FALSE(removed->hasPendingHide());
    qv::DispatchClock::advance(2);
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(removed->isFading());
    delete removed;
    qv::DispatchClock::useRealClock();
}

TEST(ShapeCanvas, SelectsByStrokeMovesAndResizesByHandles)
{
    Fixture f;
    auto *square = f.add(new SquareAnnotation);
    square->setLineWidth(5);
    square->setFrame(QRectF(50, 50, 100, 100));
    // A press inside does nothing; on the stroke it selects and the drag moves.
    f.shapes.press(QPointF(100, 100));
    EXPECT_FALSE(square->isSelected());
    f.shapes.press(QPointF(100, 150));
    EXPECT_TRUE(square->isSelected());
    EXPECT_FALSE(square->borderLayer()->isHidden());
    f.shapes.drag(QPointF(110, 170));
    f.shapes.release();
    EXPECT_EQ(square->frame(), QRectF(60, 70, 100, 100));
    // The top-right handle (maxX, maxY) against the fixed bottom-left corner, past it: flips.
    f.shapes.press(QPointF(160, 170));
    EXPECT_TRUE(f.shapes.isResizing());
    f.shapes.drag(QPointF(200, 250));
    EXPECT_EQ(square->frame(), QRectF(60, 70, 140, 180));
    f.shapes.drag(QPointF(20, 30));
    EXPECT_EQ(square->frame(), QRectF(20, 30, 40, 40));
    f.shapes.release();

    // A line: its end handle moves only that end; a move carries both ends.
    auto *line = drawnLine(f, new LineAnnotation, QPointF(250, 50), QPointF(350, 150));
    f.shapes.press(QPointF(350, 150));
    f.shapes.drag(QPointF(380, 100));
    f.shapes.release();
    EXPECT_EQ(line->start, QPointF(250, 50));
    EXPECT_EQ(line->end, QPointF(380, 100));
    EXPECT_EQ(line->frame(), QRectF(250, 50, 130, 50));
    f.shapes.press(QPointF(315, 75));
    EXPECT_TRUE(line->isSelected());
    EXPECT_FALSE(square->isSelected());
    f.shapes.drag(QPointF(305, 85));
    f.shapes.release();
    EXPECT_EQ(line->start, QPointF(240, 60));
    EXPECT_EQ(line->end, QPointF(370, 110));
    EXPECT_EQ(f.shapes.shapeAt(QPointF(305, 85)), line); // the path moved with it
}

TEST(LineShapes, ArrowOutlinesAndCentreRule)
{
    ArrowAnnotation arrow;
    arrow.setLineWidth(4);
    EXPECT_EQ(arrow.lineWidth(), 0);
    EXPECT_EQ(arrow.properties().lineWidth, 4);
    // Equal ends: no path, no hit outline.
    arrow.setFrame(arrow.frame(QPointF(10, 10), QPointF(10, 10)));
    EXPECT_TRUE(!arrow.path() || arrow.path()->isEmpty());
    EXPECT_FALSE(arrow.strokedPath());
    // Shorter than 4 widths: the plain triangle with its point at the end.
    const QPainterPath tri = ArrowAnnotation::standardArrowOutline({0, 0}, {12, 0}, 4);
    EXPECT_EQ(tri.elementCount(), 3);
    EXPECT_EQ(QPointF(tri.elementAt(1)), QPointF(12, 0));
    EXPECT_EQ(QPointF(tri.elementAt(0)), QPointF(0, 6));
    // Longer: shaft w wide, head 4w long and 4w wide, rounded tail through the start.
    const QPainterPath full = ArrowAnnotation::standardArrowOutline({0, 0}, {100, 0}, 4);
    EXPECT_TRUE(full.contains(QPointF(50, 1.9)));
    EXPECT_FALSE(full.contains(QPointF(50, 2.1)));
    EXPECT_TRUE(full.contains(QPointF(85, 7))); // the head's rear corner is at (84, 8)
    EXPECT_FALSE(full.contains(QPointF(50, -2.1)));
    EXPECT_NEAR(full.boundingRect().left(), 0, 0.01);

    // The centre follows the middle of the ends until the user moves it.
    arrow.setFrame(arrow.frame(QPointF(0, 0), QPointF(100, 0)));
    EXPECT_EQ(arrow.center, QPointF(50, 0));
    arrow.setFrame(arrow.frame(QPointF(0, 0), QPointF(100, 40)));
    EXPECT_EQ(arrow.center, QPointF(50, 20));
    arrow.arrowShape = ArrowShapes::curved;
    arrow.resizeAnchor = Anchor::center;
    const QRectF before = arrow.frame();
    EXPECT_EQ(arrow.frame(QPointF(30, 80), arrow.center), before); // only the curve moves
    arrow.setFrame(before);
    EXPECT_EQ(arrow.center, QPointF(30, 80));
    arrow.resizeAnchor = Anchor::end;
    arrow.setFrame(arrow.frame(QPointF(0, 0), QPointF(120, 40)));
    EXPECT_EQ(arrow.center, QPointF(30, 80));
    arrow.setFrame(arrow.frame(QPointF(30, 80), QPointF(120, 40))); // centre on the new start
    EXPECT_EQ(arrow.center, QPointF(75, 60));
    // Short arrows (under ~14.1 points) always centre.
    arrow.center = QPointF(500, 500);
    arrow.setFrame(arrow.frame(QPointF(0, 0), QPointF(10, 8)));
    EXPECT_EQ(arrow.center, QPointF(5, 4));

    // Curved and double arrows offer the centre anchor; the straight kinds do not.
    arrow.arrowShape = ArrowShapes::double_;
    EXPECT_EQ(arrow.anchorSets().size(), 3u);
    arrow.arrowShape = ArrowShapes::fancy;
    EXPECT_EQ(arrow.anchorSets().size(), 2u);
    EXPECT_EQ(arrowShapeFromRaw(QStringLiteral("zigzag")), ArrowShapes::standard);
    EXPECT_EQ(arrowShapeFromRaw(QStringLiteral("double")), ArrowShapes::double_);
}

TEST(LineShapes, DoubleArrowGetsItsSecondHeadOnlyBeyondSixWidths)
{
    auto heads = [](qreal length) {
        ArrowAnnotation arrow;
        arrow.arrowShape = ArrowShapes::double_;
        arrow.setLineWidth(5);
        arrow.setFrame(arrow.frame(QPointF(0, 0), QPointF(length, 0)));
        // Near the tip of an upper barb of a head at the start (head length 3w = 15).
        const qreal a = std::numbers::pi / 5;
        const QPointF barb(15 * std::cos(a) - 1, 15 * std::sin(a) - 1);
        return arrow.path()->contains(arrow.mapFromParent(barb));
    };
    EXPECT_FALSE(heads(30)); // 6 widths
    EXPECT_TRUE(heads(31));
}

TEST(LineShapes, HighlighterWidthTableKeepsTheRequestedValue)
{
    const std::pair<qreal, qreal> table[]
        = {{3, 24}, {5, 32}, {7, 48}, {9, 62}, {11, 78}, {13, 24}, {6, 24}};
    for (auto [requested, drawn] : table) {
        HighlightAnnotation h;
        h.setLineWidth(requested);
        EXPECT_EQ(h.lineWidth(), drawn) << requested;
        EXPECT_EQ(h.properties().lineWidth, requested);
    }
    HighlightAnnotation h;
    EXPECT_EQ(h.name(), QStringLiteral("highlighter"));
    EXPECT_FALSE(h.castsShadow());
}

TEST(BoxShapes, NamesShadowsAndRecords)
{
    SquareAnnotation square;
    CircleAnnotation circle;
    FocusSquareAnnotation focusSquare;
    FocusCircleAnnotation focusCircle;
    FilledSquareAnnotation filled;
    EXPECT_EQ(square.name(), QStringLiteral("square"));
    EXPECT_EQ(circle.name(), QStringLiteral("circle"));
    EXPECT_EQ(focusSquare.name(), QStringLiteral("focusRectangle"));
    EXPECT_EQ(focusCircle.name(), QStringLiteral("focusCircle"));
    EXPECT_EQ(filled.name(), QStringLiteral("filledSquare"));
    EXPECT_TRUE(square.castsShadow());
    EXPECT_FALSE(focusSquare.castsShadow());
    EXPECT_FALSE(focusCircle.castsShadow());
    EXPECT_TRUE(focusSquare.anchorsLayer()->castsShadow());
    EXPECT_FALSE(filled.castsShadow());
    // A press-only ellipse has an empty path until its first frame.
    EXPECT_TRUE(circle.path()->isEmpty());
    circle.setFrame(QRectF(0, 0, 40, 20));
    EXPECT_FALSE(circle.path()->isEmpty());
    // The filled box: no path, the colour is its background.
    filled.setColor(Qt::blue);
    EXPECT_FALSE(filled.path());
    EXPECT_EQ(filled.backgroundColor(), QColor(Qt::blue));
    EXPECT_EQ(filled.strokeColor().alpha(), 0);
}

TEST(ShapePixels, ArrowHeadGeometryAndHighlighterBlend)
{
    Fixture f;
    auto *arrow = new ArrowAnnotation;
    arrow->setLineWidth(6);
    drawnLine(f, arrow, QPointF(50, 150), QPointF(250, 150), 6);
    auto *highlighter = new HighlightAnnotation;
    drawnLine(f, highlighter, QPointF(50, 50), QPointF(350, 50), 5); // drawn 32 wide
    highlighter->setColor(Qt::red);
    const QImage img = f.render();
    const QColor red(Qt::red), white(Qt::white);
    // Shaft: 6 wide around y = 150.
    EXPECT_EQ(Fixture::at(img, 150, 151.5), red);
    EXPECT_EQ(Fixture::at(img, 150, 155), white);
    // Head: 24 long, 24 wide; its rear corners one width behind the joint.
    // The head is 24 long and 24 wide: at the joint (x = 232) it reaches 9 above the axis; its
    // rear corners (x = 226) are one width behind the joint; the point is the end.
    EXPECT_EQ(Fixture::at(img, 232, 157), red);
    EXPECT_EQ(Fixture::at(img, 232, 161), white);
    EXPECT_EQ(Fixture::at(img, 220, 157), white);
    EXPECT_EQ(Fixture::at(img, 245, 151), red);
    EXPECT_EQ(Fixture::at(img, 255, 150.5), white);
    // Highlighter: the colour at 40 % over the picture, 32 points wide.
    const QColor blended = Fixture::at(img, 200, 50);
    EXPECT_NEAR(blended.red(), 255, 1);
    EXPECT_NEAR(blended.green(), 153, 2);
    EXPECT_NEAR(blended.blue(), 153, 2);
    EXPECT_NEAR(Fixture::at(img, 200, 65).green(), 153, 2);
    EXPECT_EQ(Fixture::at(img, 200, 67), white);
}

// The crop rectangle and the focus overlay.

#include "annotation/shapes/boxshapes.h"
#include "annotation/shapes/cropannotation.h"
#include "annotation/shapes/focusoverlay.h"
#include "annotation/shapes/imageshapes.h"
#include "annotation/shapes/lineshapes.h"
#include "annotation/shapes/shapecanvas.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using namespace qv::shapes;

namespace {

int subpaths(const QPainterPath &p)
{
    int n = 0;
    for (int i = 0; i < p.elementCount(); ++i)
        n += p.elementAt(i).isMoveTo();
    return n;
}

// A 900x600 picture of coloured tiles, so that every repainted strip shows.
QImage patchwork()
{
    QImage picture(900, 600, QImage::Format_RGB32);
    QPainter p(&picture);
    for (int y = 0; y < 600; y += 50) {
        for (int x = 0; x < 900; x += 60)
            p.fillRect(x, y, 60, 50, QColor::fromHsv((x / 60 * 37 + y / 50 * 11) % 360, 160, 220));
    }
    p.end();
    return picture;
}

} // namespace

TEST(Crop, HandlesOnlyAboveFortyPointsAndTheirHitZones)
{
    CropAnnotation crop(false, true, QRectF(0, 0, 40, 200));
    EXPECT_EQ(crop.name(), QStringLiteral("crop"));
    EXPECT_TRUE(crop.anchorsLayer()->path()->isEmpty());
    crop.setFrame(QRectF(0, 0, 41, 41));
    EXPECT_EQ(subpaths(*crop.anchorsLayer()->path()), 8);

    crop.setFrame(QRectF(100, 100, 100, 80));
    const qreal maxY = 80;
    EXPECT_EQ(crop.anchorSet(QPointF(-3, maxY))->anchor, Anchor::topLeft);
    EXPECT_FALSE(crop.anchorSet(QPointF(10, maxY - 10)));
    EXPECT_EQ(crop.anchorSet(QPointF(50, maxY + 15))->anchor, Anchor::centerTop);
    EXPECT_EQ(crop.anchorSet(QPointF(103, -5))->anchor, Anchor::bottomRight);
    EXPECT_EQ(crop.anchorSet(QPointF(100, 40))->anchor, Anchor::rightCenter);
    crop.setFrame(QRectF(100, 100, 60, 80));
    EXPECT_FALSE(crop.anchorSet(QPointF(30, maxY + 15))); // too narrow for a top zone
    // The handle zones outside the rectangle count as part of the crop.
    EXPECT_TRUE(crop.containsPoint(QPointF(-3, maxY)));

    crop.drawAnchors = false;
    crop.updateAnchorsVisibility();
    EXPECT_TRUE(crop.anchorSets().empty());
    EXPECT_FALSE(crop.anchorSet(QPointF(-3, maxY)));
    EXPECT_TRUE(crop.anchorsLayer()->isHidden());
    EXPECT_TRUE(crop.anchorBorderLayer()->isHidden());
}

TEST(Crop, EdgeDragsAreNotNormalisedAndClicksCommit)
{
    CropAnnotation crop(false, true, QRectF(100, 100, 100, 80));
    crop.resizeAnchor = Anchor::centerTop;
    EXPECT_EQ(crop.frame(QPointF(), QPointF(150, 70)), QRectF(100, 100, 100, -30));
    crop.resizeAnchor = Anchor::leftCenter;
    EXPECT_EQ(crop.frame(QPointF(), QPointF(120, 0)), QRectF(120, 100, 80, 80));
    crop.resizeAnchor = Anchor::topLeft;
    EXPECT_EQ(crop.frame(QPointF(200, 100), QPointF(250, 300)), QRectF(200, 100, 50, 200));

    int crops = 0;
    crop.performCrop = [&crops] { ++crops; };
    crop.mouseDown({QPointF(50, 50), 1, {}});
    EXPECT_EQ(crops, 0);
    crop.mouseDown({QPointF(50, 50), 2, {}});
    EXPECT_EQ(crops, 1);
    crop.setSelected(false);
    EXPECT_TRUE(crop.isSelected());
}

TEST(Crop, OuterDecorationSitsBelowTheHolderAndLeavesWithTheCrop)
{
    QGraphicsScene scene;
    auto *canvas = new CanvasLayer(QSizeF(400, 300));
    scene.addItem(canvas);
    auto *holder = new ShapeLayer(canvas);
    holder->setName(QStringLiteral("OverlayCrop"));
    holder->setFrame(QRectF(0, 0, 400, 300));
    auto *crop = new CropAnnotation(true, false, QRectF(), holder);
    crop->setFrame(QRectF(50, 60, 200, 100));
    ASSERT_EQ(crop->gridLayer()->parentItem(), canvas);
    // The canvas's layers (not the item that paints its outline layers), from the top: the
    // holder, the white marks, their grey halo, the grid.
    auto layers = [canvas] {
        QList<QGraphicsItem *> out;
        for (QGraphicsItem *child : canvas->childItems()) {
            if (dynamic_cast<ShapeLayer *>(child))
                out.append(child);
        }
        return out;
    };
    const QList<QGraphicsItem *> order = layers();
    ASSERT_EQ(order.size(), 4);
    EXPECT_EQ(order[0], crop->gridLayer());
    EXPECT_EQ(order[1], crop->anchorBorderLayer());
    EXPECT_EQ(order[2], crop->anchorFullLayer());
    EXPECT_EQ(order[3], holder);
    EXPECT_EQ(crop->gridLayer()->frame(), QRectF(49, 59, 202, 102));

    crop->removeFromSuperlayer();
    EXPECT_TRUE(layers() == QList<QGraphicsItem *>{holder});
    delete crop;
}

namespace {

// A 200 × 100 overlay over a white picture, rendered at a scale.
QImage renderOverlay(AnnotationFocusOverlay &overlay, qreal scale)
{
    QGraphicsScene scene;
    auto *canvas = new CanvasLayer(QSizeF(200, 100));
    scene.addItem(canvas);
    overlay.setParentItem(canvas);
    QImage img(QSize(200, 100) * scale, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    scene.render(&p, QRectF(0, 0, 200 * scale, 100 * scale), QRectF(0, 0, 200, 100));
    p.end();
    overlay.setParentItem(nullptr);
    scene.removeItem(&overlay);
    return img;
}

// Whether the canvas point (y-up) is dimmed.
bool dimmed(const QImage &img, qreal x, qreal y, qreal scale)
{
    return img.pixelColor(int(x * scale), int((100 - y) * scale)).red() < 200;
}

} // namespace

TEST(FocusOverlay, DimsOutsideTheHolesAtOneAndTwoTimes)
{
    for (qreal scale : {1.0, 2.0}) {
        AnnotationFocusOverlay overlay;
        overlay.setContentsScale(scale);
        overlay.setFrame(QRectF(0, 0, 200, 100));
        // No hole: nothing dimmed.
        overlay.rebuildMask();
        EXPECT_FALSE(dimmed(renderOverlay(overlay, scale), 5, 5, scale));

        overlay.updateFocus(std::vector<QRectF>{QRectF(10, 10, 100, 50)}, std::nullopt);
        EXPECT_EQ(overlay.maskKind(), AnnotationFocusOverlay::MaskKind::evenOdd);
        QImage img = renderOverlay(overlay, scale);
        EXPECT_TRUE(dimmed(img, 8.5, 30, scale)); // outside (9, 9, 102, 52)
        EXPECT_FALSE(dimmed(img, 9.5, 30, scale)); // inside the grown hole
        EXPECT_FALSE(dimmed(img, 110.5, 60.5, scale));
        EXPECT_TRUE(dimmed(img, 111.5, 30, scale));
        EXPECT_TRUE(dimmed(img, 50, 61.5, scale));
        // The dim is black at 0.52: white becomes 255 × 0.48.
        EXPECT_NEAR(img.pixelColor(int(150 * scale), int(10 * scale)).red(), 122, 2);

        // Overlapping holes: their union is clear, not their symmetric difference.
        overlay.updateFocus(std::vector<QRectF>{QRectF(10, 10, 60, 50), QRectF(40, 30, 60, 50)},
                            std::nullopt);
        EXPECT_EQ(overlay.maskKind(), AnnotationFocusOverlay::MaskKind::merged);
        img = renderOverlay(overlay, scale);
        EXPECT_FALSE(dimmed(img, 50, 40, scale));
        EXPECT_TRUE(dimmed(img, 20, 75, scale));
        // Holes apart plus an ellipse touching neither: one even-odd path.
        overlay.updateFocus(std::vector<QRectF>{QRectF(10, 10, 20, 20), QRectF(50, 10, 20, 20)},
                            std::vector<QRectF>{QRectF(120, 10, 40, 40)});
        EXPECT_EQ(overlay.maskKind(), AnnotationFocusOverlay::MaskKind::evenOdd);
        img = renderOverlay(overlay, scale);
        EXPECT_FALSE(dimmed(img, 140, 30, scale));
        EXPECT_TRUE(dimmed(img, 122, 12, scale)); // outside the ellipse, inside its box
    }
}

TEST(FocusOverlay, RebuildsOnlyOnChangeAndDimsByMode)
{
    AnnotationFocusOverlay overlay;
    overlay.setFrame(QRectF(0, 0, 200, 100));
    const std::vector<QRectF> rects{QRectF(10, 10, 20, 20)};
    overlay.updateFocus(rects, std::nullopt);
    const int rebuilds = overlay.maskRebuilds();
    overlay.updateFocus(rects, std::nullopt);
    EXPECT_EQ(overlay.maskRebuilds(), rebuilds);

    EXPECT_NEAR(overlay.dimColor().alphaF(), 0.52, 0.01);
    overlay.setOverlayOpacity(0.45);
    EXPECT_NEAR(overlay.dimColor().alphaF(), 0.45, 0.01);
    // Monochrome without a picture: the dim at 0.6, no black-and-white layer.
    overlay.setMonochrome(true);
    EXPECT_NEAR(overlay.dimColor().alphaF(), 0.6, 0.01);
    EXPECT_FALSE(overlay.isMonoLayerShown());
    // With a picture the dimmed area shows it in grey.
    QImage red(200, 100, QImage::Format_RGB32);
    red.fill(Qt::red);
    overlay.setMonoImage(*AnnotationFocusOverlay::monochromeImage(red));
    overlay.layoutMonochrome();
    EXPECT_TRUE(overlay.isMonoLayerShown());
    EXPECT_FALSE(AnnotationFocusOverlay::monochromeImage(QImage()));
    const QImage img = renderOverlay(overlay, 1);
    const QColor outside = img.pixelColor(150, 50);
    EXPECT_EQ(outside.red(), outside.green());
    EXPECT_EQ(img.pixelColor(20, 80), QColor(Qt::white)); // the hole at (10, 10, 20, 20)

    // Radii 12, 12, 0, 0 round the two top corners only.
    AnnotationFocusOverlay rounded;
    rounded.updateFrame(QRectF(0, 0, 200, 100), {12, 12, 0, 0});
    rounded.updateFocus(std::vector<QRectF>{QRectF(80, 40, 10, 10)}, std::nullopt);
    const QImage r = renderOverlay(rounded, 1);
    EXPECT_FALSE(dimmed(r, 1, 99, 1));
    EXPECT_FALSE(dimmed(r, 199, 99, 1));
    EXPECT_TRUE(dimmed(r, 1, 1, 1));
    EXPECT_TRUE(dimmed(r, 199, 1, 1));
}

TEST(FocusOverlay, InsetTextDrawsMovedAndNeverHits)
{
    QGraphicsScene scene;
    auto *canvas = new CanvasLayer(QSizeF(100, 100));
    scene.addItem(canvas);
    auto *text = new InsetTextLayer(canvas);
    text->setFrame(QRectF(0, 0, 100, 100));
    text->string = QStringLiteral("M");
    text->font.setPixelSize(20);
    text->foregroundColor = Qt::black;
    auto render = [&] {
        QImage img(100, 100, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::white);
        QPainter p(&img);
        scene.render(&p, QRectF(0, 0, 100, 100), QRectF(0, 0, 100, 100));
        return img;
    };
    auto inkBox = [](const QImage &img) {
        QRect box;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixelColor(x, y).red() < 128)
                    box |= QRect(x, y, 1, 1);
        return box;
    };
    const QRect plain = inkBox(render());
    text->textInset = QSizeF(4, 2);
    text->update();
    const QRect moved = inkBox(render());
    ASSERT_FALSE(plain.isEmpty());
    // Right and up, within the glyph edge's antialiasing.
    EXPECT_NEAR(moved.left() - plain.left(), 4, 1);
    EXPECT_NEAR(moved.top() - plain.top(), -2, 1);
    EXPECT_NEAR(moved.bottom() - plain.bottom(), -2, 1);
    EXPECT_FALSE(text->contains(QPointF(10, 90)));
}

namespace {

// Collects the regions a widget is asked to paint.
struct PaintRecorder : QObject
{
    QRegion painted;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent *>(event)->region();
        return false;
    }
};

// What the X server shows of the view.
QImage shownOnScreen(const CanvasView &view)
{
    return view.screen()
        ->grabWindow(view.winId(), 0, 0, view.width(), view.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// How many pixels on screen differ from a fresh drawing of the whole view; -1 when the sizes
// differ.
int pixelsUnlikeAFreshDrawing(const CanvasView &view)
{
    const QImage shown = shownOnScreen(view);
    const QImage fresh = view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (shown.size() != fresh.size())
        return -1;
    int different = 0;
    for (int y = 0; y < fresh.height(); ++y) {
        for (int x = 0; x < fresh.width(); ++x)
            different += shown.pixel(x, y) != fresh.pixel(x, y) ? 1 : 0;
    }
    return different;
}

} // namespace

TEST(Crop, ADragStepRepaintsOnlyTheStripsTheEdgesCross)
{
    QGraphicsScene scene;
    scene.setSceneRect(0, 0, 1000, 800);
    auto *canvas = new CanvasLayer(QSizeF(1000, 800));
    scene.addItem(canvas);
    auto *overlay = new AnnotationFocusOverlay(canvas);
    overlay->setFrame(QRectF(0, 0, 1000, 800));
    auto *crop = new CropAnnotation(false, true, QRectF(), canvas);
    crop->setFrame(QRectF(100, 100, 600, 400));
    overlay->updateFocus(std::vector<QRectF>{crop->frame()}, std::nullopt);
    QGraphicsView view(&scene);
    view.setViewportUpdateMode(QGraphicsView::MinimalViewportUpdate);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setFrameShape(QFrame::NoFrame);
    view.resize(1000, 800);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QCoreApplication::processEvents();
    PaintRecorder recorder;
    view.viewport()->installEventFilter(&recorder);
    // The top-right corner 10 points out and up.
    crop->setFrame(QRectF(100, 100, 610, 410));
    overlay->updateFocus(std::vector<QRectF>{crop->frame()}, std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.painted.isEmpty(); }, 10000));
    qint64 area = 0;
    for (const QRect &r : recorder.painted)
        area += qint64(r.width()) * r.height();
    EXPECT_LT(area, 610 * 410 / 4) << "the whole crop was repainted";
    // The decoration still draws: the dashed outline's white lies on the new top edge.
    QImage img(1000, 800, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::black);
    QPainter p(&img);
    scene.render(&p, QRectF(0, 0, 1000, 800), QRectF(0, 0, 1000, 800));
    p.end();
    int white = 0;
    for (int x = 150; x < 650; ++x) {
        for (int y : {288, 289})
            white += img.pixelColor(x, y).lightness() > 100 ? 1 : 0;
    }
    EXPECT_GT(white, 100);
}

TEST(CanvasView, AScatteredRepaintShowsWhatAWholeRepaintShows)
{
    // A crop dragged over arrows repaints strips along its edges that cross them, far apart;
    // the view paints such a region part by part. What reaches the window after each step must
    // be what painting the whole view at once gives.
    CanvasView view;
    view.setImage(patchwork());
    view.resize(900, 600);
    for (int i = 0; i < 8; ++i) {
        auto *arrow = new ArrowAnnotation;
        arrow->setLineWidth(7);
        arrow->setColor(Qt::red);
        view.shapes()->addShape(arrow);
        arrow->setFrame(arrow->frame(QPointF(60 + i * 100, 80), QPointF(130 + i * 100, 540)));
    }
    auto *overlay = new AnnotationFocusOverlay(view.canvas());
    overlay->setOverlayOpacity(0.45);
    overlay->setFrame(QRectF(0, 0, 900, 600));
    auto *crop = new CropAnnotation(false, true, QRectF(150, 150, 500, 300));
    view.shapes()->addShape(crop);
    overlay->updateFocus(std::vector<QRectF>{crop->frame()}, std::nullopt);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // The blurred copies of the picture come in the background and repaint everything.
    ASSERT_TRUE(qvtest::waitUntil([&] { return view.images()->hasBlurredImage(); }, 20000));
    QCoreApplication::processEvents();

    const auto moveTo = [&](int step) {
        crop->setFrame(QRectF(150, 150 - step * 7, 500 + step * 11, 300 + step * 7));
        overlay->updateFocus(std::vector<QRectF>{crop->frame()}, std::nullopt);
    };
    // The first move after showing repaints everything once.
    moveTo(0);
    qvtest::spin();
    PaintRecorder recorder;
    view.viewport()->installEventFilter(&recorder);
    for (int step = 1; step <= 6; ++step) {
        recorder.painted = QRegion();
        moveTo(step);
        ASSERT_TRUE(qvtest::waitUntil([&] { return !recorder.painted.isEmpty(); }, 10000)) << step;
        // The step repainted scattered strips, not one block.
        EXPECT_GT(recorder.painted.rectCount(), 4) << step;
        EXPECT_EQ(pixelsUnlikeAFreshDrawing(view), 0) << "step " << step;
    }
}

TEST(CanvasView, ShapesHeldStillDuringADragShowAsDrawnDirectlyAfterIt)
{
    // While a square is dragged across arrows the arrows are copied from caches of their
    // pixels. An arrow recoloured meanwhile shows its new colour at once, and once the button is
    // released the window shows exactly what drawing every shape in place shows.
    CanvasView view;
    view.setImage(patchwork());
    view.resize(900, 600);
    std::vector<ArrowAnnotation *> arrows;
    for (int i = 0; i < 8; ++i) {
        auto *arrow = new ArrowAnnotation;
        arrow->setLineWidth(7);
        arrow->setColor(QColor(255, 0, 0, 200));
        view.shapes()->addShape(arrow);
        arrow->setFrame(arrow->frame(QPointF(60 + i * 100, 80), QPointF(130 + i * 100, 540)));
        arrows.push_back(arrow);
    }
    auto *square = new SquareAnnotation;
    square->setLineWidth(9);
    square->setColor(Qt::yellow);
    view.shapes()->addShape(square);
    square->setFrame(QRectF(200, 200, 300, 200));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(qvtest::waitUntil([&] { return view.images()->hasBlurredImage(); }, 20000));
    QCoreApplication::processEvents();

    const auto send = [&](QEvent::Type type, QPointF canvasPoint, Qt::MouseButtons buttons) {
        const QPointF at = view.viewportTransform().map(view.canvas()->toScene(canvasPoint));
        QMouseEvent e(type, at, view.viewport()->mapToGlobal(at), Qt::LeftButton, buttons,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(view.viewport(), &e);
    };
    PaintRecorder recorder;
    view.viewport()->installEventFilter(&recorder);
    const auto painted
        = [&] { return qvtest::waitUntil([&] { return !recorder.painted.isEmpty(); }, 10000); };
    // Press on the square's bottom edge, between its corners.
    send(QEvent::MouseButtonPress, QPointF(350, 200), Qt::LeftButton);
    ASSERT_TRUE(square->isSelected());
    for (int step = 1; step <= 12; ++step) {
        recorder.painted = QRegion();
        send(QEvent::MouseMove, QPointF(350 + step * 23, 200 + step * 9), Qt::LeftButton);
        ASSERT_TRUE(painted()) << step;
        if (step == 6) {
            // The arrow under the square's path turns blue between two steps.
            recorder.painted = QRegion();
            arrows[4]->setColor(Qt::blue);
            ASSERT_TRUE(painted());
            const QPointF mid = view.viewportTransform().map(
                view.canvas()->toScene(QPointF(60 + 4 * 100 + 70 * 0.3, 80 + 460 * 0.3)));
            const QColor shown = shownOnScreen(view).pixelColor(mid.toPoint());
            EXPECT_GT(shown.blue(), 200) << shown.name().toStdString();
            EXPECT_LT(shown.red(), 60) << shown.name().toStdString();
        }
    }
    EXPECT_GT(square->frame().left(), 400);
    send(QEvent::MouseButtonRelease, QPointF(350, 200), Qt::NoButton);
    EXPECT_TRUE(qvtest::waitUntil([&] { return pixelsUnlikeAFreshDrawing(view) == 0; }, 5000))
        << pixelsUnlikeAFreshDrawing(view);
}

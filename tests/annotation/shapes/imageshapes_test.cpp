// The picture-backed shapes: the blur and pixelation boxes over processed copies of the canvas
// picture, the filters behind them, the magnifier and the recording blur box.

#include "annotation/shapes/imageshapes.h"
#include "annotation/shapes/shapecanvas.h"
#include "annotation/shapes/shapefactory.h"
#include "annotation/shapes/shapelayer.h"
#include "platform/imaging/imagefilters.h"

#include <QGraphicsScene>
#include <QPainter>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace qv::shapes;

namespace {

// A 200 × 100 picture whose every pixel is distinct: red counts columns, green counts rows.
QImage gradient(int w = 200, int h = 100)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb(x % 256, y % 256, (x * 7 + y * 13) % 256));
    }
    return img;
}

// A canvas over a picture, rendered at one pixel per point.
struct Canvas
{
    QGraphicsScene scene;
    QImage picture;
    CanvasLayer *canvas;
    ShapeCanvas shapes;
    explicit Canvas(const QImage &pic)
        : picture(pic)
        , canvas(new CanvasLayer(QSizeF(pic.size())))
        , shapes(canvas)
    {
        scene.setSceneRect(QRectF(QPointF(0, 0), QSizeF(pic.size())));
        scene.addPixmap(QPixmap::fromImage(pic))->setZValue(-1);
        scene.addItem(canvas);
    }
    QImage render()
    {
        QImage img(picture.size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::white);
        QPainter p(&img);
        scene.render(&p, QRectF(QPointF(0, 0), QSizeF(img.size())), scene.sceneRect());
        return img;
    }
    // The pixel of an image at a canvas (y-up) point.
    QRgb at(const QImage &img, int x, int y) const
    {
        return img.pixel(x, picture.height() - 1 - y);
    }
};

} // namespace

TEST(ImageFilters, SizesBlocksAndCells)
{
    const QImage source = gradient(70, 50);
    for (const auto &made : {qv::imaging::gaussianBlur(source, 12.5),
                             qv::imaging::crystallize(source, 10, QPoint(0, 50)),
                             qv::imaging::pixellate(source, 16, QPoint(0, 50))}) {
        ASSERT_TRUE(made);
        EXPECT_EQ(made->size(), source.size());
    }
    EXPECT_FALSE(qv::imaging::gaussianBlur(QImage(), 12.5));

    // Blocks of 16 aligned at the bottom-left corner: rows 34..49 and columns 0..15 are one.
    const QImage blocks = *qv::imaging::pixellate(source, 16, QPoint(0, 50));
    const QRgb corner = blocks.pixel(0, 49);
    EXPECT_EQ(blocks.pixel(15, 34), corner);
    EXPECT_NE(blocks.pixel(16, 34), corner);
    EXPECT_NE(blocks.pixel(0, 33), corner);
    // The partial block at the top (rows 0..1) is a block of its own.
    EXPECT_EQ(blocks.pixel(0, 0), blocks.pixel(15, 1));
    EXPECT_NE(blocks.pixel(0, 0), blocks.pixel(0, 2));

    // Crystals: every colour comes from the picture, and cells of about 10 pixels leave far
    // fewer colours than pixels.
    const QImage crystals = *qv::imaging::crystallize(source, 10, QPoint(0, 50));
    QSet<QRgb> inSource, inCrystals;
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 70; ++x) {
            inSource.insert(source.pixel(x, y));
            inCrystals.insert(crystals.pixel(x, y));
        }
    }
    EXPECT_TRUE(inSource.contains(inCrystals));
    EXPECT_LE(inCrystals.size(), 8 * 6 * 2);
    EXPECT_GE(inCrystals.size(), 20);

    // A blur leaves a sharp edge soft.
    QImage edge(60, 20, QImage::Format_ARGB32_Premultiplied);
    edge.fill(Qt::white);
    QPainter(&edge).fillRect(30, 0, 30, 20, Qt::black);
    const QImage soft = *BlurAnnotation::blurredImage(edge);
    EXPECT_GT(qRed(soft.pixel(31, 10)), 40);
    EXPECT_LT(qRed(soft.pixel(28, 10)), 215);
}

TEST(BlurBoxes, ShowTheProcessedPictureWhereItLiesOnTheCanvas)
{
    Canvas c(gradient());
    CanvasImages images;
    images.setSource(c.picture, 1);
    c.shapes.setImages(&images);
    const QImage processed = images.pixelateImage();
    auto *box = new PixelateAnnotation(processed, 1);
    c.shapes.addShape(box);
    box->setFrame(QRectF(20, 30, 0, 0));
    box->setImage(processed, 1, QPointF(20, 30));
    box->resizeAnchor = Anchor::bottomRight;
    // A zero-sized box shows nothing.
    QImage shot = c.render();
    EXPECT_EQ(c.at(shot, 20, 30), c.at(c.picture, 20, 30));
    box->setFrame(box->frame(QPointF(20, 30), QPointF(80, 70)));
    shot = c.render();
    const auto processedAt = [&](int x, int y) { return processed.pixel(x, 99 - y); };
    EXPECT_EQ(c.at(shot, 25, 35), processedAt(25, 35));
    EXPECT_EQ(c.at(shot, 75, 65), processedAt(75, 65));
    EXPECT_EQ(c.at(shot, 85, 65), c.at(c.picture, 85, 65));

    // Moved, the box shows another part of the same picture: the content stays on the canvas.
    box->setFrame(box->ShapeLayer::frame().translated(60, 0));
    shot = c.render();
    EXPECT_EQ(c.at(shot, 135, 35), processedAt(135, 35));
    EXPECT_EQ(c.at(shot, 25, 35), c.at(c.picture, 25, 35));

    // Shifting every shape with moveShapeOnly and placing the picture again keeps the box over
    // the same content.
    box->moveShapeOnly = true;
    box->setFrame(box->ShapeLayer::frame().translated(10, 5));
    box->moveShapeOnly = false;
    box->setImage(processed, 1, box->ShapeLayer::frame().topLeft());
    shot = c.render();
    EXPECT_EQ(c.at(shot, 145, 40), processedAt(145, 40));

    // Elliptical: the frame's corners show the picture, its centre the processed copy; the
    // shape survives a copy and a paste.
    box->setCircular(true);
    shot = c.render();
    const QRectF f = box->ShapeLayer::frame();
    EXPECT_EQ(c.at(shot, int(f.left()) + 1, int(f.top()) + 1),
              c.at(c.picture, int(f.left()) + 1, int(f.top()) + 1));
    EXPECT_EQ(c.at(shot, int(f.center().x()), int(f.center().y())),
              processedAt(int(f.center().x()), int(f.center().y())));
    c.shapes.select(box);
    ASSERT_TRUE(c.shapes.copySelection());
    auto *pasted = qobject_cast<PixelateAnnotation *>(c.shapes.paste());
    ASSERT_TRUE(pasted);
    EXPECT_TRUE(pasted->isCircular());
    EXPECT_EQ(pasted->ShapeLayer::frame(), f.translated(20, -20));
    // Every box shows the one processed picture: the filters ran once.
    EXPECT_EQ(images.filterRuns(), 1);

    // At two pixels per point the picture layer measures half its pixel size.
    BlurAnnotation twice(gradient(), 2);
    twice.setImage(gradient(), 2, QPointF(0, 0));
    EXPECT_EQ(twice.blurImage()->frame().size(), QSizeF(100, 50));
}

TEST(BlurBoxes, ProcessedPicturesAreMadeOncePerPictureOffTheMainThread)
{
    CanvasImages images;
    QSignalSpy processed(&images, &CanvasImages::processed);
    images.setSource(gradient(), 1);
    ASSERT_TRUE(processed.wait(60000));
    EXPECT_TRUE(images.hasBlurredImage());
    EXPECT_TRUE(images.hasPixelatedImage());
    EXPECT_EQ(images.filterRuns(), 2);
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(images.blurredImage().isNull());
        EXPECT_FALSE(images.pixelateImage().isNull());
    }
    EXPECT_EQ(images.filterRuns(), 2);
    // Without a picture there is nothing to show and no box to make.
    CanvasImages none;
    EXPECT_TRUE(none.blurredImage().isNull());
    AnnotationShapeProperties record;
    record.name = QStringLiteral("blur");
    record.color = Qt::black;
    record.frame = QRectF(1, 2, 30, 40);
    EXPECT_FALSE(shapeFromProperties(record, &none));
    EXPECT_TRUE(shapeFromProperties(record, &images));
}

TEST(Magnifier, ShowsTwiceThePictureUnderItsCentreWithHardPixels)
{
    Canvas c(gradient());
    auto *lens = MagnifyAnnotation::atPress(c.picture, 1, QPointF(100, 50), Qt::red, 5);
    ASSERT_TRUE(lens);
    c.shapes.addShape(lens);
    EXPECT_EQ(lens->ShapeLayer::frame(), QRectF(0, -50, 200, 200));
    const QImage shot = c.render();
    // The centre shows the picture's pixel at the press; two pixels to the right show the next
    // picture pixel, one pixel to the right the same one (nearest, no smoothing).
    EXPECT_EQ(c.at(shot, 100, 50), c.at(c.picture, 100, 50));
    EXPECT_EQ(c.at(shot, 101, 50), c.at(c.picture, 100, 50));
    EXPECT_EQ(c.at(shot, 102, 50), c.at(c.picture, 101, 50));
    EXPECT_EQ(c.at(shot, 104, 54), c.at(c.picture, 102, 52));
    // The colour reads black even with a red ring, in the record too.
    EXPECT_EQ(lens->color(), QColor(Qt::black));
    EXPECT_EQ(lens->properties().color, QColor(Qt::black));
    EXPECT_EQ(lens->properties().lineWidth, 5);

    // Always square, flipping past the fixed corner.
    EXPECT_EQ(lens->frame(QPointF(10, 10), QPointF(50, 20)), QRectF(10, 10, 40, 40));
    EXPECT_EQ(lens->frame(QPointF(10, 10), QPointF(-20, 0)), QRectF(-20, -20, 30, 30));

    // Moved, it shows another spot at the centre.
    lens->setFrame(lens->ShapeLayer::frame().translated(30, 10));
    const QImage moved = c.render();
    EXPECT_EQ(c.at(moved, 130, 60), c.at(c.picture, 130, 60));
}

TEST(RecordingBlurBox, AnOutlineOnlyDashedWhileEditedHiddenWhileRecording)
{
    BlurRecorderAnnotation box;
    EXPECT_EQ(box.name(), QStringLiteral("filledSquare"));
    box.setColor(Qt::red);
    EXPECT_EQ(box.strokeColor().alpha(), 0);
    EXPECT_EQ(box.backgroundColor().alpha(), 0);
    box.setFrame(QRectF(10, 10, 80, 40));
    EXPECT_EQ(box.dottedLineLayer()->lineDashPattern(), (std::vector<qreal>{3, 3}));
    EXPECT_EQ(box.dottedLineLayer()->frame(), QRectF(0, 0, 80, 40));
    box.setSelected(true);
    EXPECT_FALSE(box.dottedLineLayer()->lineDashPattern().empty());
    box.setSelected(false);
    EXPECT_TRUE(box.dottedLineLayer()->lineDashPattern().empty());
    box.setRecordingStarted(true);
    EXPECT_TRUE(box.dottedLineLayer()->isHidden());
    EXPECT_TRUE(box.blurShadowLayer()->isHidden());
    box.setRecordingStarted(false);
    EXPECT_FALSE(box.dottedLineLayer()->isHidden());
    EXPECT_EQ(box.anchorSets().size(), 4U);
    EXPECT_FALSE(box.properties().circularBlur);
}

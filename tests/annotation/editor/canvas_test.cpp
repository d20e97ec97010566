// The editor canvas: tools, composition geometry, zoom and fit, crop mode, pointer tools and the
// exported pixels.

#include "annotation/editor/annotationviewcontroller.h"
#include "annotation/editor/compositionlayers.h"
#include "annotation/editor/editorsurfacehost.h"
#include "annotation/editor/undomanager.h"
#include "annotation/shapes/boxshapes.h"
#include "annotation/shapes/cropannotation.h"
#include "annotation/shapes/focusoverlay.h"
#include "annotation/shapes/imageshapes.h"
#include "annotation/shapes/shapeproperties.h"
#include "annotation/shapes/stampshapes.h"
#include "annotation/shapes/textannotation.h"
#include "platform/foundation/userdefaults.h"
#include "testsupport.h"
#include "ui/backgroundcolorviewcontroller.h"
#include "ui/colors.h"
#include "ui/panels.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace qv::editor;
using qv::shapes::AnnotationShape;

namespace {

// A picture of `w` × `h` points at `dpr` pixels per point, mid grey.
QImage picture(int w, int h, qreal dpr = 1, QColor fill = QColor(128, 128, 128))
{
    // The size is given in points and the image is allocated in pixels: 200 by 100 points at a
    // ratio of 2 become 400 by 200 pixels. Once the ratio is set below, the image again reports
    // itself as 200 by 100 points.
    QImage img(int(w * dpr), int(h * dpr), QImage::Format_ARGB32_Premultiplied);
    img.fill(fill);
    img.setDevicePixelRatio(dpr);
    return img;
}

// The picture's bottom-left corner in `mainLayer` coordinates.
QPointF imageOrigin(AnnotationView *v)
{
    // The position is worked out on every call, because a change of padding, alignment or crop
    // moves the picture within the main layer. A stored value would soon point beside it.
    return v->imgLayer()->mapToItem(v->mainLayer(), QPointF(0, 0));
}

// A picture point (points, y-up from the bottom-left) in `mainLayer` coordinates.
QPointF at(AnnotationView *v, qreal x, qreal y)
{
    // Adding x and y as they are is right because both layers have y growing upwards and the same
    // scale.
    return imageOrigin(v) + QPointF(x, y);
}

// Both points are in main layer coordinates, usually made with at(). The drag passes through the
// halfway point first, as a real one would, so the shape is resized once more after it has come
// into being.
void drawWith(AnnotationView *v, AnnotationType tool, QPointF from, QPointF to)
{
    v->setAnnotateType(tool);
    v->pressAt(from);
    v->dragTo((from + to) / 2);
    v->dragTo(to);
    v->releaseAt();
}

// The colour of the exported pixel under a picture point.
QColor pixelAt(const QImage &out, qreal px, qreal py)
{
    // Here y counts down from the top in pixels, unlike in at(), so callers have to turn the value
    // round and multiply it by the pixel ratio. The fractions are cut off, which picks the pixel
    // that contains the point.
    return out.pixelColor(int(px), int(py));
}

// Holds one editor canvas for each test and drives it mostly through pressAt, dragTo and
// releaseAt. Those take main layer coordinates, so most tests do not depend on zoom or scroll
// position.
class Canvas : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The setting lives in the shared defaults. With it on, exports have one pixel per point,
        // and the size checks for pictures at a ratio of 2 would fail.
        qv::UserDefaults::standard().setBool(QStringLiteral("downscaleScreenshots"), false);
        host = std::make_unique<AnnotationViewController>();
        host->resize(1000, 800);
        // Without scroll bars the viewport is exactly as large as the host, which the fit test
        // relies on for its numbers.
        view()->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view()->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        host->show();
    }
    void TearDown() override
    {
        // The blurred and pixelated copies are made on a worker queue: let the last one finish
        // before the program ends under it.
        qv::shapes::CanvasImages *images = view()->canvasImages();
        // On a canvas that never got a picture there is no source to make copies from, and the
        // wait would only run into its timeout.
        if (!images->source().isNull())
            qvtest::waitUntil(
                [&] { return images->hasBlurredImage() && images->hasPixelatedImage(); }, 10000);
        host.reset();
    }
    AnnotationView *view() const { return host->annotationView(); }
    // An area of 5000 by 5000 points is larger than the pictures loaded this way, so they are not
    // reduced and working points equal picture points. Tests about reduced pictures call loadImage
    // with a smaller area.
    void load(const QImage &img) { host->loadImage(img, 5000, 5000); }

    std::unique_ptr<AnnotationViewController> host;
};

} // namespace

// The raw names are looked up exactly, including upper and lower case. One of them differs from
// its enumerator: the type called highlight is written "highlighter", and "highlight" is not
// accepted as a name.
TEST(AnnotationTypes, RawValuesNameToolsAndLayers)
{
    EXPECT_EQ(annotationTypeFromRaw(QStringLiteral("highlighter")), AnnotationType::highlight);
    EXPECT_EQ(rawValue(AnnotationType::highlight), QStringLiteral("highlighter"));
    EXPECT_EQ(annotationTypeFromRaw(QStringLiteral("highlight")), std::nullopt);
    EXPECT_EQ(annotationTypeFromRaw(QStringLiteral("Arrow")), std::nullopt);
    // Turns each type into its name and back. The loop relies on crop being the last enumerator; a
    // type added after it would not be covered.
    for (int i = 0; i <= int(AnnotationType::crop); ++i) {
        const auto t = AnnotationType(i);
        EXPECT_EQ(annotationTypeFromRaw(rawValue(t)), t) << i;
    }
}

// Checks the geometry as a pure calculation, without a canvas. The background is centred on the
// origin with y pointing up, and the band, which is the image plus its inset, is placed inside it
// according to the alignment.
TEST(Composition, BackgroundAndBandFollowPaddingRatioAndAlignment)
{
    // A ratio of {0, 0} means that the background follows the image. In the second case the inset
    // of 5 on both sides makes the band 410 by 310, and the padding of 20 on both sides makes the
    // background 450 by 350.
    struct Case
    {
        const char *what;
        QSizeF image;
        double pad, inset;
        QSizeF ratio;
        AlignmentPosition pos;
        QRectF background, band;
    };
    // In the 16:9 case the padding makes the height 400 + 20 = 420, and the width follows as 420 *
    // 16 / 9 = 746.667. The band starts at half of that, -373.333: on the side it is aligned to,
    // the padding is dropped.
    const Case cases[] = {
        {"auto ratio, no padding: exactly the image",
         {400, 300},
         0,
         0,
         {0, 0},
         AlignmentPosition::center,
         {-200, -150, 400, 300},
         {-200, -150, 400, 300}},
        {"padding and inset centred",
         {400, 300},
         20,
         5,
         {0, 0},
         AlignmentPosition::center,
         {-225, -175, 450, 350},
         {-205, -155, 410, 310}},
        {"16:9 portrait image, leading: band on the left edge",
         {300, 400},
         10,
         0,
         {16, 9},
         AlignmentPosition::leading,
         {-373.333, -210, 746.667, 420},
         {-373.333, -200, 300, 400}},
        {"top-leading puts the band in the top-left corner",
         {400, 300},
         20,
         0,
         {0, 0},
         AlignmentPosition::topLeading,
         {-220, -170, 440, 340},
         {-220, -130, 400, 300}},
        {"square ratio with a wide image grows the height",
         {400, 200},
         0,
         0,
         {1, 1},
         AlignmentPosition::bottom,
         {-200, -200, 400, 400},
         {-200, -200, 400, 200}},
    };
    for (const Case &c : cases) {
        const auto g = AnnotationView::compositionGeometry(c.image, c.pad, c.inset, c.ratio, c.pos);
        for (auto [got, want] :
             {std::pair{g.background, c.background}, std::pair{g.band, c.band}}) {
            // The expected values are rounded to three decimals, so an exact comparison would fail
            // for the widths that come from a ratio.
            EXPECT_NEAR(got.x(), want.x(), 0.01) << c.what;
            EXPECT_NEAR(got.y(), want.y(), 0.01) << c.what;
            EXPECT_NEAR(got.width(), want.width(), 0.01) << c.what;
            EXPECT_NEAR(got.height(), want.height(), 0.01) << c.what;
        }
    }
}

TEST(Composition, CornerRadiiAndShadowLook)
{
    using A = std::array<qreal, 4>;
    // The radii run clockwise from the top left: top left, top right, bottom right, bottom left. A
    // corner that touches an edge of the background stays square, so a band in the top-left corner
    // keeps only its bottom-right rounding, the third value.
    EXPECT_EQ(cornerRadii(AlignmentPosition::center, 8), (A{8, 8, 8, 8}));
    EXPECT_EQ(cornerRadii(AlignmentPosition::topLeading, 8), (A{0, 0, 8, 0}));
    EXPECT_EQ(cornerRadii(AlignmentPosition::bottomTrailing, 8), (A{8, 0, 0, 0}));
    EXPECT_EQ(cornerRadii(AlignmentPosition::leading, 8), (A{0, 8, 8, 0}));

    const auto none = AnnotationView::shadowLook(0);
    // Strength 0 still gives an opacity of 0.2, but with no radius and no offset. At 50 the values
    // below are a radius of 20 and an opacity of 0.4.
    EXPECT_EQ(none.radius, 0);
    EXPECT_NEAR(none.opacity, 0.2, 1e-6);
    EXPECT_EQ(none.offsetY, 0);
    // The band's outline: rounded exactly where the radii say, in y-up space (top = max y).
    const QPainterPath band = roundedRectPath(QRectF(0, 0, 100, 50),
                                              cornerRadii(AlignmentPosition::bottomTrailing, 10));
    // The arc has its centre at (10, 40) and a radius of 10. This point is about 13.4 away from
    // that centre, so it falls outside the outline.
    EXPECT_FALSE(band.contains(QPointF(0.5, 49.5))); // top-left corner cut
    EXPECT_TRUE(band.contains(QPointF(99.5, 49.5))); // top-right square
    EXPECT_TRUE(band.contains(QPointF(99.5, 0.5))); // bottom-right square
    EXPECT_TRUE(band.contains(QPointF(0.5, 0.5))); // bottom-left square
    EXPECT_TRUE(band.contains(QPointF(50, 25)));
    // Rounding a corner must not shrink the outline as a whole.
    EXPECT_EQ(band.boundingRect(), QRectF(0, 0, 100, 50));

    const auto full = AnnotationView::shadowLook(50);
    EXPECT_EQ(full.radius, 20);
    EXPECT_NEAR(full.opacity, 0.4, 1e-6);
    // With y pointing up, a negative offset puts the shadow below the band.
    EXPECT_EQ(full.offsetY, -20);
}

// At 50 % the 400 by 300 picture takes 200 by 150, and 40 is added to each dimension, which gives
// 240 by 190.
TEST_F(Canvas, IntrinsicSizeIsTheZoomedBackgroundPlusPadding)
{
    EXPECT_TRUE(view()->intrinsicContentSize().isEmpty());
    load(picture(400, 300));
    view()->zoom = 50;
    // The zoom is a plain field; applyZoom is what puts a new value into effect.
    view()->applyZoom();
    EXPECT_EQ(view()->intrinsicContentSize(), QSizeF(240, 190));
}

TEST_F(Canvas, LoadReducesALargePictureAndExportsTheFullOne)
{
    // The picture fits into the area as it is, so the working copy is the picture itself and the
    // factor is 1.
    host->loadImage(picture(400, 300), 800, 600);
    EXPECT_EQ(view()->documentToOriginalScale, 1);
    EXPECT_EQ(view()->image()->size(), QSize(400, 300));

    // Twice as wide as the area: a half-size working copy; the export has every pixel.
    host->loadImage(picture(1600, 600, 2), 800, 600);
    // The picture is 1600 by 600 points in 3200 by 1200 pixels. Fitting 1600 points into 800 gives
    // the factor 2 and a working copy of 800 by 300 points, while the export must still come from
    // all the pixels.
    EXPECT_NEAR(view()->documentToOriginalScale, 2, 1e-9);
    EXPECT_EQ(view()->image()->deviceIndependentSize(), QSizeF(800, 300));
    const std::optional<QImage> out = view()->renderOutputImage();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), QSize(3200, 1200));
}

// A tall picture (a scrolling capture) reduced for the canvas: the working copy's width and
// height are rounded apart, yet the export is the whole picture, pixel for pixel, with no row
// left empty above it nor cut off.
TEST_F(Canvas, AReducedPictureOfAnyProportionExportsEveryPixelAndNothingElse)
{
    // Sizes whose two sides do not divide evenly by one factor. Fitting 4000 rows into 850 divides
    // by about 4.7, and 333 columns divided by that leave about 70.8, which is not a whole number
    // of columns.
    for (const QSize size : {QSize(500, 2401), QSize(333, 4000), QSize(1000, 7919)}) {
        SCOPED_TRACE(size.width());
        QImage full(size, QImage::Format_RGB32);
        // Neighbouring pixels get different colours in both directions and the pattern repeats
        // only after 256 pixels, so a shift by a single row or column changes the result.
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                full.setPixel(x, y, qRgb((x * 3) & 255, y & 255, ((x + y) * 7) & 255));
        host->loadImage(full, 800, 850);
        // Makes sure that the picture really was reduced. Otherwise the comparison below would
        // hold without testing anything.
        ASSERT_GT(view()->documentToOriginalScale, 1.001);
        const std::optional<QImage> out = view()->renderOutputImage();
        ASSERT_TRUE(out);
        ASSERT_EQ(out->size(), size);
        // The source format carries no alpha, so full opacity is set in each expected pixel before
        // it is compared with the converted export.
        const QImage got = out->convertToFormat(QImage::Format_ARGB32);
        // The differences are counted and checked once. A check per pixel could print millions of
        // messages for a single error.
        qint64 differing = 0;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                differing += got.pixel(x, y) != (full.pixel(x, y) | 0xff000000u);
        EXPECT_EQ(differing, 0);
    }
}

TEST_F(Canvas, AutoBalanceOfAReducedPictureGivesTheWholePictureBackWhenSwitchedOff)
{
    // Twice as wide as the area, so the canvas works on a half-size copy: 400 pixels of white
    // left of a red block, 40 right of it, 100 above and below.
    QImage big(1600, 600, QImage::Format_ARGB32);
    big.fill(Qt::white);
    for (int y = 100; y < 500; ++y)
        for (int x = 400; x < 1560; ++x)
            big.setPixelColor(x, y, Qt::red);
    host->loadImage(big, 800, 600);
    ASSERT_NEAR(view()->documentToOriginalScale, 2, 1e-9);
    const auto exported = [&] { return view()->renderOutputImage().value_or(QImage()); };

    view()->autoBalance = true;
    view()->updateAutoBalance(true);
    // The balancing finishes some time after the call, so the test polls the export until its
    // width falls below the original 1600 pixels.
    ASSERT_TRUE(qvtest::waitUntil([&] { return exported().width() < 1600; }, 30000));
    // The export is the trimmed full-size picture: every side keeps about the narrowest border
    // (40 pixels, measured on a reduced copy).
    QImage out = exported();
    EXPECT_NEAR(out.width(), 40 + 1160 + 40, 6);
    EXPECT_NEAR(out.height(), 40 + 400 + 40, 6);
    EXPECT_EQ(out.pixelColor(out.width() / 2, out.height() / 2), QColor(Qt::red));

    view()->autoBalance = false;
    view()->updateAutoBalance(false);
    // Switching off is polled as well; the full width of 1600 pixels is the sign that the trimming
    // has been undone.
    ASSERT_TRUE(qvtest::waitUntil([&] { return exported().width() == 1600; }, 30000));
    out = exported();
    EXPECT_EQ(out.size(), QSize(1600, 600));
    // The point (200, 300) is in the left margin that the trimming had cut off, so white here
    // shows that the removed part is back. The point (1000, 300) is inside the block.
    EXPECT_EQ(out.pixelColor(200, 300), QColor(Qt::white));
    EXPECT_EQ(out.pixelColor(1000, 300), QColor(Qt::red));
    EXPECT_NEAR(view()->documentToOriginalScale, 2, 1e-9);
}

TEST_F(Canvas, ShapesLandOnTheirPixelsAt1xAnd2x)
{
    // Shapes are placed in points and the export is made in pixels, so the same drag must land on
    // twice the pixel coordinates in the second round.
    for (qreal dpr : {1.0, 2.0}) {
        SCOPED_TRACE(dpr);
        load(picture(200, 100, dpr));
        view()->setColor(Qt::red);
        drawWith(view(), AnnotationType::filledSquare, at(view(), 20, 20), at(view(), 60, 50));
        const std::optional<QImage> out = view()->renderOutputImage();
        ASSERT_TRUE(out);
        EXPECT_EQ(out->size(), QSize(int(200 * dpr), int(100 * dpr)));
        EXPECT_EQ(out->devicePixelRatio(), dpr);
        // Picture point (40, 35) from the bottom-left is row (100 - 35) from the top.
        EXPECT_EQ(pixelAt(*out, 40 * dpr, 65 * dpr), QColor(Qt::red));
        // Two points outside the square. The first is left of it, at x 10 where the square starts
        // at 20. The second is 90 down from the top, which is 10 from the bottom and so below its
        // lower edge of 20.
        EXPECT_EQ(pixelAt(*out, 10 * dpr, 65 * dpr), QColor(128, 128, 128));
        EXPECT_EQ(pixelAt(*out, 40 * dpr, 90 * dpr), QColor(128, 128, 128));
        // No anchors or selection outline in the output.
        EXPECT_EQ(view()->selectedLayer(), nullptr);
        // The canvas is used again for the next pixel ratio, so the shape of this round goes
        // before the next picture is loaded.
        for (AnnotationShape *s : view()->shapes())
            delete s;
    }
}

TEST_F(Canvas, DownscaleSettingExportsOnePixelPerPoint)
{
    // The setting is switched on before the picture is loaded and put back at the end, because the
    // defaults are shared with other tests in the program.
    qv::UserDefaults::standard().setBool(QStringLiteral("downscaleScreenshots"), true);
    load(picture(200, 100, 2));
    const std::optional<QImage> out = view()->renderOutputImage();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), QSize(200, 100));
    qv::UserDefaults::standard().setBool(QStringLiteral("downscaleScreenshots"), false);
}

TEST_F(Canvas, CropCommitCutsTheChosenPixelsAndKeepsShapesOnThePicture)
{
    for (qreal dpr : {1.0, 2.0}) {
        SCOPED_TRACE(dpr);
        // A styled composition: the crop must still land the shape on its pixels.
        PresetValues preset;
        preset.id = 3;
        preset.backgroundValue = PresetBackground::solid(Qt::blue);
        // A padding of 30 together with the corner alignment moves the picture away from the
        // centre of the main layer. A crop that mixed up main layer and picture coordinates would
        // therefore cut the wrong place.
        preset.layout = LayoutSetting{30, 0, 0, 0, false};
        preset.alignment = AlignmentPosition::topLeading;
        load(picture(200, 100, dpr));
        view()->applyPreset(preset);
        view()->setColor(Qt::red);
        drawWith(view(), AnnotationType::filledSquare, at(view(), 50, 30), at(view(), 70, 40));

        std::vector<AnnotationType> done;
        // The callback receives the tool that was in use before crop mode, here the filled square,
        // so that the caller can return to it.
        view()->cropDone = [&](AnnotationType t) { done.push_back(t); };
        view()->setAnnotateType(AnnotationType::crop);
        ASSERT_TRUE(view()->cropAnnotation());
        // Crop to picture points (40, 20)-(140, 80).
        view()->cropAnnotation()->setFrame(QRectF(at(view(), 40, 20), QSizeF(100, 60)));
        view()->performCropWithUndo();
        EXPECT_TRUE(qvtest::waitUntil([&] { return !done.empty(); }, 10000));
        EXPECT_EQ(done, std::vector<AnnotationType>{AnnotationType::filledSquare});
        // The committed rectangle is kept in picture points for both pixel ratios; only the size
        // of the cut image grows with the ratio.
        EXPECT_EQ(view()->committedCropRectInImageSpace, QRectF(40, 20, 100, 60));
        EXPECT_EQ(view()->image()->size(), QSize(int(100 * dpr), int(60 * dpr)));

        // Takes the styling away again, so that the export contains just the cropped picture and
        // its size can be compared directly.
        view()->backgroundPadding = 0;
        view()->applyPreset(PresetValues{});
        const std::optional<QImage> out = view()->renderOutputImage();
        ASSERT_TRUE(out);
        EXPECT_EQ(out->size(), QSize(int(100 * dpr), int(60 * dpr)));
        // The square covered picture points (50..70, 30..40): now (10..30, 10..20).
        EXPECT_EQ(pixelAt(*out, 20 * dpr, (60 - 15) * dpr), QColor(Qt::red));
        // Both points are just outside the moved square. At x 35 the point is right of its edge at
        // 30, and at 25 from the bottom it is above its edge at 20.
        EXPECT_EQ(pixelAt(*out, 35 * dpr, (60 - 15) * dpr), QColor(128, 128, 128));
        EXPECT_EQ(pixelAt(*out, 20 * dpr, (60 - 25) * dpr), QColor(128, 128, 128));
        for (AnnotationShape *s : view()->shapes())
            delete s;
    }
}

TEST_F(Canvas, CropReachingPastThePictureStartsAtItsEdgeAndKeepsItsSize)
{
    load(picture(200, 100));
    drawWith(view(), AnnotationType::square, at(view(), 10, 10), at(view(), 20, 20));
    AnnotationShape *square = view()->shapes().front();
    const QImage source = *view()->image();
    // The rectangle starts 30 points left of the picture and 10 below it. It is moved to the
    // picture's corner and not clipped: clipping would leave 20 by 30 points, whereas the result
    // keeps the full 50 by 40.
    view()->commitCrop(source, {}, true, QRectF(at(view(), -30, -10), QSizeF(50, 40)));
    EXPECT_EQ(view()->committedCropRectInImageSpace, QRectF(0, 0, 50, 40));
    EXPECT_EQ(view()->image()->size(), QSize(50, 40));
    // The shape keeps its place on the picture: the crop starts at the picture's edge.
    EXPECT_EQ(square->frame().topLeft() - imageOrigin(view()), QPointF(10, 10));
    // An empty rectangle crops nothing and so reports no offset for the shapes.
    EXPECT_EQ(view()->commitCrop(source, {}, true, QRectF()), QPointF());
}

TEST_F(Canvas, CropOfAReducedPictureCutsTheFullPictureAtTheSameRectangle)
{
    QImage full = picture(1600, 600);
    {
        // The painter has a block of its own so that it has ended, and released the image, before
        // the image is loaded.
        QPainter p(&full);
        p.fillRect(QRectF(200, 100, 20, 20), Qt::green); // picture points x 200, y-up 480..500
    }
    host->loadImage(full, 800, 600);
    ASSERT_NEAR(view()->documentToOriginalScale, 2, 1e-9);
    view()->setAnnotateType(AnnotationType::crop);
    // Working points (50, 200)-(150, 300) = full points (100, 400)-(300, 600).
    view()->cropAnnotation()->setFrame(QRectF(at(view(), 50, 200), QSizeF(100, 100)));
    view()->performCropWithUndo();
    ASSERT_TRUE(view()->originalImage);
    // The crop covers 100 by 100 working points. At a factor of 2 that is 200 by 200 pixels of the
    // full picture, which is cut as well as the working copy.
    EXPECT_EQ(view()->originalImage->size(), QSize(200, 200));
    const std::optional<QImage> out = view()->renderOutputImage();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), QSize(200, 200));
    // The green square sits at full x 200 → 100, y-down 100 → 100 - (600 - 600) = 100.
    EXPECT_EQ(out->pixelColor(110, 110), QColor(Qt::green));
}

// Covers fixed zoom steps and the fitted zoom. A report goes out only when the zoom really
// changes: 100 is the value already in force, so it stays silent, while 50 and 200 are reported.
TEST_F(Canvas, ZoomStepsAndFitFollowTheirLimits)
{
    load(picture(1000, 500));
    std::vector<int> scaled;
    view()->didScaled = [&](int z) { scaled.push_back(z); };
    view()->zoom = 100;
    view()->applyZoom();
    EXPECT_TRUE(scaled.empty());
    view()->zoom = 50;
    view()->applyZoom();
    view()->zoom = 200;
    view()->applyZoom();
    EXPECT_EQ(scaled, (std::vector<int>{50, 200}));
    EXPECT_EQ(view()->scaleUnit(), 2);

    // The fit leaves 40 points of the viewport free in each direction and takes the smaller
    // quotient: 580 / 1000 = 0.58 against 600 / 500. It never goes above 1, though 100 by 50 would
    // allow 5.8, and never below 0.1, though 60 / 1000 is only 0.06.
    struct Case
    {
        QSize viewport;
        QSize image;
        qreal fit;
    };
    for (const Case &c : {Case{{620, 640}, {1000, 500}, 0.58}, Case{{620, 640}, {100, 50}, 1.0},
                          Case{{100, 100}, {1000, 500}, 0.1}}) {
        host->resize(c.viewport);
        QApplication::processEvents();
        // The expected factors hold only for exactly this viewport, so a layout that gives another
        // size stops the test here.
        ASSERT_EQ(view()->viewport()->size(), c.viewport);
        load(picture(c.image.width(), c.image.height()));
        // A zoom of -1 asks for the fitted size in place of a fixed percentage.
        view()->zoom = -1;
        view()->applyZoom();
        EXPECT_NEAR(view()->scaleUnit(), c.fit, 1e-9) << c.image.width();
    }
}

TEST_F(Canvas, EnteringCropPutsTheCropOnThePictureAndCancelLeavesItUnchanged)
{
    load(picture(300, 200));
    std::vector<std::pair<QSizeF, bool>> sizes;
    view()->didChangeCropSize = [&](QSizeF s, bool whole) { sizes.emplace_back(s, whole); };
    // Goes through the host and not straight to the view, because the checker background belongs
    // to the host and follows the chosen tool.
    host->setAnnotationType(AnnotationType::crop);
    EXPECT_TRUE(host->hasCheckerBackground());
    ASSERT_TRUE(view()->cropAnnotation());
    EXPECT_EQ(view()->cropAnnotation()->frame(), view()->focusLayer()->frame());
    ASSERT_EQ(sizes.size(), 1U);
    // The flag that comes with the size says that the crop still covers the whole picture.
    EXPECT_EQ(sizes[0], std::make_pair(QSizeF(300, 200), true));
    EXPECT_TRUE(view()->isCropping);

    // A crop drag past the picture's edge stops at the edge.
    const QRectF f = view()->focusLayer()->frame();
    // With y pointing up, right and bottom name the upper right corner. Pulling it outwards from a
    // crop that already covers the whole picture must change nothing.
    view()->pressAt(QPointF(f.right(), f.bottom()));
    view()->dragTo(QPointF(f.right() + 80, f.bottom() + 80));
    view()->releaseAt();
    EXPECT_EQ(view()->cropAnnotation()->frame(), f);

    view()->cancelCrop();
    EXPECT_FALSE(view()->isCropping);
    EXPECT_FALSE(view()->cropAnnotation());
    EXPECT_EQ(view()->image()->size(), QSize(300, 200));
    host->setAnnotationType(AnnotationType::arrow);
    EXPECT_FALSE(host->hasCheckerBackground());
}

TEST_F(Canvas, CancelAfterACommitShowsTheCommittedCropAndShapesStayOnIt)
{
    load(picture(300, 200));
    view()->setColor(Qt::red);
    drawWith(view(), AnnotationType::square, at(view(), 100, 100), at(view(), 140, 130));
    AnnotationShape *square = view()->shapes().back();
    view()->setAnnotateType(AnnotationType::crop);
    view()->cropAnnotation()->setFrame(QRectF(at(view(), 50, 50), QSizeF(150, 100)));
    view()->performCropWithUndo();
    // The square was drawn at (100, 100) on the picture and the crop starts at (50, 50), so it is
    // now 50 points from the new corner in both directions.
    const QPointF onCropped = square->frame().topLeft() - imageOrigin(view());
    EXPECT_EQ(onCropped, QPointF(50, 50));

    // Back into crop: the whole picture with the shape on its old place.
    view()->setAnnotateType(AnnotationType::crop);
    EXPECT_EQ(view()->image()->size(), QSize(300, 200));
    EXPECT_EQ(square->frame().topLeft() - imageOrigin(view()), QPointF(100, 100));
    // Cancel returns to the committed crop, not to the whole picture.
    view()->cancelCrop();
    EXPECT_EQ(view()->image()->size(), QSize(150, 100));
    EXPECT_EQ(square->frame().topLeft() - imageOrigin(view()), QPointF(50, 50));
}

TEST_F(Canvas, ACentredCropThatMovesNoShapeIsStillRestoredByCancel)
{
    // Cutting equal margins off a centred picture gives the shapes no offset; the commit must
    // still count, so that cancelling a later crop returns to it, not to the whole picture.
    load(picture(300, 200));
    view()->setAnnotateType(AnnotationType::crop);
    // From (50, 50) with a size of 200 by 100, the crop leaves a margin of 50 points on each of
    // the four sides of the 300 by 200 picture. The centre does not move, so the offset for the
    // shapes is zero.
    view()->cropAnnotation()->setFrame(QRectF(at(view(), 50, 50), QSizeF(200, 100)));
    view()->performCropWithUndo();
    EXPECT_EQ(view()->lastAppliedCropShapeDelta, QPointF(0, 0));
    EXPECT_EQ(view()->image()->size(), QSize(200, 100));
    view()->setAnnotateType(AnnotationType::crop);
    EXPECT_EQ(view()->image()->size(), QSize(300, 200));
    // Choosing another tool leaves crop mode without a commit, and that must restore the earlier
    // crop just as cancelCrop does.
    view()->setAnnotateType(AnnotationType::arrow);
    EXPECT_EQ(view()->image()->size(), QSize(200, 100));
}

// Takes each tool through a click without a drag, a drag, an undo and a redo. The redo leaves the
// shape on the canvas, so the order of all the shapes can be checked at the end.
TEST_F(Canvas, EveryDrawingToolMakesItsShapeOnlyOnceDragged)
{
    load(picture(400, 300));
    const std::pair<AnnotationType, const char *> tools[] = {
        {AnnotationType::pencil, "pencil"},
        {AnnotationType::line, "line"},
        {AnnotationType::arrow, "arrow"},
        {AnnotationType::highlight, "highlighter"},
        {AnnotationType::square, "square"},
        {AnnotationType::circle, "circle"},
        {AnnotationType::focusRectangle, "focusRectangle"},
        {AnnotationType::focusCircle, "focusCircle"},
        {AnnotationType::filledSquare, "filledSquare"},
        {AnnotationType::blur, "blur"},
        {AnnotationType::pixelate, "pixelate"},
    };
    // Each drag is 20 points high and the next one starts 30 further up. The gap of 10 keeps a
    // press from landing on the previous shape, which would select or move that one and draw
    // nothing new.
    qreal y = 20;
    for (auto [tool, name] : tools) {
        SCOPED_TRACE(name);
        const size_t before = view()->shapes().size();
        const bool couldUndo = view()->undoManager()->canUndo();
        // A click without a drag leaves nothing and no undo step.
        view()->setAnnotateType(tool);
        view()->pressAt(at(view(), 10, y));
        view()->releaseAt();
        EXPECT_EQ(view()->shapes().size(), before);
        // Compares with the state before the click and not with false, because from the second
        // tool on there are earlier steps to undo.
        EXPECT_EQ(view()->undoManager()->canUndo(), couldUndo);

        drawWith(view(), tool, at(view(), 10, y), at(view(), 60, y + 20));
        ASSERT_EQ(view()->shapes().size(), before + 1);
        AnnotationShape *shape = nullptr;
        // The new shape is looked up by name, since it is not always the last one: blur and
        // pixelate boxes are put in below the drawings.
        for (AnnotationShape *s : view()->shapes())
            if (s->name() == QLatin1String(name))
                shape = s;
        ASSERT_TRUE(shape);
        EXPECT_FALSE(shape->isSelected());
        EXPECT_EQ(view()->selectedLayer(), nullptr);
        // One undo removes the whole drag.
        view()->undoManager()->undo();
        EXPECT_EQ(view()->shapes().size(), before);
        view()->undoManager()->redo();
        EXPECT_EQ(view()->shapes().size(), before + 1);
        y += 30;
    }
    // Treated boxes stay below the drawings, blur and pixelation each in their own run.
    const auto all = view()->shapes();
    // The blur and pixelate boxes were drawn last of all, yet they come first in the list, which
    // runs from the bottom to the top.
    EXPECT_EQ(all[0]->name(), QStringLiteral("blur"));
    EXPECT_EQ(all[1]->name(), QStringLiteral("pixelate"));
}

TEST_F(Canvas, DragMovesAShapeByItsBodyAndResizesByACorner)
{
    load(picture(400, 300));
    drawWith(view(), AnnotationType::square, at(view(), 100, 100), at(view(), 200, 160));
    AnnotationShape *square = view()->shapes().back();
    const QRectF start = square->frame();

    // A drag on the body (its outline) moves it, even with another drawing tool chosen.
    const QPointF edge(start.left(), start.center().y());
    view()->setAnnotateType(AnnotationType::arrow);
    // The square is not filled, so it is grabbed at the middle of its left side, where there is a
    // line to hit.
    view()->pressAt(edge);
    view()->dragTo(edge + QPointF(10, 5));
    // The shape follows the distance from the press, not the sum of the single moves. After (10,
    // 5) and (30, -20) it has moved by (30, -20), not by (40, -15).
    view()->dragTo(edge + QPointF(30, -20));
    view()->releaseAt();
    EXPECT_EQ(square->frame(), start.translated(30, -20));
    EXPECT_EQ(view()->shapes().size(), 1U);
    EXPECT_EQ(view()->selectedLayer(), square);
    EXPECT_TRUE(square->isSelected());
    view()->undoManager()->undo();
    EXPECT_EQ(square->frame(), start);

    // A corner drag keeps the opposite corner, also past it.
    const QRectF f = square->frame();
    // With y pointing up, right and top name the lower right corner, so the upper left one has to
    // stay fixed. The drag ends 40 left of it and 30 above it, and the frame turns over into the
    // 40 by 30 area between the two.
    view()->pressAt(QPointF(f.right(), f.top()));
    view()->dragTo(QPointF(f.left() - 40, f.bottom() + 30));
    view()->releaseAt();
    EXPECT_EQ(square->frame(), QRectF(QPointF(f.left() - 40, f.bottom()), QSizeF(40, 30)));

    // With moves not allowed the same press draws a new shape.
    view()->isMoveAllowed = false;
    view()->setAnnotateType(AnnotationType::square);
    view()->pressAt(QPointF(square->frame().left(), square->frame().center().y()));
    view()->dragTo(QPointF(square->frame().left(), square->frame().center().y()) + QPointF(30, 30));
    view()->releaseAt();
    // The second shape shows that the press on the outline was taken as the start of a drawing and
    // did not grab the square.
    EXPECT_EQ(view()->shapes().size(), 2U);
}

TEST_F(Canvas, BadgesTakeTheLowestFreeNumberAndTheMagnifierJoinsAtOnce)
{
    load(picture(600, 300));
    view()->setAnnotateType(AnnotationType::numbered);
    // Each press and release sets one badge without a drag. The presses are 60 points apart so
    // that each falls on free canvas and not on the badge before it.
    for (int i = 0; i < 4; ++i) {
        view()->pressAt(at(view(), 40 + 60 * i, 150));
        view()->releaseAt();
    }
    // Lists the numbers in the canvas's own order, from the oldest badge to the newest. That is
    // why the reused 3 is expected at the end, after the 4.
    auto badges = [&] {
        std::vector<int> n;
        for (AnnotationShape *s : view()->shapes())
            if (auto *b = qobject_cast<qv::shapes::NumberAnnotation *>(s))
                n.push_back(b->number());
        return n;
    };
    EXPECT_EQ(badges(), (std::vector<int>{1, 2, 3, 4}));
    // Badge 3 goes: the next one is 3 again.
    for (AnnotationShape *s : view()->shapes())
        if (auto *b = qobject_cast<qv::shapes::NumberAnnotation *>(s); b && b->number() == 3) {
            // The badge leaves its layer before it is deleted, so the canvas has already let go of
            // it when the memory is freed.
            s->removeFromSuperlayer();
            delete s;
        }
    view()->pressAt(at(view(), 400, 250));
    view()->releaseAt();
    EXPECT_EQ(badges(), (std::vector<int>{1, 2, 4, 3}));

    view()->setAnnotateType(AnnotationType::magnify);
    const QPointF c = at(view(), 300, 100);
    view()->pressAt(c);
    view()->releaseAt();
    AnnotationShape *lens = view()->shapes().back();
    EXPECT_EQ(lens->name(), QStringLiteral("magnify"));
    // One click is enough for the magnifier: it appears at a fixed 200 by 200 points, centred on
    // the press, and goes again with a single undo.
    EXPECT_EQ(lens->frame(), QRectF(c - QPointF(100, 100), QSizeF(200, 200)));
    view()->undoManager()->undo();
    EXPECT_NE(view()->shapes().back()->name(), QStringLiteral("magnify"));
}

TEST_F(Canvas, RecordingBlurBoxesTooSmallAreDroppedAtRelease)
{
    load(picture(400, 300));
    // A box 10 points wide is dropped although it is 40 high, so one short side is enough. The
    // next one, 11 by 11 points, is just large enough to stay.
    drawWith(view(), AnnotationType::blurRecord, at(view(), 10, 10), at(view(), 20, 50));
    EXPECT_TRUE(view()->shapes().empty());
    drawWith(view(), AnnotationType::blurRecord, at(view(), 10, 10), at(view(), 21, 21));
    ASSERT_EQ(view()->shapes().size(), 1U);
    EXPECT_FALSE(view()->shapes().front()->isSelected());
    // The delete button belongs to the selected box, and a box that has only just been drawn is
    // not selected.
    EXPECT_FALSE(view()->deleteBlurButton()->isVisible());
    // Clicking it later selects it and shows its delete button.
    view()->pressAt(at(view(), 15, 15));
    view()->releaseAt();
    EXPECT_TRUE(view()->deleteBlurButton()->isVisible());
    view()->deleteBlurHandler();
    EXPECT_TRUE(view()->shapes().empty());
}

TEST_F(Canvas, CursorFollowsAnchorsSelectionAndTool)
{
    load(picture(400, 300));
    drawWith(view(), AnnotationType::square, at(view(), 100, 100), at(view(), 200, 160));
    AnnotationShape *square = view()->shapes().back();
    // The cursor is asked for at a viewport position in whole pixels, so the point is converted
    // from main layer coordinates first.
    auto cursorAt = [&](QPointF mainPoint) {
        return view()->cursor(view()->fromMainLayer(mainPoint).toPoint()).shape();
    };
    const QPointF edge(square->frame().left(), square->frame().center().y());
    EXPECT_EQ(cursorAt(edge), Qt::PointingHandCursor);
    EXPECT_EQ(cursorAt(at(view(), 20, 20)), Qt::CrossCursor);
    // A press and release without a drag selects the square. On the same point of its outline the
    // pointing hand, which offers the selection, then becomes the open hand, which offers to move
    // it.
    view()->pressAt(edge);
    view()->releaseAt();
    EXPECT_EQ(cursorAt(edge), Qt::OpenHandCursor);
    const Qt::CursorShape corner = cursorAt(square->frame().topLeft());
    // Which resize cursor a corner gets is left open; it only has to differ from the one for
    // moving and from the plain arrow.
    EXPECT_NE(corner, Qt::OpenHandCursor);
    EXPECT_NE(corner, Qt::ArrowCursor);
    view()->handleCursor = false;
    EXPECT_EQ(cursorAt(edge), Qt::ArrowCursor);
}

// Three previews are asked for before the event loop can run, as happens while a slider is
// dragged. Only the last one may be applied, and the shapes must not follow until the editing
// ends.
TEST_F(Canvas, StylingPreviewsCoalesceAndMoveNoShape)
{
    load(picture(400, 300));
    PresetValues base;
    base.id = 1;
    base.backgroundValue = PresetBackground::solid(Qt::blue);
    base.layout = LayoutSetting{20, 0, 0, 0, false};
    view()->applyPreset(base);
    drawWith(view(), AnnotationType::square, at(view(), 10, 10), at(view(), 50, 50));
    const QRectF shapeFrame = view()->shapes().back()->frame();
    std::vector<std::shared_ptr<PresetValues>> presets;
    for (double pad : {40.0, 60.0, 80.0}) {
        // Each preview gets its own copy, because the hasChanges flag is what shows afterwards
        // which of them was applied.
        auto p = std::make_shared<PresetValues>(base);
        p->layout->padding = pad;
        presets.push_back(p);
        host->scheduleLayoutPreview(p);
    }
    EXPECT_TRUE(host->isLayoutPreviewScheduled());
    EXPECT_TRUE(qvtest::waitUntil([&] { return !host->isLayoutPreviewScheduled(); }, 10000));
    EXPECT_FALSE(presets[0]->hasChanges);
    EXPECT_FALSE(presets[1]->hasChanges);
    EXPECT_TRUE(presets[2]->hasChanges);
    EXPECT_EQ(view()->backgroundPadding, 80);
    // A padding of 80 on both sides turns 400 by 300 into 560 by 460.
    EXPECT_EQ(view()->backgroundLayer()->frame().size(), QSizeF(560, 460));
    EXPECT_EQ(view()->shapes().back()->frame(), shapeFrame);
    // Letting go moves the shapes with the picture (centred: the picture stays put).
    view()->layoutEditingEnded();
    EXPECT_EQ(view()->shapes().back()->frame().topLeft() - imageOrigin(view()),
              shapeFrame.topLeft() - imageOrigin(view()));
}

TEST_F(Canvas, PaddingChangeMovesShapesWithThePictureInACorner)
{
    load(picture(400, 300));
    PresetValues p;
    p.id = 2;
    p.backgroundValue = PresetBackground::solid(Qt::blue);
    p.layout = LayoutSetting{30, 0, 0, 0, false};
    p.alignment = AlignmentPosition::topLeading;
    view()->applyPreset(p);
    drawWith(view(), AnnotationType::square, at(view(), 10, 10), at(view(), 50, 50));
    const QRectF before = view()->shapes().back()->frame();
    p.layout->padding = 20;
    view()->applyPreset(p);
    // With padding 30 the background is 460 by 360, so the picture's lower left corner lies at
    // (-230, -120). With 20 it is 440 by 340 and the corner lies at (-220, -130). The picture, and
    // the shape with it, has moved by (10, -10).
    EXPECT_EQ(view()->shapes().back()->frame(), before.translated(10, -10));
}

TEST_F(Canvas, ShapesStayOnThePictureWhicheverPartOfTheLayoutChanges)
{
    // Each entry changes the preset in one way, starting from the same base. The inset is tried
    // with and without a fixed ratio, because the size of the background is worked out differently
    // in the two cases.
    const struct
    {
        const char *name;
        std::function<void(PresetValues &)> change;
    } changes[] = {
        {"padding", [](PresetValues &p) { p.layout->padding = 12; }},
        {"inset, automatic ratio", [](PresetValues &p) { p.layout->inset = 25; }},
        {"inset, wide ratio",
         [](PresetValues &p) {
             p.ratio = QSizeF(16, 9);
             p.layout->inset = 25;
         }},
        {"alignment", [](PresetValues &p) { p.alignment = AlignmentPosition::bottomTrailing; }},
        {"ratio", [](PresetValues &p) { p.ratio = QSizeF(1, 1); }},
        {"another preset",
         [](PresetValues &p) {
             p.id = 3;
             p.layout = LayoutSetting{60, 5, 0, 0, false};
             p.alignment = AlignmentPosition::trailing;
         }},
    };
    for (const auto &c : changes) {
        SCOPED_TRACE(c.name);
        // Starts each case from an empty canvas, so that the shape and layout of the case before
        // have no influence.
        view()->clearCanvas(true);
        load(picture(400, 300));
        PresetValues p;
        p.id = 2;
        p.backgroundValue = PresetBackground::solid(Qt::blue);
        p.layout = LayoutSetting{40, 10, 0, 0, false};
        // The base is aligned to a corner on purpose. In a centred layout a change of padding
        // leaves the picture where it is, and a shape that failed to follow would go unnoticed.
        p.alignment = AlignmentPosition::topLeading;
        view()->applyPreset(p);
        drawWith(view(), AnnotationType::square, at(view(), 30, 40), at(view(), 90, 80));
        AnnotationShape *square = view()->shapes().back();
        // The position is measured from the picture's corner and not within the main layer, since
        // the picture itself is what moves.
        const QPointF onPicture = square->frame().topLeft() - imageOrigin(view());

        c.change(p);
        view()->applyPreset(p);
        const QPointF now = square->frame().topLeft() - imageOrigin(view());
        EXPECT_NEAR(now.x(), onPicture.x(), 0.5);
        EXPECT_NEAR(now.y(), onPicture.y(), 0.5);

        // Recording the layout again moves nothing.
        const QRectF settled = square->frame();
        view()->recordLayoutReference();
        // The shapes are moved by the difference from the last recorded layout. Recording the same
        // layout twice must therefore give a difference of zero and not move them again.
        EXPECT_EQ(square->frame(), settled);
    }
}

TEST_F(Canvas, BackgroundColourAndShadowFillNeedPaddingAboveOne)
{
    load(picture(400, 300));
    PresetValues p;
    p.id = 4;
    p.backgroundValue = PresetBackground::solid(Qt::blue);
    // The padding is exactly 1, the last value at which neither fill is drawn, although a colour
    // and a shadow of strength 50 are set. At 2 both appear.
    p.layout = LayoutSetting{1, 0, 0, 50, false};
    view()->applyPreset(p);
    EXPECT_EQ(view()->backgroundLayer()->backgroundColor().alpha(), 0);
    EXPECT_EQ(view()->shadowLayer()->fillColor().alpha(), 0);
    p.layout->padding = 2;
    view()->applyPreset(p);
    EXPECT_EQ(view()->backgroundLayer()->backgroundColor(), QColor(Qt::blue));
    EXPECT_GT(view()->shadowLayer()->fillColor().alpha(), 0);
    // The same radius that shadowLook gives for a strength of 50.
    EXPECT_EQ(view()->shadowLayer()->shadowRadius(), 20);

    // The plain preset: bare picture, no watermark text.
    view()->applyPreset(PresetValues{});
    EXPECT_EQ(view()->backgroundLayer()->frame().size(), QSizeF(400, 300));
    EXPECT_TRUE(view()->waterMarkText.isEmpty());
}

TEST_F(Canvas, RenderRequestShowsTheSpinnerUntilTheCompletionRuns)
{
    load(picture(100, 80));
    std::optional<QImage> got;
    bool called = false;
    // The completion writes to local variables, so the test has to wait for it before it can
    // return.
    host->renderAnnotatedImage([&](std::optional<QImage> img) {
        called = true;
        got = std::move(img);
    });
    // Checked straight after the request, before any event loop has run: the spinner must be there
    // at once, and the completion must not run inside the call.
    EXPECT_TRUE(host->isDownloading());
    EXPECT_TRUE(host->spinner()->isVisible());
    EXPECT_TRUE(qvtest::waitUntil([&] { return called; }, 10000));
    EXPECT_FALSE(host->isDownloading());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), QSize(100, 80));
}

TEST(Undo, GroupsAreOneStepAndUndoRegistersRedo)
{
    UndoManager undo;
    int value = 0;
    // Each change registers its own reversal by way of set itself. When an undo calls it, the
    // value is put back and the opposite change is registered, which the manager then keeps as the
    // redo.
    std::function<void(int)> set = [&](int v) {
        const int old = value;
        value = v;
        // The old value is captured as a copy, because the local variable is gone by the time the
        // step is undone.
        undo.registerUndo([&, old] { set(old); });
    };
    undo.beginUndoGrouping();
    set(1);
    set(2);
    undo.endUndoGrouping();
    set(3);
    undo.undo();
    EXPECT_EQ(value, 2);
    undo.undo();
    // The group is taken back as one step, from 2 over 1 down to 0. Undoing only its last change
    // would have stopped at 1.
    EXPECT_EQ(value, 0);
    EXPECT_FALSE(undo.canUndo());
    undo.redo();
    EXPECT_EQ(value, 2);
    undo.redo();
    EXPECT_EQ(value, 3);
    EXPECT_FALSE(undo.canRedo());
}

// As the canvas registers its steps: an undo registers its redo, and the redo nothing more. The
// step can still be taken back and done again any number of times.
TEST(Undo, AStepDoneAgainCanBeTakenBackAgain)
{
    UndoManager undo;
    int value = 1;
    // The outer function is the undo and registers the redo while it runs. The inner one registers
    // nothing, so after a redo the manager itself has to offer the first step again.
    undo.registerUndo([&] {
        value = 0;
        undo.registerUndo([&] { value = 1; });
    });
    // More than one round is needed: the first undo and redo could succeed even if the step were
    // lost afterwards.
    for (int round = 0; round < 3; ++round) {
        undo.undo();
        EXPECT_EQ(value, 0) << round;
        EXPECT_FALSE(undo.canUndo());
        undo.redo();
        EXPECT_EQ(value, 1) << round;
        EXPECT_TRUE(undo.canUndo());
        EXPECT_FALSE(undo.canRedo());
    }
}

TEST_F(Canvas, TextToolTypesATextThatOneUndoRemoves)
{
    load(picture(400, 300));
    host->setColor(Qt::red);
    view()->setAnnotateType(AnnotationType::text);
    const QPointF p = at(view(), 50, 250);
    view()->pressAt(p);
    // The click opens the text editor over the canvas. There is no shape in the list to check
    // until the typing has ended.
    view()->releaseAt();
    ASSERT_TRUE(view()->textView());
    QTest::keyClicks(view()->textView(), QStringLiteral("abc"));
    // Clicking elsewhere puts the text on the canvas with its top-left corner at the press.
    view()->pressAt(at(view(), 300, 50));
    view()->releaseAt();
    // The press that ends the typing is used up by that and does not open a second editor at its
    // own position, although the text tool is still chosen.
    EXPECT_FALSE(view()->textView());
    ASSERT_EQ(view()->shapes().size(), 1U);
    AnnotationShape *text = view()->shapes().front();
    EXPECT_EQ(text->name(), QStringLiteral("text"));
    EXPECT_NEAR(text->frame().left(), p.x(), 1);
    // With y pointing up, bottom is the upper edge of the frame, so these two checks together
    // compare the top-left corner. One point of difference is allowed.
    EXPECT_NEAR(text->frame().bottom(), p.y(), 1);
    view()->undoManager()->undo();
    EXPECT_TRUE(view()->shapes().empty());
    view()->undoManager()->redo();
    EXPECT_EQ(view()->shapes().size(), 1U);

    // Clicking away without typing adds nothing.
    view()->pressAt(at(view(), 50, 100));
    view()->releaseAt();
    ASSERT_TRUE(view()->textView());
    // An editor without any text is closed without adding a shape, so the count stays at the one
    // text from before.
    view()->endTextEditing();
    EXPECT_EQ(view()->shapes().size(), 1U);

    // Escape ends the typing and keeps what was typed.
    view()->pressAt(at(view(), 50, 150));
    view()->releaseAt();
    ASSERT_TRUE(view()->textView());
    QTest::keyClicks(view()->textView(), QStringLiteral("de"));
    QTest::keyClick(view()->textView(), Qt::Key_Escape);
    EXPECT_FALSE(view()->textView());
    EXPECT_EQ(view()->shapes().size(), 2U);
}

TEST_F(Canvas, AnimatedZoomReportsOnceItHasFinished)
{
    load(picture(400, 300));
    std::vector<int> scaled;
    view()->didScaled = [&](int z) { scaled.push_back(z); };
    view()->animateZoom = true;
    view()->zoom = 50;
    view()->applyZoom();
    EXPECT_TRUE(scaled.empty());
    EXPECT_TRUE(qvtest::waitUntil([&] { return !scaled.empty(); }, 10000));
    // Exactly one value shows that the steps in between are not reported, only the zoom that was
    // reached in the end.
    EXPECT_EQ(scaled, std::vector<int>{50});
    EXPECT_EQ(view()->transform().m11(), 0.5);
}

TEST(BackgroundColorView, PaintsItsColourUnderItsContentOnce)
{
    BackgroundColorViewController v;
    v.backgroundColor = Qt::green;
    // The child exists before the view is first shown, so the background view has to place itself
    // beneath widgets that are already there. In Qt the first child in the list is the lowest.
    auto *child = new QWidget(&v);
    v.resize(200, 100);
    v.show();
    ASSERT_TRUE(v.backgroundView());
    BackgroundView *first = v.backgroundView();
    EXPECT_EQ(first->background(), QColor(Qt::green));
    EXPECT_EQ(v.children().indexOf(first), 0);
    EXPECT_LT(v.children().indexOf(first), v.children().indexOf(child));
    v.hide();
    v.show();
    // Showing the view a second time must find the existing background view and not add another
    // one on top.
    EXPECT_EQ(v.backgroundView(), first);
    v.resize(300, 150);
    EXPECT_EQ(first->size(), QSize(300, 150));
    // The point (250, 120) is outside the first size of 200 by 100, so its colour shows that the
    // background has grown with the view.
    EXPECT_EQ(v.grab().toImage().pixelColor(250, 120), QColor(Qt::green));
}

// Sends real mouse events to the viewport, where most other tests call pressAt directly, so the
// conversion from screen pixels to canvas points under a zoom is part of what is checked.
TEST_F(Canvas, MouseOnTheZoomedViewDrawsWhereThePointerIsAndExportIgnoresTheZoom)
{
    load(picture(400, 200, 2));
    host->setZoom(50);
    host->setColor(Qt::red);
    host->setAnnotationType(AnnotationType::filledSquare);
    QWidget *vp = view()->viewport();
    const QPoint a = view()->fromMainLayer(at(view(), 100, 50)).toPoint();
    const QPoint b = view()->fromMainLayer(at(view(), 200, 150)).toPoint();
    // At 50 % the 100-point square is 50 pixels across on screen.
    EXPECT_NEAR(b.x() - a.x(), 50, 1);
    QTest::mousePress(vp, Qt::LeftButton, {}, a);
    // During a drag no button changes, but the left one is held. The event is built by hand to say
    // exactly that: no button as its cause, the left one in the pressed state.
    QMouseEvent move(QEvent::MouseMove, QPointF(b), vp->mapToGlobal(QPointF(b)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &move);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, b);
    ASSERT_EQ(view()->shapes().size(), 1U);
    const QRectF f = view()->shapes().front()->frame().translated(-imageOrigin(view()));
    // At 50 % one screen pixel covers two points, so rounding the pointer to whole pixels can
    // shift each edge by up to 2 points. The width has two such edges and is allowed 4.
    EXPECT_NEAR(f.left(), 100, 2);
    EXPECT_NEAR(f.top(), 50, 2);
    EXPECT_NEAR(f.width(), 100, 4);

    const std::optional<QImage> out = view()->renderOutputImage();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), QSize(800, 400));
    // At two pixels per point, pixel (300, 200) is picture point (150, 100), the middle of the
    // square. Pixel 150 is point 75, left of its edge at 100.
    EXPECT_EQ(pixelAt(*out, 300, 200), QColor(Qt::red));
    EXPECT_EQ(pixelAt(*out, 150, 200), QColor(128, 128, 128));
}

TEST_F(Canvas, RoundedStyledPictureExportsWithoutSeamsAtItsCorners)
{
    // An inset band with rounded corners and no focus shape: the picture's corners show only the
    // picture (the focus overlay draws nothing without holes).
    load(picture(600, 400));
    PresetValues p;
    p.id = 6;
    p.backgroundValue = PresetBackground::solid(QColor(80, 40, 200));
    p.layout = LayoutSetting{60, 12, 30, 0, false};
    view()->applyPreset(p);
    const std::optional<QImage> out = view()->renderOutputImage();
    ASSERT_TRUE(out);
    // The size is the picture with an inset of 12 and a padding of 60 on both sides: 600 + 24 +
    // 120 = 744 and 400 + 24 + 120 = 544. The picture itself therefore starts at pixel 72.
    ASSERT_EQ(out->size(), QSize(744, 544));
    // The overlay's corner arc (radius 36 around (108, 108)) passes (82.5, 82.5).
    for (int d = 80; d <= 86; ++d)
        EXPECT_EQ(out->pixelColor(d, d), QColor(128, 128, 128)) << d;
    // Outside the band's own rounded corner lies the background.
    EXPECT_EQ(out->pixelColor(61, 61), QColor(80, 40, 200));
}

namespace {

// The canvas as the editor window drives it: the toolbar's settings and the keys go through the
// window's surface.
class CanvasThroughWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qv::UserDefaults::standard().setBool(QStringLiteral("downscaleScreenshots"), false);
        // The surface brings its own host, which is shown and given a picture here just as in the
        // other fixture. The tests then change settings through the surface and read the results
        // from the view.
        surface = std::make_unique<CanvasHostSurface>();
        surface->host()->resize(1000, 800);
        surface->host()->show();
        surface->host()->loadImage(picture(400, 300), 5000, 5000);
    }
    void TearDown() override
    {
        qv::shapes::CanvasImages *images = view()->canvasImages();
        // Waits for the copies made on the worker queue before the canvas goes, without first
        // asking for a source as the other fixture does, since SetUp loads a picture for each test
        // here.
        qvtest::waitUntil([&] { return images->hasBlurredImage() && images->hasPixelatedImage(); },
                          10000);
        surface.reset();
    }
    AnnotationView *view() const { return surface->host()->annotationView(); }
    // Hands the key straight to the surface, without focus or an event loop. The result tells
    // whether the canvas used the key; false means it is left to the window.
    bool key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QKeyEvent event(QEvent::KeyPress, k, mods);
        return surface->handleKeyDown(&event);
    }

    std::unique_ptr<CanvasHostSurface> surface;
};

} // namespace

TEST_F(CanvasThroughWindow, ToolbarSettingsChangeTheSelectedShapeInOneUndoStep)
{
    using qv::shapes::ArrowAnnotation;
    using qv::shapes::ArrowShapes;
    // The change goes in through the surface and the value is read from the shape itself. As a
    // QVariant, a colour, a width and a head style can all be compared by the same code.
    struct Case
    {
        const char *name;
        AnnotationType tool;
        std::function<void(CanvasHostSurface &)> change;
        std::function<QVariant(AnnotationShape *)> read;
    };
    const auto arrowOf = [](AnnotationShape *s) { return qobject_cast<ArrowAnnotation *>(s); };
    const std::vector<Case> cases = {
        {"colour of a rectangle", AnnotationType::square,
         [](CanvasHostSurface &s) { s.setColor(QColor(10, 200, 30)); },
         [](AnnotationShape *s) { return QVariant(s->color()); }},
        {"width of a rectangle", AnnotationType::square,
         [](CanvasHostSurface &s) { s.setThickness(12); },
         [](AnnotationShape *s) { return QVariant(s->lineWidth()); }},
        // An arrow keeps its width in its own field, and that is what comes back.
        {"width of an arrow", AnnotationType::arrow,
         [](CanvasHostSurface &s) { s.setThickness(12); },
         [arrowOf](AnnotationShape *s) { return QVariant(arrowOf(s)->width); }},
        {"colour of an arrow", AnnotationType::arrow,
         [](CanvasHostSurface &s) { s.setColor(QColor(10, 200, 30)); },
         [](AnnotationShape *s) { return QVariant(s->color()); }},
        {"head style of an arrow", AnnotationType::arrow,
         [](CanvasHostSurface &s) { s.setArrowShape(int(ArrowShapes::fancy)); },
         [arrowOf](AnnotationShape *s) { return QVariant(int(arrowOf(s)->arrowShape)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The selection is cleared before the shapes are deleted, so the view does not go on
        // pointing at a shape that no longer exists. The undo history is emptied as well, because
        // its steps concern those shapes.
        view()->select(nullptr);
        for (AnnotationShape *old : view()->shapes())
            delete old;
        view()->undoManager()->removeAllActions();
        // Sets the same starting values in each round. Otherwise the width or colour changed by
        // one case would already be in place for the next, and its change would make no
        // difference.
        surface->setColor(QColor(253, 52, 110));
        surface->setThickness(5);
        surface->setArrowShape(int(ArrowShapes::standard));
        drawWith(view(), c.tool, at(view(), 100, 100), at(view(), 220, 170));
        // A click on the shape's outline selects it.
        view()->pressAt(c.tool == AnnotationType::arrow ? at(view(), 160, 135)
                                                        : at(view(), 100, 135));
        view()->releaseAt();
        // The click has to hit a line: for the arrow that is (160, 135), halfway between (100,
        // 100) and (220, 170), and for the rectangle a point on its left side.
        AnnotationShape *shape = view()->selectedLayer();
        ASSERT_NE(shape, nullptr);
        ASSERT_EQ(shape, view()->shapes().back());
        const QVariant before = c.read(shape);

        c.change(*surface);
        const QVariant after = c.read(shape);
        // Guards the undo check below, which would prove nothing if the setting had left the value
        // as it was.
        EXPECT_NE(after, before);
        view()->undoManager()->undo();
        EXPECT_EQ(c.read(shape), before);
        // The drawing itself is still there: the change was one step of its own.
        EXPECT_EQ(view()->shapes().size(), 1U);
        view()->undoManager()->redo();
        EXPECT_EQ(c.read(shape), after);
        EXPECT_FALSE(view()->undoManager()->canRedo());
    }
}

TEST_F(CanvasThroughWindow, ArrowKeysNudgeTheSelectionInOneStepPerSecondAndDeleteRemovesIt)
{
    drawWith(view(), AnnotationType::square, at(view(), 100, 100), at(view(), 200, 160));
    view()->pressAt(at(view(), 100, 130));
    view()->releaseAt();
    AnnotationShape *square = view()->selectedLayer();
    ASSERT_NE(square, nullptr);
    const QRectF start = square->frame();

    // A letter means nothing to the canvas even with a shape selected, so it is passed on.
    EXPECT_FALSE(key(Qt::Key_A));
    const struct
    {
        int key;
        Qt::KeyboardModifiers mods;
    } presses[] = {{Qt::Key_Left, Qt::NoModifier}, {Qt::Key_Left, Qt::NoModifier},
                   {Qt::Key_Left, Qt::NoModifier}, {Qt::Key_Up, Qt::ShiftModifier},
                   {Qt::Key_Down, Qt::NoModifier}, {Qt::Key_Right, Qt::NoModifier}};
    for (const auto &p : presses)
        EXPECT_TRUE(key(p.key, p.mods));
    // The canvas's y axis points up: Up raises the shape.
    const QRectF moved = start.translated(-15 + 5, 30 - 5);
    // A plain press moves by 5 points and one with Shift by 30. Three to the left and one to the
    // right give -10, and 30 up with 5 down gives +25.
    EXPECT_EQ(square->frame(), moved);

    // One undo takes back the whole burst; one redo repeats it.
    view()->undoManager()->undo();
    // The six presses share one open undo group, so a single undo returns to the start and not
    // just to the position before the last press.
    EXPECT_EQ(square->frame(), start);
    EXPECT_EQ(view()->shapes().size(), 1U);
    view()->undoManager()->redo();
    EXPECT_EQ(square->frame(), moved);

    // A second after the last press the step is closed: the next press is a step of its own.
    EXPECT_TRUE(key(Qt::Key_Right));
    // The grouping level falls to 0 when the group for the burst is closed. Waiting for that, and
    // not for a fixed time, makes sure that the next press opens a new step.
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return view()->undoManager()->groupingLevel() == 0; }, 10000));
    EXPECT_TRUE(key(Qt::Key_Right));
    EXPECT_EQ(square->frame(), moved.translated(10, 0));
    view()->undoManager()->undo();
    EXPECT_EQ(square->frame(), moved.translated(5, 0));
    view()->undoManager()->undo();
    EXPECT_EQ(square->frame(), moved);

    // Delete removes the selected shape and one undo puts it back; with nothing selected the key
    // is left to the window.
    EXPECT_TRUE(key(Qt::Key_Backspace));
    EXPECT_TRUE(view()->shapes().empty());
    EXPECT_FALSE(key(Qt::Key_Backspace));
    EXPECT_FALSE(key(Qt::Key_Left));
    view()->undoManager()->undo();
    ASSERT_EQ(view()->shapes().size(), 1U);
    // The undo puts back the same object and not a copy, so the pointer taken before the deletion
    // is still good.
    EXPECT_EQ(view()->shapes().front(), square);
    EXPECT_EQ(square->frame(), moved);
}

namespace {

// Types a text with the text tool and commits it; the text is left selected.
qv::shapes::TextAnnotation *typeText(CanvasHostSurface &surface, const QPointF &at,
                                     const QString &text)
{
    // Each stage can fail on its own: no editor opens, the last shape is not a text, or the click
    // does not select it. All of these come back as a null pointer, so callers check the result
    // once before they use it.
    AnnotationView *v = surface.host()->annotationView();
    surface.setTool(QStringLiteral("text"));
    v->pressAt(at);
    v->releaseAt();
    if (!v->textView())
        return nullptr;
    QTest::keyClicks(v->textView(), text);
    v->endTextEditing();
    // A newly committed text is the topmost shape, which is why the last one in the list is taken.
    auto *shape = qobject_cast<qv::shapes::TextAnnotation *>(v->shapes().back());
    if (!shape)
        return nullptr;
    v->pressAt(shape->frame().center());
    v->releaseAt();
    return v->selectedLayer() == shape ? shape : nullptr;
}

} // namespace

TEST_F(CanvasThroughWindow, TextSettingsRestyleTheSelectedTextInOneUndoStep)
{
    using qv::shapes::TextAnnotation;
    using qv::shapes::TextStyle;
    const QColor user(30, 90, 200);
    // An empty change map marks the case that goes through setColor and not through
    // setTextProperty. The check runs twice, after the change and again after the redo.
    struct Case
    {
        const char *name;
        QVariantMap change;
        std::function<void(TextAnnotation *)> check;
    };
    const std::vector<Case> cases = {
        {"rounded box",
         {{QStringLiteral("style"), QStringLiteral("rounded-box")}},
         [&](TextAnnotation *t) {
             EXPECT_EQ(t->textStyle, TextStyle::roundedBox);
             const qreal w = t->frame().width();
             // The corner radius grows with the text size, 24 * 0.72 = 17.28, but is held to half
             // the width so that a short text does not get more rounding than it has room for.
             EXPECT_DOUBLE_EQ(t->cornerRadius(), std::min(w * 0.5, 24 * 0.72));
             EXPECT_EQ(t->backgroundColor(), qv::color::adjustedForContrast(user, user));
             EXPECT_EQ(t->attributes().font->name, qv::shapes::fontName(TextStyle::roundedBox));
         }},
        {"size",
         {{QStringLiteral("size"), 36}},
         [](TextAnnotation *t) { EXPECT_NEAR(t->attributes().font->size(), 36, 0.01); }},
        {"outline",
         {{QStringLiteral("outline"), QColor(Qt::white)}},
         [](TextAnnotation *t) { EXPECT_EQ(t->attributes().strokeColor, QColor(Qt::white)); }},
        {"colour",
         {},
         [](TextAnnotation *t) {
             EXPECT_EQ(t->attributes().foregroundColor, QColor(10, 200, 30));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        view()->select(nullptr);
        for (AnnotationShape *old : view()->shapes())
            delete old;
        view()->undoManager()->removeAllActions();
        // Brings style and size back to known values, because the view keeps the choices of the
        // previous case for the next text.
        surface->setTextProperty(
            {{QStringLiteral("style"), QStringLiteral("standard")}, {QStringLiteral("size"), 24}});
        surface->setColor(user);
        TextAnnotation *text = typeText(*surface, at(view(), 100, 100), QStringLiteral("Hello"));
        ASSERT_NE(text, nullptr);
        const auto before = text->attributes();
        const QRectF frame = text->frame();
        const int steps = view()->undoManager()->undoCount();

        if (c.change.isEmpty())
            surface->setColor(QColor(10, 200, 30));
        else
            surface->setTextProperty(c.change);
        c.check(text);
        const auto after = text->attributes();
        // A new style changes the font, the box and the colours together, yet it must count as a
        // single step.
        EXPECT_EQ(view()->undoManager()->undoCount(), steps + 1);

        view()->undoManager()->undo();
        EXPECT_EQ(text->attributes(), before);
        EXPECT_EQ(text->textStyle, TextStyle::standard);
        // The standard style has no box, so the undo has to clear the fill and not only restore
        // the text.
        EXPECT_EQ(text->backgroundColor().alpha(), 0);
        EXPECT_EQ(text->frame(), frame);
        EXPECT_EQ(view()->shapes().size(), 1U);
        view()->undoManager()->redo();
        EXPECT_EQ(text->attributes(), after);
        c.check(text);
    }
}

TEST_F(CanvasThroughWindow, TextStylesKeepTheUsersColourAndSizeTheirBox)
{
    using qv::shapes::TextAnnotation;
    using qv::shapes::TextStyle;
    const QColor user(30, 90, 200);
    surface->setColor(user);
    surface->setTextProperty({{QStringLiteral("style"), QStringLiteral("outlined-inverse")}});
    TextAnnotation *text = typeText(*surface, at(view(), 100, 100), QStringLiteral("Hi"));
    ASSERT_NE(text, nullptr);
    // Under the inverse outline the user's colour is the outline.
    EXPECT_EQ(text->attributes().strokeColor, user);
    // The letters get another colour as long as the user's colour serves as the outline. Going
    // back to the standard style below must bring the user's colour back to the letters, so it may
    // not be lost in between.
    EXPECT_NE(text->attributes().foregroundColor, user);
    surface->setTextProperty({{QStringLiteral("style"), QStringLiteral("standard")}});
    EXPECT_EQ(text->attributes().foregroundColor, user);

    // The box of each style for a text 100 points wide at size 20.
    const struct
    {
        // At size 20 the rounded box gives 20 * 0.72 = 14.4 and the box 20 * 0.34 = 6.8. The width
        // of 100 set below keeps the limit of half the width, 50, from coming into play.
        TextStyle style;
        qreal radius;
        bool filled;
    } boxes[] = {{TextStyle::roundedBox, 14.4, true},
                 {TextStyle::box, 6.8, true},
                 {TextStyle::monoBox, 0, true},
                 {TextStyle::standard, 0, false}};
    text->setFrame(QRectF(text->frame().topLeft(), QSizeF(100, text->frame().height())));
    for (const auto &b : boxes) {
        SCOPED_TRACE(rawValue(b.style).toStdString());
        view()->updateTextBox(b.style, text, user, 20);
        EXPECT_NEAR(text->cornerRadius(), b.radius, 1e-9);
        EXPECT_EQ(text->backgroundColor().alpha() > 0, b.filled);
    }

    // While a text is typed a style change restyles it at once, with no undo step of its own.
    view()->select(nullptr);
    surface->setTool(QStringLiteral("text"));
    view()->pressAt(at(view(), 50, 250));
    ASSERT_NE(view()->textView(), nullptr);
    QTest::keyClicks(view()->textView(), QStringLiteral("abc"));
    // The count is taken while the editor is open, so the comparison further down concerns the
    // style change alone and not the step that adds the text.
    const int steps = view()->undoManager()->undoCount();
    surface->setTextProperty({{QStringLiteral("style"), QStringLiteral("mono-box")}});
    TextAnnotation *typed = view()->textView()->textAnnotation();
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->textStyle, TextStyle::monoBox);
    EXPECT_EQ(typed->attributes().font->name, qv::shapes::fontName(TextStyle::monoBox));
    EXPECT_GT(typed->backgroundColor().alpha(), 0);
    EXPECT_EQ(view()->undoManager()->undoCount(), steps);
    view()->endTextEditing();
    // The shape that was styled in the editor is the one that ends up on the canvas, so nothing
    // set during the typing has to be copied over.
    EXPECT_EQ(view()->shapes().back(), typed);
}

TEST_F(CanvasThroughWindow, ReturnCommitsTheCropAndEscapeLeavesCropMode)
{
    // Outside crop mode neither key is the canvas's.
    EXPECT_FALSE(key(Qt::Key_Return));
    EXPECT_FALSE(key(Qt::Key_Escape));

    surface->setTool(QStringLiteral("crop"));
    ASSERT_NE(view()->cropAnnotation(), nullptr);
    view()->cropAnnotation()->setFrame(QRectF(at(view(), 40, 20), QSizeF(100, 60)));
    EXPECT_TRUE(key(Qt::Key_Return));
    EXPECT_EQ(view()->image()->size(), QSize(100, 60));
    // The committed crop is an ordinary undo step, and taking it back brings the whole 400 by 300
    // picture back.
    view()->undoManager()->undo();
    EXPECT_EQ(view()->image()->size(), QSize(400, 300));

    // Escape drops the crop rectangle and shows the picture as it was.
    surface->setTool(QStringLiteral("crop"));
    ASSERT_NE(view()->cropAnnotation(), nullptr);
    view()->cropAnnotation()->setFrame(QRectF(at(view(), 10, 10), QSizeF(50, 50)));
    EXPECT_TRUE(key(Qt::Key_Escape));
    EXPECT_FALSE(view()->isCropping);
    // Crop mode ends at once, but the crop rectangle may go a little later, so its removal is
    // waited for.
    EXPECT_TRUE(qvtest::waitUntil([&] { return view()->cropAnnotation() == nullptr; }, 10000));
    EXPECT_EQ(view()->image()->size(), QSize(400, 300));
    EXPECT_EQ(view()->fillLayer()->frame(), QRectF());
}

TEST_F(CanvasThroughWindow, ADoubleClickEditsATextAgainWithoutASecondUndoStep)
{
    qv::shapes::TextAnnotation *text
        = typeText(*surface, at(view(), 100, 100), QStringLiteral("Hi"));
    ASSERT_NE(text, nullptr);
    const int steps = view()->undoManager()->undoCount();
    const QPointF topLeft(text->frame().left(), text->frame().bottom());

    // The second argument is the number of clicks; with 2, the press on a text opens it for
    // editing where a single click would only select it.
    view()->pressAt(text->frame().center(), 2);
    ASSERT_NE(view()->textView(), nullptr);
    EXPECT_EQ(view()->textView()->textAnnotation(), text);
    EXPECT_EQ(view()->textView()->string(), QStringLiteral("Hi"));
    // Puts the cursor at the end so that the new words are appended, wherever the editor placed it
    // on opening.
    view()->textView()->moveCursor(QTextCursor::End);
    QTest::keyClicks(view()->textView(), QStringLiteral(" there"));
    // Keys typed into the editor are never the canvas's.
    EXPECT_FALSE(key(Qt::Key_Left));
    view()->endTextEditing();

    EXPECT_EQ(view()->textView(), nullptr);
    ASSERT_EQ(view()->shapes().size(), 1U);
    EXPECT_EQ(view()->shapes().front(), text);
    EXPECT_EQ(text->string, QStringLiteral("Hi there"));
    // After the editing the text has to be back in the main layer, where the other shapes are, and
    // not left attached to the editor.
    EXPECT_EQ(text->parentItem(), view()->mainLayer());
    // The editor sits on whole pixels: the text stays within one point of its place.
    EXPECT_NEAR(text->frame().left(), topLeft.x(), 1);
    EXPECT_NEAR(text->frame().bottom(), topLeft.y(), 1);
    // Editing an existing text adds no step. The count is still that of the first typing, whose
    // undo removes the text altogether.
    EXPECT_EQ(view()->undoManager()->undoCount(), steps);
    // The one undo step of the text still takes it away.
    view()->undoManager()->undo();
    EXPECT_TRUE(view()->shapes().empty());
}

TEST_F(CanvasThroughWindow, CopiedShapesPasteFurtherOnEachTimeAndIntoAnotherWindow)
{
    using qv::shapes::ArrowAnnotation;
    drawWith(view(), AnnotationType::arrow, at(view(), 100, 100), at(view(), 220, 170));
    // The point halfway along the arrow's line, which selects it. Without a selection there would
    // be nothing to copy.
    view()->pressAt(at(view(), 160, 135));
    view()->releaseAt();
    auto *arrow = qobject_cast<ArrowAnnotation *>(view()->selectedLayer());
    ASSERT_NE(arrow, nullptr);
    // The edit commands reach the canvas by name, as the program's key equivalents send them.
    ASSERT_TRUE(QMetaObject::invokeMethod(view(), "copy"));

    const int steps = view()->undoManager()->undoCount();
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(QMetaObject::invokeMethod(view(), "paste"));
        ASSERT_EQ(view()->shapes().size(), size_t(k + 1));
        auto *copy = qobject_cast<ArrowAnnotation *>(view()->shapes().back());
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(view()->selectedLayer(), copy);
        // Each paste is moved 20 points to the right and 20 down from the original, once more for
        // each paste: the third copy is at (60, -60). The copies therefore never cover each other.
        EXPECT_EQ(copy->start, arrow->start + QPointF(20 * k, -20 * k));
        EXPECT_EQ(copy->end, arrow->end + QPointF(20 * k, -20 * k));
        EXPECT_EQ(copy->color(), arrow->color());
        EXPECT_EQ(view()->undoManager()->undoCount(), steps + k);
    }
    ASSERT_TRUE(QMetaObject::invokeMethod(view(), "undo"));
    // The arrow and its three copies make four shapes, and one undo takes away only the last copy.
    EXPECT_EQ(view()->shapes().size(), 3U);
    ASSERT_TRUE(QMetaObject::invokeMethod(view(), "redo"));
    EXPECT_EQ(view()->shapes().size(), 4U);

    // A second editor window pastes what the first one copied; a text keeps its words and look.
    CanvasHostSurface other;
    other.host()->resize(800, 600);
    other.host()->show();
    other.host()->loadImage(picture(300, 200), 5000, 5000);
    AnnotationView *second = other.host()->annotationView();
    view()->select(nullptr);
    surface->setTextProperty({{QStringLiteral("style"), QStringLiteral("rounded-box")}});
    qv::shapes::TextAnnotation *text = typeText(*surface, at(view(), 50, 50), QStringLiteral("Hi"));
    ASSERT_NE(text, nullptr);
    view()->copy();
    second->paste();
    ASSERT_EQ(second->shapes().size(), 1U);
    auto *pasted = qobject_cast<qv::shapes::TextAnnotation *>(second->shapes().front());
    ASSERT_NE(pasted, nullptr);
    EXPECT_EQ(pasted->string, QStringLiteral("Hi"));
    EXPECT_EQ(pasted->textStyle, qv::shapes::TextStyle::roundedBox);
    EXPECT_GT(pasted->backgroundColor().alpha(), 0);
    // The first paste after a new copy starts again at a single offset, although the arrow had
    // been pasted three times before.
    EXPECT_EQ(pasted->frame().topLeft(), text->frame().topLeft() + QPointF(20, -20));
    // The second window has its own undo history, so the paste is undone there without touching
    // the first window.
    second->performUndo(true);
    EXPECT_TRUE(second->shapes().empty());

    // A badge is not pasted; a copy with nothing selected leaves the clipboard as it was.
    surface->setTool(QStringLiteral("numbered"));
    view()->pressAt(at(view(), 300, 200));
    view()->releaseAt();
    AnnotationShape *badge = view()->shapes().back();
    ASSERT_EQ(badge->name(), QStringLiteral("numbered"));
    // Selected directly, so that the copy certainly has a shape to work on and the missing paste
    // below is due to its being a badge.
    view()->select(badge);
    view()->copy();
    const size_t before = second->shapes().size();
    second->paste();
    EXPECT_EQ(second->shapes().size(), before);
    second->select(nullptr);
    second->copy();
    view()->paste();
    EXPECT_EQ(view()->shapes().back(), badge);
}

// Tests the calculation alone, on pictures whose margins are known. The narrowest margin is found
// and the same width is kept on all four sides.
TEST(AutoBalance, TheKeptRectangleLeavesTheNarrowestBorderOnEverySide)
{
    // A white picture with a red block; the margins around the block are given per case.
    const auto framed = [](int w, int h, QRect block, QColor corner = Qt::white) {
        QImage img(w, h, QImage::Format_ARGB32);
        img.fill(Qt::white);
        for (int y = block.top(); y <= block.bottom(); ++y)
            for (int x = block.left(); x <= block.right(); ++x)
                img.setPixelColor(x, y, Qt::red);
        // Only the top-right pixel takes the other colour. One differing corner is enough to say
        // that there is no uniform border, and the whole picture is then kept.
        img.setPixelColor(w - 1, 0, corner);
        return img;
    };
    // In the first case the right margin is 300 - 280 = 20, the narrowest. The block is widened by
    // that much on each side: 100 - 20 = 80, 50 - 20 = 30, 180 + 40 = 220 and 100 + 40 = 140. In
    // the large case the narrowest margin is 40.
    const struct
    {
        const char *name;
        QImage image;
        QRectF kept;
    } cases[] = {
        // 100 left, 20 right, 50 above and below: 20 everywhere.
        {"uneven", framed(300, 200, QRect(100, 50, 180, 100)), QRectF(80, 30, 220, 140)},
        {"corner of another colour", framed(300, 200, QRect(100, 50, 180, 100), Qt::black),
         QRectF(0, 0, 300, 200)},
        {"no border", framed(40, 30, QRect(0, 0, 40, 30)), QRectF(0, 0, 40, 30)},
        // Measured on a half-size copy, given back in the picture's points.
        {"large", framed(1024, 400, QRect(200, 40, 784, 320)), QRectF(160, 0, 864, 400)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AnnotationView::balancedContentRect(c.image), c.kept);
    }
}

TEST_F(Canvas, RecordingBlurBoxesReachTheRecorderAsScreenRegions)
{
    load(picture(400, 300));
    view()->annotationInRecording = true;
    std::vector<std::vector<QRect>> masks;
    std::vector<bool> hidden;
    view()->blurMaskChanged = [&](const std::vector<QRect> &regions) { masks.push_back(regions); };
    view()->hideBlurMessage = [&](bool none) { hidden.push_back(none); };
    // Works out the expected region independently of the view's own report. With y pointing up,
    // the upper left corner is at left and bottom; that point goes to the viewport and from there
    // to the screen.
    const auto onScreen = [&](AnnotationShape *box) {
        const QRectF f = box->frame();
        const QPointF topLeft = view()->fromMainLayer(QPointF(f.left(), f.bottom()));
        return QRect(view()->viewport()->mapToGlobal(topLeft.toPoint()), f.size().toSize());
    };

    drawWith(view(), AnnotationType::blurRecord, at(view(), 10, 10), at(view(), 60, 40));
    drawWith(view(), AnnotationType::blurRecord, at(view(), 100, 100), at(view(), 180, 150));
    ASSERT_EQ(view()->shapes().size(), 2U);
    AnnotationShape *first = view()->shapes().front();
    AnnotationShape *second = view()->shapes().back();
    ASSERT_FALSE(masks.empty());
    // The regions come in the order of the shapes, and each report holds the complete list, so it
    // is enough to look at the last one.
    EXPECT_EQ(masks.back(), (std::vector<QRect>{onScreen(first), onScreen(second)}));
    EXPECT_FALSE(hidden.back());

    // A moved box moves its region.
    view()->move(second, false, QPointF(30, -20));
    // The box is moved directly and not by a drag, so the test itself tells the view that the
    // shape has changed. That is what sends the new list of regions.
    view()->shapeDidChange(second);
    EXPECT_EQ(masks.back().back(), onScreen(second));

    // While recording the boxes show no outline; removing them all empties the list.
    view()->recordingStarted = true;
    view()->updateBlurShapesForRecording();
    // The cast needs no check because the shape was drawn with the blurRecord tool. The flag on
    // the view reaches the boxes through the update call just above.
    EXPECT_TRUE(static_cast<qv::shapes::BlurRecorderAnnotation *>(first)->recordingStarted());
    view()->removeRecordingBlurBoxes();
    EXPECT_TRUE(view()->shapes().empty());
    // Removing the boxes must send one more report with an empty list. Without it the receiver
    // would go on using the last regions it was given.
    EXPECT_TRUE(masks.back().empty());
    EXPECT_TRUE(hidden.back());
    EXPECT_FALSE(view()->deleteBlurButton()->isVisible());
}

TEST(CanvasSettings, ANewEditorTakesTheStoredToolChoices)
{
    auto &defaults = qv::UserDefaults::standard();
    // The outline colour is not stored but follows from the text colour: white text gets a black
    // outline and blue text a white one. In the second row the size, style and arrow are unknown,
    // so each falls back to its default while the colour is still used.
    const struct
    {
        const char *name;
        QVariant size;
        QVariant style;
        QVariant arrow;
        QColor colour;
        qreal textSize;
        qv::shapes::TextStyle textStyle;
        qv::shapes::ArrowShapes arrowShape;
        QColor outline;
    } cases[] = {
        {"stored", 36, QStringLiteral("mono-box"), QStringLiteral("curved"), QColor(Qt::white), 36,
         qv::shapes::TextStyle::monoBox, qv::shapes::ArrowShapes::curved, QColor(Qt::black)},
        // A size no step has, a style and an arrow no one knows.
        {"unknown", 18, QStringLiteral("fancy-serif"), QStringLiteral("bent"), QColor(Qt::blue), 20,
         qv::shapes::TextStyle::outlined, qv::shapes::ArrowShapes::standard, QColor(Qt::white)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The choices are stored before the editor is created, because it takes them over while it
        // is being built.
        defaults.setObject(QStringLiteral("annotationtextsize"), c.size);
        defaults.setObject(QStringLiteral("annotationtextstyle"), c.style);
        defaults.setObject(QStringLiteral("annotationArrowShape"), c.arrow);
        defaults.setObject(QStringLiteral("annotationcolor"), qv::shapes::archivedColor(c.colour));
        CanvasHostSurface surface;
        AnnotationView *v = surface.host()->annotationView();
        EXPECT_EQ(v->textSize, c.textSize);
        EXPECT_EQ(v->textStyle, c.textStyle);
        EXPECT_EQ(v->arrowShape, c.arrowShape);
        EXPECT_EQ(v->textOutline, c.outline);
    }
    // Removes the stored choices again, so that editors created by later tests start from the
    // defaults.
    for (const char *key :
         {"annotationtextsize", "annotationtextstyle", "annotationArrowShape", "annotationcolor"})
        defaults.removeObject(QString::fromLatin1(key));
}

TEST_F(CanvasThroughWindow, TypingATextTurnsTheWindowsKeysOffUntilItIsDone)
{
    std::vector<bool> reports;
    surface->keyMonitorChanged = [&](bool on) { reports.push_back(on); };
    surface->setTool(QStringLiteral("text"));
    view()->pressAt(at(view(), 100, 100));
    ASSERT_NE(view()->textView(), nullptr);
    // A report of false means that the window should leave its single-key commands alone, so that
    // typed letters go into the text. It comes as soon as the editor opens, and true follows once
    // when the editor closes.
    EXPECT_EQ(reports, std::vector<bool>{false});
    view()->endTextEditing();
    EXPECT_EQ(reports, (std::vector<bool>{false, true}));
}

TEST_F(CanvasThroughWindow, ZoomingOrResizingWhileTypingKeepsTheEditorOnTheSameText)
{
    // Each case opens an editor, changes the view while it is open, and compares positions in main
    // layer coordinates, which do not depend on the zoom. The two presses are in different places
    // so that the second does not hit the first text.
    const struct
    {
        const char *name;
        QPoint press;
        std::function<void(CanvasHostSurface &)> change;
    } changes[] = {
        {"zoom to 200 %", {100, 100}, [](CanvasHostSurface &s) { s.setZoom(200); }},
        // The fitted picture shrinks and moves with the smaller window.
        {"smaller window",
         {40, 60},
         [](CanvasHostSurface &s) {
             s.setZoom(-1);
             s.host()->resize(520, 420);
         }},
    };
    for (const auto &c : changes) {
        SCOPED_TRACE(c.name);
        const int steps = view()->undoManager()->undoCount();
        surface->setTool(QStringLiteral("text"));
        view()->pressAt(at(view(), c.press.x(), c.press.y()));
        ASSERT_NE(view()->textView(), nullptr);
        QTest::keyClicks(view()->textView(), QStringLiteral("abc"));
        qv::shapes::TextAnnotation *text = view()->textView()->textAnnotation();
        // Two positions are kept for different purposes: the one in main layer coordinates must
        // stay the same, while the one on screen has to change and so shows when the view has been
        // rearranged.
        const QPointF placed = view()->toMainLayer(QPointF(view()->textView()->pos()));
        const QPoint onScreen = view()->textView()->pos();

        c.change(*surface);
        // The new layout may come only after the event loop has run, and the editor may be missing
        // for a moment while it is opened again. The condition therefore asks for an editor that
        // exists and has moved.
        ASSERT_TRUE(qvtest::waitUntil(
            [&] {
                return view()->contentScale() > 0 && view()->textView()
                    && view()->textView()->pos() != onScreen;
            },
            10000));
        EXPECT_EQ(view()->textView()->textAnnotation(), text);
        EXPECT_EQ(view()->textView()->string(), QStringLiteral("abc"));
        // The editor stands over the text at its new place: committed, the text has not moved.
        EXPECT_NEAR(view()->toMainLayer(QPointF(view()->textView()->pos())).x(), placed.x(), 1);
        EXPECT_NEAR(view()->toMainLayer(QPointF(view()->textView()->pos())).y(), placed.y(), 1);
        // One more letter shows that the editor still takes keys and adds them to the text typed
        // before the change.
        QTest::keyClicks(view()->textView(), QStringLiteral("d"));
        view()->endTextEditing();
        EXPECT_EQ(text->string, QStringLiteral("abcd"));
        EXPECT_NEAR(text->frame().left(), placed.x(), 1);
        EXPECT_NEAR(text->frame().bottom(), placed.y(), 1);
        // One step adds the text, however often its editor was opened.
        EXPECT_EQ(view()->undoManager()->undoCount(), steps + 1);
        // Clears the selection, so the next round does not begin with the committed text still
        // selected.
        view()->select(nullptr);
    }
}

TEST_F(CanvasThroughWindow, ClearingTheCanvasDropsTheTypedTextShapesCropAndHistory)
{
    drawWith(view(), AnnotationType::square, at(view(), 10, 10), at(view(), 60, 40));
    drawWith(view(), AnnotationType::blurRecord, at(view(), 100, 100), at(view(), 180, 150));
    surface->setTool(QStringLiteral("crop"));
    view()->cropAnnotation()->setFrame(QRectF(at(view(), 0, 0), QSizeF(300, 250)));
    // The Return key commits the crop, so the canvas now holds something of everything that
    // clearing has to remove: shapes, a committed crop, an undo history and, just below, a
    // half-typed text.
    ASSERT_TRUE(key(Qt::Key_Return));
    ASSERT_TRUE(view()->hasCommittedCrop);
    surface->setTool(QStringLiteral("text"));
    view()->pressAt(at(view(), 20, 200));
    ASSERT_NE(view()->textView(), nullptr);
    QTest::keyClicks(view()->textView(), QStringLiteral("old"));

    // The recording window keeps its blur boxes.
    view()->clearCanvas(false);
    EXPECT_EQ(view()->textView(), nullptr);
    ASSERT_EQ(view()->shapes().size(), 1U);
    // The one shape left is the recording blur box, which goes by this name. The square drawn
    // first, the crop and the typed text are gone.
    EXPECT_EQ(view()->shapes().front()->name(), QStringLiteral("filledSquare"));
    EXPECT_FALSE(view()->hasCommittedCrop);
    EXPECT_FALSE(view()->undoManager()->canUndo());

    // The editor window drops everything; the typed words never reach the next picture.
    surface->clearCanvas();
    EXPECT_TRUE(view()->shapes().empty());
    // With no picture left, the canvas is back to the state before the first load.
    EXPECT_FALSE(view()->image().has_value());
    surface->host()->loadImage(picture(200, 100), 5000, 5000);
    // A press away from an open editor commits its text. If clearing had left the old editor or
    // its words behind, this click on the new picture would bring them back as a shape.
    view()->pressAt(at(view(), 150, 80));
    view()->releaseAt();
    for (AnnotationShape *s : view()->shapes())
        EXPECT_EQ(qobject_cast<qv::shapes::TextAnnotation *>(s), nullptr);
}

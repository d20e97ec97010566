/*
 * Checks the image helpers on small pictures built in memory, so that the expected rectangles and
 * pixels can be worked out by hand. The placing rules are tested first as plain numbers; later
 * tests read single pixels at spots where a wrong crop, band or tint would show. Many helpers
 * return an optional, which is asserted before it is dereferenced and expected to be empty for
 * input such as a null image or a rectangle off the picture.
 */
#include "ui/imagehelpers.h"

#include <QPainter>

#include <gtest/gtest.h>

using namespace qv::image;

namespace {
// The fill is needed because a new QImage holds undefined pixels. The format has an alpha channel,
// so a translucent colour survives.
QImage solid(int w, int h, QColor c)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(c);
    return img;
}
} // namespace

TEST(ImageHelpers, ResizeRects)
{
    const QSizeF s(200, 100);
    const QRectF d(0, 0, 100, 100);
    // The pair is the source part and the target part. Fitting uses the smaller factor, 100 / 200
    // = 0.5, so the picture becomes 100 by 50 and is centred at y = 25.
    EXPECT_EQ(resizeRects(s, d, scale),
              std::make_pair(QRectF(0, 0, 200, 100), QRectF(0, 25, 100, 50)));
    // Cropping uses the larger factor, 1, so a 100 by 100 part of the source fills the target. The
    // spare 100 columns are split evenly here, and fall wholly on one side for the start and end
    // modes.
    EXPECT_EQ(resizeRects(s, d, crop).first, QRectF(50, 0, 100, 100));
    EXPECT_EQ(resizeRects(s, d, cropStart).first, QRectF(0, 0, 100, 100));
    EXPECT_EQ(resizeRects(s, d, cropEnd).first, QRectF(100, 0, 100, 100));
    EXPECT_EQ(resizeRects(s, d, crop).second, d);
    // Vertical overflow: the start keeps the top rows, the end the bottom ones.
    const QSizeF tall(100, 200);
    EXPECT_EQ(resizeRects(tall, d, cropStart).first, QRectF(0, 0, 100, 100));
    EXPECT_EQ(resizeRects(tall, d, cropEnd).first, QRectF(0, 100, 100, 100));
    EXPECT_EQ(resizeRects(tall, d, crop).first, QRectF(0, 50, 100, 100));
    // A value that is none of the modes above is accepted, not rejected.
    EXPECT_EQ(resizeRects(tall, d, 42).first, QRectF(0, 100, 100, 100)); // bottom left
}

TEST(ImageHelpers, ProportionalScalingLeavesTransparentBands)
{
    const auto out = imageByScalingProportionallyToSize(solid(200, 100, Qt::red), QSizeF(100, 100));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), QSize(100, 100));
    // The scaled picture covers rows 25 to 74, so rows 10 and 90 lie in the bands and row 50 in
    // the picture.
    EXPECT_EQ(qAlpha(out->pixel(50, 10)), 0);
    EXPECT_EQ(QColor(out->pixel(50, 50)), QColor(Qt::red));
    EXPECT_EQ(qAlpha(out->pixel(50, 90)), 0);
    EXPECT_FALSE(imageByScalingProportionallyToSize(QImage(), QSizeF(10, 10)));

    const QImage fitted = imageScaledToFitSize(solid(200, 100, Qt::blue), QSizeF(100, 100));
    EXPECT_EQ(qAlpha(fitted.pixel(50, 5)), 0);
    const QImage filled = imageCroppedToFitSize(solid(200, 100, Qt::blue), QSizeF(100, 100));
    EXPECT_EQ(QColor(filled.pixel(50, 5)), QColor(Qt::blue));
}

TEST(ImageHelpers, CropSubimageThumbnail)
{
    QImage img = solid(100, 100, Qt::white);
    // One marked pixel shows where a cut begins: after cropping at (10, 20) it has to be at (0,
    // 0).
    img.setPixel(10, 20, qRgb(255, 0, 0));
    const auto part = cropped(img, QRect(10, 20, 5, 5));
    ASSERT_TRUE(part);
    EXPECT_EQ(part->size(), QSize(5, 5));
    EXPECT_EQ(QColor(part->pixel(0, 0)), QColor(Qt::red));
    EXPECT_FALSE(cropped(img, QRect(200, 200, 5, 5)));
    EXPECT_FALSE(cropped(QImage(), QRect(0, 0, 5, 5)));

    const auto sub = subimage(img, QRectF(-5, 20, 20, 20));
    ASSERT_TRUE(sub);
    EXPECT_EQ(QColor(sub->pixel(10, 0)), QColor(Qt::red)); // origin raised to (0, 20)
    EXPECT_FALSE(subimage(img, QRectF(300, 300, 5, 5)));

    const auto same = aspectFillThumbnail(img, QSizeF(200, 50));
    ASSERT_TRUE(same);
    // Filling 200 by 50 would mean enlarging a picture 100 wide, and the input comes back instead.
    // Equal cache keys prove that it shares the same data and was not redrawn.
    EXPECT_EQ(same->cacheKey(), img.cacheKey());
    const auto thumb = aspectFillThumbnail(solid(400, 200, Qt::green), QSizeF(100, 100));
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->size(), QSize(100, 100));
    EXPECT_EQ(QColor(thumb->pixel(50, 50)), QColor(Qt::green));

    const auto bitmap = bitmapImage(img, 10, 10);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->format(), QImage::Format_RGBA8888);
    // An infinite width cannot become a pixel count, so there is no result.
    EXPECT_FALSE(bitmapImage(img, INFINITY, 10));
}

TEST(ImageHelpers, EdgeColourAndTint)
{
    QImage img = solid(50, 40, QColor(0, 0, 255));
    // Ten red pixels on the 50-pixel top edge are outvoted by the blue around them.
    for (int x = 0; x < 10; ++x)
        img.setPixel(x, 0, qRgb(255, 0, 0));
    EXPECT_EQ(dominantEdgeColor(img), QColor(0, 0, 255));
    EXPECT_EQ(dominantEdgeColor(QImage()), QColor(Qt::white));
    // The alpha of 128 is dropped: the expected colour is opaque, and QColor's comparison includes
    // alpha.
    EXPECT_EQ(dominantEdgeColor(solid(1, 1, QColor(10, 20, 30, 128))), QColor(10, 20, 30));

    QImage icon(10, 10, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    icon.setPixel(5, 5, qRgba(0, 0, 0, 255));
    const QImage t = tinted(icon, Qt::red);
    // fromRgba() keeps the alpha in the comparison; building a QColor directly from the QRgb would
    // ignore it.
    EXPECT_EQ(QColor::fromRgba(t.pixel(5, 5)), QColor(Qt::red));
    EXPECT_EQ(qAlpha(t.pixel(0, 0)), 0);
}

TEST(ImageHelpers, UniformBorderCrop)
{
    QImage img = solid(100, 100, Qt::white);
    {
        // The block ends the painter before the image is read.
        QPainter p(&img);
        p.fillRect(QRect(20, 10, 40, 70), Qt::black); // x 20..59, y 10..79
    }
    // The margins are 20 left, 40 right, 10 top and 20 bottom. Each is cut down to the smallest,
    // 10, so 10 comes off the left, 30 off the right and 10 off the bottom.
    EXPECT_EQ(uniformBorderCropRect(img), QRectF(10, 0, 60, 90));
    EXPECT_EQ(autoBalanceCropRect(img), QRectF(10, 0, 60, 90));

    QImage corners = solid(100, 100, Qt::white);
    corners.setPixel(99, 0, qRgb(1, 2, 3));
    corners.setPixel(0, 99, qRgb(4, 5, 6));
    // The two odd pixels sit in opposite corners and so touch all four edges, which leaves no
    // uniform border to trim.
    EXPECT_EQ(uniformBorderCropRect(corners), QRectF(0, 0, 100, 100));
    // With nothing but background the margins are 200 across and 100 down. Taking 200 - 100 off
    // both sides leaves no width, so callers must expect an empty rectangle.
    EXPECT_EQ(uniformBorderCropRect(solid(200, 100, Qt::gray)), QRectF(100, 0, 0, 100));

    // A large image is reduced before sampling and the rectangle scaled back.
    QImage big = solid(2048, 1024, Qt::white);
    {
        QPainter p(&big);
        p.fillRect(QRect(400, 200, 1248, 624), Qt::black);
    }
    const QRectF r = autoBalanceCropRect(big);
    // The margins are 400 at the sides and 200 above and below, so 200 comes off each side: 2048 -
    // 400 = 1648. The tolerance covers the reduction, where one sampled pixel stands for several.
    EXPECT_NEAR(r.x(), 200, 4);
    EXPECT_NEAR(r.width(), 1648, 8);
    EXPECT_NEAR(r.height(), 1024, 8);
}

TEST(ImageHelpers, StripsScalingAndEncoding)
{
    const QList<QImage> parts = strips(solid(30, 250, Qt::red), 100);
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts.at(0).height(), 100);
    // The last strip takes the remainder, 250 - 2 * 100.
    EXPECT_EQ(parts.at(2).height(), 50);

    const auto fill = scaledToSize(solid(400, 200, Qt::red), 100, 100, true);
    ASSERT_TRUE(fill);
    EXPECT_EQ(QColor(fill->pixel(50, 2)), QColor(Qt::red));
    const auto fit = scaledToSize(solid(400, 200, Qt::red), 100, 100, false);
    ASSERT_TRUE(fit);
    // Fitted, the picture is 100 by 50 with 25 empty rows above it, so row 2 tells fitting from
    // filling.
    EXPECT_EQ(qAlpha(fit->pixel(50, 2)), 0);
    EXPECT_EQ(QColor(fit->pixel(50, 50)), QColor(Qt::red));

    const auto png = pngData(solid(4, 4, Qt::red));
    ASSERT_TRUE(png);
    EXPECT_TRUE(png->startsWith("\x89PNG"));
    const auto jpeg = jpegData(solid(4, 4, Qt::red));
    ASSERT_TRUE(jpeg);
    EXPECT_TRUE(jpeg->startsWith("\xFF\xD8"));
    EXPECT_FALSE(pngData(QImage()));

    // The X byte is padding: the picture's pixels are opaque whatever it held.
    const uchar bgrx[8] = {255, 0, 0, 0, 0, 0, 255, 7}; // blue, red
    const auto frame = makeFromPixelBuffer(bgrx, 2, 1, 8);
    ASSERT_TRUE(frame);
    // The raw row is read because pixel() may report full alpha for a format without an alpha
    // channel. The stored padding bytes, 0 and 7 in the input, must have become 255.
    const auto *stored = reinterpret_cast<const QRgb *>(frame->constScanLine(0));
    EXPECT_EQ(stored[0], qRgb(0, 0, 255));
    EXPECT_EQ(stored[1], qRgb(255, 0, 0));
}

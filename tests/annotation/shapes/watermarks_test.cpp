// The logo and text watermarks.

#include "annotation/shapes/watermarks.h"

#include <gtest/gtest.h>

using namespace qv::shapes;

TEST(LogoWatermark, FitsTheLogoAndKeepsItsShapeWhenWidened)
{
    LogoWatermarkAnnotation mark;
    EXPECT_EQ(mark.name(), QStringLiteral("watermark"));
    EXPECT_EQ(mark.filledLayer()->name(), QStringLiteral("logoWaterMark"));
    mark.layoutMaxSize = QSizeF(150, 150);
    mark.maxSize = QSizeF(140, 140);
    mark.setFrame(QRectF(10, 10, 0, 0));
    // A logo larger than the room is scaled down to fit it (aspect 2).
    mark.logo = QImage(400, 200, QImage::Format_ARGB32_Premultiplied);
    mark.logo.fill(Qt::red);
    mark.updateLogo();
    EXPECT_EQ(mark.aspectRatio, 2);
    EXPECT_EQ(mark.ShapeLayer::frame(), QRectF(10, 10, 140 + 20, 70 + 20));
    EXPECT_EQ(mark.filledLayer()->frame(), QRectF(10, 10, 140, 70));
    // A small one keeps its own size: never enlarged.
    mark.maxSize = QSizeF(140, 140);
    mark.logo = QImage(40, 20, QImage::Format_ARGB32_Premultiplied);
    mark.updateLogo();
    EXPECT_EQ(mark.ShapeLayer::frame().size(), QSizeF(60, 40));
    // A logo without size is shown but changes neither size nor aspect.
    mark.logo = QImage(0, 0, QImage::Format_ARGB32_Premultiplied);
    mark.updateLogo();
    EXPECT_EQ(mark.ShapeLayer::frame().size(), QSizeF(60, 40));

    // Widening by the right handle: the height follows the width, the top edge stays.
    const QRectF f = mark.ShapeLayer::frame();
    mark.resizeAnchor = Anchor::rightCenter;
    const QRectF wide = mark.frame(QPointF(), QPointF(f.right() + 40, f.center().y()));
    EXPECT_EQ(wide.width(), f.width() + 40);
    EXPECT_EQ(wide.height(), wide.width() / 2 + 20);
    EXPECT_EQ(wide.bottom(), f.bottom());
    mark.resizeAnchor = Anchor::leftCenter;
    const QRectF left = mark.frame(QPointF(), QPointF(f.left() - 20, f.center().y()));
    EXPECT_EQ(left.left(), f.left() - 20);
    EXPECT_EQ(left.bottom(), f.bottom());
    mark.resizeAnchor.reset();
    EXPECT_EQ(mark.frame(QPointF(), QPointF(1, 1)), QRectF());

    // The shadow goes round the logo on a clear background, round the box on a coloured one.
    mark.logoShadow = 0.5;
    mark.setColor(Qt::transparent);
    mark.updateFilledLayer();
    EXPECT_EQ(mark.filledLayer()->shadowOpacity(), 0.5);
    EXPECT_EQ(mark.shadowOpacity(), 0);
    mark.setColor(Qt::white);
    mark.updateFilledLayer();
    EXPECT_EQ(mark.filledLayer()->shadowOpacity(), 0);
    EXPECT_EQ(mark.shadowOpacity(), 0.5);
    EXPECT_EQ(mark.strokeColor().alpha(), 0);
}

TEST(TextWatermark, APillThatScalesItsTextWithItsWidth)
{
    TextWatermarkAnnotation mark;
    mark.attributes = textAttributes(TextStyle::roundedBox, Qt::white, 14);
    mark.attributes.strokeColor = Qt::transparent;
    mark.string = QStringLiteral("quorvella");
    mark.isWaterMark = true;
    mark.watermarkBackgroundColor = Qt::black;
    mark.shouldDrawTextShadow = false;
    mark.textRect = QRectF(0, 0, 90, 30);
    mark.setFrame(QRectF(20, 20, 100, 30));
    EXPECT_EQ(mark.textRect.topLeft(), QPointF(5, 0));
    ASSERT_TRUE(mark.pillPath());
    EXPECT_EQ(mark.pillPath()->boundingRect(), QRectF(0, 0, 100, 30));
    // A coloured pill casts no text shadow; a clear outline leaves the outline copy empty.
    EXPECT_EQ(mark.textRenderLayer()->shadowOpacity(), 0);
    EXPECT_TRUE(mark.outlineRenderLayer()->text.isEmpty());

    mark.resizeAnchor = Anchor::rightCenter;
    const QRectF r = mark.frame(QPointF(), QPointF(170, 35));
    EXPECT_EQ(r.size(), QSizeF(150, 45));
    EXPECT_GT(mark.attributes.font->size(), 14);
    mark.setFrame(r);
    EXPECT_EQ(mark.textRect.topLeft(), QPointF(7.5, 0));
    // A drag that needs a font under 8 points changes nothing.
    const QRectF before = mark.ShapeLayer::frame();
    mark.resizeAnchor = Anchor::rightCenter;
    EXPECT_EQ(mark.frame(QPointF(), QPointF(before.left() + 5, 35)), before);

    TextWatermarkAnnotation plain;
    EXPECT_FALSE(plain.pillPath());
    EXPECT_EQ(plain.name(), QStringLiteral("text"));
}

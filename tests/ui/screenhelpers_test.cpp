/*
 * Checks screen lookup and naming, widget snapshots and borders, drag types for files, and the
 * size and place of an image preview. The preview tests build on each other: previewSize turns an
 * image size into a preview size, and layoutFor puts a preview of that size beside or inside an
 * anchor rectangle. These two work on plain rectangles, so the numbers do not depend on the
 * display in use.
 */
#include "ui/screenhelpers.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include <gtest/gtest.h>

using Layout = VerticalExpandingImageView::Layout;
using Position = VerticalExpandingImageView::PreviewPosition;

TEST(ScreenHelpers, ScreensAndTexts)
{
    // The fraction is cut off, not rounded: 1440.9 prints as 1440.
    EXPECT_EQ(qv::screen::frameDescription(QRectF(0, 0, 1440.9, 900)), QStringLiteral("1440x900"));
    // Flips the vertical axis within a height of 900: 900 - 0 - 100 = 800.
    EXPECT_EQ(qv::screen::flippedRect(900, QRectF(0, 0, 100, 100)), QRectF(0, 800, 100, 100));
    QScreen *primary = QGuiApplication::primaryScreen();
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(qv::screen::screen(qv::screen::displayID(primary)), primary);
    // An id that matches no screen gives null and not the primary screen.
    EXPECT_EQ(qv::screen::screen(0xFFFFFFF0U), nullptr);
    // The offscreen display reports no EDID.
    EXPECT_EQ(qv::screen::displayProductName(primary), QStringLiteral("Unknown screen"));
    EXPECT_EQ(qv::screen::displayProductName(nullptr), QStringLiteral("Unknown screen"));
}

TEST(ScreenHelpers, SnapshotAndBorder)
{
    QLabel label(QStringLiteral("row"));
    label.resize(100, 40);
    const QImage snap = qv::view::snapshotImage(&label);
    // The snapshot has two pixels per point: 100 by 40 becomes 200 by 80.
    EXPECT_EQ(snap.size(), QSize(200, 80));
    EXPECT_TRUE(qv::view::snapshotImage(nullptr).isNull());

    QWidget w;
    w.resize(40, 20);
    w.setAutoFillBackground(true);
    w.setPalette(QPalette(Qt::white));
    qv::view::applyLayerBorder(&w, Qt::red, 2, 0);
    qv::view::applyLayerBorder(&w, Qt::blue, 2, 0); // replaces, never stacks
    w.resize(60, 30);
    const QImage img = w.grab().toImage();
    // Column 59 exists only since the resize from 40 to 60, so the border must follow the widget's
    // size; blue also shows that the second border replaced the red one.
    EXPECT_EQ(QColor(img.pixel(59, 15)), QColor(Qt::blue));
    EXPECT_EQ(QColor(img.pixel(30, 15)), QColor(Qt::white));
}

TEST(ScreenHelpers, FilePromiseProvider)
{
    EXPECT_EQ(
        FilePromiseProvider::fileTypeIdentifier(QUrl::fromLocalFile(QStringLiteral("/a/b.png"))),
        QStringLiteral("image/png"));
    // No suffix, or one that no known type uses, falls back to the plain URL list.
    EXPECT_EQ(FilePromiseProvider::fileTypeIdentifier(QUrl::fromLocalFile(QStringLiteral("/a/b"))),
              QStringLiteral("text/uri-list"));
    EXPECT_EQ(
        FilePromiseProvider::fileTypeIdentifier(QUrl::fromLocalFile(QStringLiteral("/a/b.zzqqxx"))),
        QStringLiteral("text/uri-list"));
    FilePromiseProvider provider(QStringLiteral("image/png"));
    provider.setUserInfo({{QStringLiteral("url"), QUrl::fromLocalFile(QStringLiteral("/c/d.png"))},
                          {QStringLiteral("rowNumber"), 3}});
    EXPECT_TRUE(provider.hasUrls());
    EXPECT_TRUE(provider.writableTypes().contains(QStringLiteral("text/uri-list")));
    // The new map replaces the old one as a whole, so the url entry is gone and hasUrls must
    // follow.
    provider.setUserInfo({{QStringLiteral("rowNumber"), 3}});
    EXPECT_FALSE(provider.hasUrls());
}

TEST(ScreenHelpers, PreviewSizes)
{
    // The expected sizes are rounded to one decimal, hence the tolerance of 0.1.
    auto near = [](QSizeF a, QSizeF b) {
        return std::abs(a.width() - b.width()) < 0.1 && std::abs(a.height() - b.height()) < 0.1;
    };
    using V = VerticalExpandingImageView;
    // The aspect ratio is kept: at the height limit of 400 the width is 400 * 1000 / 3000 = 133.3,
    // at either scale.
    EXPECT_TRUE(near(V::previewSize(QSizeF(1000, 3000), 1440, 1, 400), QSizeF(133.3, 400)));
    EXPECT_TRUE(near(V::previewSize(QSizeF(1000, 3000), 1440, 2, 400), QSizeF(133.3, 400)));
    EXPECT_TRUE(near(V::previewSize(QSizeF(600, 400), 1440, 1, 10000), QSizeF(175, 116.7)));
    EXPECT_TRUE(near(V::previewSize(QSizeF(1400, 100), 1440, 1, 10000), QSizeF(70, 5)));
    EXPECT_TRUE(near(V::previewSize(QSizeF(1400, 120), 1440, 2, 10000), QSizeF(116.7, 10)));
}

TEST(ScreenHelpers, PreviewPlacement)
{
    using V = VerticalExpandingImageView;
    const QRectF screen(0, 0, 1440, 900);
    const QRectF visible(0, 25, 1440, 875);
    const QSizeF image(600, 400); // 175 × 116.7 at scale 1
    const Layout right = V::layoutFor(QRectF(100, 100, 400, 600), image, screen, visible, 1);
    EXPECT_EQ(right.position, Position::right);
    // The anchor ends at 100 + 400 = 500 and the gap is 15.
    EXPECT_DOUBLE_EQ(right.frame.x(), 515);
    EXPECT_DOUBLE_EQ(right.frame.bottom(), 700); // bottom on the anchor's bottom
    // On the right the preview would end at 1400 + 15 + 175 = 1590, beyond the screen's 1440, so
    // it goes to the left.
    const Layout left = V::layoutFor(QRectF(1200, 100, 200, 600), image, screen, visible, 1);
    EXPECT_EQ(left.position, Position::left);
    EXPECT_DOUBLE_EQ(left.frame.x(), 1200 - 175 - 15);
    // The right side again needs 1590, and the left would start at 50 - 175 - 15 = -140, so the
    // preview is laid over the anchor, 15 in from its right edge.
    const Layout inside = V::layoutFor(QRectF(50, 100, 1350, 600), image, screen, visible, 1);
    EXPECT_EQ(inside.position, Position::insideRight);
    EXPECT_DOUBLE_EQ(inside.frame.x(), 1400 - 175 - 15);
    EXPECT_DOUBLE_EQ(inside.frame.bottom(), 685); // 15 points higher
}

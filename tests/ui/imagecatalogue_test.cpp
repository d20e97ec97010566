// The image catalogue: every name draws a real symbol at 1× and 2×, template images take the
// caller's tint, a missing name draws the missing-image symbol and is reported once.
#include "ui/imagecatalogue.h"

#include <QImage>
#include <QMap>

namespace {

// How many pixels are not fully transparent.
int inked(const QImage &image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += qAlpha(image.pixel(x, y)) > 0;
    return n;
}

// The strongest colour of the image (the ink of a one-colour template image).
QColor inkOf(const QImage &image)
{
    QRgb best = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > qAlpha(best))
                best = image.pixel(x, y);
    return QColor::fromRgba(best);
}

} // namespace

TEST(ImageCatalogue, EveryNameDrawsItsOwnSymbolAtOneAndTwoTimes)
{
    qv::images::clearMissingNames();
    const QStringList names = qv::images::names();
    ASSERT_GT(names.size(), 200);
    for (const QString &name : names) {
        for (const qreal dpr : {1.0, 2.0}) {
            const QImage image = qv::images::image(name, QSize(24, 20), dpr);
            ASSERT_EQ(image.size(), QSize(24, 20) * dpr) << name.toStdString();
            EXPECT_EQ(image.devicePixelRatio(), dpr);
            EXPECT_GT(inked(image), 8 * dpr * dpr) << name.toStdString();
        }
    }
    // Every symbol file the table names is compiled in: nothing fell back.
    EXPECT_TRUE(qv::images::missingNames().isEmpty())
        << qv::images::missingNames().join(QLatin1Char(' ')).toStdString();
}

TEST(ImageCatalogue, EachEditorToolHasAPictureOfItsOwn)
{
    // Two tools sharing a picture cannot be told apart in the tool bar.
    QMap<QByteArray, QString> seen;
    for (const QString &name : qv::images::names()) {
        if (!name.startsWith(QLatin1String("annotate-tool-")))
            continue;
        const QImage image = qv::images::image(name, QSize(16, 16), 2.0);
        const QByteArray pixels(reinterpret_cast<const char *>(image.constBits()),
                                int(image.sizeInBytes()));
        EXPECT_FALSE(seen.contains(pixels))
            << name.toStdString() << " looks like " << seen.value(pixels).toStdString();
        seen.insert(pixels, name);
    }
    EXPECT_GE(seen.size(), 15);
}

TEST(ImageCatalogue, TemplatesTakeTheTintColouredPicturesKeepTheirColours)
{
    const QString lock = QStringLiteral("window-list-locked");
    ASSERT_TRUE(qv::images::isTemplate(lock));
    const QColor red(200, 0, 0);
    EXPECT_EQ(inkOf(qv::images::image(lock, 16, 2.0, red)).rgb(), red.rgb());
    EXPECT_EQ(inkOf(qv::images::image(lock, 16)).rgb(), qv::images::defaultTint().rgb());
    // Drawn again once the kept images are let go, a picture is the same.
    const QImage tinted = qv::images::image(lock, 16, 2.0, red);
    qv::images::releaseCache();
    EXPECT_EQ(qv::images::image(lock, 16, 2.0, red), tinted);

    const QString star = QStringLiteral("window-list-favorite");
    EXPECT_FALSE(qv::images::isTemplate(star));
    EXPECT_EQ(qv::images::image(star, 16, 1.0, red), qv::images::image(star, 16, 1.0));
    EXPECT_NE(inkOf(qv::images::image(star, 16, 1.0, red)).rgb(), red.rgb());
}

TEST(ImageCatalogue, MissingNameDrawsTheMissingSymbolAndIsReportedOnce)
{
    qv::images::clearMissingNames();
    const QString name = QStringLiteral("no-such-image");
    EXPECT_FALSE(qv::images::contains(name));
    const QImage image = qv::images::image(name, 16, 2.0);
    EXPECT_GT(inked(image), 20); // never an empty box
    qv::images::image(name, 32);
    EXPECT_EQ(qv::images::missingNames(), QStringList{name});
    EXPECT_TRUE(qv::images::image(name, 0).isNull());
}

TEST(ImageCatalogue, FamiliesCoverExactlyTheirFrames)
{
    struct Case
    {
        const char *name;
        bool present;
    };
    const Case cases[] = {
        {"statusitem-upload-progress-1", true},
        {"statusitem-upload-progress-60", true},
        {"statusitem-upload-progress-61", false},
        {"statusitem-upload-progress-0", false},
        {"arrow_exit_11", true},
        {"arrow_exit_12", false},
        {"arrow_enter_12", true},
        {"arrow_enter_28", true},
        {"arrow_enter_11", false},
        {"line-thick-11-toolbar", true},
        {"line-thick-2-toolbar", false},
        {"text-style-mono-box-toolbar", true},
        {"arrow-shapes-curved", true},
        {"placeholder-favorites", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(qv::images::contains(QLatin1String(c.name)), c.present) << c.name;
    // Frames of one family differ: the ring fills, the arrow moves.
    EXPECT_NE(qv::images::image(QStringLiteral("statusitem-upload-progress-15"), 22),
              qv::images::image(QStringLiteral("statusitem-upload-progress-45"), 22));
    EXPECT_NE(qv::images::image(QStringLiteral("arrow_exit_2"), 22),
              qv::images::image(QStringLiteral("arrow_enter_20"), 22));
}

TEST(ImageCatalogue, IconsDrawTheSizeAndScaleTheyAreShownAt)
{
    const QString name = QStringLiteral("window-list-more");
    const QIcon icon = qv::images::icon(name);
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.availableSizes().value(0), QSize(16, 16));
    struct Case
    {
        int points;
        qreal dpr;
    };
    // Listed sizes and one between them, drawn as crisp as the catalogue's own image.
    for (const Case c : {Case{16, 1.0}, Case{16, 2.0}, Case{48, 2.0}, Case{18, 1.0}}) {
        const QPixmap shown = icon.pixmap(QSize(c.points, c.points), c.dpr);
        const QImage drawn = qv::images::image(name, c.points, c.dpr);
        EXPECT_EQ(shown.size(), drawn.size()) << c.points << "@" << c.dpr;
        EXPECT_EQ(shown.toImage().convertToFormat(drawn.format()), drawn)
            << c.points << "@" << c.dpr;
    }
    // Painted on a 2x surface, the icon is drawn at 2x pixels, not scaled up from 1x.
    QImage surface(QSize(64, 64), QImage::Format_ARGB32_Premultiplied);
    surface.setDevicePixelRatio(2.0);
    surface.fill(Qt::transparent);
    {
        QPainter p(&surface);
        icon.paint(&p, QRect(0, 0, 32, 32));
    }
    surface.setDevicePixelRatio(1.0);
    QImage sharp = qv::images::image(name, 32, 2.0);
    sharp.setDevicePixelRatio(1.0);
    EXPECT_EQ(surface, sharp);
    // A disabled icon takes the style's look; once the catalogue lets its images go, the icon
    // still draws the same picture.
    const QImage normal = icon.pixmap(QSize(24, 24), 1.0).toImage();
    EXPECT_NE(icon.pixmap(QSize(24, 24), 1.0, QIcon::Disabled).toImage(), normal);
    qv::images::releaseCache();
    EXPECT_EQ(icon.pixmap(QSize(24, 24), 1.0).toImage(), normal);
    // A name the table lacks is reported when the icon is made.
    qv::images::clearMissingNames();
    EXPECT_FALSE(qv::images::icon(QStringLiteral("no-such-icon")).isNull());
    EXPECT_EQ(qv::images::missingNames(), QStringList{QStringLiteral("no-such-icon")});
}

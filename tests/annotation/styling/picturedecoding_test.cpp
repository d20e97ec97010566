// Pictures the user brings in (own backgrounds, a logo, stock photos) are read with the same
// limits whatever their format, HEIC included.

#include "annotation/styling/picturedecoding.h"
#include "annotation/styling/watermarkviewmodel.h"
#include "heicfixture.h"
#include "testsupport.h"
#include "ui/imagehelpers.h"

#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(PictureDecoding, HeicPicturesDecodeAndBrokenOnesAreRefusedWithAReason)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage red(8, 6, QImage::Format_RGB32);
    red.fill(QColor(200, 30, 30));
    const QString heic = dir.filePath(QStringLiteral("red.heic"));
    ASSERT_TRUE(writeHeicFixture(red, heic));
    QFile whole(heic);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    const QString truncated
        = qvtest::writeFile(dir.filePath(QStringLiteral("cut.heic")), bytes.left(bytes.size() / 2));
    const QString png = dir.filePath(QStringLiteral("named-heic-but-png.heic"));
    ASSERT_TRUE(red.save(png, "PNG"));
    const QString words = qvtest::writeFile(dir.filePath(QStringLiteral("words.heic")), "words");

    struct Case
    {
        QString path;
        bool decodes;
    };
    for (const Case &c :
         {Case{heic, true}, Case{png, true}, Case{truncated, false}, Case{words, false}}) {
        SCOPED_TRACE(c.path.toStdString());
        QString error;
        const auto picture = decodeImportedPicture(c.path, &error);
        ASSERT_EQ(picture.has_value(), c.decodes) << error.toStdString();
        if (!c.decodes) {
            EXPECT_EQ(error, QStringLiteral("The file does not decode as a picture."));
            continue;
        }
        EXPECT_EQ(picture->size(), QSize(8, 6));
        const QColor centre = picture->pixelColor(4, 3);
        EXPECT_NEAR(centre.red(), 200, 24);
        EXPECT_NEAR(centre.green(), 30, 24);
        EXPECT_NEAR(centre.blue(), 30, 24);
    }

    // An own watermark logo may be a HEIC photo too.
    WatermarkViewModel model(true, QStringLiteral("words"), QString(), WatermarkMode::logo);
    ASSERT_TRUE(model.replaceLogo(heic));
    EXPECT_EQ(model.logoImage().size(), QSize(8, 6));
}

// Image-format plugins other than the JPEG one: none is needed for a PNG or JPEG picture.
bool otherFormatPluginMapped()
{
    for (const char *plugin : {"libqgif", "libqicns", "libqico", "libqmng", "libqsvg", "libqtga",
                               "libqtiff", "libqwbmp", "libqwebp"}) {
        if (qvtest::processMaps(QLatin1String(plugin)))
            return true;
    }
    return false;
}

// Runs in a fresh process (a plugin once opened stays): the folder of pictures the parent wrote
// (writing one opens every plugin).
TEST(PictureDecodingChild, CommonAndBundledPicturesOpenNoOtherFormatPlugin)
{
    const QString folder = qEnvironmentVariable("QV_PICTURE_CHILD");
    if (folder.isEmpty())
        GTEST_SKIP() << "run by PictureDecoding.CommonAndBundledPicturesOpenNoOtherFormatPlugin";
    ASSERT_FALSE(otherFormatPluginMapped());
    for (const char *name : {"red.png", "red.jpg", "red-named.gif"}) {
        SCOPED_TRACE(name);
        QString error;
        const auto picture
            = decodeImportedPicture(folder + QLatin1Char('/') + QLatin1String(name), &error);
        ASSERT_TRUE(picture) << error.toStdString();
        EXPECT_EQ(picture->size(), QSize(8, 6));
        EXPECT_NEAR(picture->pixelColor(4, 3).red(), 200, 24);
    }
    // The program's own pictures: a built-in background's thumbnail and the built-in logo.
    EXPECT_EQ(qv::image::bundledPng(QStringLiteral(":/styling/thumb_01.png")).isNull(), false);
    const WatermarkViewModel logo(true, QStringLiteral("words"),
                                  QLatin1String(WatermarkViewModel::builtInLogo),
                                  WatermarkMode::logo);
    EXPECT_FALSE(logo.logoImage().isNull());
    EXPECT_FALSE(otherFormatPluginMapped());

    // Any other format is still found by its contents, whatever the name says.
    QString error;
    const auto bmp = decodeImportedPicture(folder + QStringLiteral("/red-named.png"), &error);
    ASSERT_TRUE(bmp) << error.toStdString();
    EXPECT_EQ(bmp->size(), QSize(8, 6));
}

TEST(PictureDecoding, CommonAndBundledPicturesOpenNoOtherFormatPlugin)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage red(8, 6, QImage::Format_RGB32);
    red.fill(QColor(200, 30, 30));
    // A PNG and a JPEG, the JPEG named as a GIF (read by its contents), and a BMP named as a PNG.
    const QList<std::pair<QString, QByteArray>> files{{QStringLiteral("red.png"), "png"},
                                                      {QStringLiteral("red.jpg"), "jpeg"},
                                                      {QStringLiteral("red-named.gif"), "jpeg"},
                                                      {QStringLiteral("red-named.png"), "bmp"}};
    for (const auto &[name, format] : files) {
        QImageWriter writer(dir.filePath(name), format);
        ASSERT_TRUE(writer.write(red)) << writer.errorString().toStdString();
    }
    qvtest::runTestInChild(
        QStringLiteral("PictureDecodingChild.CommonAndBundledPicturesOpenNoOtherFormatPlugin"),
        "QV_PICTURE_CHILD_MARKER", {QStringLiteral("QV_PICTURE_CHILD=") + dir.path()});
}

// A picture past what Qt decodes in one image (its allocation limit) is whole: it is called too
// large, never a file that does not decode. The limit is lowered here to keep the picture small.
TEST(PictureDecoding, APicturePastQtsDecodingLimitIsTooLargeNotDamaged)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage picture(1024, 600, QImage::Format_RGB32);
    picture.fill(QColor(20, 120, 200));
    const QString png = dir.filePath(QStringLiteral("wide.png"));
    ASSERT_TRUE(picture.save(png, "PNG"));
    const int limit = QImageReader::allocationLimit();
    const auto restore = qScopeGuard([limit] { QImageReader::setAllocationLimit(limit); });
    QImageReader::setAllocationLimit(2);
    QString error;
    EXPECT_FALSE(decodeImportedPicture(png, &error));
    EXPECT_EQ(error, QStringLiteral("The picture is too large."));
    QImageReader::setAllocationLimit(limit);
    EXPECT_TRUE(decodeImportedPicture(png, &error)) << error.toStdString();
}

} // namespace

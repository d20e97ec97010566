// Pictures the user brings in (own backgrounds, a logo, stock photos) are read with the same
// limits whatever their format, HEIC included.

#include "annotation/styling/picturedecoding.h"
#include "annotation/styling/watermarkviewmodel.h"
#include "heicfixture.h"
#include "testsupport.h"

#include <QFile>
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

} // namespace

// The editor's output helpers: file names from paths and titles, the names notices show, names
// from outside reduced to one folder, and the encoded image.

#include "annotation/editor/editoroutput.h"
#include "platform/foundation/userdefaults.h"

#include <QBuffer>
#include <QImageReader>

#include <gtest/gtest.h>

namespace {

TEST(EditorOutput, FileNameAndFormatFollowThePath)
{
    // These are the process-wide defaults, so a format set for one row stays until the next row or
    // the removal at the end.
    auto &defaults = qv::UserDefaults::standard();
    struct Case
    {
        std::optional<QString> path;
        // Stored under screenshotformat and decisive only when the path names no known image type:
        // for notes.tiff, 2 gives jpeg and 1 gives png. Rows with a known extension set the
        // opposite format, so they pass only if the path wins over the setting.
        qint64 setting;
        QString name;
        ScreenShotFormatAction format;
    };
    const Case cases[] = {
        {QStringLiteral("/tmp/a/shot 2024.png"), 2, QStringLiteral("shot 2024"),
         ScreenShotFormatAction::png},
        // The name rule compares exactly, the format rule in any case.
        {QStringLiteral("/tmp/photo.JPG"), 1, QStringLiteral("photo.JPG"),
         ScreenShotFormatAction::jpeg},
        {QStringLiteral("/tmp/x.jpeg"), 1, QStringLiteral("x"), ScreenShotFormatAction::jpeg},
        {QStringLiteral("/tmp/notes.tiff"), 2, QStringLiteral("notes.tiff"),
         ScreenShotFormatAction::jpeg},
        {QStringLiteral("/tmp/notes.tiff"), 1, QStringLiteral("notes.tiff"),
         ScreenShotFormatAction::png},
        {std::nullopt, 1, QStringLiteral("Screenshot"), ScreenShotFormatAction::png},
    };
    for (const Case &c : cases) {
        defaults.setInteger(QStringLiteral("screenshotformat"), c.setting);
        const EditorOutput::FileName got = EditorOutput::fileNameForPath(c.path);
        EXPECT_EQ(got.name, c.name) << c.path.value_or(QString()).toStdString();
        EXPECT_EQ(got.format, c.format) << c.path.value_or(QString()).toStdString();
    }
    // The EXPECT checks above don't end the test when they fail, so this still runs and later
    // tests don't inherit the last row's format.
    defaults.removeObject(QStringLiteral("screenshotformat"));
}

TEST(EditorOutput, AnEditedTitleBecomesAFileNameOrKeepsTheOldOne)
{
    using F = ScreenShotFormatAction;
    const struct
    {
        QString title;
        F format;
        // Empty when nothing usable is left once forbidden characters and outer blanks are gone.
        // Otherwise the format's extension is added unless the title already ends in it: x.png
        // stays as it is for png but becomes x.png.jpeg for jpeg.
        std::optional<QString> name;
    } cases[] = {
        {QStringLiteral("a/b:c"), F::png, QStringLiteral("abc.png")},
        {QStringLiteral("  \tmy shot \t"), F::png, QStringLiteral("my shot.png")},
        {QStringLiteral("x.png"), F::png, QStringLiteral("x.png")},
        {QStringLiteral("x.png"), F::jpeg, QStringLiteral("x.png.jpeg")},
        {QStringLiteral("q?%*|\"<>\\w"), F::jpeg, QStringLiteral("qw.jpeg")},
        {QStringLiteral("  "), F::png, std::nullopt},
        {QStringLiteral("//::"), F::png, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(EditorOutput::fileNameFromTitle(c.title, c.format), c.name)
            << c.title.toStdString();
}

TEST(EditorOutput, NamesFromOutsideStayInsideTheirFolderAndNoticesShortenLongNames)
{
    const struct
    {
        QString given;
        // Unlike a title, where a/b:c joins up to abc, a slash or backslash here cuts off
        // everything before it. Leading dots go too, and a name with nothing left, such as "..",
        // falls back to Screenshot.png.
        QString kept;
    } names[] = {
        {QStringLiteral("../../.config/autostart/x.desktop"), QStringLiteral("x.desktop")},
        {QStringLiteral("..\\..\\evil.png"), QStringLiteral("evil.png")},
        {QStringLiteral(".hidden.png"), QStringLiteral("hidden.png")},
        {QStringLiteral(".."), QStringLiteral("Screenshot.png")},
        {QStringLiteral("a\nb:c.png"), QStringLiteral("abc.png")},
        {QStringLiteral("Holiday 2024.png"), QStringLiteral("Holiday 2024.png")},
    };
    for (const auto &n : names)
        EXPECT_EQ(EditorOutput::downloadFileName(n.given), n.kept) << n.given.toStdString();

    // 24 characters is the longest name shown whole. With a 25th, the first 12 and last 11 stay
    // around the ellipsis, which makes 24 again and drops only m and n.
    const QString twentyFour = QStringLiteral("abcdefghijklmnopqrstuvwx");
    EXPECT_EQ(EditorOutput::shortenedName(twentyFour), twentyFour);
    EXPECT_EQ(EditorOutput::shortenedName(twentyFour + QLatin1Char('y')),
              QStringLiteral("abcdefghijkl\u2026opqrstuvwxy"));
}

TEST(EditorOutput, PngKeepsEveryPixelAndJpegIsWrittenAtQuality95)
{
    QImage image(64, 48, QImage::Format_ARGB32);
    // With x up to 63 and y up to 47 the channels peak at 252, 235 and 110, so none wraps, and
    // neighbouring pixels differ.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(x * 4, y * 5, (x + y) & 255, 255));
    const auto png = EditorOutput::encode(image, ScreenShotFormatAction::png);
    ASSERT_TRUE(png.has_value());
    EXPECT_TRUE(png->startsWith("\x89PNG"));
    // The decoder may choose another pixel format, and images of different formats can compare
    // unequal, so both sides are brought to ARGB32.
    EXPECT_EQ(QImage::fromData(*png).convertToFormat(QImage::Format_ARGB32), image);

    const auto jpeg = EditorOutput::encode(image, ScreenShotFormatAction::jpeg);
    ASSERT_TRUE(jpeg.has_value());
    EXPECT_TRUE(jpeg->startsWith("\xFF\xD8"));
    // Quality 95 lands between what 90 and 100 give.
    const auto sizeAt = [&](int quality) {
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        image.convertToFormat(QImage::Format_RGB32).save(&buffer, "jpeg", quality);
        return out.size();
    };
    EXPECT_EQ(jpeg->size(), sizeAt(95));
    // A null image has nothing to encode and must give no value, not an empty byte array.
    EXPECT_FALSE(EditorOutput::encode(QImage(), ScreenShotFormatAction::png).has_value());
}

} // namespace

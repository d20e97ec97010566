/*
 * Checks where DataHelper puts its files and how it names them. The path getters are compared with
 * folders under the test home, the dated names with fixed times, and the numbered names with files
 * the tests write first, because a name counts as taken only once its file exists. The last tests
 * go on to real output: thumbnails that are read back and a scratch folder that is created and
 * removed. Several tests share the cache folder and the user defaults, so they clear what would
 * disturb the others.
 */
#include "core/datahelper.h"
#include "platform/foundation/userdefaults.h"
#include "testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLocale>
#include <QRegularExpression>

TEST(DataHelperPaths, FoldersLieUnderTheUsersCacheAndTemporaryFolders)
{
    EXPECT_TRUE(DataHelper::getCacheDirectory().endsWith(QStringLiteral("/Quorvella/TempCache")));
    EXPECT_TRUE(DataHelper::getAssetsDirectory().endsWith(QStringLiteral("/Quorvella/Assets")));
    EXPECT_TRUE(DataHelper::getLogsDirectory().endsWith(QStringLiteral("/Quorvella/Logs")));
    EXPECT_TRUE(DataHelper::getTempDirectory().endsWith(QStringLiteral("/Quorvella/Temp")));
    // These two getters must also create their folder, and the prefix check proves that the tests
    // write under the test home and not in the user's real folders.
    for (const auto &dir : {DataHelper::getCacheDirectory(), DataHelper::getTempDirectory()}) {
        EXPECT_TRUE(QFileInfo(dir).isDir()) << dir.toStdString();
        EXPECT_TRUE(dir.startsWith(qvtest::testHome())) << dir.toStdString();
    }
    EXPECT_EQ(DataHelper::getFailedUploadsPath(), DataHelper::getCacheDirectory());
}

TEST(DataHelperPaths, DatedNames)
{
    // The AM/PM text depends on the default locale, so it is fixed before the names are compared.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QDateTime when(QDate(2026, 3, 4), QTime(13, 5, 9, 123));
    EXPECT_EQ(DataHelper::datedName(QStringLiteral("/Screen Shot"), QStringLiteral("png"), when),
              QStringLiteral("/Screen Shot 2026-03-04 at 1.05.09 PM.png"));
    // An empty extension drops the dot as well, so the name does not end in one.
    EXPECT_EQ(DataHelper::datedName(QStringLiteral("Voice Note"), QString(), when),
              QStringLiteral("Voice Note 2026-03-04 at 1.05.09 PM"));
    // Twelve-hour hour field and milliseconds.
    EXPECT_EQ(DataHelper::datedFolderName(when), QStringLiteral("20260304010509123"));
    // Midnight shows as 12 in the twelve-hour field, and 7 ms is padded to 007, so the name keeps
    // its 17 digits: 20260304, 120000, 007.
    EXPECT_EQ(DataHelper::datedFolderName(QDateTime(QDate(2026, 3, 4), QTime(0, 0, 0, 7))),
              QStringLiteral("20260304120000007"));
}

TEST(DataHelperPaths, ScreenshotFormatPicksTheExtension)
{
    auto &d = qv::UserDefaults::standard();
    // Only 2 selects JPEG; 0, 1 and an empty value all end up as PNG.
    const struct
    {
        QVariant value;
        const char *suffix;
    } cases[] = {
        {2, ".jpeg"},
        {0, ".png"},
        {1, ".png"},
        {QVariant(), ".png"},
    };
    for (const auto &c : cases) {
        d.setObject(QStringLiteral("screenshotformat"), c.value);
        const QString path = DataHelper::getScreenshotPath();
        EXPECT_TRUE(path.endsWith(QLatin1String(c.suffix))) << path.toStdString();
        EXPECT_TRUE(
            path.startsWith(DataHelper::getCacheDirectory() + QStringLiteral("/Screen Shot ")))
            << path.toStdString();
    }
    // The defaults object is shared, so the key is removed to give later tests the unset state
    // again.
    d.removeObject(QStringLiteral("screenshotformat"));
}

TEST(DataHelperPaths, TwoCapturesInOneSecondGetDifferentNames)
{
    const QString first = DataHelper::getTextPath();
    // Asking for a path does not reserve it; the file has to exist before the second call can see
    // a clash.
    qvtest::writeFile(first, "one");
    const QString second = DataHelper::getTextPath();
    // Either the clock moved on, or the second name is the numbered form of the first.
    EXPECT_NE(first, second);
    // The time in the name contains dots, so completeBaseName is needed: it cuts only at the last
    // dot and leaves the full date and time. A matching start means that both calls fell in the
    // same second.
    if (QFileInfo(second).completeBaseName().startsWith(QFileInfo(first).completeBaseName())) {
        EXPECT_TRUE(second.endsWith(QStringLiteral(" (1).txt"))) << second.toStdString();
    }
    QFile::remove(first);
}

TEST(DataHelperPaths, NumberedNames)
{
    const QString cache = DataHelper::getCacheDirectory();
    const QString a = cache + QStringLiteral("/a.txt");
    // The first check expects the plain name, so a leftover file would turn it into a numbered
    // one.
    QFile::remove(a);
    EXPECT_EQ(DataHelper::getTempCachePath(QStringLiteral("a"), QStringLiteral("txt"), true, false),
              a);
    qvtest::writeFile(a, "x");
    EXPECT_EQ(DataHelper::getTempCachePath(QStringLiteral("a"), QStringLiteral("txt"), true, false),
              cache + QStringLiteral("/a (1).txt"));
    qvtest::writeFile(cache + QStringLiteral("/a (1).txt"), "x");
    EXPECT_EQ(DataHelper::getTempCachePath(QStringLiteral("a"), QStringLiteral("txt"), true, false),
              cache + QStringLiteral("/a (2).txt"));
    // With the third argument false the plain path comes back although the file exists, so a
    // caller that writes to it replaces the old content.
    EXPECT_EQ(
        DataHelper::getTempCachePath(QStringLiteral("a"), QStringLiteral("txt"), false, false), a);
    // getCachePath keeps only the file name, whatever folder the path names.
    EXPECT_EQ(DataHelper::getCachePath(QStringLiteral("/elsewhere/a.txt"), true),
              cache + QStringLiteral("/a (2).txt"));

    const QString folder = qvtest::testHome() + QStringLiteral("/numbered");
    QDir().mkpath(folder);
    // Without an extension the number goes at the very end, giving "notes (1)" with no trailing
    // dot; for pic.png further down it goes before the extension.
    EXPECT_EQ(DataHelper::getNewFilePath(folder, QStringLiteral("notes")),
              folder + QStringLiteral("/notes"));
    qvtest::writeFile(folder + QStringLiteral("/notes"), "x");
    EXPECT_EQ(DataHelper::getNewFilePath(folder, QStringLiteral("notes")),
              folder + QStringLiteral("/notes (1)"));

    const QString missing = folder + QStringLiteral("/missing.png");
    EXPECT_EQ(DataHelper::uniqueFilePath(missing), missing);
    qvtest::writeFile(folder + QStringLiteral("/pic.png"), "x");
    EXPECT_EQ(DataHelper::uniqueFilePath(folder + QStringLiteral("/pic.png")),
              folder + QStringLiteral("/pic (1).png"));
}

TEST(DataHelperPaths, BackgroundsFolderAndThumbnails)
{
    const auto thumbs = DataHelper::applicationSupportDirectory(true);
    ASSERT_TRUE(thumbs.has_value());
    EXPECT_TRUE(thumbs->endsWith(QStringLiteral("/com.quorvella.Quorvella/Backgrounds/Thumbs")));
    EXPECT_TRUE(QFileInfo(*thumbs).isDir());

    QImage small(20, 10, QImage::Format_RGB32);
    small.fill(Qt::red);
    const QString src = qvtest::testHome() + QStringLiteral("/small.png");
    ASSERT_TRUE(small.save(src));
    // The 20 x 10 image already fits into 45 x 45 and must keep its size, as thumbnails are never
    // scaled up.
    const auto written = DataHelper::writeThumbnail(src, *thumbs, QSizeF(45, 45));
    ASSERT_TRUE(written.has_value());
    EXPECT_TRUE(written->endsWith(QStringLiteral(".jp2")));
    QImage back;
    // Loading from the bytes lets Qt detect the format by content, so the check does not depend on
    // the file's suffix.
    ASSERT_TRUE(back.loadFromData([&] {
        QFile f(*written);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }()));
    EXPECT_EQ(back.size(), QSize(20, 10));

    QImage big(400, 200, QImage::Format_RGB32);
    big.fill(Qt::blue);
    ASSERT_TRUE(big.save(src));
    // Fitting 400 x 200 into 30 x 30 uses the smaller ratio, 30 / 400 = 0.075, which gives 30 x 15
    // and keeps the proportions.
    const auto fitted = DataHelper::writeThumbnail(src, *thumbs, QSizeF(30, 30));
    ASSERT_TRUE(fitted.has_value());
    QImage fb;
    ASSERT_TRUE(fb.loadFromData([&] {
        QFile f(*fitted);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }()));
    EXPECT_EQ(fb.size(), QSize(30, 15));

    EXPECT_FALSE(DataHelper::writeThumbnail(qvtest::testHome() + QStringLiteral("/none.png"),
                                            *thumbs, QSizeF(30, 30))
                     .has_value());
}

TEST(DataHelperPaths, DatedScratchFoldersAreCreatedAndRemovable)
{
    const QString dir = DataHelper::datedFileName(true, 0);
    EXPECT_TRUE(QFileInfo(dir).isDir());
    // 17 digits are eight for the date, six for the time and three for the milliseconds.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(/\d{17}$)")).match(dir).hasMatch())
        << dir.toStdString();
    // Puts a file inside first, so the removal has to work on a folder that is not empty.
    qvtest::writeFile(dir + QStringLiteral("/inner.txt"), "x");
    DataHelper::removeItem(dir);
    EXPECT_FALSE(QFileInfo::exists(dir));
}

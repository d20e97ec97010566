#include "platform/media/gifframewriter.h"
#include "prefs/coreutils.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QImage filled(QColor colour)
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

void touch(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

class ToolEnvironment
{
public:
    explicit ToolEnvironment(const QByteArray &tool) { qputenv("QV_GIF_TOOL", tool); }
    ~ToolEnvironment() { qunsetenv("QV_GIF_TOOL"); }
};

} // namespace

TEST(CoreUtilsTest, GifArgumentsListFramesInNumericOrderAfterTheOptions)
{
    QTemporaryDir frames;
    for (const char *name : {"10.g", "2.g", "1.g", "notes.txt", "3.gif"})
        touch(frames.filePath(QString::fromLatin1(name)));
    const QStringList head{QStringLiteral("--colors=256"),
                           QStringLiteral("--optimize=2"),
                           QStringLiteral("--color-method=blend-diversity"),
                           QStringLiteral("--gamma=srgb"),
                           QStringLiteral("--loopcount=forever"),
                           QStringLiteral("--no-conserve-memory"),
                           QStringLiteral("--delay=8"),
                           QStringLiteral("-o"),
                           QStringLiteral("/out/a b.gif")};
    const QStringList frameNames{QStringLiteral("1.g"), QStringLiteral("2.g"),
                                 QStringLiteral("10.g")};
    EXPECT_EQ(CoreUtils::gifArguments(frames.path(), QStringLiteral("/out/a b.gif"), 8, false),
              head + frameNames);
    EXPECT_EQ(CoreUtils::gifArguments(frames.path(), QStringLiteral("/out/a b.gif"), 8, true),
              head + QStringList{QStringLiteral("--dither")} + frameNames);
    // An unreadable folder contributes no frames.
    EXPECT_EQ(CoreUtils::gifArguments(frames.filePath(QStringLiteral("missing")),
                                      QStringLiteral("/out/a b.gif"), 8, false),
              head);
}

TEST(CoreUtilsTest, FramesBecomeAnAnimatedGifWithTheirDelayAndColours)
{
    QTemporaryDir dir;
    const QString frames = dir.filePath(QStringLiteral("frames"));
    ASSERT_TRUE(QDir().mkpath(frames));
    const QList<QColor> colours{Qt::red, Qt::green, Qt::blue};
    for (int i = 0; i < colours.size(); ++i) {
        QString error;
        ASSERT_TRUE(qv::writeGifFrame(filled(colours[i]),
                                      QStringLiteral("%1/%2.g").arg(frames).arg(i + 1), &error))
            << error.toStdString();
    }
    // A file name with a space and a quote stays one argument: no shell sees it.
    const QString output = dir.filePath(QStringLiteral("it's a.gif"));
    ASSERT_TRUE(CoreUtils::createGifFromImages(frames, output, 8, false, true));

    QImageReader reader(output);
    ASSERT_TRUE(reader.supportsAnimation());
    EXPECT_EQ(reader.imageCount(), 3);
    for (const QColor &colour : colours) {
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(40, 30));
        EXPECT_EQ(image.pixelColor(20, 15).rgb(), colour.rgb());
        EXPECT_EQ(reader.nextImageDelay(), 80);
    }

    const QString optimised = dir.filePath(QStringLiteral("small.gif"));
    EXPECT_TRUE(CoreUtils::optimizeGif(output, optimised));
    EXPECT_EQ(QImageReader(optimised).imageCount(), 3);
}

TEST(CoreUtilsTest, AToolThatCannotRunOrWriteMakesNoGif)
{
    QTemporaryDir dir;
    QString error;
    ASSERT_TRUE(qv::writeGifFrame(filled(Qt::red), dir.filePath(QStringLiteral("1.g")), &error));

    EXPECT_FALSE(CoreUtils::runBinary(QStringLiteral("/nonexistent/tool"), {}).has_value());
    const auto echoed = CoreUtils::runBinary(QStringLiteral("/bin/echo"),
                                             {QStringLiteral("a;b"), QStringLiteral("$(x)")});
    ASSERT_TRUE(echoed.has_value());
    EXPECT_EQ(*echoed, QStringLiteral("a;b $(x)\n"));

    {
        ToolEnvironment missing("/nonexistent/gifsicle");
        EXPECT_FALSE(CoreUtils::createGifFromImages(
            dir.path(), dir.filePath(QStringLiteral("a.gif")), 8, false, true));
        EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("a.gif"))));
    }
    // A full disk: the tool fails to write its output.
    EXPECT_FALSE(
        CoreUtils::createGifFromImages(dir.path(), QStringLiteral("/dev/full"), 8, false, true));
    // The tool ran but failed: an output left over from before is no success.
    const QString stale = dir.filePath(QStringLiteral("stale.gif"));
    touch(stale);
    {
        ToolEnvironment failing("/bin/false");
        EXPECT_FALSE(CoreUtils::createGifFromImages(dir.path(), stale, 8, false, true));
    }
    EXPECT_FALSE(qv::writeGifFrame(QImage(), dir.filePath(QStringLiteral("2.g")), &error));
    EXPECT_FALSE(
        qv::writeGifFrame(filled(Qt::red), QStringLiteral("/nonexistent/dir/3.g"), &error));
}

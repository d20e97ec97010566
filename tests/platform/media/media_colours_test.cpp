// Colours between pictures and Y'CbCr: a movie's first frame is read with the coefficients and the
// range its stream is tagged with.

#include "platform/media/videoframe.h"
#include "testsupport.h"

#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

// Blocks of red, green, blue and grey, made into a lossless movie by ffmpeg with the matrix and
// range named and tagged; the first frame must come back in the blocks' colours.
TEST(MovieFirstFrame, ColoursAreReadAsTheStreamIsTagged)
{
    const QColor blocks[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {128, 128, 128}};
    QByteArray raw;
    for (int y = 0; y < 32; ++y) {
        for (const QColor &c : blocks) {
            for (int x = 0; x < 32; ++x) {
                raw.append(char(c.red())).append(char(c.green())).append(char(c.blue()));
            }
        }
    }
    const QString input
        = qvtest::writeFile(qvtest::testHome() + QStringLiteral("/blocks.rgb"), raw);
    struct Case
    {
        const char *matrix; // as ffmpeg's converter names it
        const char *tag;
        const char *range;
    };
    for (const Case &c : {Case{"bt709", "bt709", "tv"}, Case{"bt709", "bt709", "pc"},
                          Case{"bt601", "smpte170m", "tv"}, Case{"bt470", "bt470bg", "pc"}}) {
        SCOPED_TRACE(testing::Message() << c.tag << " " << c.range);
        const QString movie = qvtest::testHome()
            + QStringLiteral("/%1-%2.mp4").arg(QLatin1String(c.tag), QLatin1String(c.range));
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"),
                      QStringLiteral("error"),
                      QStringLiteral("-y"),
                      QStringLiteral("-f"),
                      QStringLiteral("rawvideo"),
                      QStringLiteral("-pix_fmt"),
                      QStringLiteral("rgb24"),
                      QStringLiteral("-s"),
                      QStringLiteral("128x32"),
                      QStringLiteral("-i"),
                      input,
                      QStringLiteral("-vf"),
                      QStringLiteral("scale=out_color_matrix=%1:out_range=%2")
                          .arg(QLatin1String(c.matrix), QLatin1String(c.range)),
                      QStringLiteral("-pix_fmt"),
                      QStringLiteral("yuv420p"),
                      QStringLiteral("-colorspace"),
                      QLatin1String(c.tag),
                      QStringLiteral("-color_range"),
                      QLatin1String(c.range),
                      QStringLiteral("-c:v"),
                      QStringLiteral("libx264"),
                      QStringLiteral("-qp"),
                      QStringLiteral("0"),
                      movie});
        ASSERT_TRUE(ffmpeg.waitForFinished(60000));
        ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
        QString why;
        const std::optional<QImage> frame = qv::firstVideoFrame(movie, QSize(128, 32), &why);
        ASSERT_TRUE(frame) << why.toStdString();
        for (int i = 0; i < 4; ++i) {
            const QColor got = frame->pixelColor(i * 32 + 16, 16);
            const QColor &want = blocks[i];
            EXPECT_LE(
                std::max({std::abs(got.red() - want.red()), std::abs(got.green() - want.green()),
                          std::abs(got.blue() - want.blue())}),
                3)
                << "block " << i << ": (" << got.red() << "," << got.green() << "," << got.blue()
                << ")";
        }
    }
}

} // namespace

// Colours between screen pictures and Y'CbCr: the recorder's conversion to BT.709 planes gives
// the same planes with every set of vector instructions, within a level of the exact conversion
// (odd sizes, padded rows, the columns a vector step leaves), and a movie's first frame is read
// with the coefficients and the range its stream is tagged with.

#include "platform/media/colourplanes.h"
#include "platform/media/gifframewriter.h"
#include "platform/media/videoframe.h"
#include "testsupport.h"

#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct Planes
{
    Planes(int width, int height)
        : width(width)
        , height(height)
        , chromaWidth((width + 1) / 2)
        , y(size_t(width) * size_t(height))
        , cb(size_t(chromaWidth) * size_t((height + 1) / 2))
        , cr(cb.size())
    { }
    void convert(const std::vector<uint8_t> &bgra, int stride, qv::VectorUnit unit)
    {
        qv::bgraToBt709Planes(bgra.data(), stride, y.data(), width, cb.data(), chromaWidth,
                              cr.data(), chromaWidth, width, height, unit);
    }
    int width;
    int height;
    int chromaWidth;
    std::vector<uint8_t> y, cb, cr;
};

// BT.709 in limited range, exactly: Y' of a pixel, Cb and Cr of the mean of its block.
double exactLuma(double r, double g, double b)
{
    return 16 + 219.0 / 255 * (0.2126 * r + 0.7152 * g + 0.0722 * b);
}
double exactCb(double r, double g, double b)
{
    return 128 + 224.0 / 255 * (b - (0.2126 * r + 0.7152 * g + 0.0722 * b)) / 1.8556;
}
double exactCr(double r, double g, double b)
{
    return 128 + 224.0 / 255 * (r - (0.2126 * r + 0.7152 * g + 0.0722 * b)) / 1.5748;
}

TEST(ColourPlanes, EveryVectorUnitGivesTheSamePlanesWithinALevelOfBt709)
{
    QRandomGenerator random(98);
    // Widths around the vector steps (8 and 16 pixels), odd heights, rows with padding.
    const int sizes[][2] = {{1, 1},  {2, 2},  {3, 5},  {7, 3},  {8, 2},  {15, 3},
                            {16, 4}, {17, 1}, {31, 7}, {33, 6}, {64, 9}, {250, 3}};
    for (const auto &[width, height] : sizes) {
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        const int stride = width * 4 + 12;
        std::vector<uint8_t> bgra(size_t(stride) * size_t(height));
        for (uint8_t &byte : bgra) {
            byte = uint8_t(random.bounded(256));
        }
        // A few pixels of the extremes, where a sum would overflow first.
        for (int x = 0; x < std::min(width, 6); ++x) {
            const uint8_t extremes[6][3] = {{0, 255, 0}, {255, 0, 255}, {255, 255, 255},
                                            {0, 0, 0},   {0, 0, 255},   {255, 255, 0}};
            std::copy_n(extremes[x], 3, &bgra[size_t(x) * 4]);
        }
        Planes portable(width, height);
        portable.convert(bgra, stride, qv::VectorUnit::none);
        for (const qv::VectorUnit unit : {qv::VectorUnit::ssse3, qv::VectorUnit::avx2}) {
            if (unit > qv::bestVectorUnit()) {
                continue;
            }
            Planes vector(width, height);
            vector.convert(bgra, stride, unit);
            EXPECT_EQ(vector.y, portable.y) << "unit " << int(unit);
            EXPECT_EQ(vector.cb, portable.cb) << "unit " << int(unit);
            EXPECT_EQ(vector.cr, portable.cr) << "unit " << int(unit);
        }
        const auto pixel = [&](int x, int y, int channel) {
            return double(bgra[size_t(y) * size_t(stride) + size_t(x) * 4 + size_t(2 - channel)]);
        };
        double worst = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const double exact = exactLuma(pixel(x, y, 0), pixel(x, y, 1), pixel(x, y, 2));
                worst = std::max(worst, std::abs(portable.y[size_t(y * width + x)] - exact));
            }
        }
        for (int y = 0; y < (height + 1) / 2; ++y) {
            for (int x = 0; x < portable.chromaWidth; ++x) {
                double mean[3] = {0, 0, 0};
                for (int c = 0; c < 3; ++c) {
                    for (const int dy : {0, 1}) {
                        for (const int dx : {0, 1}) {
                            mean[c] += pixel(std::min(2 * x + dx, width - 1),
                                             std::min(2 * y + dy, height - 1), c)
                                / 4;
                        }
                    }
                }
                const size_t at = size_t(y * portable.chromaWidth + x);
                worst = std::max(worst,
                                 std::abs(portable.cb[at] - exactCb(mean[0], mean[1], mean[2])));
                worst = std::max(worst,
                                 std::abs(portable.cr[at] - exactCr(mean[0], mean[1], mean[2])));
            }
        }
        EXPECT_LT(worst, 1.0);
    }
}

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

// A GIF frame keeps every colour exactly where the picture has at most 256 (near greys that share
// a coarse colour cell, and colours equally frequent, among them); with more, its most frequent
// colours stay exact.
TEST(GifFrame, ColoursComeBackExactWhereThePaletteCanHoldThem)
{
    struct Case
    {
        const char *name;
        int step; // between the greys of the wide columns
        int extra; // colours of one pixel each beside the columns' greys
        bool allExact;
    };
    for (const Case &c : {Case{"256 colours", 1, 0, true}, Case{"more than 256", 8, 300, false}}) {
        // Columns of equal width in the greys 0, step ... up to 255, then (in the last row)
        // single pixels of other colours, which a full palette cannot hold.
        QImage picture(1024, 9, QImage::Format_RGB32);
        for (int x = 0; x < picture.width(); ++x) {
            const int grey = x / (4 * c.step) * c.step;
            for (int y = 0; y < 8; ++y)
                picture.setPixel(x, y, qRgb(grey, grey, grey));
            picture.setPixel(x, 8,
                             x < c.extra ? qRgb(255 - x % 200, (x * 7) % 256, 64 + x % 3)
                                         : qRgb(grey, grey, grey));
        }
        const QString path = qvtest::testHome() + QStringLiteral("/frame.gif");
        QString why;
        ASSERT_TRUE(qv::writeGifFrame(picture, path, &why)) << why.toStdString();
        const QImage read = QImageReader(path).read().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(read.size(), picture.size()) << c.name;
        const int rows = c.allExact ? picture.height() : 8;
        QStringList off;
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                if (read.pixel(x, y) != picture.pixel(x, y) && off.size() < 8)
                    off << QStringLiteral("(%1,%2) %3 for %4")
                               .arg(x)
                               .arg(y)
                               .arg(QColor(read.pixel(x, y)).name(),
                                    QColor(picture.pixel(x, y)).name());
            }
        }
        EXPECT_TRUE(off.isEmpty())
            << c.name << ": " << off.join(QStringLiteral(", ")).toStdString();
    }
}

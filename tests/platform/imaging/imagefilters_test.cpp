#include "platform/imaging/imagefilters.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// A premultiplied picture of noise, hard edges and see-through parts: what a blur gets wrong
// shows at edges and borders.
QImage testPicture(int width, int height, quint32 seed)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    QRandomGenerator rng(seed);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const bool block = ((x / 9) + (y / 7)) % 2 == 0;
            const int alpha = block ? 255 : int(rng.bounded(256));
            const auto channel = [&](int limit) { return int(rng.bounded(limit + 1)); };
            line[x] = block ? qRgba(250, 10, 30, 255)
                            : qRgba(channel(alpha), channel(alpha), channel(alpha), alpha);
        }
    }
    return image;
}

// Where a mirrored edge reads from: ... 2 1 | 0 1 2 ... n-1 | n-2 ..., mirrored again as long as
// the index lies outside.
int mirror(int p, int n)
{
    if (n == 1)
        return 0;
    while (p < 0 || p >= n)
        p = p < 0 ? -p : 2 * (n - 1) - p;
    return p;
}

// The blur computed directly in floating point: the Gaussian over three standard deviations each
// side, rows first, then columns.
std::vector<double> exactBlur(const QImage &image, double sigma)
{
    const int w = image.width(), h = image.height();
    const int reach = int(std::ceil(sigma * 3));
    std::vector<double> kernel(2 * reach + 1);
    double sum = 0;
    for (int i = -reach; i <= reach; ++i)
        sum += kernel[i + reach] = std::exp(-double(i) * i / (2 * sigma * sigma));
    for (double &k : kernel)
        k /= sum;
    std::vector<double> rows(size_t(w) * h * 4), out(rows.size());
    for (int y = 0; y < h; ++y) {
        const uchar *line = image.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 4; ++c) {
                double v = 0;
                for (int k = -reach; k <= reach; ++k)
                    v += kernel[k + reach] * line[4 * mirror(x + k, w) + c];
                rows[(size_t(y) * w + x) * 4 + c] = v;
            }
        }
    }
    for (int y = 0; y < h; ++y) {
        for (int i = 0; i < w * 4; ++i) {
            double v = 0;
            for (int k = -reach; k <= reach; ++k)
                v += kernel[k + reach] * rows[size_t(mirror(y + k, h)) * w * 4 + i];
            out[size_t(y) * w * 4 + i] = v;
        }
    }
    return out;
}

// The blur in fixed point stays within one level of the exact one, for pictures smaller than
// the kernel (edges mirrored more than once), a single pixel, thin strips and the editor's own
// radius.
TEST(ImageFilters, GaussianBlurMatchesTheExactBlurWithinOneLevel)
{
    struct Case
    {
        int width, height;
        double radius;
    };
    for (const Case &c : {Case{160, 90, 12.5}, Case{40, 30, 12.5}, Case{1, 1, 3}, Case{7, 300, 1},
                          Case{300, 2, 4}, Case{64, 64, 0.4}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " radius " << c.radius);
        const QImage source = testPicture(c.width, c.height, quint32(c.width * 7 + c.height));
        const std::optional<QImage> blurred = qv::imaging::gaussianBlur(source, c.radius);
        ASSERT_TRUE(blurred);
        ASSERT_EQ(blurred->size(), source.size());
        ASSERT_EQ(blurred->format(), QImage::Format_ARGB32_Premultiplied);
        const std::vector<double> exact = exactBlur(source, c.radius);
        double worst = 0;
        for (int y = 0; y < c.height; ++y) {
            const uchar *line = blurred->constScanLine(y);
            for (int i = 0; i < c.width * 4; ++i)
                worst = std::max(worst, std::abs(line[i] - exact[size_t(y) * c.width * 4 + i]));
        }
        EXPECT_LE(worst, 1.0);
    }
}

// Each block takes the mean of its pixels rounded to the nearest level (halves to even), blocks
// cut by the picture's edges included, wherever the origin puts the block corners.
TEST(ImageFilters, PixellateGivesEachBlockTheRoundedMeanOfItsPixels)
{
    const QImage source = testPicture(101, 67, 5);
    for (const QPoint origin : {QPoint(0, 0), QPoint(0, 67), QPoint(3, 5), QPoint(-7, 20)}) {
        SCOPED_TRACE(testing::Message() << origin.x() << "," << origin.y());
        const std::optional<QImage> blocks = qv::imaging::pixellate(source, 16, origin);
        ASSERT_TRUE(blocks);
        ASSERT_EQ(blocks->size(), source.size());
        const auto blockOf = [](int p, int o) { return int(std::floor((p - o) / 16.0)); };
        for (int y = 0; y < source.height(); ++y) {
            for (int x = 0; x < source.width(); ++x) {
                const int bx = blockOf(x, origin.x()), by = blockOf(y, origin.y());
                double sum[4] = {0, 0, 0, 0};
                int count = 0;
                for (int yy = 0; yy < source.height(); ++yy) {
                    if (blockOf(yy, origin.y()) != by)
                        continue;
                    for (int xx = 0; xx < source.width(); ++xx) {
                        if (blockOf(xx, origin.x()) != bx)
                            continue;
                        const uchar *p = source.constScanLine(yy) + 4 * xx;
                        for (int c = 0; c < 4; ++c)
                            sum[c] += p[c];
                        ++count;
                    }
                }
                const uchar *got = blocks->constScanLine(y) + 4 * x;
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(got[c], std::lrint(sum[c] / count)) << x << "," << y << " " << c;
                // The rest of this block is the same colour; skip to the next block.
                x += 15 - ((x - origin.x()) % 16 + 16) % 16;
            }
        }
    }
}

} // namespace

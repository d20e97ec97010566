#include "platform/imaging/imagefilters.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qv::imaging {

namespace {

QImage argb(const QImage &image)
{
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Whole-number division rounding towards minus infinity.
int floorDiv(int a, int b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// A stable pseudo-random value in [0, 1) for a grid cell and a channel.
double jitter(int gx, int gy, int channel)
{
    auto h = static_cast<uint32_t>(gx) * 0x8da6b343u ^ static_cast<uint32_t>(gy) * 0xd8163841u
        ^ static_cast<uint32_t>(channel) * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return (h & 0xffffu) / 65536.0;
}

// Where the index `p` outside [0, length) reads from when the edge is mirrored without repeating
// the edge pixel (... 2 1 | 0 1 2 ... n-2 n-1 | n-2 n-3 ...), mirrored again when it lands
// outside on the other side.
int mirrored(int p, int length)
{
    if (length == 1)
        return 0;
    while (p < 0 || p >= length)
        p = p < 0 ? -p : 2 * (length - 1) - p;
    return p;
}

// Half a Gaussian kernel of standard deviation `sigma`, taps 0..reach, in fixed point: the whole
// kernel (every tap but the centre counted twice) sums to exactly 1 << 15.
std::vector<uint16_t> gaussianWeights(double sigma, int reach)
{
    std::vector<double> exact(static_cast<size_t>(reach) + 1);
    double sum = 0;
    for (int i = 0; i <= reach; ++i) {
        exact[i] = std::exp(-double(i) * i / (2 * sigma * sigma));
        sum += i == 0 ? exact[i] : 2 * exact[i];
    }
    std::vector<uint16_t> weights(exact.size());
    int total = 0;
    for (int i = 0; i <= reach; ++i) {
        weights[i] = static_cast<uint16_t>(std::lround(exact[i] / sum * 32768));
        total += i == 0 ? weights[i] : 2 * weights[i];
    }
    // The centre, the largest tap, takes what rounding left over.
    weights[0] = static_cast<uint16_t>(weights[0] + 32768 - total);
    return weights;
}

// One tap pair of a blur along a line of `n` values: sums[i] += weight * (before[i] + after[i]),
// where a pair's sum fits 16 bits. The loop runs along the line with 16-bit products, so the
// compiler does it many values at a time.
template<typename In>
void addTaps(uint32_t *sums, int n, uint16_t weight, const In *before, const In *after)
{
    for (int i = 0; i < n; ++i)
        sums[i] += uint32_t(weight) * static_cast<uint16_t>(before[i] + after[i]);
}

} // namespace

std::optional<QImage> gaussianBlur(const QImage &image, double radius)
{
    if (image.isNull())
        return std::nullopt;
    QImage out = argb(image);
    if (radius <= 0)
        return out;
    // Separable: along the rows into fixed-point values with 7 bits of fraction (two of them
    // still fit 16 bits), then down the columns. The kernel covers three standard deviations
    // each side; mirrored edges keep the border's colours. Every channel (premultiplied alpha
    // too) is blurred alike.
    const int reach = static_cast<int>(std::ceil(radius * 3));
    const std::vector<uint16_t> weights = gaussianWeights(radius, reach);
    const int w = out.width(), h = out.height();
    const int n = 4 * w;
    std::vector<uint16_t> rows(size_t(n) * h);
    std::vector<uint8_t> padded(size_t(4) * (w + 2 * reach));
    std::vector<uint32_t> sums(n);
    for (int y = 0; y < h; ++y) {
        const auto *line = reinterpret_cast<const uint32_t *>(out.constScanLine(y));
        auto *pixels = reinterpret_cast<uint32_t *>(padded.data());
        for (int x = -reach; x < w + reach; ++x)
            pixels[x + reach] = line[mirrored(x, w)];
        const uint8_t *centre = padded.data() + size_t(4) * reach;
        for (int i = 0; i < n; ++i)
            sums[i] = uint32_t(weights[0]) * centre[i];
        for (int k = 1; k <= reach; ++k) {
            if (weights[k] != 0)
                addTaps(sums.data(), n, weights[k], centre - 4 * k, centre + 4 * k);
        }
        uint16_t *row = rows.data() + size_t(n) * y;
        for (int i = 0; i < n; ++i)
            row[i] = static_cast<uint16_t>((sums[i] + 128) >> 8);
    }
    // Down the columns, in strips narrow enough that the rows of one strip a kernel spans stay
    // in the processor's cache from one output row to the next.
    constexpr int kStrip = 512;
    for (int first = 0; first < n; first += kStrip) {
        const int width = std::min(kStrip, n - first);
        const uint16_t *strip = rows.data() + first;
        for (int y = 0; y < h; ++y) {
            const uint16_t *centre = strip + size_t(n) * y;
            for (int i = 0; i < width; ++i)
                sums[i] = uint32_t(weights[0]) * centre[i];
            for (int k = 1; k <= reach; ++k) {
                if (weights[k] != 0)
                    addTaps(sums.data(), width, weights[k], strip + size_t(n) * mirrored(y - k, h),
                            strip + size_t(n) * mirrored(y + k, h));
            }
            uint8_t *line = out.scanLine(y) + first;
            for (int i = 0; i < width; ++i)
                line[i] = static_cast<uint8_t>((sums[i] + (1u << 21)) >> 22);
        }
    }
    return out;
}

std::optional<QImage> crystallize(const QImage &image, int radius, QPoint origin)
{
    if (image.isNull())
        return std::nullopt;
    const QImage in = argb(image);
    QImage out(in.size(), QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(image.devicePixelRatio());
    const int r = std::max(radius, 1);
    const int w = in.width(), h = in.height();
    // The seed of a grid cell, in pixel coordinates, clamped into the picture.
    auto seed = [&](int gx, int gy) {
        const double sx = origin.x() + (gx + jitter(gx, gy, 0)) * r;
        const double sy = origin.y() + (gy + jitter(gx, gy, 1)) * r;
        return QPointF(sx, sy);
    };
    for (int y = 0; y < h; ++y) {
        auto *dst = reinterpret_cast<QRgb *>(out.scanLine(y));
        const int gy = floorDiv(y - origin.y(), r);
        int cachedGx = INT32_MIN;
        QPointF near[9];
        for (int x = 0; x < w; ++x) {
            const int gx = floorDiv(x - origin.x(), r);
            if (gx != cachedGx) {
                cachedGx = gx;
                int i = 0;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx)
                        near[i++] = seed(gx + dx, gy + dy);
                }
            }
            double best = 1e300;
            QPointF at;
            for (const QPointF &s : near) {
                const double ddx = s.x() - x - 0.5, ddy = s.y() - y - 0.5;
                const double d = ddx * ddx + ddy * ddy;
                if (d < best) {
                    best = d;
                    at = s;
                }
            }
            const int sx = std::clamp(static_cast<int>(at.x()), 0, w - 1);
            const int sy = std::clamp(static_cast<int>(at.y()), 0, h - 1);
            dst[x] = reinterpret_cast<const QRgb *>(in.constScanLine(sy))[sx];
        }
    }
    return out;
}

std::optional<QImage> pixellate(const QImage &image, int scale, QPoint origin)
{
    if (image.isNull())
        return std::nullopt;
    QImage out = argb(image);
    const int s = std::max(scale, 1);
    const int w = out.width(), h = out.height();
    // The first block starts at or before the picture's left and top edges.
    const auto firstBlock = [s](int o) {
        const int start = o - floorDiv(o, s) * s;
        return start > 0 ? start - s : start;
    };
    const int x0 = firstBlock(origin.x());
    const int y0 = firstBlock(origin.y());
    for (int by = y0; by < h; by += s) {
        const int top = std::max(by, 0), bottom = std::min(by + s, h);
        for (int bx = x0; bx < w; bx += s) {
            const int left = std::max(bx, 0), right = std::min(bx + s, w);
            uint64_t sum[4] = {0, 0, 0, 0};
            for (int y = top; y < bottom; ++y) {
                const uint8_t *p = out.constScanLine(y) + size_t(4) * left;
                for (int x = left; x < right; ++x, p += 4) {
                    for (int c = 0; c < 4; ++c)
                        sum[c] += p[c];
                }
            }
            // The mean rounded to the nearest value, halves to even.
            const double count = double(bottom - top) * (right - left);
            uint8_t mean[4];
            for (int c = 0; c < 4; ++c)
                mean[c] = static_cast<uint8_t>(std::lrint(double(sum[c]) / count));
            uint32_t value = 0;
            std::memcpy(&value, mean, 4);
            for (int y = top; y < bottom; ++y) {
                auto *line = reinterpret_cast<uint32_t *>(out.scanLine(y));
                std::fill(line + left, line + right, value);
            }
        }
    }
    return out;
}

} // namespace qv::imaging

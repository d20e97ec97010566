#include "platform/imaging/imagefilters.h"

#include "platform/imaging/imagingmodule.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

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

} // namespace

std::optional<QImage> gaussianBlur(const QImage &image, double radius)
{
    if (image.isNull())
        return std::nullopt;
    QImage out = argb(image);
    if (radius <= 0)
        return out;
    // The blur is OpenCV's, in the imaging module (opencv/imagefilters.cpp).
    const ImagingFunctions *functions = imagingFunctions();
    if (!functions)
        return std::nullopt;
    functions->gaussianBlur(out, radius);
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
    // The block means are OpenCV's, in the imaging module (opencv/imagefilters.cpp).
    const ImagingFunctions *functions = imagingFunctions();
    if (!functions)
        return std::nullopt;
    functions->pixellate(out, scale, origin.x(), origin.y());
    return out;
}

} // namespace qv::imaging

/*
 * Scales, crops, tints, slices and encodes QImages, and works out crop rectangles from their edge
 * colours. Two units run through it: pointSize and pixelScale turn an image's pixels into
 * device-independent points and back, while some functions, such as cropped and scaledToSize, work
 * on raw pixels. The fitting functions go from a method constant through resizeRects, which yields
 * a source and a target rectangle, to drawPoints, which paints them. Canvases made by blank have
 * one pixel per point, so a 2x source drawn onto one loses its extra density. No state is kept
 * between calls.
 */
#include "ui/imagehelpers.h"

#include "core/log.h"
#include "platform/screen/opaquepixels.h"

#include <QBuffer>
#include <QHash>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv::image {

namespace {

// Size in points: a 200 pixel wide image with a device pixel ratio of 2 is 100 points wide. A
// ratio of zero or less counts as 1, so the division is always defined.
QSizeF pointSize(const QImage &image)
{
    const qreal dpr = image.devicePixelRatio() > 0 ? image.devicePixelRatio() : 1.0;
    return QSizeF(image.width() / dpr, image.height() / dpr);
}

// Transparent canvas with one pixel per point, sides rounded to the nearest pixel. A side that
// rounds to zero or is negative gives a null image, which a painter can't draw on, so some callers
// test for it first.
QImage blank(const QSizeF &size)
{
    QImage out(QSize(std::max(0, int(std::lround(size.width()))),
                     std::max(0, int(std::lround(size.height())))),
               QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    return out;
}

// Draws `image` (whose coordinates are its points) from `source` into `target`.
void drawPoints(QPainter &p, const QImage &image, const QRectF &target, const QRectF &source)
{
    // QPainter takes the source rectangle in image pixels, so the points are multiplied up: at 2x,
    // a source 10 points wide reads 20 pixels.
    const qreal s = pixelScale(image);
    p.drawImage(target, image,
                QRectF(source.x() * s, source.y() * s, source.width() * s, source.height() * s));
}

// Guards casts to integer. NaN and infinity fail isfinite. The qint64 maximum rounds up to 2^63 as
// a double, so the strict comparison keeps out that first value that no longer fits.
bool finiteInt64(qreal v)
{
    return std::isfinite(v) && std::abs(v) < qreal(std::numeric_limits<qint64>::max());
}

// An 8-bit RGBA key: red in the high byte, alpha in the low one.
quint32 colorKey(QRgb px)
{
    const QColor c = QColor::fromRgba(px);
    return (quint32(c.red()) << 24) | (quint32(c.green()) << 16) | (quint32(c.blue()) << 8)
        | quint32(c.alpha());
}

// Undoes colorKey except for the alpha byte, which is dropped: the colour returned is always
// opaque.
QColor colorFromKey(quint32 key)
{
    return QColor(int((key >> 24) & 0xFF), int((key >> 16) & 0xFF), int((key >> 8) & 0xFF));
}

// Drops the fraction towards zero, so 7.9 becomes 7; the border arithmetic below relies on it to
// move edges by whole points.
int whole(qreal v)
{
    return static_cast<int>(v);
}

} // namespace

// Returns the source rectangle in image points and the target rectangle to draw it into. With
// `scale` the whole image is the source and the target shrinks to keep the proportions; with the
// other methods the target is the full destination and the source is cut. The ratios divide by
// both heights, so those should not be zero.
std::pair<QRectF, QRectF> resizeRects(const QSizeF &imageSize, const QRectF &destination,
                                      int method)
{
    const float w = float(imageSize.width());
    const float h = float(imageSize.height());
    const float dw = float(destination.width());
    const float dh = float(destination.height());
    const float sourceRatio = w / h;
    const float destinationRatio = dw / dh;
    float sw = 0;
    float sh = 0;
    // True when the image, scaled to the destination's width, is at least as tall as the
    // destination, so that any excess lies above or below rather than at the sides.
    const bool verticalOverflow = destinationRatio >= sourceRatio;
    if (method == scale) {
        if (destinationRatio >= sourceRatio) {
            sh = dh;
            sw = std::round(sourceRatio * dh);
        } else {
            sw = dw;
            sh = std::round(dw / sourceRatio);
        }
        // Centres the fitted image. A 200×100 image in a 100×100 destination becomes 100×50,
        // placed 25 below the destination's top.
        const QRectF target(destination.x() + (dw - sw) * 0.5, destination.y() + (dh - sh) * 0.5,
                            sw, sh);
        return {QRectF(0, 0, w, h), target};
    }
    if (verticalOverflow) {
        sw = dw;
        sh = std::round(dw / sourceRatio);
    } else {
        sh = dh;
        sw = std::round(sourceRatio * dh);
    }
    // Offset of the visible window inside the scaled image, in destination units; it stays zero on
    // an axis with nothing to cut.
    float ox = 0;
    float oy = 0;
    switch (method) {
    case crop:
        ox = std::round((sw - dw) * 0.5F);
        oy = std::round((sh - dh) * 0.5F);
        break;
    case cropStart: // keeps the top or the left
        break;
    case cropEnd: // keeps the bottom or the right
        if (verticalOverflow)
            oy = std::round(sh - dh);
        else
            ox = std::round(sw - dw);
        break;
    default: // keeps the bottom left
        oy = std::round(sh - dh);
        break;
    }
    // Scale from image points to destination units; dividing by it takes the window back to image
    // coordinates. Cropping 200×100 into 100×100 gives sw 200, sh 100, ox 50 and s 1, so the
    // source is the middle 100×100, starting at x 50.
    const float s = sh / h;
    return {QRectF(ox / s, oy / s, dw / s, dh / s), destination};
}

void drawInRect(QPainter &painter, const QImage &image, const QRectF &destination,
                QPainter::CompositionMode operation, float fraction, int method)
{
    const auto [source, target] = resizeRects(pointSize(image), destination, method);
    painter.save();
    painter.setCompositionMode(operation);
    // Multiplies rather than replaces, so an opacity the caller has already set on the painter
    // still counts; restore then brings back the caller's opacity and composition mode.
    painter.setOpacity(painter.opacity() * fraction);
    drawPoints(painter, image, target, source);
    painter.restore();
}

// Fits the whole image into `size` without distortion, on a canvas of exactly that size with
// transparent bars where the proportions differ. It enlarges small images too.
std::optional<QImage> imageByScalingProportionallyToSize(const QImage &image, const QSizeF &size)
{
    if (image.isNull())
        return std::nullopt;
    const QSizeF s = pointSize(image);
    QRectF target(QPointF(0, 0), size);
    if (s != size) {
        const float wf = float(size.width() / s.width());
        const float hf = float(size.height() / s.height());
        // The smaller factor makes both sides fit; the axis with the larger one has space left and
        // is centred. For 200×100 into 100×100, wf is 0.5 and hf is 1, so the image is 100×50 at y
        // 25.
        const float factor = std::min(wf, hf);
        const QSizeF scaledSize(s.width() * factor, s.height() * factor);
        QPointF origin(0, 0);
        if (hf > wf)
            origin.setY((size.height() - scaledSize.height()) * 0.5);
        else if (wf > hf)
            origin.setX((size.width() - scaledSize.width()) * 0.5);
        target = QRectF(origin, scaledSize);
    }
    QImage out = blank(size);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    drawPoints(p, image, target, QRectF(QPointF(0, 0), s));
    return out;
}

QImage imageToFitSize(const QImage &image, const QSizeF &size, int method)
{
    return imageToFitRect(image, QRectF(QPointF(0, 0), size), method);
}

QImage imageToFitRect(const QImage &image, const QRectF &rect, int method)
{
    QImage out = blank(rect.size());
    if (image.isNull() || out.isNull())
        return out;
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    drawInRect(p, image, rect, QPainter::CompositionMode_SourceOver, 1.0F, method);
    return out;
}

QImage imageCroppedToFitSize(const QImage &image, const QSizeF &size)
{
    return imageToFitSize(image, size, crop);
}

QImage imageScaledToFitSize(const QImage &image, const QSizeF &size)
{
    return imageToFitSize(image, size, scale);
}

// Cuts out a region given in points. Parts of `rect` beyond the image stay transparent, since the
// canvas always has the rectangle's size.
QImage imageFromRect(const QImage &image, const QRectF &rect)
{
    QImage out = blank(rect.size());
    if (image.isNull() || out.isNull())
        return out;
    QPainter p(&out);
    // Moves the region's top left corner to the canvas origin; the whole image is then drawn and
    // the canvas edges do the cropping.
    p.translate(-rect.x(), -rect.y());
    drawPoints(p, image, QRectF(QPointF(0, 0), pointSize(image)),
               QRectF(QPointF(0, 0), pointSize(image)));
    return out;
}

namespace {
std::optional<QByteArray> encode(const QImage &image, const char *format, int quality)
{
    if (image.isNull())
        return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format, quality))
        return std::nullopt;
    return bytes;
}
} // namespace

QImage bundledPng(const QString &path)
{
    QImageReader reader(path, "png");
    // With detection off, only the PNG reader is tried, whatever the content looks like. A failed
    // read gives a null image.
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

std::optional<QByteArray> pngData(const QImage &image)
{
    // -1 asks Qt for the format's default setting; the JPEG figure below is on Qt's 0 to 100
    // quality scale.
    return encode(image, "PNG", -1);
}
std::optional<QByteArray> jpegData(const QImage &image)
{
    return encode(image, "JPEG", 95);
}

// Stretches the image to `size` without keeping its proportions; a caller that needs them kept,
// like aspectFillThumbnail, must pass a proportional size.
std::optional<QImage> resized(const QImage &image, const QSizeF &size)
{
    if (image.isNull() || size.isEmpty())
        return std::nullopt;
    QImage out = blank(size);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(QPointF(0, 0), size), image);
    return out;
}

// `rect` is in pixels, not points, and is clipped to the image, so the result can be smaller than
// asked for. A rectangle wholly outside gives nothing.
std::optional<QImage> cropped(const QImage &image, const QRect &rect)
{
    if (image.isNull()) {
        Logger::log(QStringLiteral("Could not get CGImage from NSImage"), LogType::Error);
        return std::nullopt;
    }
    const QRect part = rect.intersected(image.rect());
    if (part.isEmpty()) {
        Logger::log(QStringLiteral("Could not crop CGImage"), LogType::Error);
        return std::nullopt;
    }
    return image.copy(part);
}

std::optional<QImage> bitmapImage(const QImage &image, qreal width, qreal height)
{
    // The finite test matters for NaN, which would pass every one of the comparisons after it.
    if (!finiteInt64(width) || !finiteInt64(height) || width < 1 || height < 1 || width > 32768
        || height > 32768)
        return std::nullopt;
    QImage out(int(width), int(height), QImage::Format_RGBA8888);
    out.fill(Qt::transparent);
    QPainter p(&out);
    // Source mode writes the image's pixels, alpha included, straight over the backing instead of
    // blending with it.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(0, 0, width, height), image);
    return out;
}

std::optional<QImage> subimage(const QImage &image, const QRectF &rect)
{
    QRectF r = rect;
    // moveTo keeps the size, so a negative origin shifts the region instead of shrinking it: x -10
    // with width 50 becomes 0 to 50.
    r.moveTo(std::max<qreal>(0, r.x()), std::max<qreal>(0, r.y()));
    if (image.isNull() || !r.intersects(QRectF(QPointF(0, 0), pointSize(image))))
        return std::nullopt;
    QImage out = blank(r.size());
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    drawPoints(p, image, QRectF(QPointF(0, 0), r.size()), r);
    return out;
}

// Shrinks the image to cover `size` and keeps the centre. It never enlarges: unless both sides are
// strictly larger than asked for, the image comes back unchanged, whatever its proportions.
std::optional<QImage> aspectFillThumbnail(const QImage &image, const QSizeF &size)
{
    const QSizeF s = pointSize(image);
    if (!(s.width() > size.width() && s.height() > size.height()))
        return image;
    // The larger factor makes the image cover both sides. For 400×200 into 100×100 it is 0.5,
    // giving 200×100, and the centred cut starts at x 50.
    const qreal factor = std::max(size.width() / s.width(), size.height() / s.height());
    const auto small
        = resized(image, QSizeF(std::floor(s.width() * factor), std::floor(s.height() * factor)));
    if (!small)
        return std::nullopt;
    const QPointF origin(std::floor((small->width() - size.width()) * 0.5),
                         std::floor((small->height() - size.height()) * 0.5));
    QImage out = blank(size);
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QRectF(QPointF(0, 0), size), *small, QRectF(origin, size));
    return out;
}

qreal pixelScale(const QImage &image)
{
    return image.isNull() || image.devicePixelRatio() <= 0 ? 1.0 : image.devicePixelRatio();
}

// Finds the commonest colour among the outermost pixels, matching red, green, blue and alpha
// exactly, so near shades count separately. An image without pixels gives white.
QColor dominantEdgeColor(const QImage &image)
{
    if (image.width() < 1 || image.height() < 1)
        return QColor(Qt::white);
    const QImage img = image.convertToFormat(QImage::Format_ARGB32);
    QHash<quint32, int> counts;
    QList<quint32> order; // first-seen order breaks ties deterministically
    auto count = [&](int x, int y) {
        const quint32 key = colorKey(img.pixel(x, y));
        auto it = counts.find(key);
        if (it == counts.end()) {
            counts.insert(key, 1);
            order.append(key);
        } else {
            ++it.value();
        }
    };
    const int w = img.width();
    const int h = img.height();
    for (int x = 0; x < w; ++x) {
        count(x, 0);
        // Keeps a one-pixel-high image from having its only row counted twice; the column loop
        // does the same for width. Corners belong to both a row and a column, so they count twice.
        if (h > 1)
            count(x, h - 1);
    }
    for (int y = 0; y < h; ++y) {
        count(0, y);
        if (w > 1)
            count(w - 1, y);
    }
    quint32 best = order.first();
    for (const quint32 key : order) {
        if (counts.value(key) > counts.value(best))
            best = key;
    }
    return colorFromKey(best);
}

QImage tinted(const QImage &image, const QColor &color)
{
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return out;
    QPainter p(&out);
    // SourceAtop paints only where the image already has coverage and keeps its alpha, so the
    // shape and its soft edges survive the tint.
    p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    p.fillRect(out.rect(), color);
    return out;
}

// Finds a crop, in points, that trims a one-coloured border until the content has the same margin
// on all four sides, that of the thinnest border. The top left pixel sets the border colour; if
// the bottom left or top right pixel differs, the full rectangle is returned.
QRectF uniformBorderCropRect(const QImage &image)
{
    const QSizeF s = pointSize(image);
    const QRectF full(QPointF(0, 0), s);
    if (image.width() < 1 || image.height() < 1)
        return full;
    const QImage img = image.convertToFormat(QImage::Format_ARGB32);
    const int pw = img.width();
    const int ph = img.height();
    const quint32 k = colorKey(img.pixel(0, 0));
    if (colorKey(img.pixel(0, ph - 1)) != k || colorKey(img.pixel(pw - 1, 0)) != k)
        return full;
    auto rowUniform = [&](int y) {
        for (int x = 0; x < pw; ++x) {
            if (colorKey(img.pixel(x, y)) != k)
                return false;
        }
        return true;
    };
    auto columnUniform = [&](int x) {
        for (int y = 0; y < ph; ++y) {
            if (colorKey(img.pixel(x, y)) != k)
                return false;
        }
        return true;
    };
    // Counts the border's thickness on each side in pixels. The bounds stop each scan when the
    // whole image is one colour.
    int T = 0;
    while (T < ph && rowUniform(T))
        ++T;
    int B = 0;
    while (B < ph && rowUniform(ph - 1 - B))
        ++B;
    int L = 0;
    while (L < pw && columnUniform(L))
        ++L;
    int R = 0;
    while (R < pw && columnUniform(pw - 1 - R))
        ++R;
    // Points per pixel, which turns the pixel counts into the units of the returned rectangle.
    const qreal sx = s.width() / pw;
    const qreal sy = s.height() / ph;
    const qreal l = L * sx;
    const qreal r = R * sx;
    const qreal t = T * sy;
    const qreal b = B * sy;
    // First evens out opposite sides by cutting the difference from the thicker one. In a 100×100
    // image with left 20, right 10, top 5 and bottom 5, dx is 10, so x becomes 10 and width 90.
    const int dx = whole(l) - whole(r);
    qreal x = dx >= 0 ? dx : 0;
    qreal width = s.width() - std::abs(dx);
    const int dy = whole(t) - whole(b);
    qreal y = dy >= 0 ? dy : 0;
    qreal height = s.height() - std::abs(dy);
    // Then evens out the two axes by cutting the wider margin from both its sides. Continuing the
    // example, mx is 10 and my is 5, so d is 5, x becomes 15 and width 80, leaving 5 on every
    // side.
    const int mx = whole(std::min(l, r));
    const int my = whole(std::min(t, b));
    if (mx < my) {
        const int d = my - mx;
        y += d;
        height -= 2 * d;
    } else {
        const int d = mx - my;
        x += d;
        width -= 2 * d;
    }
    return {x, y, width, height};
}

// Runs uniformBorderCropRect on a copy reduced to at most 512 on its longer side, which limits the
// pixels scanned; images already that small are measured directly.
QRectF autoBalanceCropRect(const QImage &image)
{
    const QSizeF s = pointSize(image);
    if (s.isEmpty())
        return uniformBorderCropRect(image);
    const qreal c = 512.0 / std::max(s.width(), s.height());
    if (c >= 1)
        return uniformBorderCropRect(image);
    QImage reduced(QSize(std::max(int(std::floor(c * s.width())), 1),
                         std::max(int(std::floor(c * s.height())), 1)),
                   QImage::Format_ARGB32_Premultiplied);
    reduced.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the reduced pixels are read. No smoothing is
        // requested, as blended pixels would upset the exact colour matching.
        QPainter p(&reduced);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(QRectF(reduced.rect()), image);
    }
    const QRectF r = uniformBorderCropRect(reduced);
    // Scales the result back to the original's points: for 2048×1024, c is 0.25, so an x of 15
    // becomes 60.
    return {r.x() / c, r.y() / c, r.width() / c, r.height() / c};
}

// Cuts the image from top to bottom into full-width strips `height` points tall, the last one
// holding what remains. The `!(height > 0)` test also rejects NaN, and a zero height would never
// advance the loop.
QList<QImage> strips(const QImage &image, qreal height)
{
    QList<QImage> out;
    if (image.isNull() || !(height > 0))
        return out;
    const qreal c = pixelScale(image);
    const QSizeF s = pointSize(image);
    for (qreal offset = 0; offset < s.height(); offset += height) {
        // Works in pixels: at 2x, a 250 point tall image cut at 100 gives strips starting at 0,
        // 200 and 400, with heights 200, 200 and 100.
        const QRect part(0, int(std::lround(c * offset)), int(std::lround(c * s.width())),
                         int(std::lround(std::min(c * s.height() - c * offset, c * height))));
        // A last sliver that rounds to no pixels is left out.
        if (part.isEmpty())
            continue;
        QImage strip = image.copy(part);
        strip.setDevicePixelRatio(c);
        out.append(strip);
    }
    return out;
}

// Scales in pixels, ignoring the device pixel ratio, onto a canvas of the given size. `fill`
// covers the canvas and lets the excess fall outside; otherwise the whole image fits with
// transparent bars.
std::optional<QImage> scaledToSize(const QImage &image, qreal width, qreal height, bool fill)
{
    if (image.isNull() || !finiteInt64(width) || !finiteInt64(height) || int(width) < 1
        || int(height) < 1 || width > 32768 || height > 32768)
        return std::nullopt;
    const qreal w = image.width();
    const qreal h = image.height();
    // For 200×100 into 100×100, filling gives factor 1 and draws from x -50, while fitting gives
    // 0.5 and draws 100×50 from y 25.
    const qreal factor = fill ? std::max(width / w, height / h) : std::min(width / w, height / h);
    QImage out(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(
        QRectF((width - w * factor) * 0.5, (height - h * factor) * 0.5, w * factor, h * factor),
        image);
    return out;
}

// Needs at least four bytes per pixel in each row; `bytesPerRow` may be larger when rows are
// padded.
std::optional<QImage> makeFromPixelBuffer(const uchar *data, int width, int height, int bytesPerRow)
{
    if (!data || width < 1 || height < 1 || bytesPerRow < width * 4)
        return std::nullopt;
    // Little-endian BGRX is QImage's RGB32 layout on this platform; the X byte is padding.
    QImage image = qv::opaqueImageFromPixels(data, width, height, bytesPerRow);
    if (image.isNull())
        return std::nullopt;
    return image;
}

} // namespace qv::image

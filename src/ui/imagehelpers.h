#pragma once

// Stateless image helpers on QImage: proportional scaling, fit-or-crop resizing, cropping,
// encoding, edge-colour sampling, the auto-balance crop and strips. Sizes are in device-
// independent points (pixels ÷ devicePixelRatio) where a helper speaks of points; rectangles
// have their origin at the top left. Every helper returns a new image and leaves its input alone.

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <utility>

namespace qv::image {

// How an image meets a destination of another shape.
enum ResizeMethod : int {
    crop = 0, // fill, keep the middle of the overflow
    cropStart = 1, // fill, keep the top (vertical overflow) or the left (horizontal overflow)
    cropEnd = 2, // fill, keep the bottom or the right
    scale = 3, // fit the whole image, centred, with empty bands
};

// The part of an image of size `imageSize` to draw (first) and where (second), for a
// destination rectangle and a method. Any method value outside the four keeps the bottom left.
std::pair<QRectF, QRectF> resizeRects(const QSizeF &imageSize, const QRectF &destination,
                                      int method);
void drawInRect(QPainter &painter, const QImage &image, const QRectF &destination,
                QPainter::CompositionMode operation, float fraction, int method);

// A target-sized image with the whole input fitted and centred (transparent margins); none for a
// null image.
std::optional<QImage> imageByScalingProportionallyToSize(const QImage &image, const QSizeF &size);
QImage imageToFitSize(const QImage &image, const QSizeF &size, int method);
QImage imageToFitRect(const QImage &image, const QRectF &rect, int method);
QImage imageCroppedToFitSize(const QImage &image, const QSizeF &size);
QImage imageScaledToFitSize(const QImage &image, const QSizeF &size);
QImage imageFromRect(const QImage &image, const QRectF &rect);

// A PNG picture bundled with the program (":/..."). Qt's reader, told nothing more, opens every
// image-format plugin (and the libraries behind them: about 1 MiB that stays for good) to ask
// each whether it reads the file; this reads it as the PNG it is. Null when it cannot.
QImage bundledPng(const QString &path);

std::optional<QByteArray> pngData(const QImage &image);
std::optional<QByteArray> jpegData(const QImage &image); // quality 95
std::optional<QImage> resized(const QImage &image, const QSizeF &size);
// Crops to a rectangle in pixels; logs and gives none when there is no image or no overlap.
std::optional<QImage> cropped(const QImage &image, const QRect &rect);
// A 32-bit RGBA image of width × height pixels with the input drawn over it.
std::optional<QImage> bitmapImage(const QImage &image, qreal width, qreal height);
// The part of the image under `rect` (origin raised to (0, 0)); none without overlap.
std::optional<QImage> subimage(const QImage &image, const QRectF &rect);
// Fills `size` and is cropped to it; the input itself when it is not larger in both directions.
std::optional<QImage> aspectFillThumbnail(const QImage &image, const QSizeF &size);
qreal pixelScale(const QImage &image);
// The most frequent colour along the edges (opaque); white for an empty image.
QColor dominantEdgeColor(const QImage &image);
// The input painted with `color` wherever it is not transparent, keeping its alpha.
QImage tinted(const QImage &image, const QColor &color);
// A crop rectangle (points, origin top left) that leaves the same uniform border on all sides;
// the full rectangle when the corners differ.
QRectF uniformBorderCropRect(const QImage &image);
// The same, computed on a copy reduced to at most 512 points on its longer side.
QRectF autoBalanceCropRect(const QImage &image);
// Horizontal strips of `height` points, top to bottom; the last may be shorter.
QList<QImage> strips(const QImage &image, qreal height);
// An image of exactly width × height with the input scaled to fill (overflow cut off) or to fit
// (empty bands), centred.
std::optional<QImage> scaledToSize(const QImage &image, qreal width, qreal height, bool fill);
// A copy of a 32-bit BGRX frame (first byte of each pixel skipped).
std::optional<QImage> makeFromPixelBuffer(const uchar *data, int width, int height,
                                          int bytesPerRow);

} // namespace qv::image

#pragma once

// Whole-image filters for redaction and effects, on the CPU. Every filter takes any QImage and
// gives an image of exactly the input's pixel size (format ARGB32 premultiplied, the input's
// device pixel ratio kept), or none for a null input.

#include <QImage>
#include <QPoint>

#include <optional>

namespace qv::imaging {

// A Gaussian blur whose standard deviation is `radius` pixels. The soft margin a blur would add
// around the picture is not part of the result.
std::optional<QImage> gaussianBlur(const QImage &image, double radius);

// Voronoi cells: seeds on a grid `radius` pixels apart starting at `origin` (pixel coordinates),
// each moved inside its grid cell by a fixed pseudo-random amount; every pixel takes the colour
// found at its nearest seed.
std::optional<QImage> crystallize(const QImage &image, int radius, QPoint origin = {});

// Square blocks of `scale` pixels aligned so that one block corner lies at `origin` (pixel
// coordinates); each block takes the mean colour of its pixels.
std::optional<QImage> pixellate(const QImage &image, int scale, QPoint origin = {});

} // namespace qv::imaging

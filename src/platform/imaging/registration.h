#pragma once

// Translational registration of two pictures of the same scrolling content: how far the
// content of `floating` has moved against `reference`. Both are reduced to grey first; the
// pictures are expected at one pixel per point.
//
// The answer follows the y-up convention of the capture code: a translation ty below 0 means the
// floating picture has to be moved down to match the reference, that is, its content sits higher
// than in the reference (the page scrolled towards its end) and its bottom |ty| rows are new.

#include <QImage>

#include <optional>

namespace qv::imaging {

struct Translation
{
    double tx = 0; // horizontal movement is not measured: always 0
    double ty = 0; // whole pixels
    double meanDifference = 0; // mean grey difference (0..255) over the overlap at that offset
};

// None when the pictures differ in size, are empty, or share no content at any vertical offset
// (the best offset still leaves them clearly different, or leaves under 1/8 of the height in
// common).
std::optional<Translation> registerTranslation(const QImage &reference, const QImage &floating);

} // namespace qv::imaging

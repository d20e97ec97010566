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
    // Rows at the bottom that are the same in both and were left out: a footer that stays while
    // the page scrolls above it (a chat's input bar, a site's bottom bar).
    int fixedBottom = 0;
};

// Rows at the top that are the same in both (a header that stays while the page scrolls, up to
// half the height) are left out, and so are rows at the bottom the same in both (a footer, as
// long as header and footer together take at most half the height); pictures the same in every
// row did not move (ty 0).
//
// None when the pictures differ in size, are empty, share no content at any vertical offset
// (the best offset still leaves them clearly different, or leaves under 1/8 of the height in
// common), or when another offset, over at least half as many rows, matches about as well as the
// best: lines that look the same repeat down the page, and a guess would add rows twice or leave
// some out.
std::optional<Translation> registerTranslation(const QImage &reference, const QImage &floating);

} // namespace qv::imaging

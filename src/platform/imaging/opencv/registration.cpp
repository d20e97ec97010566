// The OpenCV side of registration (see platform/imaging/registration.h), built into the
// imaging module.

#include "platform/imaging/opencv/imagingparts.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace qv::imaging::opencv {

namespace {

// The coarse search works on copies reduced this many times across and down.
constexpr int coarseAcross = 16;
constexpr int coarseDown = 4;
// Above this mean grey difference the best offset is not a match.
constexpr double maxMeanDifference = 6.0;

// The grey level of a 32-bit picture (its green channel, which carries most of the brightness),
// as a one-channel copy into `out` (whose memory is reused from call to call: fresh pages for
// every frame would cost more than the registration itself).
void greyOf(const QImage &image, cv::Mat &out)
{
    const QImage rgb = image.format() == QImage::Format_RGB32
            || image.format() == QImage::Format_ARGB32
            || image.format() == QImage::Format_ARGB32_Premultiplied
        ? image
        : image.convertToFormat(QImage::Format_RGB32);
    const cv::Mat view(rgb.height(), rgb.width(), CV_8UC4, const_cast<uchar *>(rgb.constBits()),
                       static_cast<size_t>(rgb.bytesPerLine()));
    cv::extractChannel(view, out, 1);
}

// Mean absolute difference between floating row y and reference row y + shift, over the rows
// both hold, sampled every `colStep` columns and `rowStep` rows. Infinity when fewer than an
// eighth of the rows overlap.
double meanDifference(const cv::Mat &reference, const cv::Mat &floating, int shift, int colStep,
                      int rowStep = 1)
{
    const int h = reference.rows;
    const int first = std::max(0, -shift);
    const int last = std::min(h, h - shift);
    if (last - first < std::max(1, h / 8))
        return std::numeric_limits<double>::infinity();
    const int w = reference.cols;
    uint64_t sum = 0;
    uint64_t count = 0;
    for (int y = first; y < last; y += rowStep) {
        const uchar *f = floating.ptr<uchar>(y);
        const uchar *r = reference.ptr<uchar>(y + shift);
        uint32_t row = 0;
        for (int x = 0; x < w; x += colStep)
            row += static_cast<uint32_t>(std::abs(int(f[x]) - int(r[x])));
        sum += row;
        count += static_cast<uint64_t>((w + colStep - 1) / colStep);
    }
    return count ? double(sum) / double(count) : std::numeric_limits<double>::infinity();
}

} // namespace

bool registerTranslation(const QImage &reference, const QImage &floating, Translation &answer)
{
    // Scratch copies kept per thread.
    thread_local cv::Mat ref;
    thread_local cv::Mat flo;
    thread_local cv::Mat refSmall;
    thread_local cv::Mat floSmall;
    greyOf(reference, ref);
    greyOf(floating, flo);
    const int w = ref.cols;
    const int h = ref.rows;

    // Coarse: every vertical offset of reduced copies is tried over all the rows the two share
    // (matching the whole overlap, so a band that appears twice cannot pull the answer away);
    // the best few go on.
    const int across = w >= 4 * coarseAcross ? coarseAcross : 1;
    const int down = h >= 8 * coarseDown ? coarseDown : 1;
    const cv::Size small(std::max(1, w / across), std::max(1, h / down));
    cv::resize(ref, refSmall, small, 0, 0, cv::INTER_AREA);
    cv::resize(flo, floSmall, small, 0, 0, cv::INTER_AREA);
    const int hs = small.height;
    std::vector<std::pair<double, int>> ranked;
    ranked.reserve(2 * static_cast<size_t>(hs));
    for (int c = -hs + 1; c < hs; ++c) {
        const double d = meanDifference(refSmall, floSmall, c, 1);
        if (std::isfinite(d))
            ranked.emplace_back(d, c);
    }
    std::sort(ranked.begin(), ranked.end());

    // Fine: the exact row offset around the best coarse ones, at full size (every other row
    // while searching, every row for the answer).
    const int colStep = std::max(1, w / 480);
    const int rowStep = h >= 200 ? 2 : 1;
    int best = 0;
    double bestDifference = std::numeric_limits<double>::infinity();
    const auto consider = [&](int shift) {
        if (shift <= -h || shift >= h)
            return;
        const double d = meanDifference(ref, flo, shift, colStep, rowStep);
        if (d < bestDifference || (d == bestDifference && std::abs(shift) < std::abs(best))) {
            bestDifference = d;
            best = shift;
        }
    };
    std::vector<int> tried;
    for (const auto &entry : ranked) {
        if (tried.size() >= 3)
            break;
        const int c = entry.second;
        if (std::any_of(tried.begin(), tried.end(), [c](int t) { return std::abs(t - c) <= 1; }))
            continue;
        tried.push_back(c);
        for (int s = c * down - down; s <= c * down + down; ++s)
            consider(s);
    }
    consider(0);
    if (std::isfinite(bestDifference))
        bestDifference = meanDifference(ref, flo, best, colStep);
    if (!(bestDifference <= maxMeanDifference))
        return false;
    answer = Translation();
    answer.ty = best == 0 ? 0.0 : -double(best);
    answer.meanDifference = bestDifference;
    return true;
}

} // namespace qv::imaging::opencv

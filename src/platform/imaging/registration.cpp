#include "platform/imaging/registration.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace qv::imaging {

namespace {

// The coarse search works on pictures at most this many pixels on their longer side.
constexpr int coarseSide = 512;
// Above this mean grey difference the best offset is not a match.
constexpr double maxMeanDifference = 6.0;

cv::Mat grey(const QImage &image)
{
    const QImage rgb = image.format() == QImage::Format_RGB32
            || image.format() == QImage::Format_ARGB32
            || image.format() == QImage::Format_ARGB32_Premultiplied
        ? image
        : image.convertToFormat(QImage::Format_RGB32);
    const cv::Mat view(rgb.height(), rgb.width(), CV_8UC4, const_cast<uchar *>(rgb.constBits()),
                       static_cast<size_t>(rgb.bytesPerLine()));
    cv::Mat out;
    cv::cvtColor(view, out, cv::COLOR_BGRA2GRAY);
    return out;
}

// Mean absolute difference between floating row y and reference row y + shift, over the rows
// both hold, sampled every `step` columns. Infinity when too few rows overlap.
double meanDifference(const cv::Mat &reference, const cv::Mat &floating, int shift, int step)
{
    const int h = reference.rows;
    const int first = std::max(0, -shift);
    const int last = std::min(h, h - shift);
    if (last - first < std::max(1, h / 8))
        return std::numeric_limits<double>::infinity();
    const int w = reference.cols;
    uint64_t sum = 0;
    uint64_t count = 0;
    for (int y = first; y < last; ++y) {
        const uchar *f = floating.ptr<uchar>(y);
        const uchar *r = reference.ptr<uchar>(y + shift);
        for (int x = 0; x < w; x += step)
            sum += static_cast<uint64_t>(std::abs(int(f[x]) - int(r[x])));
        count += static_cast<uint64_t>((w + step - 1) / step);
    }
    return count ? double(sum) / double(count) : std::numeric_limits<double>::infinity();
}

} // namespace

std::optional<Translation> registerTranslation(const QImage &reference, const QImage &floating)
{
    if (reference.isNull() || floating.isNull() || reference.size() != floating.size())
        return std::nullopt;
    const cv::Mat ref = grey(reference);
    const cv::Mat flo = grey(floating);
    const int w = ref.cols;
    const int h = ref.rows;

    // Coarse: phase correlation of small copies gives the offset to within a few pixels.
    const int k = std::max(1, int(std::ceil(double(std::max(w, h)) / coarseSide)));
    const cv::Size small(std::max(1, w / k), std::max(1, h / k));
    cv::Mat refSmall;
    cv::Mat floSmall;
    cv::resize(ref, refSmall, small, 0, 0, cv::INTER_AREA);
    cv::resize(flo, floSmall, small, 0, 0, cv::INTER_AREA);
    refSmall.convertTo(refSmall, CV_64F);
    floSmall.convertTo(floSmall, CV_64F);
    cv::Mat window;
    cv::createHanningWindow(window, small, CV_64F);
    const cv::Point2d coarse = cv::phaseCorrelate(refSmall, floSmall, window);
    // phaseCorrelate gives where the floating picture's content went: up is negative.
    const int coarseShift = int(std::lround(-coarse.y * k));

    // Fine: the exact row offset around the coarse one (and around no movement, which a
    // still page must give exactly), by the smallest difference at full size.
    const int step = std::max(1, w / 480);
    int best = 0;
    double bestDifference = std::numeric_limits<double>::infinity();
    const auto consider = [&](int shift) {
        if (shift <= -h || shift >= h)
            return;
        const double d = meanDifference(ref, flo, shift, step);
        if (d < bestDifference || (d == bestDifference && std::abs(shift) < std::abs(best))) {
            bestDifference = d;
            best = shift;
        }
    };
    const int radius = k + 1;
    for (int s = coarseShift - radius; s <= coarseShift + radius; ++s)
        consider(s);
    for (int s = -1; s <= 1; ++s)
        consider(s);
    if (!(bestDifference <= maxMeanDifference))
        return std::nullopt;
    Translation t;
    t.ty = -double(best);
    t.meanDifference = bestDifference;
    return t;
}

} // namespace qv::imaging

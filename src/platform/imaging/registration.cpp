#include "platform/imaging/registration.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>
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

// The `count` lowest values of a one-column result, at least `gap` rows apart.
std::vector<int> lowestRows(const cv::Mat &result, int count, int gap)
{
    std::vector<std::pair<float, int>> rows;
    rows.reserve(size_t(result.rows));
    for (int y = 0; y < result.rows; ++y)
        rows.emplace_back(result.at<float>(y, 0), y);
    std::sort(rows.begin(), rows.end());
    std::vector<int> out;
    for (const auto &[value, row] : rows) {
        if (int(out.size()) >= count)
            break;
        if (std::none_of(out.begin(), out.end(), [&](int r) { return std::abs(r - row) < gap; }))
            out.push_back(row);
    }
    return out;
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

    // Coarse: bands of the floating picture are looked up in the reference at a small size.
    // The top bands find downward scrolling, the bottom band upward; a band may match in more
    // than one place (repeated content), so the best few places of each are kept.
    const int k = std::max(1, int(std::ceil(double(std::max(w, h)) / coarseSide)));
    const cv::Size small(std::max(1, w / k), std::max(1, h / k));
    cv::Mat refSmall;
    cv::Mat floSmall;
    cv::resize(ref, refSmall, small, 0, 0, cv::INTER_AREA);
    cv::resize(flo, floSmall, small, 0, 0, cv::INTER_AREA);
    const int hs = small.height;
    const int band = std::max(2, hs / 4);
    std::vector<int> candidates{0};
    if (hs > band) {
        for (const int bandTop : {0, band, hs - band}) {
            cv::Mat result;
            cv::matchTemplate(refSmall, floSmall.rowRange(bandTop, bandTop + band), result,
                              cv::TM_SQDIFF);
            for (int row : lowestRows(result, 3, 2))
                candidates.push_back(row - bandTop);
        }
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    std::vector<std::pair<double, int>> ranked;
    for (int c : candidates)
        ranked.emplace_back(meanDifference(refSmall, floSmall, c, 1), c);
    std::sort(ranked.begin(), ranked.end());

    // Fine: the exact row offset around the two best coarse ones, at full size.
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
    for (size_t i = 0; i < ranked.size() && i < 2; ++i) {
        if (!std::isfinite(ranked[i].first))
            break;
        const int centre = ranked[i].second * k;
        for (int s = centre - k - 1; s <= centre + k + 1; ++s)
            consider(s);
    }
    consider(0);
    if (!(bestDifference <= maxMeanDifference))
        return std::nullopt;
    Translation t;
    t.ty = -double(best);
    t.meanDifference = bestDifference;
    return t;
}

} // namespace qv::imaging

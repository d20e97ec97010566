// The OpenCV side of registration (see platform/imaging/registration.h), built into the
// imaging module.

#include "platform/imaging/opencv/imagingparts.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
void greyOf(const QImage &rgb, cv::Mat &out)
{
    const cv::Mat view(rgb.height(), rgb.width(), CV_8UC4, const_cast<uchar *>(rgb.constBits()),
                       static_cast<size_t>(rgb.bytesPerLine()));
    cv::extractChannel(view, out, 1);
}

// The picture as 32-bit pixels (itself when it already is).
QImage asRgb32(const QImage &image)
{
    return image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32
            || image.format() == QImage::Format_ARGB32_Premultiplied
        ? image
        : image.convertToFormat(QImage::Format_RGB32);
}

// The grey level of every `colStep`-th column (from column 0), side by side: the columns the fine
// search compares, kept together so that each row's comparison reads one short run of bytes.
void sampledGreyOf(const QImage &rgb, int colStep, cv::Mat &out)
{
    const int cols = (rgb.width() + colStep - 1) / colStep;
    out.create(rgb.height(), cols, CV_8U);
    for (int y = 0; y < rgb.height(); ++y) {
        const uchar *in = rgb.constScanLine(y) + 1;
        uchar *o = out.ptr<uchar>(y);
        for (int x = 0; x < cols; ++x)
            o[x] = in[static_cast<ptrdiff_t>(x) * colStep * 4];
    }
}

// The sum of absolute differences of `n` bytes.
uint64_t sumOfDifferences(const uchar *a, const uchar *b, size_t n)
{
    uint64_t sum = 0;
    size_t i = 0;
#if defined(__SSE2__)
    __m128i acc = _mm_setzero_si128();
    // Each step adds at most 2 x 16 x 255 to a 64-bit lane: no overflow for any picture.
    for (; i + 16 <= n; i += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(va, vb));
    }
    sum = static_cast<uint64_t>(_mm_cvtsi128_si64(acc))
        + static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
#endif
    for (; i < n; ++i)
        sum += static_cast<uint64_t>(std::abs(int(a[i]) - int(b[i])));
    return sum;
}

// Mean absolute difference between floating row y and reference row y + shift, over the rows
// both hold, every column and every `rowStep`-th row. Infinity when fewer than an eighth of the
// rows overlap.
double meanDifference(const cv::Mat &reference, const cv::Mat &floating, int shift, int rowStep = 1)
{
    const int h = reference.rows;
    const int first = std::max(0, -shift);
    const int last = std::min(h, h - shift);
    if (last - first < std::max(1, h / 8))
        return std::numeric_limits<double>::infinity();
    const auto w = static_cast<size_t>(reference.cols);
    const int rows = (last - first + rowStep - 1) / rowStep;
    uint64_t sum = 0;
    if (rowStep == 1 && reference.isContinuous() && floating.isContinuous()) {
        // The overlapping rows are one run of bytes in each picture.
        sum = sumOfDifferences(floating.ptr<uchar>(first), reference.ptr<uchar>(first + shift),
                               w * static_cast<size_t>(rows));
    } else {
        for (int y = first; y < last; y += rowStep)
            sum += sumOfDifferences(floating.ptr<uchar>(y), reference.ptr<uchar>(y + shift), w);
    }
    const uint64_t count = w * static_cast<uint64_t>(rows);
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
    thread_local cv::Mat refCols;
    thread_local cv::Mat floCols;
    const QImage referenceRgb = asRgb32(reference);
    const QImage floatingRgb = asRgb32(floating);
    greyOf(referenceRgb, ref);
    greyOf(floatingRgb, flo);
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
        const double d = meanDifference(refSmall, floSmall, c);
        if (std::isfinite(d))
            ranked.emplace_back(d, c);
    }
    std::sort(ranked.begin(), ranked.end());

    // Fine: the exact row offset around the best coarse ones, at full height over every
    // `colStep`-th column (every other row while searching, every row for the answer).
    const int colStep = std::max(1, w / 480);
    const int rowStep = h >= 200 ? 2 : 1;
    sampledGreyOf(referenceRgb, colStep, refCols);
    sampledGreyOf(floatingRgb, colStep, floCols);
    int best = 0;
    double bestDifference = std::numeric_limits<double>::infinity();
    const auto consider = [&](int shift) {
        if (shift <= -h || shift >= h)
            return;
        const double d = meanDifference(refCols, floCols, shift, rowStep);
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
        bestDifference = meanDifference(refCols, floCols, best);
    if (!(bestDifference <= maxMeanDifference))
        return false;
    answer = Translation();
    answer.ty = best == 0 ? 0.0 : -double(best);
    answer.meanDifference = bestDifference;
    return true;
}

} // namespace qv::imaging::opencv

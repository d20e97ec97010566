// The OpenCV side of registration (see platform/imaging/registration.h), built into the
// imaging module.

#include "platform/imaging/opencv/imagingparts.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
// Coarse offsets searched row by row.
constexpr size_t fineCandidates = 4;
// Two offsets whose mean grey differences lie closer than this cannot be told apart.
constexpr double ambiguityMargin = 0.05;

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

// The grey level of every `colStep`-th column (from column 0) of the rows from `top` down, side
// by side: the columns the fine search compares, kept together so that each row's comparison
// reads one short run of bytes.
void sampledGreyOf(const QImage &rgb, int colStep, int top, cv::Mat &out)
{
    const int cols = (rgb.width() + colStep - 1) / colStep;
    out.create(rgb.height() - top, cols, CV_8U);
    for (int y = 0; y < out.rows; ++y) {
        const uchar *in = rgb.constScanLine(top + y) + 1;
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

// Rows at the top of both pictures that are the same: a header that stays while the rest
// scrolls (or, when it is every row, a picture that did not move).
int unchangedTopRows(const cv::Mat &reference, const cv::Mat &floating)
{
    const auto w = static_cast<size_t>(reference.cols);
    int y = 0;
    while (y < reference.rows
           && std::memcmp(reference.ptr<uchar>(y), floating.ptr<uchar>(y), w) == 0)
        ++y;
    return y;
}

// Rows that floating and reference share at an offset.
int overlapAt(int height, int shift)
{
    return height - std::abs(shift);
}

} // namespace

bool registerTranslation(const QImage &reference, const QImage &floating, Translation &answer)
{
    // Scratch copies kept per thread.
    thread_local cv::Mat refGrey;
    thread_local cv::Mat floGrey;
    thread_local cv::Mat refNarrow;
    thread_local cv::Mat floNarrow;
    thread_local cv::Mat refSmall;
    thread_local cv::Mat floSmall;
    thread_local cv::Mat refCols;
    thread_local cv::Mat floCols;
    const QImage referenceRgb = asRgb32(reference);
    const QImage floatingRgb = asRgb32(floating);
    greyOf(referenceRgb, refGrey);
    greyOf(floatingRgb, floGrey);
    answer = Translation();

    // A header that does not scroll would differ at the content's offset and match at none:
    // the rows it holds are left out, and the content beneath is registered. A picture the
    // same in every row did not move.
    const int fixedRows = unchangedTopRows(refGrey, floGrey);
    if (fixedRows == refGrey.rows)
        return true;
    const int top = fixedRows <= refGrey.rows / 2 ? fixedRows : 0;
    const cv::Mat ref = refGrey.rowRange(top, refGrey.rows);
    const cv::Mat flo = floGrey.rowRange(top, floGrey.rows);
    const int w = ref.cols;
    const int h = ref.rows;

    // Coarse: every vertical offset of reduced copies is tried over all the rows the two share
    // (matching the whole overlap, so a band that appears twice cannot pull the answer away);
    // the best few go on. A reduced row stands for `down` rows: the floating picture is reduced
    // once for each row it can start on, so that at every offset the rows reduced together in
    // one picture are those reduced together in the other. Out of step, the thin strokes of text
    // blur differently in the two, and the true offset can rank below offsets that merely look
    // alike (lines of text of the same colour and length) and never be searched closely.
    const int across = w >= 4 * coarseAcross ? coarseAcross : 1;
    const int down = h >= 8 * coarseDown ? coarseDown : 1;
    const int ws = std::max(1, w / across);
    const int hs = std::max(1, (h - down + 1) / down);
    const cv::Size small(ws, hs);
    // Reduced across once at full height, then down from each starting row.
    const cv::Range columns(0, std::min(w, ws * across));
    cv::resize(ref(cv::Range::all(), columns), refNarrow, cv::Size(ws, h), 0, 0, cv::INTER_AREA);
    cv::resize(flo(cv::Range::all(), columns), floNarrow, cv::Size(ws, h), 0, 0, cv::INTER_AREA);
    const cv::Rect blocks(0, 0, ws, std::min(h, hs * down));
    cv::resize(refNarrow(blocks), refSmall, small, 0, 0, cv::INTER_AREA);
    std::vector<std::pair<double, int>> ranked;
    ranked.reserve(2 * static_cast<size_t>(hs) * static_cast<size_t>(down));
    for (int phase = 0; phase < down; ++phase) {
        cv::resize(floNarrow(blocks + cv::Point(0, phase)), floSmall, small, 0, 0, cv::INTER_AREA);
        const cv::Mat &reduced = floSmall;
        // Reduced row j of this copy starts at floating row phase + down * j, which lies on
        // reference row down * (j + c) at the offset down * c - phase.
        for (int c = -hs + 1; c < hs; ++c) {
            const double d = meanDifference(refSmall, reduced, c);
            if (std::isfinite(d))
                ranked.emplace_back(d, c * down - phase);
        }
    }
    std::sort(ranked.begin(), ranked.end());

    // Fine: the exact row offset around each of the best coarse ones, at full height over every
    // `colStep`-th column (every other row while searching, every row for the answer).
    const int colStep = std::max(1, w / 480);
    const int rowStep = h >= 200 ? 2 : 1;
    sampledGreyOf(referenceRgb, colStep, top, refCols);
    sampledGreyOf(floatingRgb, colStep, top, floCols);
    // The best offset near each coarse candidate, and 0, each with its difference.
    std::vector<std::pair<double, int>> found;
    const auto search = [&](int from, int to) {
        int best = 0;
        double bestDifference = std::numeric_limits<double>::infinity();
        for (int shift = std::max(from, -h + 1); shift <= std::min(to, h - 1); ++shift) {
            const double d = meanDifference(refCols, floCols, shift, rowStep);
            if (d < bestDifference || (d == bestDifference && std::abs(shift) < std::abs(best))) {
                bestDifference = d;
                best = shift;
            }
        }
        if (std::isfinite(bestDifference))
            found.emplace_back(meanDifference(refCols, floCols, best), best);
    };
    std::vector<int> tried;
    for (const auto &entry : ranked) {
        if (tried.size() >= fineCandidates)
            break;
        const int s = entry.second;
        if (std::any_of(tried.begin(), tried.end(), [&](int t) { return std::abs(t - s) <= down; }))
            continue;
        tried.push_back(s);
        search(s - down, s + down);
    }
    search(0, 0);
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) {
        return a.first < b.first || (a.first == b.first && std::abs(a.second) < std::abs(b.second));
    });
    if (found.empty() || !(found.front().first <= maxMeanDifference))
        return false;
    const auto [bestDifference, best] = found.front();

    // An offset elsewhere that matches about as well, over at least half as many rows, cannot
    // be told from the best: lines that look the same repeat down the page. No answer then
    // rather than a guess, which would add rows that are already there (or leave some out).
    for (size_t i = 1; i < found.size(); ++i) {
        const auto [difference, shift] = found[i];
        if (std::abs(shift - best) > down && 2 * overlapAt(h, shift) >= overlapAt(h, best)
            && difference - bestDifference < ambiguityMargin)
            return false;
    }
    answer.ty = best == 0 ? 0.0 : -double(best);
    answer.meanDifference = bestDifference;
    return true;
}

} // namespace qv::imaging::opencv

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
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__clang__) || defined(__GNUC__))
#define QV_REGISTRATION_AVX2
#include <immintrin.h>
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

// The picture as 32-bit pixels (itself when it already is). Its grey level is its green channel
// (byte 1 of each pixel), which carries most of the brightness.
QImage asRgb32(const QImage &image)
{
    return image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32
            || image.format() == QImage::Format_ARGB32_Premultiplied
        ? image
        : image.convertToFormat(QImage::Format_RGB32);
}

// The mean of `count` grey levels summing to `sum`, rounded half to even: what OpenCV's area
// reduction by a whole factor gives, so the reduced copies are the bytes cv::resize's INTER_AREA
// gives.
inline uchar roundedMean(unsigned sum, unsigned count)
{
    const unsigned q = sum / count;
    const unsigned twice = 2 * (sum % count);
    return uchar(q + (twice > count || (twice == count && (q & 1u)) ? 1u : 0u));
}

// The grey level of `rows` rows from `top` down, in one pass over the 32-bit pixels (a screen-sized
// picture does not fit the caches; reading it once is most of the time saved):
// - `narrow`: `narrowCols` means of `across` columns each from column 0, for the coarse search;
// - `sampled`: every `colStep`-th column from column 0, side by side, for the fine search (each
//   row's comparison then reads one short run of bytes).
void reducedGreyOf(const QImage &rgb, int top, int rows, int across, int narrowCols, int colStep,
                   cv::Mat &narrow, cv::Mat &sampled)
{
    const int sampledCols = (rgb.width() + colStep - 1) / colStep;
    narrow.create(rows, narrowCols, CV_8U);
    sampled.create(rows, sampledCols, CV_8U);
    for (int y = 0; y < rows; ++y) {
        const uchar *in = rgb.constScanLine(top + y);
        uchar *n = narrow.ptr<uchar>(y);
        int x = 0;
#if defined(__SSE2__)
        if (across == 16) {
            // Sixteen pixels are one run of 64 bytes: the green bytes kept, summed by SAD.
            const __m128i green = _mm_set1_epi32(0x0000ff00);
            const __m128i zero = _mm_setzero_si128();
            for (; x < narrowCols; ++x) {
                const auto *p
                    = reinterpret_cast<const __m128i *>(in + static_cast<ptrdiff_t>(x) * 64);
                const __m128i s0 = _mm_sad_epu8(_mm_and_si128(_mm_loadu_si128(p), green), zero);
                const __m128i s1 = _mm_sad_epu8(_mm_and_si128(_mm_loadu_si128(p + 1), green), zero);
                const __m128i s2 = _mm_sad_epu8(_mm_and_si128(_mm_loadu_si128(p + 2), green), zero);
                const __m128i s3 = _mm_sad_epu8(_mm_and_si128(_mm_loadu_si128(p + 3), green), zero);
                const __m128i s = _mm_add_epi64(_mm_add_epi64(s0, s1), _mm_add_epi64(s2, s3));
                const auto sum = static_cast<unsigned>(_mm_cvtsi128_si32(s))
                    + static_cast<unsigned>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(s, s)));
                n[x] = uchar((sum + 7 + ((sum >> 4) & 1u)) >> 4);
            }
        }
#endif
        for (; x < narrowCols; ++x) {
            unsigned sum = 0;
            for (int k = 0; k < across; ++k)
                sum += in[(static_cast<ptrdiff_t>(x) * across + k) * 4 + 1];
            n[x] = roundedMean(sum, unsigned(across));
        }
        uchar *o = sampled.ptr<uchar>(y);
        for (int c = 0; c < sampledCols; ++c)
            o[c] = in[static_cast<ptrdiff_t>(c) * colStep * 4 + 1];
    }
}

// The narrow copy reduced `down` rows to one from row `phase`: `rows` rows, row j the mean of
// rows phase + down * j and the `down` - 1 beneath.
void reducedDown(const cv::Mat &narrow, int phase, int down, int rows, cv::Mat &out)
{
    const int w = narrow.cols;
    out.create(rows, w, CV_8U);
    for (int j = 0; j < rows; ++j) {
        const uchar *in = narrow.ptr<uchar>(phase + down * j);
        uchar *o = out.ptr<uchar>(j);
        int x = 0;
#if defined(__SSE2__)
        if (down == 4) {
            const auto step = static_cast<ptrdiff_t>(narrow.step[0]);
            const __m128i zero = _mm_setzero_si128();
            const __m128i one = _mm_set1_epi16(1);
            for (; x + 16 <= w; x += 16) {
                __m128i lo = zero;
                __m128i hi = zero;
                for (int k = 0; k < 4; ++k) {
                    const __m128i v
                        = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + k * step + x));
                    lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
                    hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
                }
                // (sum + 1 + (sum / 4 odd)) / 4: the mean rounded half to even.
                lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(lo, one),
                                                  _mm_and_si128(_mm_srli_epi16(lo, 2), one)),
                                    2);
                hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(hi, one),
                                                  _mm_and_si128(_mm_srli_epi16(hi, 2), one)),
                                    2);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(o + x), _mm_packus_epi16(lo, hi));
            }
        }
#endif
        for (; x < w; ++x) {
            unsigned sum = 0;
            for (int k = 0; k < down; ++k)
                sum += narrow.ptr<uchar>(phase + down * j + k)[x];
            o[x] = roundedMean(sum, unsigned(down));
        }
    }
}

// The sum of absolute differences of `n` bytes.
uint64_t sumOfDifferencesSse2(const uchar *a, const uchar *b, size_t n)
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

#if defined(QV_REGISTRATION_AVX2)
// The same sum 64 bytes a step where the processor has AVX2 (the module is built for the common
// base of x86-64, so it is chosen when the module first runs).
__attribute__((target("avx2"))) uint64_t sumOfDifferencesAvx2(const uchar *a, const uchar *b,
                                                              size_t n)
{
    size_t i = 0;
    __m256i acc0 = _mm256_setzero_si256();
    __m256i acc1 = _mm256_setzero_si256();
    for (; i + 64 <= n; i += 64) {
        const auto *pa = reinterpret_cast<const __m256i *>(a + i);
        const auto *pb = reinterpret_cast<const __m256i *>(b + i);
        acc0 = _mm256_add_epi64(acc0,
                                _mm256_sad_epu8(_mm256_loadu_si256(pa), _mm256_loadu_si256(pb)));
        acc1 = _mm256_add_epi64(
            acc1, _mm256_sad_epu8(_mm256_loadu_si256(pa + 1), _mm256_loadu_si256(pb + 1)));
    }
    for (; i + 32 <= n; i += 32) {
        acc0 = _mm256_add_epi64(
            acc0,
            _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + i)),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + i))));
    }
    const __m256i acc = _mm256_add_epi64(acc0, acc1);
    const __m128i half
        = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    uint64_t sum = static_cast<uint64_t>(_mm_cvtsi128_si64(half))
        + static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(half, half)));
    return sum + sumOfDifferencesSse2(a + i, b + i, n - i);
}
#endif

using SumOfDifferences = uint64_t (*)(const uchar *, const uchar *, size_t);

// The fastest sum this processor runs.
SumOfDifferences sumOfDifferencesHere()
{
#if defined(QV_REGISTRATION_AVX2)
    if (__builtin_cpu_supports("avx2"))
        return &sumOfDifferencesAvx2;
#endif
    return &sumOfDifferencesSse2;
}

uint64_t sumOfDifferences(const uchar *a, const uchar *b, size_t n)
{
    static const SumOfDifferences sum = sumOfDifferencesHere();
    return sum(a, b, n);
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

// Whether row y has the same grey in both pictures.
bool sameGreyRow(const QImage &reference, const QImage &floating, int y)
{
    const int w = reference.width();
    const uchar *a = reference.constScanLine(y);
    const uchar *b = floating.constScanLine(y);
    if (std::memcmp(a, b, static_cast<size_t>(w) * 4) == 0)
        return true;
    int x = 0;
    while (x < w && a[4 * x + 1] == b[4 * x + 1])
        ++x;
    return x == w;
}

// Rows at the top of both pictures whose grey is the same: a header that stays while the rest
// scrolls (or, when it is every row, a picture that did not move).
int unchangedTopRows(const QImage &reference, const QImage &floating)
{
    int y = 0;
    while (y < reference.height() && sameGreyRow(reference, floating, y))
        ++y;
    return y;
}

// Rows at the bottom of both pictures, above row `top`, whose grey is the same: a footer that stays
// while the rest scrolls above it.
int unchangedBottomRows(const QImage &reference, const QImage &floating, int top)
{
    int rows = 0;
    for (int y = reference.height() - 1; y >= top && sameGreyRow(reference, floating, y); --y)
        ++rows;
    return rows;
}

// Rows that floating and reference share at an offset.
int overlapAt(int height, int shift)
{
    return height - std::abs(shift);
}

} // namespace

bool registerTranslation(const QImage &reference, const QImage &floating, Translation &answer)
{
    // Scratch copies kept per thread (fresh pages for every frame would cost more than the
    // registration itself).
    thread_local cv::Mat refNarrow;
    thread_local cv::Mat floNarrow;
    thread_local cv::Mat refSmall;
    thread_local cv::Mat floSmall;
    thread_local cv::Mat refCols;
    thread_local cv::Mat floCols;
    const QImage referenceRgb = asRgb32(reference);
    const QImage floatingRgb = asRgb32(floating);
    answer = Translation();

    // A header that does not scroll would differ at the content's offset and match at none:
    // the rows it holds are left out, and the content beneath is registered. A picture the
    // same in every row did not move.
    const int fixedRows = unchangedTopRows(referenceRgb, floatingRgb);
    if (fixedRows == referenceRgb.height())
        return true;
    const int top = fixedRows <= referenceRgb.height() / 2 ? fixedRows : 0;
    // A footer that does not scroll, likewise: its rows would differ at the content's offset.
    const int fixedBottom = unchangedBottomRows(referenceRgb, floatingRgb, top);
    const int bottom = top + fixedBottom <= referenceRgb.height() / 2 ? fixedBottom : 0;
    const int w = referenceRgb.width();
    const int h = referenceRgb.height() - top - bottom;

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
    const int colStep = std::max(1, w / 480);
    const int rowStep = h >= 200 ? 2 : 1;
    // The copies for both searches come from one pass over each picture: reduced across at full
    // height (and every `colStep`-th column for the fine search), then down from each start row.
    reducedGreyOf(referenceRgb, top, h, across, ws, colStep, refNarrow, refCols);
    reducedGreyOf(floatingRgb, top, h, across, ws, colStep, floNarrow, floCols);
    reducedDown(refNarrow, 0, down, hs, refSmall);
    std::vector<std::pair<double, int>> ranked;
    ranked.reserve(2 * static_cast<size_t>(hs) * static_cast<size_t>(down));
    for (int phase = 0; phase < down; ++phase) {
        reducedDown(floNarrow, phase, down, hs, floSmall);
        // Reduced row j of this copy starts at floating row phase + down * j, which lies on
        // reference row down * (j + c) at the offset down * c - phase.
        for (int c = -hs + 1; c < hs; ++c) {
            const double d = meanDifference(refSmall, floSmall, c);
            if (std::isfinite(d))
                ranked.emplace_back(d, c * down - phase);
        }
    }
    std::sort(ranked.begin(), ranked.end());

    // Fine: the exact row offset around each of the best coarse ones, at full height over every
    // `colStep`-th column (every other row while searching, every row for the answer).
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
    answer.fixedBottom = bottom;
    return true;
}

} // namespace qv::imaging::opencv

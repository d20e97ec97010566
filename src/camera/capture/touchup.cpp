#include "camera/capture/touchup.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv::camera {

namespace {

bool isFrame(const std::optional<cv::Mat> &image)
{
    return image && !image->empty() && image->type() == CV_8UC4;
}

double hardLight(double a)
{
    return a < 0.5 ? 2 * a * a : 1 - 2 * (1 - a) * (1 - a);
}

// Monotone cubic interpolation (Fritsch-Carlson) through the points.
cv::Mat curveTable(const std::vector<std::pair<double, double>> &points)
{
    const size_t n = points.size();
    std::vector<double> slopes(n - 1);
    std::vector<double> tangents(n);
    for (size_t i = 0; i + 1 < n; ++i) {
        slopes[i]
            = (points[i + 1].second - points[i].second) / (points[i + 1].first - points[i].first);
    }
    tangents[0] = slopes[0];
    tangents[n - 1] = slopes[n - 2];
    for (size_t i = 1; i + 1 < n; ++i) {
        tangents[i] = slopes[i - 1] * slopes[i] <= 0 ? 0 : (slopes[i - 1] + slopes[i]) / 2;
    }
    for (size_t i = 0; i + 1 < n; ++i) {
        if (slopes[i] == 0) {
            tangents[i] = tangents[i + 1] = 0;
            continue;
        }
        const double a = tangents[i] / slopes[i];
        const double b = tangents[i + 1] / slopes[i];
        const double h = a * a + b * b;
        if (h > 9) {
            const double t = 3 / std::sqrt(h);
            tangents[i] = t * a * slopes[i];
            tangents[i + 1] = t * b * slopes[i];
        }
    }
    cv::Mat lut(1, 256, CV_8UC4);
    for (int v = 0; v < 256; ++v) {
        const double x = v / 255.0;
        size_t i = 0;
        while (i + 2 < n && x > points[i + 1].first) {
            ++i;
        }
        const double x0 = points[i].first;
        const double x1 = points[i + 1].first;
        const double h = x1 - x0;
        const double t = (x - x0) / h;
        const double t2 = t * t;
        const double t3 = t2 * t;
        const double y = (2 * t3 - 3 * t2 + 1) * points[i].second
            + (t3 - 2 * t2 + t) * h * tangents[i] + (-2 * t3 + 3 * t2) * points[i + 1].second
            + (t3 - t2) * h * tangents[i + 1];
        const auto level = uchar(std::lround(std::clamp(y, 0.0, 1.0) * 255));
        lut.at<cv::Vec4b>(0, v) = cv::Vec4b(level, level, level, uchar(v));
    }
    return lut;
}

// a * w + b * (255 - w), divided by 255 and rounded (exact for every 8-bit input).
inline uchar mix255(int a, int b, int w)
{
    const int t = a * w + b * (255 - w) + 128;
    return uchar((t + (t >> 8)) >> 8);
}

#if defined(__SSE2__)
// mix255 on eight 16-bit lanes: every intermediate stays below 65,536 (a * w + b * (255 - w) + 128
// is at most 65,153), so the 16-bit sums give the same bytes as the scalar one.
inline __m128i mix255x8(__m128i a, __m128i b, __m128i w)
{
    const __m128i t
        = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, w),
                                      _mm_mullo_epi16(b, _mm_sub_epi16(_mm_set1_epi16(255), w))),
                        _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}
#endif

// One row of BGRA pixels: A where the mask is white, B where it is black (mix255 per byte, the
// pixel's mask value for all four), four pixels at a time where the processor allows.
void mixRow(const uchar *a, const uchar *b, const uchar *mask, uchar *out, int pixels)
{
    int x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; x + 4 <= pixels; x += 4) {
        uint32_t m = 0;
        std::memcpy(&m, mask + x, 4);
        const __m128i m8 = _mm_cvtsi32_si128(static_cast<int>(m));
        // Each pixel's mask value for its four bytes, as 16-bit lanes: two pixels per register.
        const __m128i m16 = _mm_unpacklo_epi8(m8, zero); // m0 m1 m2 m3 (16-bit)
        const __m128i m32 = _mm_unpacklo_epi16(m16, m16); // m0 m0 m1 m1 m2 m2 m3 m3
        const __m128i wLow = _mm_unpacklo_epi32(m32, m32); // m0 x4, m1 x4
        const __m128i wHigh = _mm_unpackhi_epi32(m32, m32); // m2 x4, m3 x4
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + 4 * x));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 4 * x));
        const __m128i low
            = mix255x8(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero), wLow);
        const __m128i high
            = mix255x8(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero), wHigh);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * x), _mm_packus_epi16(low, high));
    }
#endif
    for (; x < pixels; ++x) {
        const int w = mask[x];
        for (int c = 4 * x; c < 4 * x + 4; ++c) {
            out[c] = mix255(a[c], b[c], w);
        }
    }
}

#if defined(__SSE2__)
// Four pixels' weights, each for its pixel's four bytes.
inline __m128i weightsOf4(const uchar *weights)
{
    uint32_t w = 0;
    std::memcpy(&w, weights, 4);
    const __m128i w8 = _mm_cvtsi32_si128(static_cast<int>(w));
    const __m128i w16 = _mm_unpacklo_epi8(w8, w8); // w0 w0 w1 w1 w2 w2 w3 w3
    return _mm_unpacklo_epi16(w16, w16); // w0 x4, w1 x4, w2 x4, w3 x4
}

// mix255 on sixteen bytes with a weight each.
inline __m128i mix255x16(__m128i a, __m128i b, __m128i w)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = mix255x8(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero),
                                 _mm_unpacklo_epi8(w, zero));
    const __m128i high = mix255x8(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero),
                                  _mm_unpackhi_epi8(w, zero));
    return _mm_packus_epi16(low, high);
}
#endif

// The tone curve as 256 colour levels.
const std::array<uchar, 256> &curveLevels();

// Whether blurGrey takes its half-size road for an image of this size.
bool blursAtHalfSize(cv::Size size, double sigma)
{
    return sigma >= 2.5 && size.width >= 64 && size.height >= 64;
}

// blurGrey's work on the road given (sigma > 0), with its half-size images in the two buffers.
void blurGreyOn(const cv::Mat &image, double sigma, bool atHalfSize, cv::Mat &halfImage,
                cv::Mat &halfBlurred, cv::Mat &out)
{
    if (!atHalfSize) {
        cv::GaussianBlur(image, out, cv::Size(), sigma, sigma, cv::BORDER_REPLICATE);
        return;
    }
    const cv::Size half((image.cols + 1) / 2, (image.rows + 1) / 2);
    cv::resize(image, halfImage, half, 0, 0, cv::INTER_AREA);
    // The 2 x 2 average and the linear scale back blur by about 0.92 pixels squared themselves.
    const double halfSigma = std::sqrt(sigma * sigma - 0.92) / 2;
    cv::GaussianBlur(halfImage, halfBlurred, cv::Size(), halfSigma, halfSigma,
                     cv::BORDER_REPLICATE);
    cv::resize(halfBlurred, out, image.size(), 0, 0, cv::INTER_LINEAR);
}

// An image of `size` in the buffer's memory, which is first made to hold one of `largest`: a
// working image whose size changes from frame to frame then allocates nothing. The image is a
// whole one (not a part of a larger image), so filters replicate its own edges.
cv::Mat reuse(cv::Mat &buffer, cv::Size size, int type, cv::Size largest)
{
    const size_t bytes = size_t(size.area()) * CV_ELEM_SIZE(type);
    if (buffer.empty() || !buffer.isContinuous() || buffer.total() * buffer.elemSize() < bytes) {
        buffer.create(largest, type);
    }
    return cv::Mat(size, type, buffer.data);
}

// The skin mask from the overlay and its blurred copy: their high pass (HighpassFilter) through
// three hard-light passes, in one pass; `out` has the overlay's size.
void highPassHardLight(const cv::Mat &image, const cv::Mat &blurred, cv::Mat &out);

// The filter's output, the input where the mask is white and its tone-curved copy where it is
// black, in one pass over the frame: the curved copy is never stored.
void blendWithCurve(const cv::Mat &input, const cv::Mat &mask, const std::array<uchar, 256> &curve,
                    cv::Mat &out);

} // namespace

namespace touchup {

void forRows(int rows, const std::function<void(int, int)> &body)
{
    cv::parallel_for_(cv::Range(0, rows),
                      [&body](const cv::Range &range) { body(range.start, range.end); });
}

void blendWithMask(const cv::Mat &a, const cv::Mat &b, const cv::Mat &mask, cv::Mat &out)
{
    CV_Assert(a.type() == CV_8UC4 && b.type() == CV_8UC4 && mask.type() == CV_8U);
    CV_Assert(a.size() == b.size() && a.size() == mask.size());
    out.create(a.size(), CV_8UC4);
    forRows(a.rows, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            mixRow(a.ptr<uchar>(y), b.ptr<uchar>(y), mask.ptr<uchar>(y), out.ptr<uchar>(y), a.cols);
        }
    });
}

cv::Mat blendWithMask(const cv::Mat &a, const cv::Mat &b, const cv::Mat &mask)
{
    cv::Mat out;
    blendWithMask(a, b, mask, out);
    return out;
}

namespace {

// The lighting's levels, or levels that leave every value as it is.
const uchar *levelsOrIdentity(const uchar *levels)
{
    static const std::array<uchar, 256> identity = [] {
        std::array<uchar, 256> v{};
        for (int i = 0; i < 256; ++i) {
            v[size_t(i)] = uchar(i);
        }
        return v;
    }();
    return levels ? levels : identity.data();
}

} // namespace

namespace {

// The first byte of [first, last) that is not zero, or last; eight bytes at a time.
const uchar *firstNonZero(const uchar *first, const uchar *last)
{
    for (; last - first >= 8; first += 8) {
        uint64_t word = 0;
        std::memcpy(&word, first, 8);
        if (word != 0) {
            break;
        }
    }
    while (first != last && *first == 0) {
        ++first;
    }
    return first;
}

// The byte after the last one of [first, last) that is not zero, or first.
const uchar *endOfNonZero(const uchar *first, const uchar *last)
{
    for (; last - first >= 8; last -= 8) {
        uint64_t word = 0;
        std::memcpy(&word, last - 8, 8);
        if (word != 0) {
            break;
        }
    }
    while (last != first && last[-1] == 0) {
        --last;
    }
    return last;
}

// The columns [first, last) of row `y` of the bounds; empty outside them.
std::pair<int, int> columnsIn(const cv::Rect &bounds, int y)
{
    if (y < bounds.y || y >= bounds.y + bounds.height) {
        return {0, 0};
    }
    return {bounds.x, bounds.x + bounds.width};
}

// The pixels blendTouchUpOver mixes in one go.
constexpr int kOverBlock = 64;

void checkBounds(const cv::Rect &bounds, cv::Size size)
{
    CV_Assert(bounds.empty() || (bounds & cv::Rect(cv::Point(), size)) == bounds);
}

} // namespace

cv::Rect nonZeroBounds(const cv::Mat &mask)
{
    CV_Assert(mask.type() == CV_8U);
    int top = -1;
    int bottom = -1;
    int left = mask.cols;
    int right = 0;
    for (int y = 0; y < mask.rows; ++y) {
        // From each end to the first pixel that is not black: the middle is never read.
        const uchar *row = mask.ptr<uchar>(y);
        const uchar *first = firstNonZero(row, row + mask.cols);
        if (first == row + mask.cols) {
            continue;
        }
        const uchar *end = endOfNonZero(first, row + mask.cols);
        left = std::min(left, int(first - row));
        right = std::max(right, int(end - row));
        if (top < 0) {
            top = y;
        }
        bottom = y;
    }
    if (top < 0) {
        return {};
    }
    return {left, top, right - left, bottom - top + 1};
}

void blendTouchUp(const cv::Mat &frame, const cv::Mat &skinMask, const cv::Mat &personMask,
                  const cv::Rect &personBounds, const uchar *levels, cv::Mat &out)
{
    CV_Assert(frame.type() == CV_8UC4 && skinMask.type() == CV_8U && personMask.type() == CV_8U);
    CV_Assert(frame.size() == skinMask.size() && frame.size() == personMask.size());
    checkBounds(personBounds, frame.size());
    out.create(frame.size(), CV_8UC4);
    CV_Assert(out.data != frame.data);
    const uchar *light = levelsOrIdentity(levels);
    const std::array<uchar, 256> &curve = curveLevels();
    // Where nobody is, the frame is only lit.
    const auto litOnly = [light](const uchar *in, uchar *o, int from, int to) {
        for (int p = 4 * from; p < 4 * to; p += 4) {
            o[p] = light[in[p]];
            o[p + 1] = light[in[p + 1]];
            o[p + 2] = light[in[p + 2]];
            o[p + 3] = in[p + 3];
        }
    };
    forRows(frame.rows, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const uchar *in = frame.ptr<uchar>(y);
            const uchar *skin = skinMask.ptr<uchar>(y);
            const uchar *person = personMask.ptr<uchar>(y);
            uchar *o = out.ptr<uchar>(y);
            const auto [from, to] = columnsIn(personBounds, y);
            litOnly(in, o, 0, from);
            for (int x = from; x < to; ++x) {
                const int p = 4 * x;
                const int r = person[x];
                if (r == 0) {
                    o[p] = light[in[p]];
                    o[p + 1] = light[in[p + 1]];
                    o[p + 2] = light[in[p + 2]];
                } else if (r == 255) {
                    // mix255 at 255 keeps its first value exactly.
                    const int k = skin[x];
                    for (int c = p; c < p + 3; ++c) {
                        const uchar v = in[c];
                        o[c] = light[mix255(v, curve[v], k)];
                    }
                } else {
                    const int k = skin[x];
                    for (int c = p; c < p + 3; ++c) {
                        const uchar v = in[c];
                        o[c] = light[mix255(mix255(v, curve[v], k), v, r)];
                    }
                }
                o[p + 3] = in[p + 3];
            }
            litOnly(in, o, to, frame.cols);
        }
    });
}

cv::Scalar touchedMean(const cv::Mat &frame, const cv::Mat &skinMask, const cv::Mat &personMask,
                       const cv::Rect &personBounds)
{
    CV_Assert(frame.type() == CV_8UC4 && skinMask.type() == CV_8U && personMask.type() == CV_8U);
    CV_Assert(frame.size() == skinMask.size() && frame.size() == personMask.size());
    checkBounds(personBounds, frame.size());
    const std::array<uchar, 256> &curve = curveLevels();
    // The frame's own sums, and what the touch-up changes of them inside the person (all whole
    // numbers, so the sums are exact and in any order the same).
    const cv::Scalar plain = cv::sum(frame);
    std::mutex lock;
    std::array<int64_t, 3> changes{};
    forRows(personBounds.height, [&](int first, int last) {
        std::array<int64_t, 3> part{};
        for (int y = personBounds.y + first; y < personBounds.y + last; ++y) {
            const uchar *in = frame.ptr<uchar>(y);
            const uchar *skin = skinMask.ptr<uchar>(y);
            const uchar *person = personMask.ptr<uchar>(y);
            for (int x = personBounds.x; x < personBounds.x + personBounds.width; ++x) {
                const int r = person[x];
                if (r == 0) {
                    continue;
                }
                const int p = 4 * x;
                const int k = skin[x];
                for (int c = 0; c < 3; ++c) {
                    const uchar v = in[p + c];
                    part[size_t(c)] += mix255(mix255(v, curve[v], k), v, r) - v;
                }
            }
        }
        const std::lock_guard<std::mutex> hold(lock);
        for (size_t c = 0; c < 3; ++c) {
            changes[c] += part[c];
        }
    });
    const double scale = frame.total() > 0 ? 1.0 / double(frame.total()) : 0.0;
    return cv::Scalar((plain[0] + double(changes[0])) * scale,
                      (plain[1] + double(changes[1])) * scale,
                      (plain[2] + double(changes[2])) * scale, plain[3] * scale);
}

void blendTouchUpOver(const cv::Mat &frame, const cv::Mat &skinMask, const cv::Mat &personMask,
                      const cv::Rect &personBounds, const uchar *levels, const cv::Mat &background,
                      cv::Mat &out)
{
    CV_Assert(frame.type() == CV_8UC4 && skinMask.type() == CV_8U && personMask.type() == CV_8U
              && background.type() == CV_8UC4);
    CV_Assert(frame.size() == skinMask.size() && frame.size() == personMask.size()
              && frame.size() == background.size());
    checkBounds(personBounds, frame.size());
    if (out.data != background.data) {
        out.create(frame.size(), CV_8UC4);
    }
    CV_Assert(out.data != frame.data);
    const bool inPlace = out.data == background.data;
    const uchar *light = levelsOrIdentity(levels);
    const std::array<uchar, 256> &curve = curveLevels();
    // For every colour byte v with skin mask k and person mask r: touched up (the tone-curved v
    // mixed in by the skin mask) and laid over v by the person mask; that lit, laid over the
    // touched one, and the result over the background, each through the person mask. Alpha
    // takes the same road with the curve and the light keeping it, which is alpha laid over the
    // background's. Where the person mask is 255 or 0, the mixes through it keep their first or
    // second value exactly: inside the person the lit touched-up pixel, outside the background.
    const auto overBlock = [light, &curve](const uchar *in, const uchar *skin, const uchar *person,
                                           const uchar *back, uchar *o, int pixels) {
        // The lookups byte by byte into small tables, the mixes sixteen bytes at a time.
        std::array<uchar, 4 * kOverBlock> curved;
        std::array<uchar, 4 * kOverBlock> touched;
        std::array<uchar, 4 * kOverBlock> lit;
        const int bytes = 4 * pixels;
        for (int p = 0; p < bytes; p += 4) {
            curved[size_t(p)] = curve[in[p]];
            curved[size_t(p) + 1] = curve[in[p + 1]];
            curved[size_t(p) + 2] = curve[in[p + 2]];
            curved[size_t(p) + 3] = in[p + 3];
        }
        int x = 0;
#if defined(__SSE2__)
        for (; x + 4 <= pixels; x += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 4 * x));
            const __m128i c
                = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&curved[4 * size_t(x)]));
            const __m128i t
                = mix255x16(mix255x16(v, c, weightsOf4(skin + x)), v, weightsOf4(person + x));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(&touched[4 * size_t(x)]), t);
        }
#endif
        for (; x < pixels; ++x) {
            for (int p = 4 * x; p < 4 * x + 4; ++p) {
                touched[size_t(p)]
                    = mix255(mix255(in[p], curved[size_t(p)], skin[x]), in[p], person[x]);
            }
        }
        for (int p = 0; p < bytes; p += 4) {
            lit[size_t(p)] = light[touched[size_t(p)]];
            lit[size_t(p) + 1] = light[touched[size_t(p) + 1]];
            lit[size_t(p) + 2] = light[touched[size_t(p) + 2]];
            lit[size_t(p) + 3] = touched[size_t(p) + 3];
        }
        x = 0;
#if defined(__SSE2__)
        for (; x + 4 <= pixels; x += 4) {
            const __m128i r = weightsOf4(person + x);
            const __m128i t
                = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&touched[4 * size_t(x)]));
            const __m128i l
                = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&lit[4 * size_t(x)]));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(back + 4 * x));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 4 * x),
                             mix255x16(mix255x16(l, t, r), b, r));
        }
#endif
        for (; x < pixels; ++x) {
            for (int p = 4 * x; p < 4 * x + 4; ++p) {
                o[p] = mix255(mix255(lit[size_t(p)], touched[size_t(p)], person[x]), back[p],
                              person[x]);
            }
        }
    };
    forRows(frame.rows, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const uchar *in = frame.ptr<uchar>(y);
            const uchar *skin = skinMask.ptr<uchar>(y);
            const uchar *person = personMask.ptr<uchar>(y);
            const uchar *back = background.ptr<uchar>(y);
            uchar *o = out.ptr<uchar>(y);
            const auto [from, to] = columnsIn(personBounds, y);
            if (!inPlace) {
                // Where nobody is, the background.
                std::memcpy(o, back, 4 * size_t(from));
                const int rest = frame.cols - to;
                std::memcpy(o + 4 * to, back + 4 * to, 4 * size_t(rest));
            }
            for (int x = from; x < to; x += kOverBlock) {
                const int n = std::min(kOverBlock, to - x);
                if (firstNonZero(person + x, person + x + n) == person + x + n) {
                    if (!inPlace) {
                        std::memcpy(o + 4 * x, back + 4 * x, 4 * size_t(n));
                    }
                    continue;
                }
                overBlock(in + 4 * x, skin + x, person + x, back + 4 * x, o + 4 * x, n);
            }
        }
    });
}

void applyToColour(const cv::Mat &frame, const uchar (&table)[256], cv::Mat &out)
{
    out.create(frame.size(), CV_8UC4);
    forRows(frame.rows, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const uchar *in = frame.ptr<uchar>(y);
            uchar *o = out.ptr<uchar>(y);
            for (int x = 0; x < frame.cols * 4; x += 4) {
                const uchar b = in[x];
                const uchar g = in[x + 1];
                const uchar r = in[x + 2];
                const uchar alpha = in[x + 3];
                o[x] = table[b];
                o[x + 1] = table[g];
                o[x + 2] = table[r];
                o[x + 3] = alpha;
            }
        }
    });
}

cv::Mat applyToColour(const cv::Mat &frame, const uchar (&table)[256])
{
    cv::Mat out;
    applyToColour(frame, table, out);
    return out;
}

void blurGrey(const cv::Mat &image, double sigma, cv::Mat &out, Buffers *buffers)
{
    if (sigma <= 0) {
        image.copyTo(out);
        return;
    }
    Buffers local;
    Buffers &work = buffers ? *buffers : local;
    blurGreyOn(image, sigma, blursAtHalfSize(image.size(), sigma), work.halfOverlay,
               work.halfBlurred, out);
}

const cv::Mat &toneCurve()
{
    // The curve's two set points and its end, with the filter's own default point at 0.75 for the
    // two points left unset (the default at 1.0 coincides with the end).
    static const cv::Mat table
        = curveTable({{0.0, 0.0}, {120.0 / 255, 146.0 / 255}, {0.75, 0.75}, {1.0, 1.0}});
    return table;
}

uchar hardLightThrice(uchar level)
{
    double v = level / 255.0;
    for (int i = 0; i < 3; ++i) {
        v = hardLight(v);
    }
    return uchar(std::lround(v * 255));
}

} // namespace touchup

namespace {

const std::array<uchar, 256> &curveLevels()
{
    static const std::array<uchar, 256> levels = [] {
        std::array<uchar, 256> table{};
        for (int i = 0; i < 256; ++i) {
            table[size_t(i)] = touchup::toneCurve().at<cv::Vec4b>(0, i)[0];
        }
        return table;
    }();
    return levels;
}

void highPassHardLight(const cv::Mat &image, const cv::Mat &blurred, cv::Mat &out)
{
    // The high pass (image - blurred + 128, clamped to a level) and the three hard-light passes
    // of it as one table over every difference, -255 to 255.
    static const std::array<uchar, 511> table = [] {
        std::array<uchar, 511> t{};
        for (int d = -255; d <= 255; ++d) {
            const int index = d + 255;
            t[size_t(index)] = touchup::hardLightThrice(uchar(std::clamp(d + 128, 0, 255)));
        }
        return t;
    }();
    touchup::forRows(image.rows, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const uchar *a = image.ptr<uchar>(y);
            const uchar *b = blurred.ptr<uchar>(y);
            uchar *o = out.ptr<uchar>(y);
            for (int x = 0; x < image.cols; ++x) {
                const int index = a[x] - b[x] + 255;
                o[x] = table[size_t(index)];
            }
        }
    });
}

void blendWithCurve(const cv::Mat &input, const cv::Mat &mask, const std::array<uchar, 256> &curve,
                    cv::Mat &out)
{
    out.create(input.size(), CV_8UC4);
    touchup::forRows(input.rows, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const uchar *in = input.ptr<uchar>(y);
            const uchar *pm = mask.ptr<uchar>(y);
            uchar *o = out.ptr<uchar>(y);
            for (int x = 0; x < input.cols; ++x) {
                const int w = pm[x];
                const int p = 4 * x;
                const uchar b = in[p];
                const uchar g = in[p + 1];
                const uchar r = in[p + 2];
                const uchar alpha = in[p + 3];
                o[p] = mix255(b, curve[b], w);
                o[p + 1] = mix255(g, curve[g], w);
                o[p + 2] = mix255(r, curve[r], w);
                o[p + 3] = alpha; // the curve keeps alpha, so both sides of the blend agree
            }
        }
    });
}

} // namespace

bool ColorOverlayBlendFilter::render(cv::Mat &out) const
{
    if (!isFrame(inputImage)) {
        return false;
    }
    // Overlay of blue (top) on green (base): 2ab for dark bases, 1 - 2(1-a)(1-b) for light ones.
    static const cv::Mat table = [] {
        cv::Mat t(256, 256, CV_8U);
        for (int g = 0; g < 256; ++g) {
            for (int b = 0; b < 256; ++b) {
                const double base = g / 255.0;
                const double top = b / 255.0;
                const double v = base < 0.5 ? 2 * base * top : 1 - 2 * (1 - base) * (1 - top);
                t.at<uchar>(g, b) = uchar(std::lround(v * 255));
            }
        }
        return t;
    }();
    const cv::Mat &in = *inputImage;
    out.create(in.size(), CV_8U);
    const uchar *lookup = table.ptr<uchar>(0);
    touchup::forRows(in.rows, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const uchar *src = in.ptr<uchar>(y);
            uchar *dst = out.ptr<uchar>(y);
            int x = 0;
#if defined(__SSE2__)
            // The table's levels in whole numbers, eight pixels at a time: with g and b as levels,
            // 2gb/255 rounded below mid grey, 255 less 2(255-g)(255-b)/255 rounded from it up;
            // the product of a level under 128 and any level, doubled, stays in 16 bits, and its
            // rounding by 255 is mix255's.
            const __m128i byteMask = _mm_set1_epi32(0xFF);
            const __m128i full = _mm_set1_epi16(255);
            const __m128i half = _mm_set1_epi16(128);
            for (; x + 8 <= in.cols; x += 8) {
                const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 4 * x));
                const __m128i p1
                    = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 4 * x + 16));
                const __m128i b
                    = _mm_packs_epi32(_mm_and_si128(p0, byteMask), _mm_and_si128(p1, byteMask));
                const __m128i g = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 8), byteMask),
                                                  _mm_and_si128(_mm_srli_epi32(p1, 8), byteMask));
                const __m128i dark = _mm_cmplt_epi16(g, half);
                const auto pick = [dark](__m128i ifDark, __m128i ifLight) {
                    return _mm_or_si128(_mm_and_si128(dark, ifDark),
                                        _mm_andnot_si128(dark, ifLight));
                };
                const __m128i gx = pick(g, _mm_sub_epi16(full, g));
                const __m128i bx = pick(b, _mm_sub_epi16(full, b));
                const __m128i t = _mm_add_epi16(_mm_slli_epi16(_mm_mullo_epi16(gx, bx), 1), half);
                const __m128i r = _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
                const __m128i v = pick(r, _mm_sub_epi16(full, r));
                _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + x), _mm_packus_epi16(v, v));
            }
#endif
            for (; x < in.cols; ++x) {
                dst[x] = lookup[src[4 * x + 1] * 256 + src[4 * x]];
            }
        }
    });
    return true;
}

std::optional<cv::Mat> ColorOverlayBlendFilter::outputImage() const
{
    cv::Mat out;
    return render(out) ? std::optional<cv::Mat>(out) : std::nullopt;
}

bool HighpassFilter::render(cv::Mat &out) const
{
    if (!inputImage || inputImage->empty() || inputImage->type() != CV_8U) {
        return false;
    }
    cv::Mat blurred;
    if (blurInputImage && blurInputImage->size() == inputImage->size()
        && blurInputImage->type() == CV_8U) {
        blurred = *blurInputImage;
    } else if (inputAmount > 0) {
        cv::GaussianBlur(*inputImage, blurred, cv::Size(), inputAmount, inputAmount,
                         cv::BORDER_REPLICATE);
    } else {
        blurred = *inputImage;
    }
    // image - blurred + 0.5, in 8 bits
    cv::addWeighted(*inputImage, 1.0, blurred, -1.0, 128.0, out, CV_8U);
    return true;
}

std::optional<cv::Mat> HighpassFilter::outputImage() const
{
    cv::Mat out;
    return render(out) ? std::optional<cv::Mat>(out) : std::nullopt;
}

bool SkinSmoothingFilter::renderMask(cv::Mat &mask) const
{
    if (!isFrame(inputImage)) {
        return false;
    }
    touchup::Buffers local;
    touchup::Buffers &work = buffers ? *buffers : local;
    const cv::Mat &input = *inputImage;
    if (!ColorOverlayBlendFilter{input}.render(work.overlay)) {
        return false;
    }
    // The high pass gets its blurred copy made here, where a large blur may run at half size.
    const double sigma = highpassSigma();
    cv::Mat blurred = work.overlay;
    if (sigma > 0) {
        touchup::blurGrey(work.overlay, sigma, work.blurred, &work);
        blurred = work.blurred;
    }
    mask.create(input.size(), CV_8U);
    highPassHardLight(work.overlay, blurred, mask);
    return true;
}

bool SkinSmoothingFilter::renderMask(cv::Mat &mask, const cv::Rect &within) const
{
    if (!isFrame(inputImage)) {
        return false;
    }
    const cv::Mat &input = *inputImage;
    const cv::Size size = input.size();
    const cv::Rect whole(cv::Point(), size);
    const cv::Rect wanted = within & whole;
    if (wanted.empty()) {
        mask.create(size, CV_8U);
        return true;
    }
    // A mask pixel depends on the overlay within the reach of the high pass's blur: three sigmas
    // and the few pixels the half-size road's scaling adds. The part worked on starts on an even
    // pixel, so that its half-size copy averages the same pairs as the whole frame's.
    const double sigma = highpassSigma();
    const int reach = sigma > 0 ? 2 * int(std::ceil(3 * sigma)) + 8 : 0;
    const int left = std::max(0, wanted.x - reach) & ~1;
    const int top = std::max(0, wanted.y - reach) & ~1;
    const int right = std::min(size.width, (wanted.br().x + reach + 1) & ~1);
    const int bottom = std::min(size.height, (wanted.br().y + reach + 1) & ~1);
    const cv::Rect part(left, top, right - left, bottom - top);
    // The half-size copy of a frame of odd size averages its last column or row alone, which a
    // part cannot repeat: such frames are done whole, like frames the person nearly fills.
    if (size.width % 2 != 0 || size.height % 2 != 0 || part.area() * 10 > whole.area() * 9) {
        return renderMask(mask);
    }
    touchup::Buffers local;
    touchup::Buffers &work = buffers ? *buffers : local;
    cv::Mat overlay = reuse(work.overlay, part.size(), CV_8U, size);
    if (!ColorOverlayBlendFilter{input(part)}.render(overlay)) {
        return false;
    }
    cv::Mat blurred = overlay;
    if (sigma > 0) {
        const cv::Size halfWhole((size.width + 1) / 2, (size.height + 1) / 2);
        const cv::Size halfPart((part.width + 1) / 2, (part.height + 1) / 2);
        cv::Mat halfImage = reuse(work.halfOverlay, halfPart, CV_8U, halfWhole);
        cv::Mat halfBlurred = reuse(work.halfBlurred, halfPart, CV_8U, halfWhole);
        blurred = reuse(work.blurred, part.size(), CV_8U, size);
        // The road the whole frame would take.
        blurGreyOn(overlay, sigma, blursAtHalfSize(size, sigma), halfImage, halfBlurred, blurred);
    }
    mask.create(size, CV_8U);
    cv::Mat target = mask(part);
    highPassHardLight(overlay, blurred, target);
    return true;
}

bool SkinSmoothingFilter::render(cv::Mat &out) const
{
    touchup::Buffers local;
    touchup::Buffers &work = buffers ? *buffers : local;
    if (!renderMask(work.mask)) {
        return false;
    }
    // The input where the mask is white, the brightened copy (tone curve) where it is black.
    blendWithCurve(*inputImage, work.mask, curveLevels(), out);
    const double amount = sharpness();
    if (amount <= 0) {
        return true;
    }
    // Luminance sharpening: the luminance's difference from its blurred copy, scaled by the
    // sharpness, is added to every colour channel.
    cv::Mat luma;
    cv::cvtColor(out, luma, cv::COLOR_BGRA2GRAY);
    cv::Mat soft;
    cv::GaussianBlur(luma, soft, cv::Size(), 1.69, 1.69, cv::BORDER_REPLICATE);
    cv::Mat detail;
    cv::subtract(luma, soft, detail, cv::noArray(), CV_16S);
    touchup::forRows(out.rows, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            auto *o = out.ptr<cv::Vec4b>(y);
            const auto *d = detail.ptr<short>(y);
            for (int x = 0; x < out.cols; ++x) {
                const int add = int(std::lround(d[x] * amount));
                for (int c = 0; c < 3; ++c) {
                    o[x][c] = cv::saturate_cast<uchar>(o[x][c] + add);
                }
            }
        }
    });
    return true;
}

std::optional<cv::Mat> SkinSmoothingFilter::outputImage() const
{
    cv::Mat out;
    return render(out) ? std::optional<cv::Mat>(out) : std::nullopt;
}

} // namespace qv::camera

#include "platform/media/colourplanes.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QV_COLOUR_X86 1
#endif

#include <algorithm>
#include <cstddef>

namespace qv {

namespace {

// Y' = 16 + (47 R + 157 G + 16 B) / 256: BT.709's weights scaled to 219 levels, in 8 bits (the
// weights add up to 220/256, 1/1000 off 219/255).
constexpr int kYr = 47;
constexpr int kYg = 157;
constexpr int kYb = 16;
constexpr int kYBias = (16 << 8) + (1 << 7);

// Cb and Cr of a 2x2 block from the sum of its two columns' means (each column's two pixels
// averaged, rounding up, as the vector instructions average bytes), scaled to 224 levels in 15
// bits; each row adds up to 0, so a grey has no colour.
constexpr int kCbR = -3298;
constexpr int kCbG = -11094;
constexpr int kCbB = 14392;
constexpr int kCrR = 14392;
constexpr int kCrG = -13073;
constexpr int kCrB = -1319;
constexpr int kChromaShift = 15 + 1;
constexpr int kChromaBias = (128 << kChromaShift) + (1 << (kChromaShift - 1));

static_assert(kCbR + kCbG + kCbB == 0 && kCrR + kCrG + kCrB == 0);

inline uint8_t lumaOf(const uint8_t *p)
{
    return static_cast<uint8_t>((kYr * p[2] + kYg * p[1] + kYb * p[0] + kYBias) >> 8);
}

inline int columnMean(int top, int bottom)
{
    return (top + bottom + 1) >> 1;
}

inline void chromaOf(int b, int g, int r, uint8_t *cb, uint8_t *cr)
{
    *cb = static_cast<uint8_t>((kCbR * r + kCbG * g + kCbB * b + kChromaBias) >> kChromaShift);
    *cr = static_cast<uint8_t>((kCrR * r + kCrG * g + kCrB * b + kChromaBias) >> kChromaShift);
}

// Rows `top` and `bottom` (the same row at an odd bottom edge) from column `begin` (even) on.
void convertRowPairPortable(const uint8_t *top, const uint8_t *bottom, uint8_t *yTop,
                            uint8_t *yBottom, uint8_t *cb, uint8_t *cr, int begin, int width)
{
    for (int x = begin; x < width; ++x) {
        yTop[x] = lumaOf(top + 4 * x);
        yBottom[x] = lumaOf(bottom + 4 * x);
    }
    for (int x = begin; x < width; x += 2) {
        const int right = std::min(x + 1, width - 1);
        const uint8_t *a = top + 4 * x;
        const uint8_t *b = top + 4 * right;
        const uint8_t *c = bottom + 4 * x;
        const uint8_t *d = bottom + 4 * right;
        chromaOf(columnMean(a[0], c[0]) + columnMean(b[0], d[0]),
                 columnMean(a[1], c[1]) + columnMean(b[1], d[1]),
                 columnMean(a[2], c[2]) + columnMean(b[2], d[2]), cb + x / 2, cr + x / 2);
    }
}

#ifdef QV_COLOUR_X86

// Both vector conversions take the same steps, the SSSE3 one on eight pixels of two rows at a
// time, the AVX2 one on sixteen (whose 128-bit lanes leave the results out of order until the
// end). Y' of each pixel: unsigned 8-bit weights on the pixels less 128, so that 157 fits a
// multiply of unsigned by signed bytes with no sum outside 16 bits; 128 times the weights' sum
// comes back with the bias, and the biased sum lies in 0..65535. Cb and Cr: the column means of
// each 2x2 block (one byte average), their B, G and R sums as words, then 16-bit weights. The same
// integers as the portable conversion, whose loop then does the columns that are left.

constexpr int kLumaWeights = kYb | (kYg << 8) | (kYr << 16);
constexpr short kLumaBias = (kYr + kYg + kYb) * 128 + kYBias;
static_assert((kYr + kYg + kYb) * 128 + kYBias < 32768);

#define QV_SSSE3 __attribute__((target("ssse3")))

QV_SSSE3 inline __m128i lumaWords(__m128i first, __m128i second)
{
    const __m128i signFlip = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i weights = _mm_set1_epi32(kLumaWeights);
    const __m128i a = _mm_maddubs_epi16(weights, _mm_xor_si128(first, signFlip));
    const __m128i b = _mm_maddubs_epi16(weights, _mm_xor_si128(second, signFlip));
    return _mm_srli_epi16(_mm_add_epi16(_mm_hadd_epi16(a, b), _mm_set1_epi16(kLumaBias)), 8);
}

// The column means of the 2x2 blocks of four pixels of two rows, added up by block: B, G, R and
// the fourth byte's, a word each.
QV_SSSE3 inline __m128i blockSums(__m128i upper, __m128i lower)
{
    const __m128i pairs = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    return _mm_maddubs_epi16(_mm_shuffle_epi8(_mm_avg_epu8(upper, lower), pairs), _mm_set1_epi8(1));
}

// One chroma figure of four blocks, as 32-bit words.
QV_SSSE3 inline __m128i chromaWords(__m128i first, __m128i second, __m128i weights)
{
    const __m128i both
        = _mm_hadd_epi32(_mm_madd_epi16(first, weights), _mm_madd_epi16(second, weights));
    return _mm_srai_epi32(_mm_add_epi32(both, _mm_set1_epi32(kChromaBias)), kChromaShift);
}

QV_SSSE3 void convertRowPairSsse3(const uint8_t *top, const uint8_t *bottom, uint8_t *yTop,
                                  uint8_t *yBottom, uint8_t *cb, uint8_t *cr, int width)
{
    const __m128i cbWeights = _mm_setr_epi16(kCbB, kCbG, kCbR, 0, kCbB, kCbG, kCbR, 0);
    const __m128i crWeights = _mm_setr_epi16(kCrB, kCrG, kCrR, 0, kCrB, kCrG, kCrR, 0);
    const int whole = width & ~7;
    for (int x = 0; x < whole; x += 8) {
        const auto *t = reinterpret_cast<const __m128i *>(top + 4 * x);
        const auto *b = reinterpret_cast<const __m128i *>(bottom + 4 * x);
        const __m128i t0 = _mm_loadu_si128(t);
        const __m128i t1 = _mm_loadu_si128(t + 1);
        const __m128i b0 = _mm_loadu_si128(b);
        const __m128i b1 = _mm_loadu_si128(b + 1);

        const __m128i lumas = _mm_packus_epi16(lumaWords(t0, t1), lumaWords(b0, b1));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(yTop + x), lumas);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(yBottom + x), _mm_srli_si128(lumas, 8));

        const __m128i first = blockSums(t0, b0);
        const __m128i second = blockSums(t1, b1);
        const __m128i words = _mm_packs_epi32(chromaWords(first, second, cbWeights),
                                              chromaWords(first, second, crWeights));
        const __m128i bytes = _mm_packus_epi16(words, words);
        const int cbs = _mm_cvtsi128_si32(bytes);
        const int crs = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 4));
        std::copy_n(reinterpret_cast<const uint8_t *>(&cbs), 4, cb + x / 2);
        std::copy_n(reinterpret_cast<const uint8_t *>(&crs), 4, cr + x / 2);
    }
    convertRowPairPortable(top, bottom, yTop, yBottom, cb, cr, whole, width);
}

#undef QV_SSSE3
#define QV_AVX2 __attribute__((target("avx2")))

QV_AVX2 inline __m256i lumaWords(__m256i first, __m256i second)
{
    const __m256i signFlip = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i weights = _mm256_set1_epi32(kLumaWeights);
    const __m256i a = _mm256_maddubs_epi16(weights, _mm256_xor_si256(first, signFlip));
    const __m256i b = _mm256_maddubs_epi16(weights, _mm256_xor_si256(second, signFlip));
    return _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_hadd_epi16(a, b), _mm256_set1_epi16(kLumaBias)), 8);
}

QV_AVX2 inline __m256i blockSums(__m256i upper, __m256i lower)
{
    const __m256i pairs = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0,
                                           4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    return _mm256_maddubs_epi16(_mm256_shuffle_epi8(_mm256_avg_epu8(upper, lower), pairs),
                                _mm256_set1_epi8(1));
}

// One chroma figure of eight blocks, biased: the figure is the third byte of each 32-bit word.
QV_AVX2 inline __m256i chromaWords(__m256i first, __m256i second, __m256i weights)
{
    return _mm256_add_epi32(
        _mm256_hadd_epi32(_mm256_madd_epi16(first, weights), _mm256_madd_epi16(second, weights)),
        _mm256_set1_epi32(kChromaBias));
}

QV_AVX2 void convertRowPairAvx2(const uint8_t *top, const uint8_t *bottom, uint8_t *yTop,
                                uint8_t *yBottom, uint8_t *cb, uint8_t *cr, int width)
{
    static_assert(kChromaShift == 16);
    const __m256i cbWeights = _mm256_setr_epi16(kCbB, kCbG, kCbR, 0, kCbB, kCbG, kCbR, 0, kCbB,
                                                kCbG, kCbR, 0, kCbB, kCbG, kCbR, 0);
    const __m256i crWeights = _mm256_setr_epi16(kCrB, kCrG, kCrR, 0, kCrB, kCrG, kCrR, 0, kCrB,
                                                kCrG, kCrR, 0, kCrB, kCrG, kCrR, 0);
    // The packs work within 128-bit lanes: this puts each 32-bit word (four bytes in order)
    // back in its place.
    const __m256i inOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    // Each lane's four Cb bytes (the third of each word), then its four Cr bytes (the second).
    const __m256i gather
        = _mm256_setr_epi8(2, 6, 10, 14, 1, 5, 9, 13, -1, -1, -1, -1, -1, -1, -1, -1, 2, 6, 10, 14,
                           1, 5, 9, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    // The blocks as the lanes leave them (0 1 4 5 2 3 6 7 of each figure) back in order.
    const __m128i blockOrder = _mm_setr_epi8(0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15);
    const int whole = width & ~15;
    for (int x = 0; x < whole; x += 16) {
        const auto *t = reinterpret_cast<const __m256i *>(top + 4 * x);
        const auto *b = reinterpret_cast<const __m256i *>(bottom + 4 * x);
        const __m256i t0 = _mm256_loadu_si256(t);
        const __m256i t1 = _mm256_loadu_si256(t + 1);
        const __m256i b0 = _mm256_loadu_si256(b);
        const __m256i b1 = _mm256_loadu_si256(b + 1);

        const __m256i lumas = _mm256_permutevar8x32_epi32(
            _mm256_packus_epi16(lumaWords(t0, t1), lumaWords(b0, b1)), inOrder);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(yTop + x), _mm256_castsi256_si128(lumas));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(yBottom + x),
                         _mm256_extracti128_si256(lumas, 1));

        const __m256i first = blockSums(t0, b0);
        const __m256i second = blockSums(t1, b1);
        // Cr moved down a byte: the low half of each word from Cr, the high half from Cb.
        const __m256i both
            = _mm256_blend_epi16(_mm256_srli_epi32(chromaWords(first, second, crWeights), 8),
                                 chromaWords(first, second, cbWeights), 0xAA);
        const __m128i bytes = _mm_shuffle_epi8(_mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
                                                   _mm256_shuffle_epi8(both, gather), inOrder)),
                                               blockOrder);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(cb + x / 2), bytes);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(cr + x / 2), _mm_srli_si128(bytes, 8));
    }
    // GCC leaves the upper halves of the registers in use here: code without AVX that runs next
    // (the rest of the row, the caller) would pay for that on every instruction.
    _mm256_zeroupper();
    convertRowPairPortable(top, bottom, yTop, yBottom, cb, cr, whole, width);
}

#undef QV_AVX2

#endif

void convertRowPairWithoutUnit(const uint8_t *top, const uint8_t *bottom, uint8_t *yTop,
                               uint8_t *yBottom, uint8_t *cb, uint8_t *cr, int width)
{
    convertRowPairPortable(top, bottom, yTop, yBottom, cb, cr, 0, width);
}

} // namespace

VectorUnit bestVectorUnit()
{
#ifdef QV_COLOUR_X86
    static const VectorUnit best = __builtin_cpu_supports("avx2") ? VectorUnit::avx2
        : __builtin_cpu_supports("ssse3")                         ? VectorUnit::ssse3
                                                                  : VectorUnit::none;
    return best;
#else
    return VectorUnit::none;
#endif
}

void bgraToBt709Planes(const uint8_t *bgra, int stride, uint8_t *y, int yStride, uint8_t *cb,
                       int cbStride, uint8_t *cr, int crStride, int width, int height,
                       VectorUnit unit)
{
    auto rowPair = &convertRowPairWithoutUnit;
#ifdef QV_COLOUR_X86
    unit = std::min(unit, bestVectorUnit());
    if (unit == VectorUnit::avx2) {
        rowPair = &convertRowPairAvx2;
    } else if (unit == VectorUnit::ssse3) {
        rowPair = &convertRowPairSsse3;
    }
#else
    (void)unit;
#endif
    for (int row = 0; row < height; row += 2) {
        const uint8_t *top = bgra + static_cast<ptrdiff_t>(row) * stride;
        uint8_t *yTop = y + static_cast<ptrdiff_t>(row) * yStride;
        const bool last = row + 1 == height; // an odd bottom row stands for its pair
        rowPair(top, last ? top : top + stride, yTop, last ? yTop : yTop + yStride,
                cb + static_cast<ptrdiff_t>(row / 2) * cbStride,
                cr + static_cast<ptrdiff_t>(row / 2) * crStride, width);
    }
}

} // namespace qv

#include "platform/screen/opaquepixels.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv {

void copyOpaquePixels(uint8_t *dst, const uint8_t *src, size_t count)
{
    // As fast as the plain copy it replaces: the work is bound by memory, not by the OR.
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xff000000U));
    for (; i + 4 <= count; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i * 4));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i * 4), _mm_or_si128(v, alpha));
    }
#endif
    for (; i < count; ++i) {
        uint32_t v = 0;
        std::memcpy(&v, src + i * 4, 4);
        v |= 0xff000000U;
        std::memcpy(dst + i * 4, &v, 4);
    }
}

QImage opaqueImageFromPixels(const uint8_t *src, int width, int height, qsizetype stride)
{
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull())
        return {};
    for (int y = 0; y < height; ++y)
        copyOpaquePixels(image.scanLine(y), src + stride * y, static_cast<size_t>(width));
    return image;
}

} // namespace qv

#include "platform/screen/opaquepixels.h"

#include <sys/mman.h>

#include <cstdint>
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
    QImage image = newScreenPicture(width, height);
    if (image.isNull())
        return {};
    for (int y = 0; y < height; ++y)
        copyOpaquePixels(image.scanLine(y), src + stride * y, static_cast<size_t>(width));
    return image;
}

namespace {

struct Mapping
{
    void *start;
    size_t size;
};

void unmap(void *info)
{
    auto *mapping = static_cast<Mapping *>(info);
    ::munmap(mapping->start, mapping->size);
    delete mapping;
}

} // namespace

QImage newScreenPicture(int width, int height)
{
    constexpr size_t kHugePage = size_t(2) << 20;
    if (width <= 0 || height <= 0)
        return {};
    const qsizetype stride = qsizetype(width) * 4;
    const size_t bytes = size_t(stride) * size_t(height);
    if (bytes < kHugePage)
        return QImage(width, height, QImage::Format_RGB32);
    // Whole huge pages, starting on a huge page's boundary: one more is mapped so that the start
    // can be moved onto one, and what lies outside is given back at once.
    const size_t size = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void *region = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED)
        return QImage(width, height, QImage::Format_RGB32);
    auto *const first = static_cast<uint8_t *>(region);
    const auto address = reinterpret_cast<uintptr_t>(first);
    uint8_t *const start = first + ((kHugePage - address % kHugePage) % kHugePage);
    if (start > first)
        ::munmap(first, size_t(start - first));
    uint8_t *const end = first + size + kHugePage;
    if (end > start + size)
        ::munmap(start + size, size_t(end - (start + size)));
    // Without transparent huge pages (or with them off) this asks nothing: small pages then.
    ::madvise(start, size, MADV_HUGEPAGE);
    return QImage(start, width, height, stride, QImage::Format_RGB32, &unmap,
                  new Mapping{start, size});
}

} // namespace qv

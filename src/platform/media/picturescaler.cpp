/*
 * Gives back a picture of four-byte BGRA pixels in new, tightly packed memory, scaled to a fixed
 * size where possible and otherwise copied at its own size. The swscale context is kept between
 * calls and rebuilt when the source size changes, so a run of equal pictures pays for it once.
 * Nothing locks that shared context, so calls on one scaler must not overlap.
 */
#include "platform/media/picturescaler.h"

#include "platform/ffmpeg/ffmpeg.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstring>
#include <new>

namespace qv {

namespace {

std::shared_ptr<uint8_t[]> pictureMemory(QSize size)
{
    // Widened before multiplying, so a large picture does not overflow int.
    const auto bytes = static_cast<size_t>(size.width()) * static_cast<size_t>(size.height()) * 4;
    return std::shared_ptr<uint8_t[]>(new (std::nothrow) uint8_t[bytes]);
}

std::shared_ptr<const uint8_t> copied(const uint8_t *pixels, QSize size, int stride)
{
    std::shared_ptr<uint8_t[]> copy = pictureMemory(size);
    if (!copy) {
        return nullptr;
    }
    const auto row = static_cast<size_t>(size.width()) * 4;
    for (int y = 0; y < size.height(); ++y) {
        // Drops the padding at the row ends: at width 100 and stride 448, rows of 400 bytes land
        // at 0, 400, 800.
        std::memcpy(copy.get() + row * static_cast<size_t>(y),
                    pixels + static_cast<ptrdiff_t>(stride) * y, row);
    }
    // Shares ownership with the array pointer, so the memory is still released with delete[].
    return {copy, copy.get()};
}

} // namespace

PictureScaler::PictureScaler(QSize size)
    : m_size(size)
{ }

PictureScaler::~PictureScaler()
{
    if (m_sws != nullptr) {
        sws_freeContext(m_sws);
    }
}

std::shared_ptr<const uint8_t> PictureScaler::scale(const uint8_t *pixels, int width, int height,
                                                    int stride, QSize *scaled)
{
    const QSize from(width, height);
    if (pixels == nullptr || from.isEmpty()) {
        return nullptr;
    }
    const bool scalable = !m_size.isEmpty() && from != m_size && !ffmpeg::unavailable();
    if (scalable && (m_sws == nullptr || m_from != from)) {
        if (m_sws != nullptr) {
            sws_freeContext(m_sws);
        }
        m_sws = sws_getContext(width, height, AV_PIX_FMT_BGRA, m_size.width(), m_size.height(),
                               AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        m_from = from;
    }
    // Also taken when no context could be made; the next call then tries again. `scaled` tells the
    // caller which size it really got.
    if (!scalable || m_sws == nullptr) {
        if (scaled != nullptr) {
            *scaled = from;
        }
        return copied(pixels, from, stride);
    }
    std::shared_ptr<uint8_t[]> out = pictureMemory(m_size);
    if (!out) {
        return nullptr;
    }
    const uint8_t *src[1] = {pixels};
    const int srcStride[1] = {stride};
    uint8_t *dst[1] = {out.get()};
    const int dstStride[1] = {m_size.width() * 4};
    // The whole picture goes through in one call, from row 0 over `height` rows.
    sws_scale(m_sws, src, srcStride, 0, height, dst, dstStride);
    if (scaled != nullptr) {
        *scaled = m_size;
    }
    return {out, out.get()};
}

} // namespace qv

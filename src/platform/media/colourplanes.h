#pragma once

// Screen pictures to the encoder's colour planes. The screen's pixels are sRGB, whose primaries
// and transfer are BT.709's: the planes are Y'CbCr with BT.709's coefficients in limited range
// (Y' 16-235, Cb and Cr 16-240), which is what the recording says it holds and what a player that
// reads no tag assumes for HD.

#include <cstdint>

namespace qv {

// The vector instructions a conversion uses: the best the processor has unless told otherwise,
// and every one gives the same planes.
enum class VectorUnit { none, ssse3, avx2 };

VectorUnit bestVectorUnit();

// Converts a picture of 32-bit pixels in B, G, R, X byte order (the fourth byte is ignored) to
// 4:2:0 planes. Each Cb and Cr sample is taken from the mean of its 2x2 block of pixels (of the
// pixels there are at an odd right or bottom edge). Every figure is within one level of the exact
// conversion. A unit the processor lacks is replaced by the best it has.
void bgraToBt709Planes(const uint8_t *bgra, int stride, uint8_t *y, int yStride, uint8_t *cb,
                       int cbStride, uint8_t *cr, int crStride, int width, int height,
                       VectorUnit unit = bestVectorUnit());

} // namespace qv

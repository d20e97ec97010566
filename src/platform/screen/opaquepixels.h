#pragma once

// Pixels of an X screen as an opaque picture. The server keeps 32 bits for every pixel of a
// depth-24 window and hands back, in the fourth byte, whatever the client that drew the pixel
// left there: many put 0. On a depth-24 visual that byte means nothing, but a QImage of
// Format_RGB32 must have it 0xFF, or every later conversion (the PNG encoder, the clipboard)
// reads the pixel as transparent. Every road on which screen pixels become a picture copies them
// through here.

#include <QImage>

#include <cstddef>
#include <cstdint>

namespace qv {

// Copies `count` 32-bit pixels with the fourth byte set to 0xFF; `dst` may be `src` itself.
void copyOpaquePixels(uint8_t *dst, const uint8_t *src, size_t count);

// Rows of 32-bit pixels `stride` bytes apart as a new opaque RGB32 picture (see
// newScreenPicture); a null image when it cannot be allocated.
QImage opaqueImageFromPixels(const uint8_t *src, int width, int height, qsizetype stride);

// A new, uninitialised RGB32 picture for a screen's pixels. A large one lies in memory of its own
// that the kernel may back with huge pages: the first write to a fresh 4 KiB page is a fault,
// and the two thousand of a 1920x1080 picture cost more than the copy itself (tens of
// milliseconds on a virtual machine), at every capture. The memory goes back to the system with
// the last copy of the picture. A null image when it cannot be allocated.
QImage newScreenPicture(int width, int height);

} // namespace qv

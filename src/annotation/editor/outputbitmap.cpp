/*
 * Makes the transparent bitmap in ordinary image memory below 8 MiB and in its own anonymous
 * mapping from there up; that mapping lives until the last QImage sharing its pixels is gone.
 */
#include "annotation/editor/outputbitmap.h"

#include <sys/mman.h>

namespace qv::editor {

namespace {

struct Mapping
{
    void *address;
    size_t bytes;
};

void unmap(void *info)
{
    auto *m = static_cast<Mapping *>(info);
    munmap(m->address, m->bytes);
    delete m;
}

} // namespace

QImage makeOutputBitmap(const QSize &size)
{
    if (size.isEmpty())
        return {};
    const qsizetype stride = qsizetype(size.width()) * 4;
    // 1920 x 1080 needs 7680 * 1080 = 8294400 bytes, just under the limit of 8388608, and so takes
    // the small path.
    const size_t bytes = size_t(stride) * size_t(size.height());
    // Small bitmaps gain nothing from large pages.
    if (bytes < size_t(8) << 20) {
        QImage img(size, QImage::Format_ARGB32_Premultiplied);
        if (!img.isNull())
            img.fill(Qt::transparent);
        return img;
    }
    void *address
        = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED) {
        QImage img(size, QImage::Format_ARGB32_Premultiplied);
        if (!img.isNull())
            img.fill(Qt::transparent);
        return img;
    }
    // This is only a hint, so its result is ignored: the mapping works with ordinary pages too.
    madvise(address, bytes, MADV_HUGEPAGE);
    // Fresh anonymous memory is already zero: transparent.
    auto *mapping = new Mapping{address, bytes};
    return QImage(static_cast<uchar *>(address), size.width(), size.height(), stride,
                  QImage::Format_ARGB32_Premultiplied, unmap, mapping);
}

} // namespace qv::editor

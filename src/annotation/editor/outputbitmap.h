#pragma once

// The bitmap an export is drawn into. A full-resolution composition is tens of megabytes; its
// memory is asked for in large pages, so it is not faulted in 4 KiB at a time while it is
// cleared and drawn (on a loaded machine that alone took longer than the whole drawing).

#include <QImage>
#include <QSize>

namespace qv::editor {

// A transparent ARGB32 premultiplied bitmap of `size` pixels; null when it cannot be made.
QImage makeOutputBitmap(const QSize &size);

} // namespace qv::editor

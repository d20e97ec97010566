#pragma once

// Where a window takes the pointer under X11 (the window's input shape, X Shape extension),
// apart from what it shows (its mask): clicks outside the region reach the windows below. A
// window that shows a soft shadow around its picture keeps the shadow out of the region. Does
// nothing outside X11 or before the window has its native window.

#include <QRegion>

class QWindow;

namespace qv {

// The region in the window's own coordinates; an empty region takes no pointer at all.
void setInputShape(QWindow *window, const QRegion &region);

} // namespace qv

#pragma once

// Where a window takes the pointer under X11 (the window's input shape, X Shape extension),
// apart from what it shows (its mask): clicks outside the region reach the windows below. A
// window that shows a soft shadow around its picture keeps the shadow out of the region. Does
// nothing outside X11 or before the window has its native window.

#include <QRegion>

#include <optional>

class QWindow;

namespace qv {

// The region in the window's own coordinates; an empty region takes no pointer at all.
void setInputShape(QWindow *window, const QRegion &region);

// Gives the window back the server's default input region (its whole shape).
void clearInputShape(QWindow *window);

// The input region the X server holds for the window now, in the window's own coordinates (a
// window never given one reports its whole rectangle); nothing outside X11, before the window
// has its native window, or when the server cannot answer. Asked on the program's own
// connection, so the answer takes every earlier request of the program into account.
std::optional<QRegion> inputShape(QWindow *window);

// Returns once the X server has carried out every request the program sent before (one round
// trip on its own connection): what the program's windows did is then on the screen for any
// other client. False outside X11 or when the server cannot answer.
bool syncWithDisplay();

} // namespace qv

#pragma once

// The one place where the recording controls' windows get their place in the stacking order:
// frameless, above ordinary windows, on every desktop, untouched by the window manager, and
// titled so the recorder can tell them apart. Later levels lie above earlier ones.

#include <QString>

class QWidget;

namespace RecorderWindows {

enum class Level { recording, overlay, drawing, controls };

void configure(QWidget *window, const QString &title, Level level);
// Raises the recording's windows in their order.
void raiseInOrder(std::initializer_list<QWidget *> windows);

} // namespace RecorderWindows

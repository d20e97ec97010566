#pragma once

// The one place where the recording controls' windows get their place in the stacking order:
// frameless, above ordinary windows, on every desktop, untouched by the window manager, named
// through WindowNames (an identifier the recorder tells them apart by, a title in words). Later
// levels lie above earlier ones.

#include <QString>

class QWidget;

namespace RecorderWindows {

enum class Level { recording, overlay, drawing, controls };

void configure(QWidget *window, const QString &identifier, Level level);
// Raises the recording's windows in their order.
void raiseInOrder(std::initializer_list<QWidget *> windows);

} // namespace RecorderWindows

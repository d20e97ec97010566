#pragma once

// The screenshot capture controller as the dispatcher sees it (its capture port).

#include "app/qvuimanager.h"

namespace CaptureWiring {

// The one port over the shared capture controller.
std::shared_ptr<CapturePort> capturePort();
// Puts the port into the dispatcher's components.
void install(QVUIManager::Components &components);
// For a start asked for nothing but a screenshot: freezes the screen and puts the overlay
// on screen before the rest of start-up runs, so the user waits for the capture alone. The
// overlay takes no input until the program's event loop runs; the capture command handed to
// the started program then takes this overlay as its own. Returns whether the overlay is up.
// Not under Wayland, where the desktop's portal gives the picture.
bool openOverlayBeforeStartUp(const QStringList &arguments);

} // namespace CaptureWiring

#pragma once

// The screenshot capture controller as the dispatcher sees it (its capture port).

#include "app/qvuimanager.h"

namespace CaptureWiring {

// The one port over the shared capture controller.
std::shared_ptr<CapturePort> capturePort();
// Puts the port into the dispatcher's components.
void install(QVUIManager::Components &components);

} // namespace CaptureWiring

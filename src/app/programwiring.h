#pragma once

// The components of the real program as the dispatcher sees them: the subsystems that exist are
// wired in here; the others keep their stand-ins until they land.

#include "app/qvuimanager.h"

namespace ProgramWiring {

// Installs the web service client's pieces that lower layers reach through hooks (the signed-in
// page opening).
void installWebHooks();
QVUIManager::Components components();

} // namespace ProgramWiring

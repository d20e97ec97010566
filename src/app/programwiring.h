#pragma once

// The components of the real program as the dispatcher sees them: the subsystems that exist are
// wired in here; the others keep their stand-ins until they land.

#include "app/qvuimanager.h"
#include "platform/screen/displaysession.h"

namespace ProgramWiring {

// Installs the web service client's pieces that lower layers reach through hooks (the signed-in
// page opening).
void installWebHooks();
QVUIManager::Components components();

// Chooses how the program reaches the screen (X11 or the Wayland portals) from the session and
// the "displaybackend" setting, and points Qt at the matching windowing system unless
// QT_QPA_PLATFORM already names one. Called before the application object exists.
qv::DisplayBackend chooseDisplayBackend();

} // namespace ProgramWiring

#pragma once

// Updates in the real program: the update engine's configuration (the feed address and the
// public key are build settings), what the update windows need of the dispatcher, the "Check for
// Updates" menu entries, and the start at launch (the presenter observes before the update
// manager starts and runs its first background check).

#include "platform/update/updateengine.h"

#include <functional>

namespace UpdateWiring {

void install();
// At start-up, before the launch finishes.
void start();
// The engine's configuration as the program makes it.
qv::update::UpdateEngineConfig engineConfig();
// Changes the configuration before the engine is made (tests: their own key and folders).
void setConfigAdjusterForTesting(std::function<void(qv::update::UpdateEngineConfig &)> adjust);

} // namespace UpdateWiring

#pragma once

// The screenshot styling of the real program: at start-up the styling store is opened (on the
// main thread, which owns its connection) and brought to its built-in rows, so that every editor
// window finds the backgrounds, aspect ratios, presets and watermark settings it works with.

#include "app/qvuimanager.h"

namespace StylingWiring {

void install(QVUIManager::Components &components);
// Opens and seeds the program's styling store now; must run on the main thread.
void openAndSeed();

} // namespace StylingWiring

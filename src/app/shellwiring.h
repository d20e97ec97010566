#pragma once

// The menu-bar shell in the real program: the status item (tray icon, or the floating drop
// button where the desktop has no tray) with the window under it, the library list with the
// notice banner as the window's signed-in content, and the windows the shell opens by name
// (permission onboarding, video tour, feedback). install() puts them into the dispatcher's
// components before the dispatcher is made; the stand-ins remain only for what it leaves empty.

#include "app/qvuimanager.h"

#include <memory>

class ShellController;
class StatusIconBackend;

namespace ShellWiring {

// Creates the shell (main thread, after the application object) and wires it into the
// components: the status item, the main list (unless one is set), the window hooks (names the
// shell does not open go to the hook that was there), the tour downloads, launch at login and
// the banner's notice source. The backend is the desktop's own unless one is given (tests).
void install(QVUIManager::Components &components, StatusIconBackend *backend = nullptr);

// The shell made by install(); null before.
ShellController *shell();
// Ends the shell made by install() (tests; the program keeps it until it exits).
void uninstall();

// The dispatcher's view of the shell's status item.
std::shared_ptr<StatusItemPort> makeStatusItemPort(ShellController *shell);

// The dispatcher's main list: the library window's list under the notice banner. Every call
// from another thread is moved to the main thread.
std::shared_ptr<MainListPort> makeLibraryMainList();

// What the notice banner reads: the current notice of the signed-in user's record.
void installNoticeSource();

} // namespace ShellWiring

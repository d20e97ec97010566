#pragma once

// The library's main list joined to the signed-in account: the current workspace it loads and
// links with, the user's record in its header and user menu (workspaces, name, address, activity
// badge), the running recording and the connection state.

namespace LibraryWiring {

// Main thread, after the application object: makes the main list if needed and keeps it fed
// from the user record, the recorder's notices and the application state until the program
// ends.
void install();

} // namespace LibraryWiring

#pragma once

// The "Create a Request" window joined to the program: the main list's "Request" tool opens it,
// its messages reach the dispatcher, and a created request ends with confetti over the screen.

namespace RequestsWiring {

// Main thread, before the main list's hooks are set.
void install();
// Plays the confetti over the primary screen (a click-through window that goes away by itself).
void celebrate();

} // namespace RequestsWiring

#pragma once

// The camera's appearance in the real program: the built-in camera backgrounds are seeded into
// the styling store at every start (right after the screenshot backgrounds), and the camera's
// profile picture reads the signed-in user's avatar.

namespace AppearanceWiring {

// Installs the avatar reader; once, at start-up.
void install();
// Brings the camera backgrounds to their built-in rows; on the main thread, after the styling
// store was seeded.
void seed();

} // namespace AppearanceWiring

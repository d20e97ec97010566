#pragma once

// The capture sound, played from the bundled WAV. Where there is no audio output it plays
// nothing and says nothing.

namespace CaptureSound {

void play();

} // namespace CaptureSound

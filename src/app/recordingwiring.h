#pragma once

// The recording controller as the dispatcher sees it (its screencast port), with the rest of the
// program behind it: the permission check, the screens, the recorder set-up and the upload road
// of streamed recordings.
//
// The recording windows with their control bar are not part of this program yet. Until they
// are, each screen gets a plain recording window without anything on screen: the main screen's
// window takes the whole screen with the default options and the saved (else the default)
// microphone as soon as the controller shows it, runs the countdown
// ("screencast.recordingcountdown") and records; a click on the menu-bar icon, or
// MSG_RECORD_START_STOP, saves the take. A voice note takes the microphone saved for voice notes.

#include "app/qvuimanager.h"
#include "recording/controller/screencastcontroller.h"

namespace RecordingWiring {

// The controller's services as the running program fills them.
ScreencastController::Services services();
// A port over a new controller of the type (0 video, 1 GIF, 2 camera, 3 voice note); none for
// any other number.
std::shared_ptr<ScreencastPort> makeScreencast(int type, ScreencastController::Services services);
// Puts the factory into the dispatcher's components.
void install(QVUIManager::Components &components);
// Start-up work of the recording aids once the program has launched.
void launched();

} // namespace RecordingWiring

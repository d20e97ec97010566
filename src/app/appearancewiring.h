#pragma once

// The camera's appearance in the real program: the built-in camera backgrounds are seeded into
// the styling store at every start (right after the screenshot backgrounds), the camera's
// profile picture reads the signed-in user's avatar, and the recording bar's "Camera Settings"
// opens the camera effects panel.

#include "camera/appearance/appearancetypes.h"

class QWidget;

namespace qv::camera {
class CamBackgroundsViewModel;
}

namespace AppearanceWiring {

// Installs the avatar reader; once, at start-up.
void install();
// Brings the camera backgrounds to their built-in rows; on the main thread, after the styling
// store was seeded.
void seed();

// Shows the camera effects panel on a tab, in the camera window's pop-over (hidden again by the
// panel's close button).
void openEffectsPanel(qv::camera::CameraEffectsTab tab);
// The pop-over holding the panel and the appearance model it writes (tests).
QWidget *effectsPanelWindow();
qv::camera::CamBackgroundsViewModel *effectsModel();

} // namespace AppearanceWiring

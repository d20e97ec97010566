#pragma once

// The camera of a recording, wired into the recording controller's camera seam: the camera the
// recording shows is chosen from the saved camera ("screencast.video") or, for camera recordings,
// the first camera; it is shown in the one floating camera window of the program, which the
// recording window of the selected display hosts, in the appearance the user chose (shape, size,
// frame, mirror, corner lock, touch-up, studio lighting, profile picture:
// "cam_background_settings"), and is let go when the recording ends. The user is told when the
// recording wants a camera and none exists, or when it cannot start.

#include "recording/controller/screencastcontroller.h"

#include <memory>
#include <optional>

namespace qv::camera {
class CamBackgroundsViewModel;
class CameraPreview;
class ScreencastWebcam;
} // namespace qv::camera

namespace CameraWiring {

// The camera for a recording type (0 video, 1 GIF, 2 camera, 3 voice note), or none; the user is
// told when the recording wants one and there is none.
std::optional<VideoDevice> chosenCamera(int recordingType);
// The same camera without telling anyone: what the recording bar's camera menu shows ticked.
std::optional<VideoDevice> cameraFor(int recordingType);

// Fills the controller's camera seam with the shared camera window.
void install(ScreencastController::Services &services);

// The floating camera window, made on first use (main thread). It lives until the program ends.
// It follows the one settings model of the camera's appearance, which the effects panel in its
// pop-over writes.
qv::camera::ScreencastWebcam *sharedWebcam();
// That settings model (makes the window when needed).
qv::camera::CamBackgroundsViewModel *appearanceModel();

// The preview of the camera a recording runs now, or none.
std::shared_ptr<qv::camera::CameraPreview> activePreview();

// With QUORVELLA_TEST_CAMERA set, a generated camera "Test Camera" (id "test:camera") is listed
// beside the real ones, so the camera road can be walked on machines without a camera.
void addTestCameraFromEnvironment();

} // namespace CameraWiring

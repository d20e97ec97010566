/*
 * Connects the camera window and its appearance model, both held by CameraWiring, to the account's
 * avatar, the background store and the effects panel; whichever call first needs the window or the
 * model builds both.
 */
#include "app/appearancewiring.h"

#include "account/useravatarviewmodel.h"
#include "account/userinfocontroller.h"
#include "account/userinfoviewmodel.h"
#include "app/camerawiring.h"
#include "camera/appearance/cambackgroundsviewmodel.h"
#include "camera/appearance/profilepicture.h"
#include "camera/appearance/webcambackgroundstore.h"
#include "camera/window/screencastwebcam.h"

namespace AppearanceWiring {

void install()
{
    // The view model is looked up on each call, not captured, so a later change of avatar is
    // picked up.
    qv::camera::ProfilePicture::setAvatarProvider(
        []() -> std::optional<qv::camera::AvatarSnapshot> {
            const auto viewModel = UserInfoController::shared().viewModel();
            const auto avatar = viewModel ? viewModel->userAvatar() : nullptr;
            if (!avatar)
                return std::nullopt;
            return qv::camera::AvatarSnapshot{avatar->text(), avatar->color(), avatar->thumb(),
                                              avatar->full()};
        });
}

void seed()
{
    qv::camera::WebCamBackgroundDM::shared().populateBackgroundImages();
}

void openEffectsPanel(qv::camera::CameraEffectsTab tab)
{
    // The panel lives in the camera window's pop-over and writes the settings model the camera
    // follows, so each choice shows on the live camera.
    auto *webcam = CameraWiring::sharedWebcam();
    // False when the person model was missing or unreadable as the window was built; the alert
    // then replaces the panel and the selected tab stays unchanged.
    if (!webcam->backgroundsAvailable()) {
        webcam->showBackgroundUnavailableAlert();
        return;
    }
    CameraWiring::appearanceModel()->setSelectedEffectsTab(tab);
    webcam->toggleEffectsPopover(true);
}

QWidget *effectsPanelWindow()
{
    return CameraWiring::sharedWebcam()->popoverWindow();
}

// The model is the camera window's child and dies with it, so callers must not delete it.
qv::camera::CamBackgroundsViewModel *effectsModel()
{
    return CameraWiring::appearanceModel();
}

} // namespace AppearanceWiring

#include "app/appearancewiring.h"

#include "account/useravatarviewmodel.h"
#include "account/userinfocontroller.h"
#include "account/userinfoviewmodel.h"
#include "camera/appearance/profilepicture.h"
#include "camera/appearance/webcambackgroundstore.h"

namespace AppearanceWiring {

void install()
{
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

} // namespace AppearanceWiring

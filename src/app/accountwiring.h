#pragma once

// The account side as the dispatcher sees it: the user-record facade (UserInfoController), the
// signed-out view (AuthenticationController) and the browser sign-in (BrowserSignIn), behind
// AccountPort; and the openers and menu actions that the account windows reach through hooks.

#include "app/uiports.h"

#include <memory>

namespace AccountWiring {

// The port over UserInfoController::shared(), AuthenticationController and
// BrowserSignIn::shared().
std::shared_ptr<AccountPort> makeAccountPort();

// Makes the shared user-record facade (the source of DataHelper's account questions) and
// installs the account windows' page openers and settings-menu actions.
void install();

} // namespace AccountWiring

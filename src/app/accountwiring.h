#pragma once

// The account side as the dispatcher sees it: the user-record facade (UserInfoController), the
// signed-out view (AuthenticationController) and the browser sign-in (BrowserSignIn), behind
// AccountPort; and the openers and menu actions that the account windows reach through hooks.

#include "app/uiports.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace AccountWiring {

// The port over UserInfoController::shared(), AuthenticationController and
// BrowserSignIn::shared().
std::shared_ptr<AccountPort> makeAccountPort();

// Makes the shared user-record facade (the source of DataHelper's account questions) and
// installs the account windows' page openers and settings-menu actions, and what the upload
// engine reads of the signed-in user (the desktop-upload folder).
void install();

// The e-mail verification window (main thread); didVerify hears of a verified address.
QWidget *makeEmailVerificationWindow(std::function<void(bool verified)> didVerify);

} // namespace AccountWiring

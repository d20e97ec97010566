#pragma once

// The handler of "quorvella:" links handed to the program (by the desktop through the .desktop
// entry's x-scheme-handler, or forwarded by a second start). The scheme is not checked again.
//   auth           finishes a browser sign-in (query item "token": Base64 of a JSON object),
//                  but only while a browser sign-in that this program started is pending;
//                  otherwise the link is logged and ignored, so no web page can switch the
//                  signed-in account
//   annotate       opens the item (first path piece) in the editor
//   send-feedback  nothing
//   anything else  shows the main window

#include "core/messagebus.h"

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <optional>

class URLSchemeHandler
{
public:
    struct Hooks
    {
        // The dispatcher's handleMessage.
        std::function<void(const QVMessagePtr &)> handleMessage;
        // Posts on the bus.
        std::function<void(const QVMessagePtr &)> post;
        std::function<bool()> hasStoredToken;
        std::function<bool()> isBrowserSignInPending;
        std::function<void()> endBrowserSignIn;
        // Takes a whole "auth" link when the account side checks such links itself; none (or
        // no answer) sends the link the plain way below.
        std::function<std::optional<bool>(const QUrl &)> handleAuthLink;
        std::function<void()> activateApplication;
    };

    static void handle(const QString &text, const Hooks &hooks);

    // The decoded "token" object of an "auth" link, or none (not Base64, not a JSON object).
    static std::optional<QVariantMap> decodeAuthToken(const QString &value);
};

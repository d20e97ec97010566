#pragma once

// What the library's models need of the rest of the program, in one place: safe file names for
// names that come from the web service, the request headers of a download address, bottom-bar
// messages and bus notices, signed-in pages, the current workspace, the real-time notice and the
// placeholder pictures. Hooks let the application (and tests) supply the parts that live in other
// subsystems.

#include "platform/http/httptypes.h"
#include "web/model/itemrecords.h"

#include <QImage>
#include <QMetaType>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>

// One message of the bottom status bar. Its text is its identity.
struct BottombarMessage
{
    enum class Icon : int { uptodate = 0, warning = 1, loading = 2, none = 3 };

    QString text;
    std::optional<QString> actionTitle;
    bool isVisible = true;
    bool isRoot = false;
    Icon icon = Icon::none;
    std::function<void()> handler;
};
Q_DECLARE_METATYPE(BottombarMessage)

// The signed-in user's current workspace, as far as the library needs it.
struct LibraryWorkspace
{
    QString id;
    QString path; // the workspace's path on the site ("/w/team-a"), may be empty
    std::optional<bool> downloadAllowed;
};

namespace Library {

// ---- Names from outside ---------------------------------------------------------------------
// One safe path component: "/", "\" and control characters become "_", and a result that is
// empty, "." or ".." becomes "_" (so ".." can never leave a folder). At most 200 characters.
QString safeComponent(const QString &name);
// name + "." + ext (each made safe), or the bare name when ext is absent or empty or the name
// already ends in it ("chart.png" with "png", in any case).
QString safeFileName(const QString &name, const std::optional<QString> &ext);

// ---- Requests ----------------------------------------------------------------------------
// "User-Agent" always; "Authorization" only when the address is on the web service's own origin
// (scheme, host and port of the site origin) and a token is stored.
qv::http::HttpHeaders headersForURL(const QString &url);
bool isServiceURL(const QString &url);

// ---- Bottom bar and notices --------------------------------------------------------------
const QString &bottombarNotificationName(); // "bottombarMessageUpdate"
// Posts a plain message (no action, not root, icon none, no handler), shown or withdrawn.
void postBottombar(const QString &text, bool visible);
void postBottombar(const BottombarMessage &message);
// Bus notice MSG_SHOW_NOTIFICATION with the data.
void sendNotice(const QVariantMap &data);
// Bus message MSG_SHOW_WINDOW false (hides the list window).
void hideListWindow();
// The short form of a name: the first and last characters around "..." (30: 14 + 13, 24: 11 + 10).
QString shortName(const QString &name, int length);

// ---- Pages -------------------------------------------------------------------------------
// Opens a page signed in: asks the service for a one-time link and opens link + target; without
// a token, or when that fails, the login page with the target as its redirect.
void openSecure(const QString &target, const QString &token);
// With the stored token; without one, the target itself.
void openSecure(const QString &target);
// Opens an address in the desktop's browser (QDesktopServices).
void openURL(const QString &url);

// ---- Account -----------------------------------------------------------------------------
using WorkspaceProvider = std::function<std::optional<LibraryWorkspace>()>;
// The account subsystem supplies the current workspace; without a provider, the stored
// workspace id with no path and downloads not allowed.
void setWorkspaceProvider(WorkspaceProvider provider);
std::optional<LibraryWorkspace> currentWorkspace();

// ---- Owners' avatars ---------------------------------------------------------------------
// What a library row shows of its item's owner: the picture once there is one, else the
// initial on the owner's colour.
struct OwnerAvatar
{
    QImage picture;
    QString initial;
    std::optional<QColor> color;
};
using OwnerAvatarSource = std::function<OwnerAvatar(const UserAvatarModel &)>;
// The account subsystem supplies the pictures; without a source, the initial of the name.
void setOwnerAvatarSource(OwnerAvatarSource source);
OwnerAvatar ownerAvatar(const UserAvatarModel &owner);

// ---- Real-time notice --------------------------------------------------------------------
using SocketSender = std::function<void(const QString &event, const QVariantList &data)>;
// Default: the program's real-time socket.
void setSocketSender(SocketSender sender);
void sendSocketEvent(const QString &event, const QVariantList &data);

// ---- Pictures ----------------------------------------------------------------------------
// The picture of that name from the image catalogue at thumbnail size (64 × 48 points, 2×):
// file kinds, "folder", "placeholder-*". Drawn once per name and kept; never null.
QImage namedImage(const QString &name);
// How many pictures were drawn so far (tests: a picture is not made twice).
int namedImageLoads();

} // namespace Library

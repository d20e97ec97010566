#pragma once

// The picture the camera shows as the profile picture: the user's own picture file, else the
// signed-in user's avatar, else a disc with the avatar's initials. The own picture is always the
// program's file "profile_picture.png" in "Quorvella/cam_profile" under the data folder; only
// that file is ever deleted on the settings' behalf.

#include "camera/appearance/appearancetypes.h"

#include <QColor>
#include <QImage>
#include <QString>

#include <functional>
#include <optional>

namespace qv::camera {

// What the profile picture needs of the signed-in user's avatar.
struct AvatarSnapshot
{
    QString text; // initials; empty when there are none
    std::optional<QColor> color;
    QImage thumb;
    QImage full;
};

namespace ProfilePicture {

// The signed-in user's avatar, or none (nobody signed in). The program installs a reader of the
// account's record at start-up; without one there is no avatar.
using AvatarProvider = std::function<std::optional<AvatarSnapshot>()>;
void setAvatarProvider(AvatarProvider provider);
std::optional<AvatarSnapshot> currentAvatar();

// "<data>/Quorvella/cam_profile" and the own picture file in it.
QString folder();
QString localPicturePath();
// Whether a path names the program's own picture file (after links are resolved).
bool isOwnPicturePath(const QString &path);

// Loads a picture file by its content (not its name), within size limits; null when it is not
// a picture.
QImage loadImage(const QString &path);

// The path to keep for a setting: the path when the source is the local file and it loads as a
// picture; otherwise none. A local picture that no longer loads is deleted when, and only when,
// it is the program's own picture file.
std::optional<QString> validatedLocalImagePath(ProfilePictureSource source,
                                               const std::optional<QString> &path);

// The picture to show for a setting (steps: own file, avatar full, avatar thumb, initials disc);
// null when there is none.
QImage image(ProfilePictureSource source, const std::optional<QString> &localImagePath);

// A 1024 x 1024 disc in the colour with the text centred in white; one image is cached, under
// "text|r|g|b" (sRGB components as decimal doubles).
QImage initialsImage(const QString &text, const QColor &color);
QString initialsCacheKey(const QString &text, const QColor &color);
void clearInitialsCache();

} // namespace ProfilePicture

} // namespace qv::camera

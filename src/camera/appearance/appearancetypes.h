#pragma once

// The values the camera's appearance is made of: layouts, sizes, the stage's dock side, where the
// frame colour and the profile picture come from, the tabs of the effects panel, the frame
// colours with their presets, and the panel's fixed palette. Layouts, sizes, sides and sources
// are stored by their raw values, so those numbers and texts never change.

#include <QColor>
#include <QConicalGradient>
#include <QList>
#include <QString>

#include <optional>

namespace qv::camera {

// The shape family of the floating camera, in display order.
enum class CameraLayout : int {
    circle = 0,
    squircle = 1,
    cutout = 2,
    landscape = 3,
    portrait = 4,
    stage = 5
};
std::optional<CameraLayout> cameraLayoutFromRaw(qint64 raw);
QList<CameraLayout> allCameraLayouts();
QString cameraLayoutTitle(CameraLayout layout);
// The tile artwork: the same name for both states except the stage layout, whose selected tile
// has its own artwork ("-selected" appended); the other tiles are tinted instead.
QString cameraLayoutTileImageName(CameraLayout layout);
QString cameraLayoutSelectedTileImageName(CameraLayout layout);

// The size of the bubble. Stored as 2 and 3; 0 and 1 are no size.
enum class CameraSizeVariant : int { small = 2, large = 3 };
std::optional<CameraSizeVariant> cameraSizeVariantFromRaw(qint64 raw);

enum class StageDockSide : int { left = 0, right = 1 };
std::optional<StageDockSide> stageDockSideFromRaw(qint64 raw);

enum class FrameColorSource : int { preset = 0, custom = 1 };
std::optional<FrameColorSource> frameColorSourceFromRaw(qint64 raw);

// Stored as "account" and "local".
enum class ProfilePictureSource { accountAvatar, localFile };
QString profilePictureSourceRaw(ProfilePictureSource source);
std::optional<ProfilePictureSource> profilePictureSourceFromRaw(const QString &raw);

// The tabs of the camera effects panel, in display order; the raw value is also the title.
enum class CameraEffectsTab { shapes, frames, backgrounds, settings };
QList<CameraEffectsTab> allCameraEffectsTabs();
QString cameraEffectsTabRaw(CameraEffectsTab tab);
std::optional<CameraEffectsTab> cameraEffectsTabFromRaw(const QString &raw);
QString cameraEffectsTabIconName(CameraEffectsTab tab);

// One colour of the camera frame: 0xRRGGBB (sRGB, opaque), or the rainbow gradient. Equal only
// when all four fields are.
struct WebcamFrameColor
{
    QString id;
    QString name;
    quint32 hex = 0;
    bool isRainbow = false;

    bool operator==(const WebcamFrameColor &other) const = default;

    // The nine presets in display order; the first (blue) is the default frame colour.
    static const QList<WebcamFrameColor> &presets();
    static const WebcamFrameColor &defaultColor();
    static std::optional<WebcamFrameColor> presetWithId(const QString &id);
};

// The opaque sRGB colour of a 24-bit number 0xRRGGBB (the top byte is ignored).
QColor frameColor(quint32 hex);
// The rainbow ring: an angular gradient around `center`, starting at angle 0, through red,
// orange, yellow, green, blue, purple and back to red, so the ring closes without a seam.
QConicalGradient rainbowFrameGradient(QPointF center);
// Packs a colour as 0xRRGGBB in sRGB, each channel rounded half away from zero and kept in 0..255.
quint32 packFrameColor(const QColor &color);
// "#RRGGBB", upper case, zero-padded.
QString frameColorHexText(quint32 hex);

// The effects panel's palette.
namespace EffectsPalette {
QColor accent(); // 47, 118, 255: selection, toggles when on
QColor activeLabel(); // 221, 221, 221
QColor idleLabel(); // 153, 153, 153
QColor border(); // 60, 60, 63
QColor toggleOff(); // 138, 144, 148
QColor hoverWash(); // white at 5 %
QColor panelBackground(); // the recorder controls' background
} // namespace EffectsPalette

} // namespace qv::camera

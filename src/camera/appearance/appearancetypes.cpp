/*
 * Converts the camera's appearance values between their enumerations, the raw numbers or texts
 * kept in the settings, and the titles and artwork names the panel shows. Reading a raw value
 * gives an empty optional when it is unknown, so the caller decides on the fallback. The rest
 * describes colours: a fixed preset list found by id, packing to and from 24-bit numbers, the
 * rainbow gradient and the panel's palette. The functions keep no state apart from that preset
 * list, which is built once.
 */
#include "camera/appearance/appearancetypes.h"

#include <algorithm>
#include <cmath>

namespace qv::camera {

// The range is checked before the cast, because a cast alone would accept 6 and give a layout that
// no switch here handles. A new layout needs this upper bound raised too.
std::optional<CameraLayout> cameraLayoutFromRaw(qint64 raw)
{
    if (raw < 0 || raw > 5)
        return std::nullopt;
    return CameraLayout(int(raw));
}

QList<CameraLayout> allCameraLayouts()
{
    return {CameraLayout::circle,    CameraLayout::squircle, CameraLayout::cutout,
            CameraLayout::landscape, CameraLayout::portrait, CameraLayout::stage};
}

QString cameraLayoutTitle(CameraLayout layout)
{
    // There is no default case, so a compiler can warn when a new layout is missing. The empty
    // text after the switch answers a number cast to no known layout.
    switch (layout) {
    case CameraLayout::circle:
        return QStringLiteral("Circle");
    case CameraLayout::squircle:
        return QStringLiteral("Squircle");
    case CameraLayout::cutout:
        return QStringLiteral("Cutout");
    case CameraLayout::landscape:
        return QStringLiteral("Landscape");
    case CameraLayout::portrait:
        return QStringLiteral("Portrait");
    case CameraLayout::stage:
        return QStringLiteral("Stage");
    }
    return {};
}

QString cameraLayoutTileImageName(CameraLayout layout)
{
    switch (layout) {
    case CameraLayout::circle:
        return QStringLiteral("camera-effects-shapes-circle");
    case CameraLayout::squircle:
        // The artwork for the squircle is named "square", so this name cannot be built from the
        // title.
        return QStringLiteral("camera-effects-shapes-square");
    case CameraLayout::cutout:
        return QStringLiteral("camera-effects-shapes-cutout");
    case CameraLayout::landscape:
        return QStringLiteral("camera-effects-shapes-landscape");
    case CameraLayout::portrait:
        return QStringLiteral("camera-effects-shapes-portrait");
    case CameraLayout::stage:
        return QStringLiteral("camera-effects-shapes-stage");
    }
    return {};
}

QString cameraLayoutSelectedTileImageName(CameraLayout layout)
{
    if (layout == CameraLayout::stage)
        return cameraLayoutTileImageName(layout) + QStringLiteral("-selected");
    return cameraLayoutTileImageName(layout);
}

std::optional<CameraSizeVariant> cameraSizeVariantFromRaw(qint64 raw)
{
    if (raw == 2)
        return CameraSizeVariant::small;
    if (raw == 3)
        return CameraSizeVariant::large;
    return std::nullopt;
}

std::optional<StageDockSide> stageDockSideFromRaw(qint64 raw)
{
    if (raw == 0)
        return StageDockSide::left;
    if (raw == 1)
        return StageDockSide::right;
    return std::nullopt;
}

std::optional<FrameColorSource> frameColorSourceFromRaw(qint64 raw)
{
    if (raw == 0)
        return FrameColorSource::preset;
    if (raw == 1)
        return FrameColorSource::custom;
    return std::nullopt;
}

// These two texts must stay the same as those profilePictureSourceFromRaw compares with, or a
// saved choice is no longer recognised.
QString profilePictureSourceRaw(ProfilePictureSource source)
{
    return source == ProfilePictureSource::localFile ? QStringLiteral("local")
                                                     : QStringLiteral("account");
}

std::optional<ProfilePictureSource> profilePictureSourceFromRaw(const QString &raw)
{
    if (raw == QLatin1String("account"))
        return ProfilePictureSource::accountAvatar;
    if (raw == QLatin1String("local"))
        return ProfilePictureSource::localFile;
    return std::nullopt;
}

QList<CameraEffectsTab> allCameraEffectsTabs()
{
    return {CameraEffectsTab::shapes, CameraEffectsTab::frames, CameraEffectsTab::backgrounds,
            CameraEffectsTab::settings};
}

QString cameraEffectsTabRaw(CameraEffectsTab tab)
{
    switch (tab) {
    case CameraEffectsTab::shapes:
        return QStringLiteral("Shapes");
    case CameraEffectsTab::frames:
        return QStringLiteral("Frames");
    case CameraEffectsTab::backgrounds:
        return QStringLiteral("Backgrounds");
    case CameraEffectsTab::settings:
        return QStringLiteral("Settings");
    }
    return {};
}

// Searches through cameraEffectsTabRaw, so the texts stand in one place. The comparison is exact:
// "Frames" is found, "frames" is not.
std::optional<CameraEffectsTab> cameraEffectsTabFromRaw(const QString &raw)
{
    for (CameraEffectsTab tab : allCameraEffectsTabs()) {
        if (cameraEffectsTabRaw(tab) == raw)
            return tab;
    }
    return std::nullopt;
}

QString cameraEffectsTabIconName(CameraEffectsTab tab)
{
    // Derived from the raw value: Shapes gives "camera-effects-topbar-shapes". Changing a tab's
    // raw text therefore changes the icon it asks for.
    return QStringLiteral("camera-effects-topbar-") + cameraEffectsTabRaw(tab).toLower();
}

const QList<WebcamFrameColor> &WebcamFrameColor::presets()
{
    // Built on first use and kept until the program ends, so the references returned here and by
    // defaultColor() stay valid. The settings store a preset by its id: renaming an id makes an
    // earlier choice unfindable, while a new display name or colour does no harm to it.
    static const QList<WebcamFrameColor> list{
        {QStringLiteral("blue"), QStringLiteral("Blue"), 0x006DDC, false},
        {QStringLiteral("purple"), QStringLiteral("Purple"), 0x9244F9, false},
        {QStringLiteral("pink"), QStringLiteral("Pink"), 0xFD58A7, false},
        {QStringLiteral("green"), QStringLiteral("Green"), 0x49BB43, false},
        {QStringLiteral("orange"), QStringLiteral("Orange"), 0xFC8B2B, false},
        {QStringLiteral("red"), QStringLiteral("Red"), 0xF82520, false},
        {QStringLiteral("white"), QStringLiteral("White"), 0xFFFFFF, false},
        {QStringLiteral("darkGray"), QStringLiteral("Dark Gray"), 0x000000, false},
        {QStringLiteral("rainbow"), QStringLiteral("Rainbow"), 0x4182E4, true},
    };
    return list;
}

const WebcamFrameColor &WebcamFrameColor::defaultColor()
{
    return presets().front();
}

// Returns a copy of the preset, or none for an unknown id.
std::optional<WebcamFrameColor> WebcamFrameColor::presetWithId(const QString &id)
{
    for (const auto &preset : presets()) {
        if (preset.id == id)
            return preset;
    }
    return std::nullopt;
}

QColor frameColor(quint32 hex)
{
    // 0x9244F9 splits into red 0x92 = 146, green 0x44 = 68 and blue 0xF9 = 249.
    return QColor::fromRgb(int((hex >> 16) & 0xFF), int((hex >> 8) & 0xFF), int(hex & 0xFF));
}

QConicalGradient rainbowFrameGradient(QPointF center)
{
    QConicalGradient gradient(center, 0);
    const QList<QColor> stops{Qt::red,  QColor(255, 149, 0),  Qt::yellow, QColor(52, 199, 89),
                              Qt::blue, QColor(175, 82, 222), Qt::red};
    // Seven stops give six equal steps: red at 0, orange at 1/6, yellow at 2/6 and so on to red
    // again at 1. Dividing by the size instead would leave the last red short of the full turn.
    for (int i = 0; i < stops.size(); ++i)
        gradient.setColorAt(double(i) / double(stops.size() - 1), stops[i]);
    return gradient;
}

quint32 packFrameColor(const QColor &color)
{
    // Colours held as HSV or another model are converted first, so the channels read below are
    // red, green and blue. An invalid colour packs as 0, the same number as black.
    const QColor rgb = color.toRgb();
    if (!rgb.isValid())
        return 0;
    // A component of 0.5 gives 127.5 and rounds to 128. The clamp matters for the packing: a
    // channel above 255 would spill into the bits of its neighbour.
    auto channel = [](float component) {
        const long value = std::lround(double(component) * 255.0);
        return quint32(std::clamp<long>(value, 0, 255));
    };
    // Red 255, green 149 and blue 0 become 0xFF9500.
    return (channel(rgb.redF()) << 16) | (channel(rgb.greenF()) << 8) | channel(rgb.blueF());
}

QString frameColorHexText(quint32 hex)
{
    // 0x006DDC gives "#006DDC"; without the padding it would be "#6DDC". The mask keeps a set top
    // byte from adding two more digits.
    return QStringLiteral("#%1").arg(hex & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper();
}

namespace EffectsPalette {
QColor accent()
{
    return QColor(47, 118, 255);
}
QColor activeLabel()
{
    return QColor(221, 221, 221);
}
QColor idleLabel()
{
    return QColor(153, 153, 153);
}
QColor border()
{
    return QColor(60, 60, 63);
}
QColor toggleOff()
{
    return QColor(138, 144, 148);
}
QColor hoverWash()
{
    // The alpha of 13 out of 255 is the five per cent.
    return QColor(255, 255, 255, 13);
}
QColor panelBackground()
{
    return QColor(36, 36, 38);
}
} // namespace EffectsPalette

} // namespace qv::camera

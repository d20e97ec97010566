/*
 * Converts the recording controls' enum values to text and back. Each text table is indexed by the
 * enum's numeric value, so one table serves both directions: a cast and lookup one way, a linear
 * search the other. Parsers return nothing for unknown text, and the variants for stored settings
 * turn that into a default.
 */
#include "recording/controls/controlstypes.h"

#include <array>

namespace RecorderControls {

namespace {

// The position in the table is the enum value, so the order has to match ControlsState. A
// reordered entry would silently give wrong text, and a value past the end makes at() throw.
const std::array<QString, 5> kStates{QStringLiteral("Ready"), QStringLiteral("Starting"),
                                     QStringLiteral("Initialized"), QStringLiteral("Recording"),
                                     QStringLiteral("Drawing")};
// Same order as ToolsState; entry 3, "blur", belongs to ToolsState::blur.
const std::array<QString, 5> kTools{QStringLiteral("none"), QStringLiteral("confetti"),
                                    QStringLiteral("notes"), QStringLiteral("blur"),
                                    QStringLiteral("drawing")};
// Same order as AspectRatioOption. The titles are also what aspectRatioFromTitle() compares with,
// so rewording one means that a title saved earlier is no longer recognised and falls back to
// custom.
const std::array<QString, 12> kRatioTitles{
    QStringLiteral("Widescreen (16:9)"),     QStringLiteral("Standard (4:3)"),
    QStringLiteral("Square (1:1)"),          QStringLiteral("Feed video (16:9)"),
    QStringLiteral("Story (9:16)"),          QStringLiteral("Square post (1:1)"),
    QStringLiteral("Vertical story (9:16)"), QStringLiteral("Clip (9:16)"),
    QStringLiteral("Short video (9:16)"),    QStringLiteral("Landscape video (16:9)"),
    QStringLiteral("Short clip (9:16)"),     QStringLiteral("Custom")};
// Same order as ClickHighlightColor, with "None" as a real entry at the end.
const std::array<QString, 7> kHighlights{QStringLiteral("Yellow"), QStringLiteral("Pink"),
                                         QStringLiteral("Red"),    QStringLiteral("Blue"),
                                         QStringLiteral("Orange"), QStringLiteral("Green"),
                                         QStringLiteral("None")};

} // namespace

QString rawValue(ControlsState state)
{
    return kStates.at(static_cast<size_t>(state));
}

// Both sides are lowered before comparing, so "READY" and "ready" both find entry 0. Empty or
// unknown text gives nothing.
std::optional<ControlsState> stateFromRaw(const QString &text)
{
    const QString lower = text.toLower();
    for (size_t i = 0; i < kStates.size(); ++i)
        if (kStates.at(i).toLower() == lower)
            return static_cast<ControlsState>(i);
    return std::nullopt;
}

QString rawValue(ToolsState tool)
{
    return kTools.at(static_cast<size_t>(tool));
}

// Compares without changing case, so "blur" is found and "Blur" is not.
std::optional<ToolsState> toolFromRaw(const QString &text)
{
    for (size_t i = 0; i < kTools.size(); ++i)
        if (kTools.at(i) == text)
            return static_cast<ToolsState>(i);
    return std::nullopt;
}

std::optional<CameraShape> cameraShapeFromRaw(int raw)
{
    // The limits are the first and last CameraShape values. A shape added after cutout is refused
    // until the 4 is raised.
    if (raw < 0 || raw > 4)
        return std::nullopt;
    return static_cast<CameraShape>(raw);
}

// Walks the title table rather than the enum, so the list has one option per title, in table
// order.
std::vector<AspectRatioOption> allAspectRatioOptions()
{
    std::vector<AspectRatioOption> out;
    for (size_t i = 0; i < kRatioTitles.size(); ++i)
        out.push_back(static_cast<AspectRatioOption>(i));
    return out;
}

QString title(AspectRatioOption option)
{
    return kRatioTitles.at(static_cast<size_t>(option));
}

// Several titles share one shape: the three 16:9 options all give about 1.78 and the five 9:16
// options 0.5625. Custom leaves the switch and gives nothing, so callers must handle a missing
// ratio.
std::optional<double> ratio(AspectRatioOption option)
{
    switch (option) {
    case AspectRatioOption::ratio16_9:
    case AspectRatioOption::feedVideo16_9:
    case AspectRatioOption::landscapeVideo16_9:
        return 16.0 / 9.0;
    case AspectRatioOption::ratio4_3:
        return 4.0 / 3.0;
    case AspectRatioOption::ratio1_1:
    case AspectRatioOption::squarePost1_1:
        return 1.0;
    case AspectRatioOption::story9_16:
    case AspectRatioOption::verticalStory9_16:
    case AspectRatioOption::clip9_16:
    case AspectRatioOption::shortVideo9_16:
    case AspectRatioOption::shortClip9_16:
        return 9.0 / 16.0;
    case AspectRatioOption::custom:
        break;
    }
    return std::nullopt;
}

// "Custom" is found like any other title, so here it can still be told from unknown text;
// aspectRatioFromStoredTitle() merges the two.
std::optional<AspectRatioOption> aspectRatioFromTitle(const QString &text)
{
    for (size_t i = 0; i < kRatioTitles.size(); ++i)
        if (kRatioTitles.at(i) == text)
            return static_cast<AspectRatioOption>(i);
    return std::nullopt;
}

AspectRatioOption aspectRatioFromStoredTitle(const std::optional<QString> &text)
{
    if (!text)
        return AspectRatioOption::custom;
    const auto option = aspectRatioFromTitle(*text);
    return option.value_or(AspectRatioOption::custom);
}

QString rawValue(ClickHighlightColor colour)
{
    return kHighlights.at(static_cast<size_t>(colour));
}

// "None" gives the value none, while unknown text gives no value at all. Use
// clickHighlightFromStoredName() where that difference does not matter.
std::optional<ClickHighlightColor> clickHighlightFromRaw(const QString &text)
{
    for (size_t i = 0; i < kHighlights.size(); ++i)
        if (kHighlights.at(i) == text)
            return static_cast<ClickHighlightColor>(i);
    return std::nullopt;
}

ClickHighlightColor clickHighlightFromStoredName(const std::optional<QString> &text)
{
    if (!text)
        return ClickHighlightColor::none;
    return clickHighlightFromRaw(*text).value_or(ClickHighlightColor::none);
}

// The image name is derived from the colour's text, so renaming an entry in the table also changes
// which image is looked up.
QString menuImage(ClickHighlightColor colour)
{
    return QStringLiteral("screencast_") + rawValue(colour).toLower();
}

} // namespace RecorderControls

namespace RecorderControls {

// Permission::none and a value outside the enum both end at the final return.
QString permissionText(Permission permission)
{
    switch (permission) {
    case Permission::camera:
        return QStringLiteral("Camera");
    case Permission::microphone:
        return QStringLiteral("Microphone");
    case Permission::recorder:
        return QStringLiteral("Recorder");
    case Permission::screenshot:
        return QStringLiteral("Screenshot");
    case Permission::accessibility:
        return QStringLiteral("Accessibility");
    case Permission::none:
        break;
    }
    return QStringLiteral("None");
}

} // namespace RecorderControls

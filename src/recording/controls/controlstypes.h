#pragma once

// The small value types the recording controls share: the phase of a recording's interface and
// its text, the active panel tool, the camera shape, the control bar's aspect-ratio choices, the
// pointer-capture and audio-input bit sets, and the click-highlight colours.

#include "recording/controller/recordingwindow.h"

#include <QString>

#include <optional>
#include <vector>

namespace RecorderControls {

// "Ready", "Starting", "Initialized", "Recording", "Drawing"; read back case-insensitively.
QString rawValue(ControlsState state);
std::optional<ControlsState> stateFromRaw(const QString &text);

enum class ToolsState { none, confetti, notes, blur, drawing };
QString rawValue(ToolsState tool);
// Exact lower-case text only.
std::optional<ToolsState> toolFromRaw(const QString &text);

enum class CameraShape { circle = 0, square = 1, portrait = 2, landscape = 3, cutout = 4 };
std::optional<CameraShape> cameraShapeFromRaw(int raw);

// The control bar's ratio choices, in menu order; the title is what the user sees.
enum class AspectRatioOption {
    ratio16_9,
    ratio4_3,
    ratio1_1,
    feedVideo16_9,
    story9_16,
    squarePost1_1,
    verticalStory9_16,
    clip9_16,
    shortVideo9_16,
    landscapeVideo16_9,
    shortClip9_16,
    custom,
};
std::vector<AspectRatioOption> allAspectRatioOptions();
QString title(AspectRatioOption option);
// Width over height; none for custom.
std::optional<double> ratio(AspectRatioOption option);
// Exact title only.
std::optional<AspectRatioOption> aspectRatioFromTitle(const QString &text);
// A stored title: absent, unknown or "Custom" all give custom.
AspectRatioOption aspectRatioFromStoredTitle(const std::optional<QString> &text);

// Which pointer effects a recording captures.
struct CaptureOption
{
    qint64 rawValue = 0;
    static constexpr qint64 highlightClicks = 2;
    static constexpr qint64 recordCursor = 4;
    bool contains(qint64 member) const { return (rawValue & member) == member; }
    void insert(qint64 member) { rawValue |= member; }
    void remove(qint64 member) { rawValue &= ~member; }
    bool isEmpty() const { return rawValue == 0; }
};

// Which audio inputs are on.
struct AudioStates
{
    qint64 rawValue = 0;
    static constexpr qint64 microphone = 1;
    static constexpr qint64 systemAudio = 2;
    bool contains(qint64 member) const { return (rawValue & member) == member; }
    void insert(qint64 member) { rawValue |= member; }
    void remove(qint64 member) { rawValue &= ~member; }
    bool isEmpty() const { return rawValue == 0; }
};

enum class ClickHighlightColor { yellow, pink, red, blue, orange, green, none };
QString rawValue(ClickHighlightColor colour);
// Exact title ("Yellow" ... "None").
std::optional<ClickHighlightColor> clickHighlightFromRaw(const QString &text);
// The stored setting: the six colour names; anything else, or nothing, is None.
ClickHighlightColor clickHighlightFromStoredName(const std::optional<QString> &text);
// "screencast_yellow" ... "screencast_none".
QString menuImage(ClickHighlightColor colour);

} // namespace RecorderControls

namespace RecorderControls {

// A permission the controls may ask the user to grant; its text is the data of the bus message
// that opens the permission window.
enum class Permission { camera, microphone, recorder, screenshot, accessibility, none };
QString permissionText(Permission permission);

} // namespace RecorderControls

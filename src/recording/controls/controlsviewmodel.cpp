/*
 * Holds the state behind the recording controls and turns their actions into calls on callbacks
 * that the owner installs. Setters store a value, run its side effects and emit changed() so that
 * views redraw. Drawing, blur, notes and confetti share one tool state, and blur takes precedence
 * by making the other toggles return early. Delayed and asynchronous work holds a weak reference
 * to m_alive and stops if the model is gone. Callbacks are optional and tested before each call,
 * and drawing settings are loaded from the user defaults on construction.
 */
#include "recording/controls/controlsviewmodel.h"

#include "core/datahelper.h"
#include "core/log.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/userdefaults.h"
#include "recording/engine/lumicord.h"
#include "ui/colors.h"

#include <cmath>

using RecorderControls::Permission;
using RecorderControls::ToolsState;
using Screencast::FinishResponse;

namespace {

qv::UserDefaults &defaults()
{
    return qv::UserDefaults::standard();
}

// Puts the shortcut in brackets after the label: "Finish Recording" with the shortcut "X" becomes
// "Finish Recording (X)". A missing or empty shortcut leaves the label as it is, without empty
// brackets.
QString withHotKey(const QString &label, const std::optional<QString> &hotKey)
{
    if (!hotKey || hotKey->isEmpty())
        return label;
    return label + QStringLiteral(" (") + *hotKey + QLatin1Char(')');
}

} // namespace

// Picks the image from the recording type, the two input bits and the level. An audio recording
// looks at the level alone: level 3 gives "recorder-audio-only-active-3".
QString AudioMeterDisplay::imageName(Screencast::RecordingType type) const
{
    if (type == Screencast::RecordingType::audio)
        return QStringLiteral("recorder-audio-only-active-") + QString::number(audioLevel);
    const bool mic = audioStates.contains(RecorderControls::AudioStates::microphone);
    const bool system = audioStates.contains(RecorderControls::AudioStates::systemAudio);
    // With both inputs on, level 4 gives "recorder-audio-active-both-4"; with the microphone alone
    // it gives "recorder-audio-active-4". Level 0 falls through to the images without a number.
    if (mic && audioLevel >= 1)
        return QStringLiteral("recorder-audio-active")
            + (system ? QStringLiteral("-both-") : QStringLiteral("-"))
            + QString::number(audioLevel);
    if (mic)
        return system ? QStringLiteral("recorder-audio-active-both")
                      : QStringLiteral("recorder-audio-active-mic");
    return system ? QStringLiteral("recorder-audio-active-system")
                  : QStringLiteral("recorder-audio-disabled-both");
}

const QStringList &ScreencastControlsViewModel::colorsHex()
{
    // Written without a leading "#", which callers add when they build a colour. The stored
    // setting is compared with these strings exactly, and the first entry is the fallback.
    static const QStringList palette{QStringLiteral("FA3970"), QStringLiteral("FEF336"),
                                     QStringLiteral("FC2E29"), QStringLiteral("2F94F9"),
                                     QStringLiteral("FD933E"), QStringLiteral("24E529"),
                                     QStringLiteral("994AFE"), QStringLiteral("9ED34C"),
                                     QStringLiteral("FFFFFF"), QStringLiteral("0C0404")};
    return palette;
}

QSizeF ScreencastControlsViewModel::presetForQuality(qint64 quality)
{
    switch (quality) {
    case 0:
        return {3840, 2160};
    case 1:
        return {2560, 1440};
    case 2:
        return {1920, 1080};
    default:
        return {1280, 720};
    }
}

ScreencastControlsViewModel::ScreencastControlsViewModel()
{
    loadDrawingSettings();
}

ScreencastControlsViewModel::~ScreencastControlsViewModel() = default;

// Changes only the flag and the column's height. setBlur() is the full switch, which also handles
// the tool state and the annotation callbacks.
void ScreencastControlsViewModel::setBlurOn(bool on)
{
    m_blurOn = on;
    layoutDisplay.heightState = on ? ControlHeightState::blur : ControlHeightState::normal;
    Q_EMIT changed();
}

void ScreencastControlsViewModel::setState(ControlsState state)
{
    const ControlsState old = m_state;
    m_state = state;
    // Runs after m_state is replaced, because it compares the new state with the old one passed
    // in.
    stateDidChange(old);
    Q_EMIT changed();
}

void ScreencastControlsViewModel::setToolState(ToolsState tool)
{
    const ToolsState old = m_toolState;
    m_toolState = tool;
    Logger::log(QStringLiteral("oldValue: ") + RecorderControls::rawValue(old)
                    + QStringLiteral(", toolState: ") + RecorderControls::rawValue(tool),
                LogType::General);
    Q_EMIT changed();
}

void ScreencastControlsViewModel::setSelectedDuration(int seconds)
{
    m_selectedDuration = seconds;
    if (annotationHideInSecs)
        annotationHideInSecs(seconds);
    Q_EMIT changed();
}

void ScreencastControlsViewModel::setNotesEnabled(bool enabled)
{
    m_isNotesEnabled = enabled;
    // In blur mode the notes flag still changes, but the tool state stays with blur.
    if (!m_blurOn)
        setToolState(enabled ? ToolsState::notes : ToolsState::none);
    Q_EMIT changed();
}

void ScreencastControlsViewModel::setSelectedLineThickness(double thickness)
{
    const double old = m_selectedLineThickness;
    m_selectedLineThickness = thickness;
    // Only a changed thickness is saved and reported, and NaN on either side counts as a change.
    // The change signal below is sent in both cases.
    if (std::isnan(old) || std::isnan(thickness) || old != thickness) {
        defaults().setDouble(QStringLiteral("recAnnotationThickness"), thickness);
        if (m_annotationLineWidth)
            m_annotationLineWidth(thickness);
    }
    Q_EMIT changed();
}

// A new callback is called at once with the saved width. The settings were loaded in the
// constructor, before the callback could be installed, so it would otherwise hear nothing until
// the next change.
void ScreencastControlsViewModel::setAnnotationLineWidth(std::function<void(double)> callback)
{
    m_annotationLineWidth = std::move(callback);
    if (m_annotationLineWidth)
        m_annotationLineWidth(defaults().doubleForKey(QStringLiteral("recAnnotationThickness")));
}

void ScreencastControlsViewModel::loadDrawingSettings()
{
    QString stored = defaults().stringForKey(QStringLiteral("screencast.annotationcolor"));
    if (stored.isNull())
        stored = colorsHex().first();
    m_selectedDuration
        = static_cast<int>(defaults().integerForKey(QStringLiteral("drawingseconds")));
    if (annotationHideInSecs)
        annotationHideInSecs(m_selectedDuration);
    colors.clear();
    for (const QString &hex : colorsHex())
        colors.push_back(qv::color::colorFromHex(QStringLiteral("#") + hex));
    // A saved colour that is not in the palette is replaced by the first palette colour in memory;
    // the saved setting itself is not rewritten here.
    const QString chosen = colorsHex().contains(stored) ? stored : colorsHex().first();
    selectedColorHex = chosen;
    selectedColor = qv::color::colorFromHex(QStringLiteral("#") + chosen);
    if (defaults().boolForKey(QStringLiteral("screencast.recordCursor")))
        mouseCaptureOptions.insert(RecorderControls::CaptureOption::recordCursor);
    // A null string means nothing is stored and is passed on as no value. Any of the six colour
    // names turns click highlighting on; "None", unknown text or no value leaves it off.
    const QString highlight = defaults().stringForKey(QStringLiteral("screencast.clickhighlight"));
    if (RecorderControls::clickHighlightFromStoredName(
            highlight.isNull() ? std::nullopt : std::optional<QString>(highlight))
        != RecorderControls::ClickHighlightColor::none)
        mouseCaptureOptions.insert(RecorderControls::CaptureOption::highlightClicks);
    // The default of 5 is written before the read below, so a first run starts with a usable line
    // width.
    if (!defaults().contains(QStringLiteral("recAnnotationThickness")))
        defaults().setDouble(QStringLiteral("recAnnotationThickness"), 5.0);
    setSelectedLineThickness(defaults().doubleForKey(QStringLiteral("recAnnotationThickness")));
}

void ScreencastControlsViewModel::stateDidChange(ControlsState old)
{
    // The flag is flipped rather than set, so two changes in a row still show as two different
    // values. Setting the same state again leaves it alone.
    if (m_state != old)
        m_animate = !m_animate;
    // The controls are disabled on entering the starting state and enabled again only by the
    // change that leaves it.
    if (m_state == ControlsState::starting)
        isEnabled = false;
    else if (old == ControlsState::starting)
        isEnabled = true;
    // The height for a recording is set a moment later, so it comes after any height the caller
    // sets right after setState(). toggleDrawing() relies on this when it returns to a recording.
    // The state is checked again because it may have changed during the wait.
    qv::DispatchQueue::main().asyncAfter(0.01, [this, alive = std::weak_ptr<bool>(m_alive)] {
        if (!alive.lock() || m_state != ControlsState::recording)
            return;
        layoutDisplay.heightState
            = layoutDisplay.isHover ? ControlHeightState::expanded : ControlHeightState::short_;
        Q_EMIT changed();
    });
}

// The colour is saved before the callback hears of it. The callback's colour is built from text
// with a leading "#", added when missing: "2F94F9" becomes "#2F94F9".
void ScreencastControlsViewModel::setAnnotationColor(const QString &hex)
{
    selectedColor = qv::color::colorFromHex(hex);
    selectedColorHex = hex;
    defaults().setString(QStringLiteral("screencast.annotationcolor"), hex);
    Q_EMIT changed();
    if (annotationColor)
        annotationColor(qv::color::fromHexString(
            hex.contains(QLatin1Char('#')) ? hex : QStringLiteral("#") + hex));
}

// While drawing, blur can be neither switched on nor off, because both use the same annotation
// callbacks.
void ScreencastControlsViewModel::toggleBlur()
{
    if (m_state == ControlsState::drawing)
        return;
    setBlur(!m_blurOn);
}

void ScreencastControlsViewModel::exitBlurIfActive()
{
    if (m_state == ControlsState::drawing)
        return;
    if (m_blurOn || m_toolState == ToolsState::blur)
        setBlur(false);
}

// Switches blur with everything that belongs to it and remembers the tool it displaces. With notes
// active, switching on stores notes and shows blur; switching off brings notes back.
void ScreencastControlsViewModel::setBlur(bool on)
{
    // A repeated request does not run the switch again. A repeated "on" only corrects the tool
    // state if something else has changed it.
    if (on == m_blurOn) {
        if (!on)
            return;
        if (m_toolState != ToolsState::blur)
            setToolState(ToolsState::blur);
        return;
    }
    if (!on) {
        setBlurOn(false);
        // Blur is never restored as the earlier tool, since that would leave the tool state at
        // blur with the mode off.
        const ToolsState restore
            = toolStateBeforeBlur == ToolsState::blur ? ToolsState::none : toolStateBeforeBlur;
        toolStateBeforeBlur = ToolsState::none;
        setToolState(restore);
    } else {
        if (m_toolState != ToolsState::blur)
            toolStateBeforeBlur = m_toolState;
        setBlurOn(true);
        setToolState(ToolsState::blur);
    }
    // Comes last, so the annotation callbacks and the log see the flag and tool state already
    // updated.
    applyBlurTool(on);
}

// Switching on sends the selected colour, switching off sends no colour. The type is sent in both
// directions, ahead of the toggle.
void ScreencastControlsViewModel::applyBlurTool(bool on)
{
    if (on)
        setAnnotationColor(selectedColorHex);
    else if (annotationColor)
        annotationColor(std::nullopt);
    if (annotationType)
        annotationType(AnnotationType::blurRecord);
    if (annotationToggle)
        annotationToggle(on);
    // Switching blur on during a recording pauses it. Switching blur off does not resume it here;
    // isPaused stays set until another action clears it.
    if (on && m_state == ControlsState::recording) {
        isPaused = true;
        if (paused)
            paused(true);
    }
    Logger::log(QStringLiteral("state: ") + RecorderControls::rawValue(m_state)
                    + QStringLiteral(", toolState: ") + RecorderControls::rawValue(m_toolState),
                LogType::General);
    Q_EMIT changed();
}

void ScreencastControlsViewModel::toggleDrawing()
{
    if (m_blurOn)
        return;
    switch (m_state) {
    case ControlsState::ready:
    case ControlsState::recording:
        // Has to be saved before setState() overwrites m_state, because leaving the drawing mode
        // goes back to this state.
        previousState = m_state;
        setState(ControlsState::drawing);
        layoutDisplay.heightState = ControlHeightState::draw;
        setAnnotationColor(selectedColorHex);
        if (annotationType)
            annotationType(selectedAnnotationType);
        showAnnotationTools = true;
        setToolState(ToolsState::drawing);
        break;
    case ControlsState::drawing:
        if (annotationColor)
            annotationColor(std::nullopt);
        setState(previousState);
        showAnnotationTools = false;
        setToolState(ToolsState::none);
        // This height lasts when drawing began from the ready state. After a return to a
        // recording, the step queued by setState() replaces it about 10 ms later with the short or
        // expanded height.
        layoutDisplay.heightState = ControlHeightState::normal;
        Q_EMIT changed();
        break;
    // Drawing cannot begin in these two phases, so the request is dropped.
    case ControlsState::starting:
    case ControlsState::initialized:
        break;
    }
}

void ScreencastControlsViewModel::toggleNotes()
{
    if (m_blurOn)
        return;
    setNotesEnabled(!m_isNotesEnabled);
    setToolState(m_isNotesEnabled ? ToolsState::notes : ToolsState::none);
    // Called after the flag is flipped, so the callback gets the new value.
    if (didUpdateNotes)
        didUpdateNotes(m_isNotesEnabled);
}

void ScreencastControlsViewModel::fireConfetti()
{
    // The flag stays set for the whole effect, so another request within those 3 seconds is
    // ignored.
    if (m_blurOn || isConfettiEnabled)
        return;
    isConfettiEnabled = !isConfettiEnabled;
    setToolState(ToolsState::confetti);
    if (didStartConfetti)
        didStartConfetti(true);
    qv::DispatchQueue::main().asyncAfter(3.0, [this, alive = std::weak_ptr<bool>(m_alive)] {
        if (!alive.lock())
            return;
        // Flips the flag back, which allows the next burst and clears the confetti tool.
        isConfettiEnabled = !isConfettiEnabled;
        setToolState(isConfettiEnabled ? ToolsState::confetti : ToolsState::none);
    });
}

// Only asks the owner to start; the state is not changed here. Blur is ended first, so its
// annotation layer is off before the request goes out.
void ScreencastControlsViewModel::startRecording()
{
    if (m_state != ControlsState::ready && m_state != ControlsState::initialized)
        return;
    exitBlurIfActive();
    Logger::log(QStringLiteral("Recorder Start Clicked."), LogType::Recording);
    if (startRecord)
        startRecord(recordOptions(), selectedMicrophone());
}

QVariantMap ScreencastControlsViewModel::recordOptions() const
{
    // An unset quality is not 0: only a stored value picks one of the larger sizes.
    const QString key = QStringLiteral("screencast.quality");
    // The value -1 matches no case in presetForQuality(), so an unset quality gives 1280 by 720,
    // while a stored 0 gives 3840 by 2160.
    const qint64 quality = defaults().contains(key) ? defaults().integerForKey(key) : -1;
    return {{QStringLiteral("preset"), presetForQuality(quality)}};
}

// A device chosen in this session wins over the stored one. The stored identifier is kept under
// separate keys for audio recordings and for the other types.
std::optional<AudioDevice> ScreencastControlsViewModel::selectedMicrophone() const
{
    if (selectedAudioDevice)
        return selectedAudioDevice;
    const QString key = type == Screencast::RecordingType::audio
        ? QStringLiteral("screencast.audiorecord")
        : QStringLiteral("screencast.audio");
    const QString id = defaults().stringForKey(key);
    if (id.isEmpty())
        return std::nullopt;
    for (const auto &device : Lumicord::Devices::audio())
        if (device.id == id)
            return AudioDevice{device.id, device.name};
    // The stored device is not in the current list. It is still returned, with an empty name, so
    // the caller must not count on a name being there.
    return AudioDevice{id, QString()};
}

// The owner gets the save request while the state is still recording; only then does the model go
// back to ready and the timer text to zero. In any other state, drawing included, nothing happens.
void ScreencastControlsViewModel::finishRecording()
{
    if (m_state != ControlsState::recording)
        return;
    if (finishRecord)
        finishRecord(FinishResponse::save);
    setState(ControlsState::ready);
    isPaused = false;
    timerDisplay.recordTime = QStringLiteral("00:00");
    Q_EMIT changed();
}

void ScreencastControlsViewModel::requestDiscard()
{
    // Whether there is still something to discard is decided in confirm(), from the state at the
    // end of this delay.
    qv::DispatchQueue::main().asyncAfter(0.3, [this, alive = std::weak_ptr<bool>(m_alive)] {
        if (!alive.lock())
            return;
        confirm(QStringLiteral("Discard"), QStringLiteral("Discard recording?"),
                QStringLiteral("Do you want to discard your recording?"), FinishResponse::discard);
    });
}

void ScreencastControlsViewModel::confirm(const QString &action, const QString &title,
                                          const QString &message, FinishResponse response)
{
    // With no recording under way there is nothing to ask about, so the owner is told to discard
    // at once, whatever response was passed in.
    if (m_state != ControlsState::recording && m_state != ControlsState::drawing) {
        if (finishRecord)
            finishRecord(FinishResponse::discard);
        return;
    }
    // The recording is paused while the question is open. One that is already paused is not paused
    // a second time.
    if (!isPaused) {
        exitBlurIfActive();
        isPaused = true;
        if (paused)
            paused(true);
    }
    Q_EMIT changed();
    // The answer can come after the model is destroyed, so the weak reference is tested before any
    // member is touched.
    auto done = [this, alive = std::weak_ptr<bool>(m_alive), response](bool actionChosen) {
        if (!alive.lock())
            return;
        if (actionChosen) {
            // Blur mode would make the window refuse the finish; it ends with the recording.
            exitBlurIfActive();
            // The flag is cleared without calling paused(false), because the recording is ending
            // and not resuming.
            isPaused = false;
            if (finishRecord)
                finishRecord(response);
            setState(ControlsState::ready);
            layoutDisplay.hideInRec = false;
            layoutDisplay.heightState = ControlHeightState::normal;
            Q_EMIT changed();
            return;
        }
        qv::DispatchQueue::main().asyncAfter(0.2, [this, alive = std::weak_ptr<bool>(m_alive)] {
            // Something else may have resumed the recording during the 0.2 seconds, and then there
            // is nothing left to do.
            if (!alive.lock() || !isPaused)
                return;
            exitBlurIfActive();
            isPaused = false;
            if (paused)
                paused(false);
            Q_EMIT changed();
        });
    };
    if (askConfirmation)
        askConfirmation(action, title, message, std::move(done));
}

// Brings only the model back to its ready look; the owner is not asked to finish or discard
// anything. The delayed step queued by setState() finds a state other than recording and leaves
// the height alone.
void ScreencastControlsViewModel::reset()
{
    isPaused = false;
    setState(ControlsState::ready);
    layoutDisplay.hideInRec = false;
    layoutDisplay.heightState = ControlHeightState::normal;
    Q_EMIT changed();
}

void ScreencastControlsViewModel::readyButtonTapped(ReadyStateButtonKind kind)
{
    if (kind == ReadyStateButtonKind::captureClicks)
        return;
    const bool video = kind == ReadyStateButtonKind::video;
    // A count above zero ends the tap here. A count of zero, or one that was never set, goes on to
    // the permission check.
    const std::optional<int> items = video ? videoMenuItems : audioMenuItems;
    if (items && *items > 0)
        return;
    if (!checkPermission)
        return;
    const Permission permission = video ? Permission::camera : Permission::microphone;
    checkPermission(permission,
                    [this, alive = std::weak_ptr<bool>(m_alive), permission](bool granted) {
                        // The answer is passed on through the main queue, and the model's
                        // existence is tested there, right before it is used.
                        qv::DispatchQueue::main().async([this, alive, permission, granted] {
                            if (alive.lock())
                                permissionResult(granted, permission);
                        });
                    });
}

// A granted permission needs no action. A refusal first asks the owner to request the permission
// and then discards the recording being prepared.
void ScreencastControlsViewModel::permissionResult(bool granted, Permission permission)
{
    if (granted)
        return;
    if (requestPermission)
        requestPermission(permission);
    if (finishRecord)
        finishRecord(FinishResponse::discard);
}

// The label names what a click will do, not the current state: a paused recording shows "Resume
// Recording", a running one "Pause Recording".
QString ScreencastControlsViewModel::pauseResumeTooltip() const
{
    return withHotKey((isPaused ? QStringLiteral("Resume") : QStringLiteral("Pause"))
                          + QStringLiteral(" Recording"),
                      DataHelper::hotkeyRecPauseResumeTitle());
}

QString ScreencastControlsViewModel::finishRecTooltip() const
{
    // The text is put together on each call, so nothing here needs updating when the shortcut
    // title differs the next time.
    return withHotKey(QStringLiteral("Finish Recording"), DataHelper::hotkeyRecStartStopTitle());
}

QString ScreencastControlsViewModel::resetTooltip() const
{
    return withHotKey(QStringLiteral("Restart Recording"), DataHelper::hotkeyRecRestartTitle());
}

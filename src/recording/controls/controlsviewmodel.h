#pragma once

// The model behind one recording's control bar: the phase of the recording and the active tool,
// the drawing colour, thickness and hide delay, and the small display models of the panel (the
// elapsed time, the microphone meter, the panel's height mode). It does no recording work: every
// decision reaches the recording window through the callbacks below, and a callback that is not
// installed is skipped. Main thread only; `changed` is emitted after every published change.

#include "annotation/editor/annotationview.h"
#include "recording/controls/controlstypes.h"

#include <QColor>
#include <QObject>
#include <QSizeF>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

struct RecordingTimerDisplay
{
    QString recordTime = QStringLiteral("0:00");
};

struct AudioMeterDisplay
{
    int audioLevel = 0;
    RecorderControls::AudioStates audioStates;
    // The microphone button's image for a recording type.
    QString imageName(Screencast::RecordingType type) const;
};

enum class ControlHeightState { normal, short_, expanded, recording, blur, draw };

struct PanelLayoutDisplay
{
    ControlHeightState heightState = ControlHeightState::normal;
    bool hideInRec = false;
    bool isHover = false;
    bool isDragging = false;
};

class ScreencastControlsViewModel : public QObject
{
    Q_OBJECT

public:
    using AnnotationType = qv::editor::AnnotationType;
    using ToolsState = RecorderControls::ToolsState;

    enum class ReadyStateButtonKind { captureClicks, audio, video };

    // The drawing palette, six hex digits each.
    static const QStringList &colorsHex();
    // The capture size for a "screencast.quality" value.
    static QSizeF presetForQuality(qint64 quality);

    ScreencastControlsViewModel();
    ~ScreencastControlsViewModel() override;

    RecordingTimerDisplay timerDisplay;
    AudioMeterDisplay audioMeter;
    PanelLayoutDisplay layoutDisplay;

    // --- Published state ----------------------------------------------------------------------
    bool blurOn() const { return m_blurOn; }
    void setBlurOn(bool on);
    ControlsState state() const { return m_state; }
    // Runs stateDidChange() with the previous phase.
    void setState(ControlsState state);
    ToolsState toolState() const { return m_toolState; }
    void setToolState(ToolsState tool);
    int selectedDuration() const { return m_selectedDuration; }
    // Stores and sends annotationHideInSecs.
    void setSelectedDuration(int seconds);
    bool isNotesEnabled() const { return m_isNotesEnabled; }
    void setNotesEnabled(bool enabled);
    double selectedLineThickness() const { return m_selectedLineThickness; }
    // A different value (NaN counts as different) is stored under "recAnnotationThickness" and
    // sent as annotationLineWidth.
    void setSelectedLineThickness(double thickness);
    bool animate() const { return m_animate; }

    Screencast::RecordingType type = Screencast::RecordingType::video;
    bool isPaused = false;
    bool isEnabled = true;
    bool isBlurTrashEnabled = true;
    bool isVideoEnabled = false;
    bool isConfettiEnabled = false;
    bool showAnnotationTools = false;
    RecorderControls::CaptureOption mouseCaptureOptions;
    QString selectedColorHex = QStringLiteral("FA3970");
    QColor selectedColor = Qt::yellow;
    AnnotationType selectedAnnotationType = AnnotationType::pencil;
    std::vector<QColor> colors;
    ControlsState previousState = ControlsState::ready;
    ToolsState toolStateBeforeBlur = ToolsState::none;
    std::optional<AudioDevice> selectedAudioDevice;
    // How many items the bar's microphone and camera menus hold (none: no menu).
    std::optional<int> audioMenuItems;
    std::optional<int> videoMenuItems;

    // --- Callbacks ----------------------------------------------------------------------------
    std::function<void()> didUpdateSize;
    std::function<void()> deleteAllblurs;
    std::function<void(bool)> didUpdateNotes;
    std::function<void(bool)> didStartConfetti;
    std::function<void(const std::optional<QColor> &)> annotationColor;
    std::function<void(bool)> annotationToggle;
    std::function<void(int)> annotationHideInSecs;
    std::function<void(AnnotationType)> annotationType;
    std::function<void(const QVariantMap &, const std::optional<AudioDevice> &)> startRecord;
    std::function<void(bool)> paused;
    std::function<void(Screencast::FinishResponse)> finishRecord;
    std::function<void(RecorderControls::Permission)> requestPermission;
    // Installing it delivers the stored thickness at once.
    void setAnnotationLineWidth(std::function<void(double)> callback);
    const std::function<void(double)> &annotationLineWidth() const { return m_annotationLineWidth; }

    // Asks the user to confirm an action in a warning sheet with the buttons `action` and
    // "Resume"; `done` gets true for the action. Installed by the control bar.
    std::function<void(const QString &action, const QString &title, const QString &message,
                       std::function<void(bool)> done)>
        askConfirmation;
    // Checks a permission; the answer may come on any thread.
    std::function<void(RecorderControls::Permission, std::function<void(bool)>)> checkPermission;

    // --- Operations ----------------------------------------------------------------------------
    void startRecording();
    // The options Record hands on with the request (the picture size of the chosen quality).
    QVariantMap recordOptions() const;
    void finishRecording();
    void requestDiscard();
    void confirm(const QString &action, const QString &title, const QString &message,
                 Screencast::FinishResponse response);
    void reset();
    void toggleDrawing();
    void toggleBlur();
    void setBlur(bool on);
    void exitBlurIfActive();
    void applyBlurTool(bool on);
    void toggleNotes();
    void fireConfetti();
    void readyButtonTapped(ReadyStateButtonKind kind);
    void setAnnotationColor(const QString &hex);
    void loadDrawingSettings();
    std::optional<AudioDevice> selectedMicrophone() const;
    void stateDidChange(ControlsState old);

    QString pauseResumeTooltip() const;
    QString finishRecTooltip() const;
    QString resetTooltip() const;

Q_SIGNALS:
    void changed();

private:
    void permissionResult(bool granted, RecorderControls::Permission permission);

    bool m_blurOn = false;
    bool m_animate = false;
    ControlsState m_state = ControlsState::ready;
    ToolsState m_toolState = ToolsState::none;
    int m_selectedDuration = 3;
    bool m_isNotesEnabled = false;
    double m_selectedLineThickness = 5.0;
    std::function<void(double)> m_annotationLineWidth;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

#pragma once

// The floating control bar of a recording: a narrow dark panel beside the selection that shows
// one column of controls per phase. Before recording: the record button, the option buttons
// (cursor and desktop, audio, camera), the tools (draw, notes, blur, confetti) and cancel. While
// recording: finish and pause or resume, and, while the pointer is over the panel, restart, the
// camera menu, the tools and cancel (in blur mode the blur tools). While drawing: "Done", the
// colour, the drawing tools with the thickness slider and the hide delay. Every press goes to the
// view model; the bar only shows it. It asks its confirmations in warning sheets of its own.

#include "recording/controls/controlsviewmodel.h"
#include "recording/controls/optionmenus.h"
#include "recording/controls/panelcontrols.h"
#include "recording/controls/selectiongeometry.h"

#include <QPixmap>
#include <QPointer>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>

class QAbstractButton;
class QVariantAnimation;
class QVBoxLayout;

namespace RecorderPanel {
class ColorSwatchButton;
class VerticalSlider;
} // namespace RecorderPanel

class ControlBar : public QWidget
{
    Q_OBJECT

public:
    explicit ControlBar(ScreencastControlsViewModel *model, QWidget *parent = nullptr);
    ~ControlBar() override;

    // The side of the selection the bar last took.
    enum class Side { left, right };
    Side side() const { return m_side; }
    // Places the bar beside a selection: left of it where the screen leaves room, else right of
    // it, else inside its left edge; for the whole screen, inside the screen's left edge,
    // vertically centred. Both rectangles in global coordinates. Nothing happens while the user
    // drags the bar. The tooltips stand on the side away from the selection.
    void placeBeside(const QRectF &selection, const QRectF &screen, bool fullscreen);

    // Called after the bar moved (placement, a drag by its background).
    std::function<void()> onFrameChanged;

    // The bar's "whole screen" and "back to a region" requests (the recording window's).
    std::function<void()> fullscreen;
    std::function<void()> exitFullscreen;
    // Whether the whole screen is chosen.
    void setFullscreenChosen(bool chosen) { m_fullscreen = chosen; }

    // A control of the panel by name ("record", "finish", "pauseResume", "captureClicks",
    // "audio", "video", "restart", "overflowVideo", "draw", "notes", "blur", "confetti",
    // "discard", "deleteBlurs", "done", "colour", "tool-pencil" … "tool-numbered", "delay").
    QAbstractButton *button(const QString &name) const;
    RecorderPanel::RecordButton *recordButton() const { return m_record; }
    RecorderPanel::VerticalSlider *thicknessSlider() const { return m_slider; }
    RecorderPanel::RecordingTimerHeader *timerHeader() const { return m_timer; }
    // The names of the controls shown now, top to bottom (dividers as "divider").
    QStringList column() const;
    // The option menus the ready phase's buttons open.
    RecordingOptionMenus *menus() const { return m_menus; }
    // The menu an option button with this image name opens, if any.
    QMenu *menuFor(const QString &imageName) const;
    // Whether the recording column shows its extra buttons (the pointer is over the panel).
    bool showsButtons() const { return m_showButtons; }
    void refresh();

    // The pointer entered or left the panel.
    void handleHover(bool hovering);

    // Follows the live level of the chosen microphone while one is on.
    void startObservingMicrophoneLevel();
    void stopObservingMicrophoneLevel();
    // A level from the microphone (any thread): rounded, 0 … 10; non-finite counts as 0.
    static int meterLevel(double level);
    // The meter's level as the bar shows it (main thread).
    void setAudioLevel(int level);
    int audioLevel() const { return m_audioLevel; }

    // The colour and hide-delay pickers of the drawing column.
    void toggleColourPopover();
    void toggleDelayPopover();
    bool colourPopoverShown() const { return m_showPopover; }
    bool delayPopoverShown() const { return m_showTimePopover; }

    // Animations of a shown bar: on a change of phase the controls that leave fade out while
    // the new phase's controls fade in and the panel, and with it the window, takes its new
    // height (0.15 s, ease-in); the recording column's extra buttons fade in or out while the
    // panel's background grows or shrinks to them (0.35 s, ease-in-out); the content fades back
    // in when the panel is shown again while recording (0.35 s, ease-in-out). A hidden bar
    // changes at once, and hiding the bar ends a running change where it was going.
    bool isAnimating() const;
    // The height of the panel's painted background now (its content's height once at rest; the
    // window may be taller, clear below it).
    double backgroundHeight() const;
    // Controls that have just left the column and are still fading out (names as column()).
    QStringList fadingOut() const;
    double contentOpacity() const { return m_contentOpacity; }
    // The part of the window that takes the pointer: the panel's painted background, rounded
    // corners included (window coordinates). The clear rest of the window lets the pointer
    // through to the windows below; under X11 the window's input shape follows this at every
    // change of the panel's size, animation steps included.
    QRegion inputRegion() const;

protected:
    // A press on the bar's background (not on a control) arms a drag; the window follows the
    // pointer with at most one move queued at a time.
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    // A new size (other buttons for the phase, the timer shown) is reported through the view
    // model's didUpdateSize; so is a resize of any other window of the program but the desktop
    // cover (eventFilter).
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool event(QEvent *event) override;

private:
    RecorderPanel::MenuThemedButton *addMenuButton(const QString &name);
    ThemedButton *addIconButton(const QString &name, const QString &image,
                                std::function<void()> action,
                                const RecorderPanel::PanelIconColours &colours = {});
    void applyRecordingHover(bool hovering);
    void scheduleHoverStep(int ms, std::function<void()> step);
    void menuDidClose();
    void setShowButtons(bool show);
    void resizeToContent();
    int contentHeight(); // lays the column out at its own height
    double panelHeightNow() const; // the background's height as drawn, however tall the window
    QString nameOf(const QWidget *w) const;
    void applyFades();
    // The window's height for the panel as it is drawn now.
    int windowHeight();
    // Ends every running animation where it was going.
    void finishAnimations();
    void updateInputShape();

    ScreencastControlsViewModel *m_model;
    QWidget *m_content;
    QVBoxLayout *m_layout;
    RecorderPanel::RecordingTimerHeader *m_timer;
    RecorderPanel::RecordButton *m_record;
    RecorderPanel::ColorSwatchButton *m_colour;
    RecorderPanel::VerticalSlider *m_slider;
    QWidget *m_sliderBox;
    std::vector<QWidget *> m_order; // every control, top to bottom
    std::map<QString, QWidget *> m_controls;
    RecordingOptionMenus *m_menus;
    Side m_side = Side::right;
    bool m_fullscreen = false;
    bool m_showButtons = false;
    bool m_showPopover = false;
    bool m_showTimePopover = false;
    ControlsState m_shownState = ControlsState::ready;
    QTimer m_pendingHover;
    std::function<void()> m_pendingHoverStep;
    int m_audioLevel = 0;
    std::shared_ptr<int> m_levelOwner; // the microphone service holds it weakly
    QPoint m_initialLocation; // pointer minus window origin at the press; null: no drag
    std::optional<QPoint> m_pendingDragOrigin;
    bool m_dragFrameCoalesced = false; // a move is already queued
    bool m_moved = false; // moved by a drag since the last release

    // Animations (see isAnimating()).
    struct LeavingControl
    {
        QString name;
        QRect frame;
        QPixmap picture;
    };
    bool m_refreshed = false; // the first refresh builds the column without animation
    QVariantAnimation *m_sectionFade;
    std::vector<QPointer<QWidget>> m_sectionEntering;
    std::vector<LeavingControl> m_sectionLeaving;
    double m_sectionFromHeight = 0; // the background's height when the phase changed
    double m_sectionToHeight = 0; // … and the new phase's
    QVariantAnimation *m_overflowFade;
    double m_openness = 0; // 0: extra buttons folded … 1: shown
    int m_collapsedHeight = 0;
    int m_expandedHeight = 0;
    std::vector<QPointer<QWidget>> m_overflowEntering;
    std::vector<LeavingControl> m_leaving;
    QVariantAnimation *m_contentFade;
    double m_contentOpacity = 1;
    bool m_shownHidden = false;
    std::optional<QRegion> m_appliedInputShape; // last sent to the window system
};

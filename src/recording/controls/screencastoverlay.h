#pragma once

// The see-through window over one display on which the user chooses what to record: everything
// outside the selection is dimmed, the selection is drawn, moved and resized with its eight
// handles (SelectionDrag), instructions show until something is chosen, and the three-second
// countdown with its Skip button runs over the selection before a recording starts. It decides
// nothing about the recording: it reports to its owner through the callbacks below.
//
// Where a compositing manager runs the window is translucent. Without one it shows the screen
// as it was when it opened (dimmed) while the user chooses; once recording starts it is gone
// from the screen, so the live content stays in view and in the recording.
//
// Coordinates are the window's own (points, origin top left). Main thread only.

#include "recording/aids/focusoverlay.h"
#include "recording/controls/selectiongeometry.h"

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QVariantAnimation;

class ScreencastOverlay : public QWidget
{
    Q_OBJECT

public:
    explicit ScreencastOverlay(QWidget *parent = nullptr);
    ~ScreencastOverlay() override;

    std::optional<qreal> aspectRatio;
    bool lockAspectRatio = false;
    bool canDrag = true;
    bool drawAnchors = true;

    QRectF recordingRect() const { return m_drag.recordingRect; }
    // The owner writes the selection, then calls updateSelection().
    void setRecordingRect(const QRectF &rect) { m_drag.recordingRect = rect; }
    void updateSelection();
    bool isActive() const { return m_isActive; }
    void setActive(bool active);
    bool translucent() const { return m_translucent; }

    // Makes the selection adjustable again with the dimming hole at `rect`.
    void showSelection(const QRectF &rect);
    // A recording begins: the display around the recorded area is dimmed, and the dimming
    // shrinks in 0.35 s about its centre to nothing across and 18 % of its height while its
    // centre slides to the display's left edge (to the right edge of the usable area when the
    // bar stands right of the selection) and it fades from full to 0.3 (ease-in-out); then the
    // overlay leaves the screen. The recorded area is uncovered at once (the whole overlay
    // leaves at once when it covers nothing else) and `done` runs then, before the animation.
    // Pointer presses pass through from the start. A later call runs `done` at once.
    // `recorded` is the recorded area in the overlay's coordinates (none: the selection, or the
    // whole display without one).
    void animateRecordingStart(std::function<void()> done = {}, const QRectF &recorded = {});
    bool isAnimatingRecordingStart() const { return m_collapse.has_value(); }
    // The dimmed rectangle and its strength (1 … 0.3) at a point (0 … 1) of that animation.
    struct Collapse
    {
        QRectF rect;
        qreal opacity = 1;
    };
    static Collapse collapseAt(const QRectF &bounds, const QRectF &usable, bool rightControls,
                               qreal progress);
    void moveSelection(qreal dx, qreal dy);
    // A press at a point of the window (the owner's release handling also calls it).
    void handleMouseDown(const QPointF &p);
    // Shows the hint that asks for a blur box until hideAddBlurMessage().
    void showAddBlurMessage();
    void hideAddBlurMessage();
    bool isAddBlurMessageVisible() const { return m_blurHint; }

    // The countdown: "3", "2", "1" a second apart, then the chime and countdownElapsed once,
    // with the moment it ended on the monotonic clock: without a countdown, the moment Record
    // was pressed when it starts from that press.
    void startCountdown();
    void finishCountdown();
    bool isCountingDown() const { return m_countdown.isActive(); }
    QString countdownText() const { return m_countdownText; }
    bool isSkipVisible() const { return m_skipVisible; }
    QRectF skipButtonRect() const;
    // Stops a countdown without a report and drops the owner's callbacks (skip stays).
    void reset();

    // The dimming outside the selection; the owner may ask for its next change to be animated.
    ScreencastFocusOverlay &focusLayer() { return m_focus; }

    QString dimensionText() const;
    bool areInstructionsVisible() const { return m_instructions; }
    // A line of explanation at the top of the overlay until the next press (empty: none).
    void showNotice(const QString &text);
    QString notice() const { return m_notice; }
    QStringList instructionLines() const;

    std::function<void(const QRectF &rect, bool changing)> selectionUpdated;
    std::function<void(bool dragging)> isDragging;
    std::function<void()> didClick;
    std::function<void(int64_t endedAt)> countdownElapsed;
    std::function<void()> skip;
    // Keys pressed while the overlay has the focus; true when the owner took the key.
    std::function<bool(QKeyEvent *)> keyHandler;
    // Window picking: a press the owner takes (true) starts no selection; pointer movement
    // without a press is reported; the highlighted window's rectangle is drawn.
    std::function<bool(const QPointF &)> pressInterceptor;
    std::function<void(const QPointF &)> hoverHandler;
    std::optional<QRectF> highlightRect;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void tick();
    void chimeFinished();
    void chooseCursor(const QPointF &p);
    // Gives the dimming the selection as its hole (none while inactive); a one-shot animation
    // request is used up by it.
    void syncFocus();

    SelectionGeometry::SelectionDrag m_drag;
    ScreencastFocusOverlay m_focus;
    bool m_isActive = true;
    bool m_translucent = false;
    bool m_instructions = true;
    bool m_blurHint = false;
    bool m_skipVisible = false;
    bool m_isCountdownFinishing = false;
    int64_t m_countdownEndedAt = 0;
    bool m_pressed = false;
    QString m_countdownText;
    QString m_notice;
    QTimer m_countdown;
    QImage m_background;
    QVariantAnimation *m_startAnimation = nullptr;
    std::optional<Collapse> m_collapse; // the start animation's dimming while it runs
    std::vector<std::function<void()>> m_startDone;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

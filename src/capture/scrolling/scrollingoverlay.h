#pragma once

// The see-through window that lies over one display while a scrolling capture is set up and
// recorded. In it the user drags, moves and resizes the capture rectangle, sees its size while
// editing it, a preview of the stitched image beside it, and short hints: where to move the
// pointer to start automatic scrolling, "Please slow down" when the content moves too fast, and a
// warning when the rectangle is too small or registration lost track. While automatic scrolling
// is on and the pointer is inside the rectangle, the overlay posts a wheel step at once and then
// every 0.3 s, so the program under the rectangle scrolls by itself.
//
// Where a compositing manager runs, the window is translucent and dims everything outside the
// rectangle. Without one, it shows the screen as it was when the capture opened (dimmed) while the
// user chooses the rectangle, and once recording starts it is shaped to the outline, the boxes
// and nothing else, so the live content inside the rectangle stays in view and in reach.
//
// Coordinates are the window's own (points, origin top left). Main thread only.

#include "capture/scrolling/imageregistration.h"
#include "ui/screenhelpers.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class ScrollingScreenshotOverlay : public QWidget
{
    Q_OBJECT

public:
    // At most one action per 0.3 s (monotonic clock).
    class Throttler
    {
    public:
        Throttler() { m_clock.start(); }
        // Runs `action` when 0.3 s have passed since the last run and notes the time.
        bool run(const std::function<void()> &action);

    private:
        QElapsedTimer m_clock;
        qint64 m_last = 0;
    };

    enum class Anchor {
        none,
        topLeft,
        top,
        topRight,
        right,
        bottomRight,
        bottom,
        bottomLeft,
        left
    };

    explicit ScrollingScreenshotOverlay(QScreen *screen);
    ~ScrollingScreenshotOverlay() override;

    bool shownWarning = false;
    QString autoScrollMessage = QStringLiteral("Move cursor here to start scrolling");
    bool isAutoScrolling = false;
    bool isMouseInside = true;
    bool isMouseInsideRecordRect = false;
    std::optional<qreal> aspectRatio;
    QRectF recordingRect;
    bool isScrollingCapture = false;
    bool hideScrollingCapture = false;
    int scrollSpeed = -3;
    std::optional<AutoScrollMessageType> messageType;
    bool isActive = true;
    bool canDrag = true;
    bool drawAnchors = true;
    // The screen as it was when the capture opened, shown while choosing where nothing composites.
    QImage background;

    std::function<void(const QRectF &rect, bool changing)> selectionUpdated;
    std::function<void(bool dragging)> isDragging;
    std::function<void()> didClick;
    // Keys pressed while the overlay has the focus (the capture window's key monitor); true when
    // the key was handled.
    std::function<bool(QKeyEvent *)> keyHandler;

    void setSelectionSize(const QRectF &rect);
    void applySelection();
    void moveSelection(qreal dx, qreal dy);
    QString dimensionText() const;
    void applyActiveState();
    void updateAutoScrollState();
    // The pointer's global position moved (the capture window's monitors).
    void handleMouseMoved(const QPoint &globalPosition);
    void smoothScroll();
    void showMessage();
    void showScrollingLabels();
    void releaseCallbacks();
    void setScrollingCapture(const QImage &preview);
    QImage scrollingCapture() const { return m_scrollingCapture; }
    // Locks or unlocks the rectangle (recording): no editing, mouse events pass through.
    void setLocked(bool locked);
    void startAutoScrollTimer();
    void stopAutoScrollTimer();
    bool isAutoScrollTimerActive() const { return m_autoScrollTimer.isActive(); }
    QTimer &autoScrollTimer() { return m_autoScrollTimer; }
    VerticalExpandingImageView *previewView() const { return m_preview; }
    void setPreviewHidden(bool hidden);

    // What is on show, for the capture window and tests.
    bool isHintBoxVisible() const { return m_hintVisible; }
    bool isWarningVisible() const { return m_warningVisible; }
    bool isDimensionBoxVisible() const { return m_dimensionVisible; }
    bool isInstructionVisible() const { return m_instructionVisible; }
    QString hintText() const { return m_hintText; }
    QString instructionText() const { return m_instructionText; }
    bool translucent() const { return m_translucent; }
    // Whether the rectangle lets the user's input through to the page beneath.
    bool isLocked() const { return m_locked; }
    int postedScrollSteps() const { return m_postedSteps; }

    // Where a rectangle that is too small for automatic scrolling ends: under 20000 square points,
    // or under 0.11 of the screen's width or height.
    static bool tooSmallForAutoScroll(const QSizeF &rect, const QSizeF &screen);
    // Why a capture under Wayland is scrolled by hand.
    static QString handScrollingText();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    Anchor anchorAt(const QPointF &p) const;
    static QPointF anchorPoint(Anchor anchor, const QRectF &r);
    static Anchor opposite(Anchor anchor);
    void chooseCursor(const QPointF &p);
    void hideMessagesLater();
    void updateShape();
    QRectF hintBoxRect() const;
    QRectF warningRect() const;
    QRectF dimensionRect() const;
    QRectF instructionRect() const;

    QPointer<VerticalExpandingImageView> m_preview;
    QImage m_scrollingCapture;
    Throttler m_messageThrottler;
    Throttler m_autoScrollThrottler;
    QTimer m_autoScrollTimer;
    bool m_translucent = false;
    bool m_locked = false;
    bool m_didDrag = false;
    bool m_pressed = false;
    QPointF m_start;
    Anchor m_resizeAnchor = Anchor::none;
    bool m_hintVisible = false;
    bool m_warningVisible = false;
    bool m_dimensionVisible = false;
    bool m_instructionVisible = true;
    QString m_hintText;
    QString m_instructionText = QStringLiteral("Drag to record part of your screen.");
    int m_postedSteps = 0;
};

#pragma once

// The full-screen window in which the user chooses what a screenshot holds. It covers one screen
// with the frozen image of that screen, dims it and lets the user drag a region, click for the
// whole screen, press Space to pick a window or S for a scrolling capture; Escape cancels. A box
// by the pointer shows its position, and the region's size while dragging. A timed capture
// counts "3", "2", "1" over the chosen area before the result goes out.
//
// Under X11 the overlay is an override-redirect window that grabs the pointer and the keyboard
// while it is up (the server drops both grabs if the program dies). Coordinates inside the
// overlay are its widget coordinates (points, origin top left).

#include "capture/earlymousepress.h"
#include "capture/highlightwindow.h"
#include "capture/overlaygrab.h"

#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <thread>
#include <vector>

class QScreen;
class QTimer;

class ScreenOverlay : public QWidget
{
    Q_OBJECT

public:
    enum class SelectionMode { none, partial, window, fullscreen };
    enum class Anchor { topLeft, top, topRight, right, bottomRight, bottom, bottomLeft, left };

    // What the overlay hands back; a cancellation has every value absent.
    struct Area
    {
        std::optional<QImage> image;
        std::optional<qreal> scale;
        std::optional<QRectF> rect; // points, from the top-left corner of the overlay's screen
        std::optional<QString> windowTitle;
        std::optional<quint32> windowNumber;
        std::optional<quint32> displayNumber;
        bool isCancel() const
        {
            return !image && !scale && !rect && !windowTitle && !windowNumber && !displayNumber;
        }
    };

    explicit ScreenOverlay(QScreen *screen);
    ~ScreenOverlay() override;

    static QString modeName(SelectionMode mode);

    // Shows the overlay on its screen and takes the pointer and keyboard grabs.
    void present();
    // Makes the window (not yet shown) and the memory its frames are painted into, at the
    // screen's size, and has the system hand that memory over on a thread of its own while the
    // caller goes on (grabs the screen, say): the first frame then paints into memory already
    // there. present() waits for it.
    void prepareSurface();
    // Paints rows [top, top + rows) of the first frame's ground, the frozen picture dimmed, into
    // the memory prepareSurface made, while a grab brings those rows in (they are still in the
    // processor's cache): the first frame then only draws what lies above them, where it would
    // otherwise read the screen-sized picture once to copy it and the copy again to dim it.
    // Rows of any other picture than the `background` the overlay is shown with are not used.
    void paintGroundRows(const QImage &picture, int top, int rows);
    // Runs `work` from the event loop once the overlay's first frame has been painted.
    void whenPainted(std::function<void()> work);
    bool isPainted() const { return m_painted; }

    void applyEarlyPress(const EarlyMousePress::Plan &plan);
    void lockSelection();
    void startWindowPicking();
    void dismiss();
    void tearDown();

    // The gesture steps; points are global, the current pointer when absent.
    void press(std::optional<QPointF> at = std::nullopt);
    void drag(std::optional<QPointF> to = std::nullopt);
    bool release();
    void finishSelection();

    QScreen *overlayScreen() const { return m_screen; }
    SelectionMode mode() const { return m_mode; }
    QRectF recordingRect() const { return m_recordingRect; }
    bool canDrag() const { return m_canDrag; }
    bool hasGrabs() const { return m_grab.isHeld(); }
    QString countdownText() const { return m_countdown; }
    QString pointerText() const { return m_pointerText; }
    // Where the box with the pointer's position or the rectangle's size is drawn.
    QRectF pointerBoxRect() const;
    bool instructionsVisible() const { return m_instructionsVisible; }
    // The panel that tells what a drag, a click and the keys do, and whether it is drawn.
    bool instructionsShown() const;
    QRectF instructionsRect() const;
    // A line the overlay shows about something it cannot do here; empty when there is none.
    QString notice() const { return m_notice; }
    HighlightWindowController *windowHighlighter() const { return m_highlighter; }

    bool timed = false;
    QImage background;
    bool isAwaitingBackground = false;
    std::function<void()> onBackgroundReady;
    std::function<void(SelectionMode)> didSelectMode;
    std::function<void(const Area &)> didSelectArea;
    std::function<void()> scrollingCaptureClicked;

    std::optional<quint32> windowID;
    std::optional<quint32> screenID;
    std::optional<QString> windowTitle;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    bool callbacksSet() const { return didSelectMode && didSelectArea; }
    QPainterPath dimmedArea() const;
    bool groundIsPainted() const;
    void notifySelectionMode();
    void updateSelection();
    void moveSelection(QPointF delta);
    void showSize(const QPointF &at);
    void showPosition(const QPointF &global);
    void capture();
    void windowPicked(const std::optional<HighlightWindow> &window, QScreen *screen);
    void takeGrabs();
    void releaseGrabs();
    void stopCountdown();
    void handleKey(QKeyEvent *event, bool down);
    QRectF anchorRect(Anchor anchor) const;
    static QPointF anchorPoint(Anchor anchor, const QRectF &rect);
    static Anchor opposite(Anchor anchor);

    QScreen *m_screen = nullptr;
    SelectionMode m_mode = SelectionMode::none;
    QRectF m_recordingRect;
    QPointF m_start;
    bool m_didDrag = false;
    bool m_sawMouseDown = false;
    bool m_spaceDown = false;
    std::optional<std::pair<bool, bool>> m_fixedCornerAfterSpace; // (isLeft, isBottom)
    std::optional<Anchor> m_resizeAnchor;
    bool m_canDrag = true;
    bool m_isMouseInside = false;
    bool m_focusAttached = true; // the dimming and the outline are shown
    qreal m_focusOpacity = 0.45;
    bool m_instructionsVisible = true;
    bool m_pointerBoxVisible = false;
    QString m_pointerText;
    QString m_notice;
    QPointF m_pointerBoxAt;
    QString m_countdown;
    QTimer *m_countdownTimer = nullptr;
    std::optional<QRectF> m_highlight;
    QPointer<HighlightWindowController> m_highlighter;
    OverlayGrab m_grab{this};
    bool m_painted = false;
    std::thread m_surfacePages;
    // The memory of the frames, as prepareSurface found it; and how much of the first frame's
    // ground paintGroundRows has painted into it, from which picture's pixels (the picture's
    // cache key changes with every row written into it while it is grabbed).
    struct Surface
    {
        uchar *bits = nullptr;
        QSize size;
        qsizetype bytesPerLine = 0;
        QImage::Format format = QImage::Format_Invalid;
    } m_surface;
    const uchar *m_groundOf = nullptr;
    int m_groundRows = 0;
    QPainterPath m_groundArea;
    std::vector<std::function<void()>> m_afterFirstPaint;
};

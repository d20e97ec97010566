/*
 * Opens the colour and delay pickers beside the bar, places the bar next to the recorded area and
 * lets the user drag it. Both pickers use the one shared menu window, and a flag for each tells
 * whether the next toggle opens or closes it. A drag is armed by a press, moves the bar at most
 * once per event-loop pass, and is settled on release. While a drag is under way, automatic
 * placement leaves the bar alone.
 */
#include "core/datahelper.h"
#include "core/questionbox.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/screen/inputshape.h"
#include "recording/aids/recordingwallpaper.h"
#include "recording/controls/controlbar.h"
#include "recording/controls/controlbarstyle.h"
#include "recording/controls/drawingpickers.h"
#include "recording/controls/recorderwindows.h"
#include "recording/engine/microphonecaptureservice.h"
#include "ui/colors.h"
#include "ui/windownames.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cmath>

using namespace RecorderPanel;

// ---- Drawing pickers in the shared pop-over window

void ControlBar::toggleColourPopover()
{
    auto &menu = GlobalMenuWindowManager::shared();
    if (m_showPopover) {
        menu.close();
        m_showPopover = false;
        return;
    }
    if (!m_colour->isVisible() || !window()->isVisible())
        return; // nowhere to stand beside
    m_showPopover = true;
    const QRect anchor(m_colour->mapToGlobal(QPoint(0, 0)), m_colour->size());
    // Stands 20 to the right of the swatch and 6 below it: a 30 by 30 swatch at (100, 200) puts
    // the picker at (150, 236).
    const QPoint at(anchor.x() + anchor.width() + 20, anchor.y() + anchor.height() + 6);
    // The picker's callbacks may run after the bar is destroyed, so they reach it through a
    // guarded pointer. Closing the shared window does not depend on the bar.
    QPointer<ControlBar> self(this);
    auto *popover = new ColourPopover(
        m_model->colors, ScreencastControlsViewModel::colorsHex(), m_model->selectedColor,
        ControlBarStyle::kBarBase,
        [self](const QString &hex) {
            if (self)
                self->m_model->setAnnotationColor(hex);
        },
        [self] {
            // Without clearing the flag, the next toggle would take the picker for open and only
            // close it.
            if (self)
                self->m_showPopover = false;
            GlobalMenuWindowManager::shared().close();
        });
    menu.show(popover, QRect(at, QSize(240, 120)));
}

void ControlBar::toggleDelayPopover()
{
    auto &menu = GlobalMenuWindowManager::shared();
    if (m_showTimePopover) {
        menu.close();
        m_showTimePopover = false;
        return;
    }
    QWidget *anchor = m_controls.at(QStringLiteral("delay"));
    if (!anchor->isVisible() || !window()->isVisible())
        return;
    m_showTimePopover = true;
    const QRect frame = window()->frameGeometry();
    // The horizontal position follows the delay button, while the vertical one follows the
    // window's frame, so the picker's height on screen does not depend on where the button sits in
    // the column.
    const int x = anchor->mapToGlobal(QPoint(anchor->width(), 0)).x() + 20;
    const int y = frame.y() + frame.height() - 75; // 75 above the bar's bottom edge
    QPointer<ControlBar> self(this);
    auto *popover = new DurationPopover(
        {10, 5, 3, 100}, m_model->selectedDuration(), ControlBarStyle::kBarBase,
        [self](int seconds) {
            if (self)
                self->m_model->setSelectedDuration(seconds);
        },
        [self] {
            if (self)
                self->m_showTimePopover = false;
            GlobalMenuWindowManager::shared().close();
        });
    menu.show(popover, QRect(x, y, 230, 190));
}

// For a full-screen recording the bar stands inside the screen's left edge. Otherwise it tries the
// left of the selection, then the right, and falls back to a place inside the selection. The
// tooltip side is set along with it.
void ControlBar::placeBeside(const QRectF &selection, const QRectF &screen, bool fullscreen)
{
    if (m_moved)
        return; // the user is dragging the bar
    // A bar smaller than 52 by 100 is counted as that size in the placement.
    const QSizeF size = QSizeF(this->size()).expandedTo(QSize(52, 100));
    const qreal gap = 15;
    const qreal margin = 10;
    qreal x;
    qreal y;
    // The tooltips stand on the bar's side away from the selection: the screen capture takes
    // every window over the selection, so a tooltip there would be recorded.
    using Direction = GlobalHoverWindowManager::Direction;
    Direction direction = Direction::right;
    if (fullscreen) {
        x = screen.left() + gap;
        y = screen.center().y() - size.height() / 2;
        m_side = Side::right;
    } else {
        y = selection.center().y() - size.height() / 2;
        // A bar 52 wide needs 52 + 15 + 10 = 77 free to the left. With the screen starting at 0
        // and the selection at 77 it just fits, and x becomes 10.
        if (selection.left() - size.width() - gap - margin >= screen.left()) {
            x = selection.left() - size.width() - gap;
            m_side = Side::left;
            direction = Direction::left;
        } else if (selection.right() + gap + size.width() + margin <= screen.right()) {
            x = selection.right() + gap;
            m_side = Side::right;
        } else {
            x = selection.left() + gap;
            m_side = Side::right;
        }
    }
    GlobalHoverWindowManager::shared().direction = direction;
    // If the bar is taller than the screen, the upper limit would fall below the lower one, which
    // std::clamp does not allow; std::max prevents that and the bar starts at the top.
    y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() - size.height()));
    move(QPointF(x, y).toPoint());
    if (onFrameChanged)
        onFrameChanged();
}

void ControlBar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Keeps the pointer's offset from the bar's position, so the bar does not jump to the pointer
    // when the drag begins.
    m_initialLocation = event->globalPosition().toPoint() - pos();
    if (m_initialLocation.isNull())
        m_initialLocation = QPoint(0, 1); // (0, 0) means "no drag armed"
}

void ControlBar::mouseMoveEvent(QMouseEvent *event)
{
    QWidget::mouseMoveEvent(event);
    if (m_initialLocation.isNull())
        return;
    const QPoint origin = event->globalPosition().toPoint() - m_initialLocation;
    // A press that has not moved the bar yet does not count as a drag.
    if (origin == pos())
        return;
    if (!isDraggingControlBar) {
        // Set before the bar moves, so that enter and leave events caused by the movement are
        // ignored by handleHover.
        isDraggingControlBar = true;
        GlobalHoverWindowManager::shared().hideNow();
    }
    m_model->layoutDisplay.isDragging = true;
    m_moved = true;
    m_pendingDragOrigin = origin;
    if (m_dragFrameCoalesced)
        return;
    m_dragFrameCoalesced = true;
    // Moves that arrive before this runs only replace the pending origin, so the bar goes straight
    // to the latest one. A release in between empties it, and then only the callback is called.
    QTimer::singleShot(0, this, [this] {
        m_dragFrameCoalesced = false;
        if (m_pendingDragOrigin)
            move(*m_pendingDragOrigin);
        if (onFrameChanged)
            onFrameChanged();
    });
}

void ControlBar::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    // Read before the flags are cleared below, since a plain click should not report a new frame.
    const bool notify = isDraggingControlBar || m_moved;
    isDraggingControlBar = false;
    m_model->layoutDisplay.isDragging = false;
    m_initialLocation = QPoint();
    // Applies the last position at once instead of waiting for the deferred move.
    if (m_pendingDragOrigin)
        move(*m_pendingDragOrigin);
    m_pendingDragOrigin.reset();
    m_dragFrameCoalesced = false;
    if (notify && onFrameChanged)
        onFrameChanged();
    // Cleared after the callback, so a placeBeside() call made from it still leaves the bar where
    // it was dropped.
    m_moved = false;
}

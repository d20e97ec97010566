/*
 * Runs the parts of the recording window that sit around its control bar: speaker notes, question
 * sheets, the layer for annotations and blur boxes, and keyboard shortcuts. The drawing code
 * shares one state, whether that layer takes the pointer: the colour and blur tools switch it on
 * for editing, and between edits pointerMoved switches it on while the pointer is over a shape.
 * The tools set the layer's editing fields first, then show it, then claim the pointer. Key
 * presses arrive through eventFilter, which passes those from the overlay, the layer and the bar
 * to handleKeyDown.
 */
#include "core/log.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/userdefaults.h"
#include "platform/input/inputmoment.h"
#include "platform/screen/displaysession.h"
#include "platform/screen/inputshape.h"
#include "recording/aids/speakernotes.h"
#include "recording/controls/recorderwindows.h"
#include "recording/controls/screencastwindow.h"
#include "recording/controls/screencastwindowlog.h"
#include "ui/confettiview.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

using Screencast::FinishResponse;

void ScreencastWindow::toggleNotes()
{
    m_model.toggleNotes();
}

void ScreencastWindow::playPauseNotes()
{
    // The notes window is created by the first showNotes(true), so before that there is nothing to
    // play or pause.
    if (!m_notes)
        return;
    m_notes->setPlaying(!m_notes->isPlaying());
    m_notes->updatePlayButton();
}

void ScreencastWindow::showNotes(bool shown)
{
    if (!shown) {
        // Hiding keeps the object, so the notes come back where they were left: the placement
        // below runs once, when the window is created.
        if (m_notes)
            m_notes->hide();
        return;
    }
    if (!m_notes) {
        m_notes = std::make_unique<ScreencastSpeakerNotes>();
        // The callback can outlive this window, so it holds a weak reference to m_alive and does
        // nothing once that has expired. Checking isNotesEnabled() first avoids switching off
        // notes that are already off.
        m_notes->windowWillClose = [this, alive = std::weak_ptr<bool>(m_alive)] {
            if (alive.lock() && m_model.isNotesEnabled())
                m_model.setNotesEnabled(false);
        };
        // Beside the selection, clear of it and of the control bar, so the notes stay out of
        // what is recorded when the screen has room for them.
        m_notes->ensurePolished();
        // The window has not been shown yet, so its layout is activated by hand. Without this the
        // size read below could be one from before the layout ran.
        if (m_notes->layout())
            m_notes->layout()->activate();
        const QSize size = m_notes->size().expandedTo(m_notes->minimumSizeHint());
        const QRectF selected = global(m_overlay->recordingRect());
        const QRect bar = m_bar->isVisible() ? m_bar->frameGeometry() : QRect();
        constexpr int gap = 20;
        const QRect screen = m_frame;
        std::vector<QPoint> candidates;
        // Places are tried in order: right of the selection, left of it, left of the bar, below,
        // above. A selection from x 100 to 900 gives x 920 as the first try. With the bar hidden,
        // the third place equals the second. An empty selection leaves the list empty and the
        // fallback corner is used.
        if (!selected.isEmpty()) {
            const int top = int(selected.top());
            const int left = int(selected.left());
            candidates = {
                {int(selected.right()) + gap, top},
                {left - gap - size.width(), top},
                {bar.isNull() ? left - gap - size.width() : bar.left() - gap - size.width(), top},
                {left, int(selected.bottom()) + gap},
                {left, top - gap - size.height()}};
        }
        // The bottom right corner of the screen is the fallback when no candidate fits, and there
        // the notes may overlap the selection or the bar.
        QPoint at(screen.right() - size.width() - gap, screen.bottom() - size.height() - gap);
        for (const QPoint &c : candidates) {
            const QRect r(c, size);
            // A place counts when the whole window fits on this screen and touches neither
            // rectangle. A hidden bar is a null rectangle, which intersects nothing. The selection
            // is widened to whole pixels, so a partly covered pixel counts as covered.
            if (screen.contains(r) && !r.intersects(selected.toAlignedRect())
                && !r.intersects(bar)) {
                at = c;
                break;
            }
        }
        m_notes->move(at);
    }
    m_notes->show();
    m_notes->raise();
}

void ScreencastWindow::bringToFront()
{
    // The overlay is raised before the drawing layer, the bar and the HUD window, because raising
    // it last would cover them.
    if (m_overlay->isVisible()) {
        m_overlay->raise();
        m_overlay->activateWindow();
    }
    RecorderWindows::raiseInOrder({m_drawing.get(), m_bar.get(), hudWindow()});
}

void ScreencastWindow::showSheet(const QString &message, const QString &informativeText,
                                 const QStringList &buttons, std::function<void(int)> completion)
{
    auto *box = new QMessageBox(QMessageBox::Warning, message, message, QMessageBox::NoButton,
                                m_bar.get());
    box->setInformativeText(informativeText);
    std::vector<QAbstractButton *> added;
    for (const QString &title : buttons)
        added.push_back(box->addButton(title, QMessageBox::ActionRole));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box, [box, added, completion] {
        // The last button is the answer when the sheet closes without a click on one of them, so
        // callers should put the harmless choice last. With three buttons that is index 2; with an
        // empty list completion receives -1.
        int index = static_cast<int>(added.size()) - 1;
        for (size_t i = 0; i < added.size(); ++i)
            if (box->clickedButton() == added[i])
                index = static_cast<int>(i);
        if (completion)
            completion(index);
    });
    // The sheet is a child of the bar and takes its position from the bar's screen, so the bar is
    // shown first.
    if (!m_bar->isVisible())
        m_bar->show();
    // The recording windows stand above every managed window: a question asked during a
    // recording stands with them, in the middle of the bar's screen, and takes the keyboard.
    box->setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint);
    box->adjustSize();
    if (const QScreen *screen = m_bar->screen()) {
        const QRect area = screen->geometry();
        box->move(area.center() - QPoint(box->width() / 2, box->height() / 2));
    }
    box->open();
    box->raise();
    box->activateWindow();
}

void ScreencastWindow::annotationColor(const std::optional<QColor> &colour)
{
    // A colour starts editing. The fields are set before showDrawing(), which reads `editing` to
    // decide whether a frozen picture of the screen is needed, and the pointer is claimed after
    // it, because showDrawing() puts back the pointer state it found.
    if (colour) {
        ScreencastWindowLog::log(QStringLiteral("Showing annotation window with color: ")
                                 + colour->name());
        m_drawing->color = *colour;
        m_drawing->isMoveAllowed = false;
        m_drawing->setWindowOpacity(1);
        m_drawingOn = true;
        m_allowClicks = true;
        m_drawing->allowsClicks = true;
        m_drawing->editing = true;
        showDrawing();
        setDrawingTakesPointer(true);
        m_drawing->activateWindow();
        RecorderWindows::raiseInOrder({m_drawing.get(), m_bar.get()});
        return;
    }
    ScreencastWindowLog::log(QStringLiteral("Annotation color cleared, hiding annotation window"));
    // Without a colour, just the editing state and the input change here; the layer's colour and
    // opacity keep their last values.
    m_drawingOn = false;
    m_allowClicks = false;
    m_drawing->allowsClicks = false;
    m_drawing->editing = false;
    setDrawingTakesPointer(false);
}

void ScreencastWindow::annotationToggle(bool on)
{
    m_allowClicks = on;
    m_drawing->allowsClicks = on;
    m_drawing->color = QColor(255, 255, 0);
    m_drawing->isMoveAllowed = on;
    m_drawing->blurMode = on;
    m_drawing->editing = on;
    if (on) {
        // The hint appears when there is no blur box yet, and m_shownBlurMessage keeps it from
        // coming back each time the tool is switched on.
        if (m_drawing->blurRecordingRects().empty() && !m_shownBlurMessage) {
            ScreencastWindowLog::log(QStringLiteral("showAddBlurMsg called"));
            m_overlay->showAddBlurMessage();
            m_shownBlurMessage = true;
        }
        showDrawing();
        setDrawingTakesPointer(true);
        m_drawing->activateWindow();
        RecorderWindows::raiseInOrder({m_drawing.get(), m_bar.get()});
    } else {
        // The boxes are left in place when the tool is switched off; pointerMoved can still give
        // the layer the pointer over a shape.
        m_overlay->hideAddBlurMessage();
        setDrawingTakesPointer(false);
    }
}

void ScreencastWindow::deleteAllBlurs()
{
    // Boxes are not removed in the middle of a drag; the request is dropped, not postponed.
    if (m_isDragging)
        return;
    m_drawing->removeAllRecordingBlurs();
    // The flag is a plain field, so changed() has to be emitted by hand for listeners to learn of
    // it.
    m_model.isBlurTrashEnabled = false;
    Q_EMIT m_model.changed();
    ScreencastWindowLog::log(QStringLiteral("All blurs deleted."));
}

void ScreencastWindow::blurBoxesChanged(bool empty)
{
    // The first box makes the hint pointless. The trash button is enabled exactly while there are
    // boxes to delete.
    if (!empty)
        m_overlay->hideAddBlurMessage();
    m_model.isBlurTrashEnabled = !empty;
    Q_EMIT m_model.changed();
}

void ScreencastWindow::setDrawingTakesPointer(bool takes)
{
    // This attribute is also the record that drawingTakesPointer() reads back, so it has to change
    // together with the window flag below.
    m_drawing->setAttribute(Qt::WA_TransparentForMouseEvents, !takes);
    m_drawing->updateShape();
    // Pointer presses pass through to the windows beneath through the window's input shape:
    // set on the platform window once it exists (changing the widget's flags then would
    // re-create it), on the widget's flags before.
    if (m_drawing->windowHandle())
        m_drawing->windowHandle()->setFlag(Qt::WindowTransparentForInput, !takes);
    else
        m_drawing->setWindowFlag(Qt::WindowTransparentForInput, !takes);
}

void ScreencastWindow::showDrawing()
{
    // The pointer state is read before the layer is presented and applied again afterwards, so
    // showing the layer does not change whether it takes presses.
    const bool takes = drawingTakesPointer();
    // The picture is taken before present(), so a layer that is still hidden does not end up in
    // its own background. The grab offsets are relative to the screen: a frame at x 1920 on a
    // screen that starts at 1920 is grabbed from 0.
    if (!m_drawing->translucent() && m_drawing->editing) {
        // Drawing without a compositing manager: the layer shows the screen as it is now.
        if (QScreen *screen = QGuiApplication::screenAt(m_frame.center()))
            m_drawing->setFrozenBackground(screen
                                               ->grabWindow(0, m_frame.x() - screen->geometry().x(),
                                                            m_frame.y() - screen->geometry().y(),
                                                            m_frame.width(), m_frame.height())
                                               .toImage());
    }
    m_drawing->present(true);
    setDrawingTakesPointer(takes);
}

bool ScreencastWindow::drawingTakesPointer() const
{
    return !m_drawing->testAttribute(Qt::WA_TransparentForMouseEvents);
}

void ScreencastWindow::pointerMoved(const QPointF &globalPoint)
{
    if (isWebcamHostedHere())
        webcam()->updateMouseOverCamera();
    // While a tool is editing, the whole layer keeps the pointer, so following the shapes would
    // take it away between them.
    if (m_allowClicks || !m_drawing->isPresent())
        return;
    // The layer's own coordinates start at the frame's corner: with a frame at (1920, 0), the
    // global point (2000, 50) becomes (80, 50).
    const QPointF local = globalPoint - QPointF(m_frame.topLeft());
    const bool overShape = m_drawing->isShapeAt(local);
    // The window flags are touched just when the pointer enters or leaves a shape, not on each
    // move.
    if (overShape != drawingTakesPointer())
        setDrawingTakesPointer(overShape);
}

bool ScreencastWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The widget check makes the casts below valid, since a filter can also see events sent to
    // objects that are not widgets. The press is not consumed: it closes the pop-over and still
    // reaches its target.
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        // A press anywhere but in the shared pop-over window closes it.
        auto &popovers = RecorderPanel::GlobalMenuWindowManager::shared();
        if (popovers.shown && static_cast<QWidget *>(watched)->window() != popovers.menuWindow())
            popovers.close();
    }
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        // The comparison uses the top-level window, so a key pressed in a child widget of these
        // three counts too. Keys in other windows, such as the notes, go on untouched.
        const QWidget *top = widget->window();
        if (top == m_overlay.get() || top == m_drawing.get() || top == m_bar.get())
            return handleKeyDown(static_cast<QKeyEvent *>(event));
    }
    return QObject::eventFilter(watched, event);
}

bool ScreencastWindow::handleKeyDown(QKeyEvent *event)
{
    // The blur tool gets the key first. What it does not handle goes on to the shortcuts below.
    // Returning true means that the key is consumed.
    if (m_model.toolState() == RecorderControls::ToolsState::blur) {
        const bool handled = m_drawing->handleKeyDown(event->key());
        ScreencastWindowLog::log(QStringLiteral("Toolstate is blur. handlekeydown, bool: ")
                                 + (handled ? QStringLiteral("true") : QStringLiteral("false")));
        if (handled)
            return true;
    }
    switch (event->key()) {
    case Qt::Key_L: {
        // The L and Space shortcuts choose a mode, so they work just while none is chosen;
        // afterwards the key is passed on.
        if (m_mode != Mode::none)
            return false;
        const QVariant saved = qv::UserDefaults::standard().object(QStringLiteral("savedRect"));
        // With no saved rectangle the key is consumed but the mode stays open.
        if (saved.metaType().id() != QMetaType::QVariantMap)
            return true;
        setMode(Mode::partial);
        if (didSelectPreviousWindow)
            didSelectPreviousWindow();
        return true;
    }
    case Qt::Key_Space:
        if (m_mode != Mode::none)
            return false;
        if (qv::runsOnWayland()) {
            // A Wayland desktop does not tell a program where other programs' windows are:
            // the choice stays open and the overlay says why.
            m_overlay->showNotice(windowModeUnavailableText());
            return true;
        }
        setMode(Mode::window);
        return true;
    case Qt::Key_Escape:
        switch (m_model.state()) {
        case ControlsState::drawing:
            return false;
        case ControlsState::initialized:
            // Before a recording has started, Escape clears the overlay, advances the countdown
            // generation and then finishes with a discard, in that order.
            m_overlay->reset();
            ++m_countdownGeneration;
            finishRecording(FinishResponse::discard);
            return true;
        case ControlsState::starting:
            return true;
        case ControlsState::ready:
        case ControlsState::recording:
            // With blur on, Escape is swallowed without asking to discard, so leaving the blur
            // tool cannot end a recording by accident.
            if (!m_model.blurOn())
                m_model.requestDiscard();
            return true;
        }
        return true;
    default:
        return false;
    }
}

#include "capture/scrolling/scrollingcontrols.h"

#include "capture/scrolling/scrollingrecorder.h"
#include "core/datahelper.h"
#include "core/log.h"
#include "platform/input/globalhotkeys.h"
#include "ui/imagecatalogue.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace {

// The root window's grab of Escape, registered as the hot keys are.
const char kEscapeGrab[] = "scrolling.escape";
// Escape as the hot keys name their keys (a Mac virtual key code), without modifiers.
constexpr int kEscapeKey = 53;

QString withShortcut(const QString &text, const std::optional<QString> &shortcut)
{
    if (!shortcut || shortcut->isEmpty())
        return text;
    return text + QStringLiteral(" (") + *shortcut + QStringLiteral(")");
}

} // namespace

ScrollingScreenshotControls::ScrollingScreenshotControls()
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                  | Qt::X11BypassWindowManagerHint)
{
    setWindowTitle(QStringLiteral("Scrolling capture controls"));
    setAutoFillBackground(true);
    // A dark bar of its own whatever the program's palette: every role is set, so the buttons
    // are dark too (white titles on the light palette's buttons could not be read).
    QPalette pal(QColor(70, 70, 74), QColor(38, 38, 40));
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::ButtonText, QPalette::Text, QPalette::BrightText})
        pal.setColor(role, Qt::white);
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(150, 150, 150));
    pal.setColor(QPalette::Disabled, QPalette::WindowText, QColor(150, 150, 150));
    setPalette(pal);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(6);
    const auto button = [this, layout](const QString &name, const QString &text) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(b);
        connect(b, &QPushButton::clicked, this, [this, b] { actionHandler(b); });
        return b;
    };
    m_info = button(QStringLiteral("infoBtn"), QString());
    m_info->setIcon(qv::images::icon(QStringLiteral("help-button"), Qt::white));
    m_info->setAccessibleName(QStringLiteral("Help"));
    m_info->setToolTip(QStringLiteral("How to capture a scrolling area"));
    m_record = button(QStringLiteral("record"), QStringLiteral("Start Capture"));
    m_record->setToolTip(
        withShortcut(QStringLiteral("Start Recording"), DataHelper::hotkeyRecStartStopTitle()));
    m_progress = new QLabel(QStringLiteral("…"), this);
    layout->addWidget(m_progress);
    m_recordStack = new QWidget(this);
    auto *stack = new QHBoxLayout(m_recordStack);
    stack->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_recordStack);
    m_autoScroll = new QPushButton(QStringLiteral("Auto-scroll"), m_recordStack);
    m_autoScroll->setObjectName(QStringLiteral("autoScroll"));
    m_autoScroll->setCheckable(true);
    m_autoScroll->setFocusPolicy(Qt::NoFocus);
    m_autoScroll->setToolTip(QStringLiteral("Scroll the area automatically"));
    stack->addWidget(m_autoScroll);
    connect(m_autoScroll, &QPushButton::clicked, this, [this] { actionHandler(m_autoScroll); });
    m_finish = new QPushButton(QStringLiteral("Finish"), m_recordStack);
    m_finish->setObjectName(QStringLiteral("finish"));
    m_finish->setFocusPolicy(Qt::NoFocus);
    m_finish->setToolTip(
        withShortcut(QStringLiteral("Finish Recording"), DataHelper::hotkeyRecStartStopTitle()));
    stack->addWidget(m_finish);
    connect(m_finish, &QPushButton::clicked, this, [this] { actionHandler(m_finish); });
    m_reset = button(QStringLiteral("resetBtn"), QStringLiteral("Restart"));
    m_reset->setToolTip(
        withShortcut(QStringLiteral("Restart"), DataHelper::hotkeyRecRestartTitle()));
    m_cancel = button(QStringLiteral("cancelBtn"), QStringLiteral("Cancel"));
    m_cancel->setToolTip(
        withShortcut(QStringLiteral("Cancel"), DataHelper::hotkeyRecDiscardTitle()));
    setState(State::ready);
}

ScrollingScreenshotControls::~ScrollingScreenshotControls()
{
    if (m_holdsEscape)
        qv::GlobalHotKeys::unregisterHotKey(QLatin1String(kEscapeGrab));
}

void ScrollingScreenshotControls::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateEscapeGrab();
}

void ScrollingScreenshotControls::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    updateEscapeGrab();
}

// While the screenshot is taken the keyboard focus is wherever the user or the desktop put it:
// on the page being scrolled (a click on it, or a desktop that gives it the focus back when the
// question closes), not on the capture's window. Escape is then taken on the root window, for
// that time only: the wheel and every other key still go to the page, and while a question is
// open Escape is left to its box.
void ScrollingScreenshotControls::updateEscapeGrab()
{
    const bool wanted = m_state == State::recording && !m_confirmation && isVisible();
    if (wanted == m_holdsEscape)
        return;
    const QString identifier = QLatin1String(kEscapeGrab);
    if (!wanted) {
        qv::GlobalHotKeys::unregisterHotKey(identifier);
        m_holdsEscape = false;
        return;
    }
    if (!qv::GlobalHotKeys::isAvailable())
        return;
    QPointer<ScrollingScreenshotControls> self(this);
    QString why;
    // The press arrives inside the display connection's event filter: the question is asked
    // from the event loop.
    m_holdsEscape = qv::GlobalHotKeys::registerHotKey(
        identifier, kEscapeKey, 0,
        [self](const QString &) {
            QTimer::singleShot(0, self, [self] {
                if (self && self->m_holdsEscape)
                    self->confirmDiscard();
            });
        },
        &why);
    if (!m_holdsEscape) {
        // Another program holds Escape: the capture's own window still takes it when focused.
        Logger::log(QStringLiteral("Escape not taken for the scrolling capture: ") + why,
                    LogType::Recording);
        qv::GlobalHotKeys::unregisterHotKey(identifier);
    }
}

void ScrollingScreenshotControls::setState(State state)
{
    m_state = state;
    switch (state) {
    case State::ready:
        m_progress->hide();
        m_record->setText(QStringLiteral("Start Capture"));
        m_record->setEnabled(true);
        m_record->show();
        m_info->show();
        m_cancel->setText(QStringLiteral("Cancel"));
        m_cancel->show();
        m_recordStack->hide();
        m_reset->hide();
        resetAutoScroll();
        isPaused = false;
        break;
    case State::starting:
        m_progress->show();
        m_record->setText(QStringLiteral("Starting"));
        m_record->show();
        m_recordStack->hide();
        break;
    case State::recording:
        m_progress->hide();
        m_cancel->setText(QStringLiteral("Discard"));
        m_record->hide();
        m_info->hide();
        m_recordStack->show();
        m_reset->show();
        break;
    case State::initialized:
    case State::drawing:
        return;
    }
    updateEscapeGrab();
    adjustSize();
    if (didUpdateSize)
        didUpdateSize();
}

void ScrollingScreenshotControls::actionHandler(QPushButton *sender)
{
    if (sender == m_info) {
        toggleInfo();
    } else if (sender == m_cancel) {
        confirmDiscard();
    } else if (sender == m_reset) {
        confirmEnd(QStringLiteral("Restart"), QStringLiteral("Restart screenshot?"),
                   QStringLiteral("Do you want to start your scrolling screenshot again?"),
                   ScrollFinishResponse::restart);
    } else if (sender == m_record) {
        if (m_state != State::ready)
            return;
        Logger::log(QStringLiteral("Recorder Start Clicked."), LogType::Recording);
        if (startRecord)
            startRecord({{QStringLiteral("preset"), QSize(3840, 2160)}});
    } else if (sender == m_autoScroll) {
        toggleAutoScroll();
    } else if (sender == m_finish) {
        if (finishRecord)
            finishRecord(ScrollFinishResponse::save);
    }
}

void ScrollingScreenshotControls::toggleInfo()
{
    showingInfo = !showingInfo;
    if (showInfo)
        showInfo(showingInfo);
}

void ScrollingScreenshotControls::togglePause()
{
    isPaused = !isPaused;
    if (paused)
        paused(isPaused);
}

void ScrollingScreenshotControls::toggleAutoScroll()
{
    isAutoScrolling = !isAutoScrolling;
    m_autoScroll->setChecked(isAutoScrolling);
    if (autoScrolled)
        autoScrolled(isAutoScrolling);
    if (!canAutoScroll) {
        isAutoScrolling = false;
        m_autoScroll->setChecked(false);
        if (autoScrolled)
            autoScrolled(false);
    }
}

void ScrollingScreenshotControls::resetAutoScroll()
{
    isAutoScrolling = false;
    m_autoScroll->setChecked(false);
    if (autoScrolled)
        autoScrolled(false);
}

void ScrollingScreenshotControls::confirmDiscard()
{
    confirmEnd(QStringLiteral("Discard"), QStringLiteral("Discard screenshot?"),
               QStringLiteral("Do you want to discard your scrolling screenshot?"),
               ScrollFinishResponse::discard);
}

void ScrollingScreenshotControls::confirmEnd(const QString &buttonTitle, const QString &messageText,
                                             const QString &informativeText,
                                             ScrollFinishResponse response)
{
    if (m_state != State::recording) {
        if (finishRecord)
            finishRecord(ScrollFinishResponse::discard);
        return;
    }
    if (m_confirmation)
        return;
    if (!isPaused)
        togglePause();
    auto *alert = new QMessageBox(parentWindow ? parentWindow.data() : this);
    alert->setIcon(QMessageBox::Warning);
    alert->setText(messageText);
    alert->setInformativeText(informativeText);
    QPushButton *first = alert->addButton(buttonTitle, QMessageBox::AcceptRole);
    alert->addButton(QStringLiteral("Resume"), QMessageBox::RejectRole);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowFlag(Qt::WindowStaysOnTopHint);
    m_confirmation = alert;
    updateEscapeGrab();
    QPointer<ScrollingScreenshotControls> self(this);
    connect(alert, &QMessageBox::finished, this, [self, alert, first, response] {
        if (!self)
            return;
        // Answered: the box goes once this returns.
        self->m_confirmation = nullptr;
        if (alert->clickedButton() == first) {
            if (self->finishRecord)
                self->finishRecord(response);
            self->setState(State::ready);
        } else {
            if (self->asking)
                self->asking(false);
            self->togglePause();
            self->updateEscapeGrab();
            // The question took the keyboard; the capture's window has it back, so that Escape
            // asks again.
            if (self->parentWindow && self->parentWindow->isVisible())
                self->parentWindow->activateWindow();
        }
    });
    // The live preview is a window above every other (the desktop does not manage it): it
    // would cover the question, whatever the desktop keeps in front.
    if (asking)
        asking(true);
    alert->open();
}

QPointF ScrollingScreenshotControls::barOrigin(const QRectF &selection, const QSizeF &bar,
                                               const QRectF &screenArea)
{
    qreal x = std::max(screenArea.left(), selection.center().x() - bar.width() / 2);
    x += std::min(0.0, screenArea.right() + 1 - (x + bar.width()));
    // Under the selection, 15 points below it.
    qreal y = selection.bottom() + 15;
    if (y + bar.height() > screenArea.bottom() + 1) {
        // No room below: above it, else at the top of the visible area.
        y = selection.top() - 24 - bar.height();
        if (y < screenArea.top())
            y = screenArea.top();
    }
    return {x, y};
}

void ScrollingScreenshotControls::positionBar(const QRectF &selection, const QRectF &screenArea)
{
    adjustSize();
    const QSizeF size = sizeHint();
    const QPointF origin = barOrigin(selection, size, screenArea);
    setGeometry(QRect(origin.toPoint(), size.toSize()));
}

#include "shell/menubarwindow.h"

#include "shell/statusiconbackend.h"
#include "ui/eventmonitor.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

MenuBarWindow::MenuBarWindow(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("mainList"));
    setMouseTracking(true);
    setAttribute(Qt::WA_TranslucentBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    resize(MenuBarWindowController::defaultWidth, MenuBarWindowController::defaultHeight);
}

void MenuBarWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ActivationChange)
        Q_EMIT(isActiveWindow() ? becameKey() : resignedKey());
    QWidget::changeEvent(event);
}

void MenuBarWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        Q_EMIT escapePressed();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MenuBarWindow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 0, 0, 40), 1));
    p.setBrush(palette().color(QPalette::Window));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

MenuBarWindowController::MenuBarWindowController(StatusIconBackend *statusItem, QObject *parent)
    : QObject(parent)
    , m_statusItem(statusItem)
    , m_window(new MenuBarWindow())
{
    connect(m_window, &MenuBarWindow::becameKey, this, [this] {
        if (m_statusItem)
            m_statusItem->setHighlighted(true);
    });
    connect(m_window, &MenuBarWindow::resignedKey, this, [this] {
        if (m_statusItem)
            m_statusItem->setHighlighted(false);
    });
    connect(m_window, &MenuBarWindow::escapePressed, this, &MenuBarWindowController::close);
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state == Qt::ApplicationInactive && m_closesWhenInactive)
                    close();
            });
}

MenuBarWindowController::~MenuBarWindowController()
{
    m_eventMonitor.reset();
    if (m_content)
        m_content->setParent(nullptr);
    delete m_window;
}

namespace {

// The size a content asks for. A layout with wrapped texts gives as the widget's size hint the
// least height at the hinted width; the layout's own hint is the size its parts ask for.
QSize preferredSize(const QWidget *content)
{
    if (const QLayout *layout = content->layout())
        return layout->sizeHint();
    return content->sizeHint();
}

} // namespace

QSize MenuBarWindowController::contentSize() const
{
    if (!m_content)
        return m_window ? m_window->size() : QSize(defaultWidth, defaultHeight);
    QSize size(defaultWidth, defaultHeight);
    if (m_requestedContentSize) {
        size = *m_requestedContentSize;
    } else {
        const QSize hint = preferredSize(m_content);
        if (hint.isValid() && !hint.isEmpty())
            size = hint;
    }
    // Never less than the content needs: its minimum, and the height its wrapped texts take at
    // that width (a hint is made for another width, and would cut a text that wraps once more).
    size = size.expandedTo(m_content->minimumSizeHint()).expandedTo(m_content->minimumSize());
    if (m_content->hasHeightForWidth())
        size.setHeight(std::max(size.height(), m_content->heightForWidth(size.width())));
    return size;
}

void MenuBarWindowController::setContentViewController(QWidget *content)
{
    if (m_content == content)
        return;
    if (m_content) {
        m_content->removeEventFilter(this);
        m_window->layout()->removeWidget(m_content);
        m_content->hide();
        m_content->setParent(nullptr);
        // The window sized it; put in again, it asks for its own size.
        m_content->setAttribute(Qt::WA_Resized, false);
    }
    m_content = content;
    if (!m_content)
        return;
    // A content its maker sized keeps that size; any other takes the size it asks for, not the
    // one the window gave the content before it.
    m_requestedContentSize.reset();
    if (m_content->testAttribute(Qt::WA_Resized) && !m_content->size().isEmpty())
        m_requestedContentSize = m_content->size();
    const QSize size = contentSize();
    m_window->layout()->addWidget(m_content);
    m_content->show();
    m_content->installEventFilter(this);
    if (!m_previouslyObservedContentSize || *m_previouslyObservedContentSize != size)
        repositionWindow();
    m_previouslyObservedContentSize = size;
}

bool MenuBarWindowController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_content && event->type() == QEvent::LayoutRequest) {
        const QSize size = preferredSize(m_content);
        if (!m_previouslyObservedContentSize || *m_previouslyObservedContentSize != size) {
            m_previouslyObservedContentSize = size;
            repositionWindow();
        }
    }
    return QObject::eventFilter(watched, event);
}

QRect MenuBarWindowController::frameBeside(const QRect &button, const QSize &size,
                                           const QRect &visible)
{
    constexpr int gap = 7;
    if (visible.isEmpty()) {
        return {button.x() + button.width() / 2 - size.width() / 2,
                button.y() + button.height() + gap, size.width(), size.height()};
    }
    // Never larger than the area, a gap left on both sides where there is room for it.
    const QSize room(std::max(1, visible.width() - 2 * gap),
                     std::max(1, visible.height() - 2 * gap));
    const QSize fitted = size.boundedTo(room);
    // The panel is on the edge the icon touches: the icon usually lies outside the area, on the
    // panel; where the desktop leaves the panel inside the area, within one icon of its edge.
    // Top and bottom panels are told first, so an icon in a corner opens below or above.
    const QPoint c(button.x() + button.width() / 2, button.y() + button.height() / 2);
    const int toTop = c.y() - visible.top();
    const int toBottom = visible.bottom() - c.y();
    const int toLeft = c.x() - visible.left();
    const int toRight = visible.right() - c.x();
    const bool horizontalPanel = std::min(toTop, toBottom) <= button.height()
        || std::min(toLeft, toRight) > button.width();
    const bool nearTop = horizontalPanel ? toTop <= toBottom : false;
    const bool nearLeft = horizontalPanel ? false : toLeft <= toRight;
    int x = 0;
    int y = 0;
    if (horizontalPanel && std::min(toTop, toBottom) <= button.height()) {
        x = c.x() - fitted.width() / 2;
        y = nearTop ? button.bottom() + 1 + gap : button.top() - gap - fitted.height();
    } else if (!horizontalPanel) {
        y = c.y() - fitted.height() / 2;
        x = nearLeft ? button.right() + 1 + gap : button.left() - gap - fitted.width();
    } else {
        // Neither edge is near (an icon in the middle of the screen): the nearest one.
        const int nearest = std::min({toTop, toBottom, toLeft, toRight});
        if (nearest == toTop || nearest == toBottom) {
            x = c.x() - fitted.width() / 2;
            y = nearest == toTop ? button.bottom() + 1 + gap : button.top() - gap - fitted.height();
        } else {
            y = c.y() - fitted.height() / 2;
            x = nearest == toLeft ? button.right() + 1 + gap : button.left() - gap - fitted.width();
        }
    }
    const auto keepInside = [](int at, int length, int start, int end) {
        const int low = start + gap;
        const int high = end - gap - length;
        if (high < low)
            return start + (end - start - length) / 2;
        return std::clamp(at, low, high);
    };
    x = keepInside(x, fitted.width(), visible.left(), visible.left() + visible.width());
    y = keepInside(y, fitted.height(), visible.top(), visible.top() + visible.height());
    return {QPoint(x, y), fitted};
}

void MenuBarWindowController::repositionWindow()
{
    if (!m_window)
        return;
    const QSize size = contentSize();
    QRect button = m_statusItem ? m_statusItem->buttonGeometry() : QRect();
    if (m_statusItem && button.isEmpty()) {
        // The desktop does not say where the icon is: the pointer that just clicked it is.
        button = QRect(QCursor::pos(), QSize(1, 1));
    }
    QScreen *screen = m_statusItem ? QGuiApplication::screenAt(button.center()) : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    if (!m_statusItem) {
        const QSize fitted = size.boundedTo(area.size());
        m_window->setGeometry(
            QRect(area.center() - QPoint(fitted.width() / 2, fitted.height() / 2), fitted));
        return;
    }
    const QRect frame = frameBeside(button, size, area);
    m_window->setGeometry(frame);
    // A window that cannot be as small as its content asked (its own minimum) is placed again
    // at the size it took, so it never stands past the screen's edge.
    if (m_window->size() != frame.size())
        m_window->setGeometry(frameBeside(button, m_window->size(), area));
}

void MenuBarWindowController::showWindow()
{
    ++m_visibilityGeneration;
    m_isClosing = false;
    if (m_fade)
        m_fade->stop();
    if (onMenuTracking)
        onMenuTracking(true);
    repositionWindow();
    m_window->setWindowOpacity(1.0);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    const QPointer<MenuBarWindowController> weak(this);
    m_eventMonitor = std::make_unique<EventMonitor>(
        qv::leftMouseDownMask | qv::rightMouseDownMask, [weak](const qv::GlobalEvent &event) {
            if (!weak)
                return;
            const QPoint at = event.globalPosition.toPoint();
            // The monitor sees every application's clicks, this program's too: a click on one
            // of its own windows or on its icon is not a click outside.
            if (QApplication::widgetAt(at)
                || (weak->m_statusItem && weak->m_statusItem->buttonGeometry().contains(at)))
                return;
            if (weak->isAskedElsewhere && weak->isAskedElsewhere())
                return;
            if (!weak->m_window || !weak->m_window->frameGeometry().contains(at))
                weak->close();
        });
    m_eventMonitor->start();
    if (onShow)
        onShow();
}

void MenuBarWindowController::close()
{
    if (!m_window || !m_window->isVisible() || m_isClosing)
        return;
    m_isClosing = true;
    const quint64 generation = ++m_visibilityGeneration;
    if (onMenuTracking)
        onMenuTracking(false);
    auto *fade = new QPropertyAnimation(m_window, "windowOpacity", this);
    fade->setDuration(fadeMs);
    fade->setStartValue(m_window->windowOpacity());
    fade->setEndValue(0.0);
    connect(fade, &QPropertyAnimation::finished, this,
            [this, generation] { finishClose(generation); });
    m_fade = fade;
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void MenuBarWindowController::finishClose(quint64 generation)
{
    if (generation != m_visibilityGeneration)
        return;
    m_isClosing = false;
    if (m_window)
        m_window->hide();
    m_eventMonitor.reset();
    if (onHide)
        onHide();
}

void MenuBarWindowController::orderOutImmediately()
{
    ++m_visibilityGeneration;
    m_isClosing = false;
    if (m_fade)
        m_fade->stop();
    if (onMenuTracking)
        onMenuTracking(false);
    m_eventMonitor.reset();
    if (!m_window)
        return;
    const bool wasVisible = m_window->isVisible();
    m_window->setWindowOpacity(0.0);
    m_window->hide();
    if (wasVisible && onHide)
        onHide();
}

void MenuBarWindowController::present(QWidget *content, bool activate)
{
    setContentViewController(content);
    repositionWindow();
    if (activate && m_window->isVisible()) {
        m_window->raise();
        m_window->activateWindow();
    }
}

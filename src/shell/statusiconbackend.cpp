/*
 * Shows the status icon in one of two ways behind a common interface: in the system tray, or as a
 * small window that stays on top when no tray is available or the environment asks for it.
 * create() makes that choice. Clicks from either kind come out as the backend's clicked() signal,
 * and the button also passes on drags and drops. Images and the context menu travel the other way,
 * from the owner to the icon.
 */
#include "shell/statusiconbackend.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

// Where a window embedded by the tray really is: Qt knows only its place in the tray's own
// window, so the X server is asked for its position on the root window.
std::optional<QPoint> x11GlobalPosition(const QWidget *widget)
{
    // Null when Qt does not run on X11, which makes the caller fall back to Qt's own geometry.
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    // internalWinId() is 0 while the widget has no native window and, unlike winId(), does not
    // create one.
    if (!x11 || !widget || !widget->internalWinId())
        return std::nullopt;
    xcb_connection_t *connection = x11->connection();
    const xcb_setup_t *setup = xcb_get_setup(connection);
    const xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    if (!it.rem)
        return std::nullopt;
    // Asks where the window's own (0, 0) lies on the root of the first screen. The request is only
    // sent here; fetching the reply below waits for the server.
    const auto cookie = xcb_translate_coordinates(
        connection, static_cast<xcb_window_t>(widget->internalWinId()), it.data->root, 0, 0);
    xcb_translate_coordinates_reply_t *reply
        = xcb_translate_coordinates_reply(connection, cookie, nullptr);
    if (!reply)
        return std::nullopt;
    const QPoint position(reply->dst_x, reply->dst_y);
    // xcb allocates replies with malloc and leaves them to the caller, so the position is copied
    // out first and the reply then freed.
    std::free(reply);
    return position;
}

} // namespace

StatusIconBackend *StatusIconBackend::create(QObject *parent)
{
    // An unset variable gives an empty value, which is not "button", so the tray is taken whenever
    // there is one.
    const QByteArray wanted = qgetenv("QV_STATUS_ITEM");
    if (wanted != "button" && QSystemTrayIcon::isSystemTrayAvailable())
        return new TrayStatusIcon(parent);
    return new ButtonStatusIcon(parent);
}

// ---- Tray ------------------------------------------------------------------------------------

TrayStatusIcon::TrayStatusIcon(QObject *parent)
    : StatusIconBackend(parent)
    , m_tray(new QSystemTrayIcon(this))
{
    m_tray->setToolTip(QStringLiteral("Quorvella"));
    connect(m_tray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Other reasons, such as a right or middle click, are not passed on as clicks.
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    Q_EMIT clicked();
            });
}

TrayStatusIcon::~TrayStatusIcon()
{
    m_tray->hide();
}

void TrayStatusIcon::setImage(const QImage &image)
{
    m_image = image;
    if (image.isNull())
        return; // a blank frame keeps the last picture: the tray cannot show an empty icon
    m_tray->setIcon(QIcon(QPixmap::fromImage(image)));
    // The icon is first shown here, once it has a picture, and not in the constructor.
    if (!m_tray->isVisible())
        m_tray->show();
}

void TrayStatusIcon::setContextMenu(QMenu *menu)
{
    StatusIconBackend::setContextMenu(menu);
    m_tray->setContextMenu(menu);
}

QRect TrayStatusIcon::buttonGeometry() const
{
    QRect geometry = m_tray->geometry();
    if (geometry.isEmpty())
        return geometry;
    // The tray's icon window: the one top-level widget of Qt's tray implementation.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        // The class is private to Qt and cannot be named in a cast, so it is recognised by its
        // class name.
        if (qstrcmp(widget->metaObject()->className(), "QSystemTrayIconSys") != 0
            || !widget->isVisible())
            continue;
        // The X server answers in physical pixels and Qt works in logical ones: at a ratio of 2,
        // (3000, 10) becomes (1500, 5). The fallback is multiplied first so that the division
        // below gives Qt's own position back.
        const QPoint physical
            = x11GlobalPosition(widget).value_or(geometry.topLeft() * widget->devicePixelRatio());
        geometry.moveTopLeft(physical / widget->devicePixelRatio());
        break;
    }
    return geometry;
}

// ---- Button ----------------------------------------------------------------------------------

StatusItemButton::StatusItemButton(QWidget *parent)
    : QWidget(parent,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                  | Qt::WindowDoesNotAcceptFocus)
{
    setObjectName(QStringLiteral("statusItemButton"));
    // With the no-focus window flag, this keeps the keyboard in the window the user is working in
    // when the button appears.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAcceptDrops(true);
    setFixedSize(buttonSize, buttonSize);
    setToolTip(QStringLiteral("Quorvella: click to open, drop files to upload"));
    setCursor(Qt::PointingHandCursor);
}

void StatusItemButton::setImage(const QImage &image)
{
    m_image = image;
    update();
}

void StatusItemButton::setHighlighted(bool highlighted)
{
    if (m_highlighted == highlighted)
        return;
    m_highlighted = highlighted;
    update();
}

void StatusItemButton::placeOnScreen()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // QRect::right() is left + width - 1, so on an area 1920 wide it is 1919 and 7 pixels stay
    // free to the right of the button.
    move(area.right() - width() - 6, area.top() + 4);
}

void StatusItemButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), m_highlighted ? QColor(0, 0, 0, 60) : QColor(0, 0, 0, 0));
    if (m_highlighted || m_dragAccepted) {
        p.setPen(Qt::NoPen);
        // An accepted drag takes precedence over the highlight and tints the button blue instead
        // of grey.
        p.setBrush(m_dragAccepted ? QColor(47, 118, 255, 90) : QColor(0, 0, 0, 50));
        p.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    // Unlike the tray, the button can be blank, so a null image leaves it without a picture.
    if (m_image.isNull())
        return;
    const int side = 22;
    const QRect target((width() - side) / 2, (height() - side) / 2, side, side);
    p.drawImage(target, m_image);
}

void StatusItemButton::mouseReleaseEvent(QMouseEvent *event)
{
    // A release reaches the widget that took the press even when the pointer has left it, so
    // letting go outside cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
    QWidget::mouseReleaseEvent(event);
}

void StatusItemButton::contextMenuEvent(QContextMenuEvent *event)
{
    if (m_menu)
        m_menu->popup(event->globalPos());
    event->accept();
}

void StatusItemButton::dragEnterEvent(QDragEnterEvent *event)
{
    bool accept = true;
    // The slot answers through the pointer to a local, so it has to be connected directly: a
    // queued slot would run after the local is gone. With no slot the drag counts as accepted.
    Q_EMIT dragEntered(&accept);
    // Signed out the drag still enters (the generic operation), but the drop is refused.
    m_dragAccepted = accept;
    event->setDropAction(accept ? Qt::CopyAction : Qt::LinkAction);
    event->accept();
    update();
}

void StatusItemButton::dragMoveEvent(QDragMoveEvent *event)
{
    // Repeats the answer given on entry instead of asking again for each movement.
    event->setDropAction(m_dragAccepted ? Qt::CopyAction : Qt::LinkAction);
    event->accept();
}

void StatusItemButton::dropEvent(QDropEvent *event)
{
    bool handled = false;
    // The event's data is only valid while the drop is being handled, so the receivers get a copy.
    // A drop that no slot marks as handled is ignored below.
    Q_EMIT dropped(ClipboardHelper::copyOf(event->mimeData()), &handled);
    m_dragAccepted = false;
    update();
    if (handled)
        event->acceptProposedAction();
    else
        event->ignore();
}

ButtonStatusIcon::ButtonStatusIcon(QObject *parent)
    : StatusIconBackend(parent)
    , m_button(new StatusItemButton())
{
    // Signals are chained to signals, so the bool pointers of dragEntered and dropped travel on to
    // the owner's slots.
    connect(m_button, &StatusItemButton::clicked, this, &StatusIconBackend::clicked);
    connect(m_button, &StatusItemButton::dragEntered, this, &StatusIconBackend::dragEntered);
    connect(m_button, &StatusItemButton::dropped, this, &StatusIconBackend::dropped);
    m_button->placeOnScreen();
    m_button->show();
}

ButtonStatusIcon::~ButtonStatusIcon()
{
    // The button was created without a parent, so nothing else would delete it.
    delete m_button;
}

void ButtonStatusIcon::setImage(const QImage &image)
{
    if (m_button)
        m_button->setImage(image);
}

QImage ButtonStatusIcon::image() const
{
    return m_button ? m_button->image() : QImage();
}

QRect ButtonStatusIcon::buttonGeometry() const
{
    // Without a button the rectangle is empty, as it is for a tray icon whose place is unknown.
    return m_button ? m_button->frameGeometry() : QRect();
}

void ButtonStatusIcon::setContextMenu(QMenu *menu)
{
    StatusIconBackend::setContextMenu(menu);
    if (m_button)
        m_button->setContextMenu(menu);
}

void ButtonStatusIcon::setHighlighted(bool highlighted)
{
    if (m_button)
        m_button->setHighlighted(highlighted);
}

#pragma once

// Where the status item lives on this desktop. With a system tray the icon is a
// QSystemTrayIcon; without one (no tray host, as under a bare X server) it is a small frameless
// button kept on top at the top right of the primary screen. Only the button can take drops: a
// tray icon cannot receive them.

#include "upload/clipboardhelper.h"

#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

class QMenu;
class QSystemTrayIcon;

class StatusIconBackend : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void setImage(const QImage &image) = 0;
    virtual QImage image() const = 0;
    // The icon's rectangle in global coordinates; empty when the desktop does not tell.
    virtual QRect buttonGeometry() const = 0;
    virtual void setHighlighted(bool highlighted) = 0;
    virtual bool acceptsDrops() const = 0;
    // The widget behind the icon, when it is one of ours.
    virtual QWidget *buttonWidget() const { return nullptr; }
    // The menu a right click on the icon opens (not owned).
    virtual void setContextMenu(QMenu *menu) { m_contextMenu = menu; }
    QMenu *contextMenu() const { return m_contextMenu; }

    // The tray icon when a tray exists (and QV_STATUS_ITEM is not "button"), else the button.
    static StatusIconBackend *create(QObject *parent);

Q_SIGNALS:
    void clicked();
    // Dragging destination: entered (answer through the callback), dropped, ended.
    void dragEntered(bool *accept);
    void dropped(const PasteboardPtr &pasteboard, bool *handled);

private:
    QPointer<QMenu> m_contextMenu;
};

class TrayStatusIcon : public StatusIconBackend
{
    Q_OBJECT
public:
    explicit TrayStatusIcon(QObject *parent = nullptr);
    ~TrayStatusIcon() override;

    void setImage(const QImage &image) override;
    QImage image() const override { return m_image; }
    QRect buttonGeometry() const override;
    void setHighlighted(bool) override { }
    bool acceptsDrops() const override { return false; }
    void setContextMenu(QMenu *menu) override;
    QSystemTrayIcon *trayIcon() const { return m_tray; }

private:
    QSystemTrayIcon *m_tray = nullptr;
    QImage m_image;
};

// The frameless, always-on-top button used where no tray exists.
class StatusItemButton : public QWidget
{
    Q_OBJECT
public:
    explicit StatusItemButton(QWidget *parent = nullptr);

    void setImage(const QImage &image);
    QImage image() const { return m_image; }
    void setHighlighted(bool highlighted);
    bool isHighlighted() const { return m_highlighted; }
    // Places the button at the top right of the primary screen's available area.
    void placeOnScreen();
    void setContextMenu(QMenu *menu) { m_menu = menu; }
    QMenu *contextMenu() const { return m_menu; }

    static constexpr int buttonSize = 30;

Q_SIGNALS:
    void clicked();
    void dragEntered(bool *accept);
    void dropped(const PasteboardPtr &pasteboard, bool *handled);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    QImage m_image;
    bool m_highlighted = false;
    bool m_dragAccepted = false;
    QPointer<QMenu> m_menu;
};

class ButtonStatusIcon : public StatusIconBackend
{
    Q_OBJECT
public:
    explicit ButtonStatusIcon(QObject *parent = nullptr);
    ~ButtonStatusIcon() override;

    void setImage(const QImage &image) override;
    QImage image() const override;
    QRect buttonGeometry() const override;
    void setHighlighted(bool highlighted) override;
    bool acceptsDrops() const override { return true; }
    QWidget *buttonWidget() const override { return m_button; }
    void setContextMenu(QMenu *menu) override;
    StatusItemButton *button() const { return m_button; }

private:
    QPointer<StatusItemButton> m_button;
};

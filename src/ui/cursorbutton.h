#pragma once

// CursorButton: a flat push button with its own cursor while the pointer is over it and an
// enter/leave callback. FlatButton paints background, border and corners and darkens while
// pressed. TabButton draws a rounded line under its title when selected or hovered; TabsButtonBar
// shows one TabButton per title and keeps at most one selected.

#include "ui/buttonstate.h"

#include <QAbstractButton>
#include <QColor>
#include <QCursor>
#include <QFont>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;

class CursorButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit CursorButton(QWidget *parent = nullptr);

    bool isMouseOverTheView = false;
    std::function<void(bool)> didMouseChange;

    std::optional<QCursor> cursor() const { return m_cursor; }
    // None: the next tracking update installs no tracking; an area installed before stays.
    void setCursor(const std::optional<QCursor> &cursor) { m_cursor = cursor; }
    bool hasTrackingArea() const { return m_tracking; }
    // Recomputes tracking: with a cursor, installs it and re-reads whether the pointer is inside.
    void updateTrackingAreas();

    int state() const { return m_state; }
    virtual void setState(int state);

    QSize sizeHint() const override;

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void paintTitle(QPainter &p, const QColor &color, qreal baselineOffset);

    int m_state = ControlState::off;

private:
    std::optional<QCursor> m_cursor = QCursor(Qt::PointingHandCursor);
    bool m_tracking = false;
};

class FlatButton : public CursorButton
{
    Q_OBJECT
    Q_PROPERTY(qreal cornerRadius MEMBER cornerRadius)
    Q_PROPERTY(qreal borderWidth MEMBER borderWidth)
    Q_PROPERTY(QColor backgroundColor MEMBER backgroundColor)
    Q_PROPERTY(QColor titleColor READ titleColor WRITE setTitleColor)

public:
    explicit FlatButton(QWidget *parent = nullptr);

    qreal cornerRadius = 0;
    qreal borderWidth = 0;
    QColor backgroundColor;
    std::optional<QColor> highlightColor;
    std::optional<QColor> borderColor;

    QString title() const { return text(); }
    void setTitle(const QString &title);
    QColor titleColor() const { return m_titleColor; }
    void setTitleColor(const QColor &c);
    qreal titleBaselineOffset() const { return m_titleBaselineOffset; }
    void setTitleBaselineOffset(qreal v);

    // The background shown now: `highlightColor` while pressed, or the background blended 20 %
    // toward black.
    QColor currentBackground() const;
    void updateTitle() { update(); }
    void updateLayerStyle() { update(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_titleColor;
    qreal m_titleBaselineOffset = 0;
};

class TabButton : public CursorButton
{
    Q_OBJECT

public:
    explicit TabButton(QWidget *parent = nullptr);

    std::function<void(TabButton *)> targetClosure;
    qreal lineHeight = 2;
    qreal titleBaselineOffset = 0;
    QColor lineColor;
    QColor titleColor;
    QColor titleInactiveColor;
    bool mouseInside = false;

    QString title() const { return text(); }
    void setTitle(const QString &title);
    void setState(int state) override;
    virtual void updateTitle();
    QColor currentTitleColor() const;
    // The selection line, when shown.
    std::optional<QRectF> lineRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void actionHandler();
    QColor m_shownTitleColor;
};

class TabsButtonBar : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString items READ items WRITE setItems)
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing)

public:
    explicit TabsButtonBar(QWidget *parent = nullptr);

    std::function<void(const QString &)> didSelect;
    QStringList titles;
    QPointer<TabButton> activeButton;

    QString items() const { return m_items; }
    // Comma-separated titles, appended to `titles` (no trimming).
    void setItems(const QString &items);
    qreal spacing() const { return m_spacing; }
    void setSpacing(qreal spacing);
    std::optional<QFont> tabFont() const { return m_font; }
    void setTabFont(const QFont &font);
    QColor lineColor() const { return m_lineColor; }
    void setLineColor(const QColor &c);
    QColor titleColor() const { return m_titleColor; }
    void setTitleColor(const QColor &c);
    QColor titleInactiveColor() const { return m_titleInactiveColor; }
    void setTitleInactiveColor(const QColor &c);
    // Selects the first tab with exactly that title; none or an unknown title selects nothing.
    void setSelectedTitle(const std::optional<QString> &title);

    QList<TabButton *> tabs() const;
    virtual void reloadTabs();
    virtual TabButton *makeTab(const QString &title);

private:
    void setupStackView();
    void tabClicked(TabButton *tab);

    QHBoxLayout *m_stack = nullptr;
    QString m_items;
    qreal m_spacing = 5;
    std::optional<QFont> m_font;
    QColor m_lineColor = Qt::red;
    QColor m_titleColor = Qt::red;
    QColor m_titleInactiveColor = Qt::red;
};

#pragma once

// Plain building blocks of the program's windows: a filled panel with per-corner rounding and a
// hover cursor, a view that takes the first click, a frameless window with a taller title strip
// of its own whose window buttons sit at a fixed leading offset, its controller with one
// container for title-bar content and one for the window's content, and a tinted translucent
// panel that stands for a blurred backdrop.

#include "ui/geometry.h"

#include <QColor>
#include <QCursor>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;
class QKeyEvent;
class QLabel;

class BackgroundView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius)
    Q_PROPERTY(QColor background READ background WRITE setBackground)
    Q_PROPERTY(double borderWidth READ borderWidth WRITE setBorderWidth)
    Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor)
public:
    explicit BackgroundView(QWidget *parent = nullptr);

    QCursor cursorType() const { return m_cursorType; }
    // Used from the next time the pointer enters.
    void setCursorType(const QCursor &cursor) { m_cursorType = cursor; }
    double cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(double radius);
    QColor background() const { return m_background; }
    void setBackground(const QColor &colour);
    qv::geometry::Corners corners() const { return m_corners; }
    // Read at the next drawing.
    void setCorners(qv::geometry::Corners corners) { m_corners = corners; }
    double borderWidth() const { return m_borderWidth; }
    void setBorderWidth(double width);
    QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor &colour);

    // The filled shape: the rounded bounds, with a square corner wherever corners leaves one out.
    static QPainterPath backgroundPath(const QRectF &bounds, double radius,
                                       qv::geometry::Corners corners);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QCursor m_cursorType = QCursor(Qt::ArrowCursor);
    double m_cornerRadius = 0;
    QColor m_background = QColor(Qt::white);
    qv::geometry::Corners m_corners{qv::geometry::Corners::all};
    double m_borderWidth = 0;
    QColor m_borderColor = QColor(Qt::transparent);
};

// Takes focus and the first press; presses go to the base handling.
class ClickThroughView : public QWidget
{
    Q_OBJECT
public:
    explicit ClickThroughView(QWidget *parent = nullptr);
};

class CustomTitleWindow : public QWidget
{
    Q_OBJECT
public:
    // The height of the title bar the window draws for itself, before any extra strip.
    static constexpr double systemTitleBarHeight = 28;
    // Side of a window button, and where the first one and the next ones sit without an offset.
    static constexpr double windowButtonSize = 14;
    static constexpr double systemFirstButtonX = 7;
    static constexpr double systemButtonSpacing = 20;

    CustomTitleWindow(const QRect &contentRect, double titleBarHeight,
                      std::optional<double> titleBarLeadingOffset);

    // Close, minimise and zoom, in this order.
    const std::vector<QAbstractButton *> &buttons() const { return m_buttons; }
    std::optional<double> titleBarLeadingOffset() const { return m_titleBarLeadingOffset; }
    const std::vector<double> &originalLeadingOffsets() const { return m_originalLeadingOffsets; }
    double titleBarHeight() const { return m_titleBarHeight; }
    // Height of the title bar as laid out now: the own bar plus the strip while it shows.
    double measuredBarHeight() const;
    // The strip that makes the bar taller.
    ClickThroughView *accessoryView() const { return m_accessory; }
    bool isAccessoryHidden() const { return m_accessoryHidden; }
    void setAccessoryHidden(bool hidden);
    // Moves every window button up by this many points.
    double systemButtonOffset() const { return m_systemButtonOffset; }
    void setSystemButtonOffset(double offset);
    // The cluster of window buttons, moved to the leading offset when one is set.
    QRectF systemButtonsFrame() const;
    // The title shows in a window, not in full screen.
    bool isTitleVisible() const;
    // The view behind everything, covering the whole window (the title bar lies over it).
    QWidget *contentView() const { return m_contentView; }

    void layoutIfNeeded();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    std::vector<QAbstractButton *> m_buttons;
    std::optional<double> m_titleBarLeadingOffset;
    std::vector<double> m_originalLeadingOffsets;
    double m_titleBarHeight = 0;
    ClickThroughView *m_accessory = nullptr;
    bool m_accessoryHidden = false;
    bool m_accessoryInstalled = false;
    double m_systemButtonOffset = 0;
    QLabel *m_title = nullptr;
    QWidget *m_contentView = nullptr;
};

class CustomTitleWindowController : public QObject
{
    Q_OBJECT
public:
    CustomTitleWindowController(const QRect &contentRect, double titleBarHeight,
                                QObject *parent = nullptr);
    ~CustomTitleWindowController() override;

    CustomTitleWindow *fullContentWindow() const { return m_window.data(); }
    QWidget *contentWindow() const { return m_window.data(); }
    QWidget *titleBarContentContainer() const { return m_titleBarContentContainer; }
    QWidget *contentContainer() const { return m_contentContainer; }

    // Called with every key press while this window is the active one; returning true swallows
    // the key.
    std::function<bool(QKeyEvent *)> keydown;

    double systemButtonOffset() const { return m_systemButtonOffset; }
    void setSystemButtonOffset(double offset);
    // Leading inset of the title container: 0, or right of the window buttons after full screen.
    double titleOffset() const { return m_titleOffset; }

    void embedTitleBarContent(QWidget *content);
    void embedContent(QWidget *content);

    void windowWillEnterFullScreen();
    void windowWillExitFullScreen();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void layoutContainers();
    void embed(QWidget *content, QWidget *container);

    QPointer<CustomTitleWindow> m_window;
    QWidget *m_titleBarContentContainer = nullptr;
    QWidget *m_contentContainer = nullptr;
    double m_systemButtonOffset = 0;
    double m_titleOffset = 0;
    bool m_wasFullScreen = false;
};

// A translucent panel in a tint, over a blurred picture of what lies behind it when the host
// supplies one.
class CustomVisualEffectView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QColor tintColor READ tintColor WRITE setTintColor)
public:
    explicit CustomVisualEffectView(QWidget *parent = nullptr);

    QColor tintColor() const { return m_tint; }
    void setTintColor(const QColor &colour);
    // A picture of what lies behind the panel (the size of the panel); drawn blurred.
    void setBackdrop(const QImage &backdrop);
    const QImage &blurredBackdrop() const { return m_blurred; }
    // The blur radius of the backdrop, in pixels.
    static constexpr int blurRadius = 5;
    static QImage blurred(const QImage &image, int radius);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_tint = QColor(28, 28, 30, 200);
    QImage m_blurred;
};

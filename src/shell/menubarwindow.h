#pragma once

// The panel that opens beside the status item. It hosts whatever content the dispatcher
// chooses (the main list, the sign-in view, ...), places itself 7 points from the icon on the
// side away from the desktop's panel, inside the screen's available area, fades out when closed,
// and closes itself when the program loses the focus or the user clicks in another application.

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class EventMonitor;
class QPropertyAnimation;
class StatusIconBackend;

class MenuBarWindow : public QWidget
{
    Q_OBJECT
public:
    explicit MenuBarWindow(QWidget *parent = nullptr);

Q_SIGNALS:
    void becameKey();
    void resignedKey();
    // Escape that nothing inside the window took: a transient window closes on it.
    void escapePressed();

protected:
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};

class MenuBarWindowController : public QObject
{
    Q_OBJECT
public:
    explicit MenuBarWindowController(StatusIconBackend *statusItem, QObject *parent = nullptr);
    ~MenuBarWindowController() override;

    MenuBarWindow *window() const { return m_window; }
    QWidget *contentViewController() const { return m_content; }
    void setContentViewController(QWidget *content);

    void showWindow();
    // Fades the window out, then closes it; ignored while hidden or already fading.
    void close();
    void orderOutImmediately();
    void present(QWidget *content, bool activate);
    void repositionWindow();

    bool isClosing() const { return m_isClosing; }
    // Whether the program losing the keyboard closes the window; a click outside it always does.
    // Off while nobody is signed in: the sign-in panel stays where the user left it whatever
    // takes the keyboard meanwhile (a question answered, a capture left, a prompt of the
    // desktop's, a window manager that hands the focus to another program).
    void setClosesWhenInactive(bool closes) { m_closesWhenInactive = closes; }
    bool closesWhenInactive() const { return m_closesWhenInactive; }
    quint64 visibilityGeneration() const { return m_visibilityGeneration; }
    bool hasEventMonitor() const { return m_eventMonitor != nullptr; }
    // The frame the window takes beside an icon at the given rectangle: below, above, right or
    // left of it, as the panel holding the icon lies on the top, bottom, left or right edge of
    // the visible area of its screen, and wholly inside that area (Qt coordinates).
    static QRect frameBeside(const QRect &button, const QSize &size, const QRect &visible);

    static constexpr int defaultWidth = 344;
    static constexpr int defaultHeight = 320;
    static constexpr int fadeMs = 250;

    // Called on show (true) and close or immediate order-out (false): the platform has no
    // menu-tracking notification, so callers (tests, the dispatcher) may listen here.
    std::function<void(bool tracking)> onMenuTracking;
    // Run when the window is shown and when it has closed.
    std::function<void()> onShow;
    std::function<void()> onHide;
    // Whether another program's window asks the user on this program's behalf now (the
    // keyring's unlock prompt): a click outside the window then answers that prompt and does
    // not close the window.
    std::function<bool()> isAskedElsewhere;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void finishClose(quint64 generation);
    QSize contentSize() const;

    QPointer<StatusIconBackend> m_statusItem;
    QPointer<MenuBarWindow> m_window;
    QPointer<QWidget> m_content;
    std::unique_ptr<EventMonitor> m_eventMonitor;
    QPointer<QPropertyAnimation> m_fade;
    quint64 m_visibilityGeneration = 0;
    bool m_isClosing = false;
    bool m_closesWhenInactive = true;
    std::optional<QSize> m_previouslyObservedContentSize;
    // The size the content had when it was put in, when its maker had sized it.
    std::optional<QSize> m_requestedContentSize;
};

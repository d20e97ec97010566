#pragma once

// The shared controls of a recording's control panel: the one tooltip window of the process and
// the one pop-over window of the process, the tooltip a control attaches, the cached style of the
// panel's square icon buttons, the record button, the button that pops up a menu beside itself,
// the divider and the elapsed-time header. Everything here lives on the main thread.

#include "recording/controller/recordingwindow.h"
#include "ui/themedbutton.h"

#include <QEasingCurve>
#include <QLabel>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <utility>

namespace RecorderPanel {

// Process-wide flags: a drag of the control bar is moving it (written only by the bar), and a
// menu popped up from a panel button is open.
inline bool isDraggingControlBar = false;
inline bool isControlMenuOpen = false;

// Posts "recorderControlsMenuDidClose" after every menu popped up from the panel has closed.
class Notifications : public QObject
{
    Q_OBJECT
public:
    static Notifications &shared();
Q_SIGNALS:
    void recorderControlsMenuDidClose();
};

// "Finish Recording (Ctrl+R)" -> ("Finish Recording", "Ctrl+R"); a text without "(" comes back
// whole with an empty shortcut; only the first parenthesised group counts.
std::pair<QString, QString> tooltipTitleAndShortcut(const QString &text);

// A label with an optional shortcut title: "Draw" or "Draw (Ctrl+D)".
QString tooltipWithShortcut(const QString &label, const QString &shortcut);

// The tooltip's face: the title on one line and, when there is one, the shortcut in a badge;
// 34 high, at most 332 wide.
class TooltipView : public QWidget
{
public:
    explicit TooltipView(QWidget *parent = nullptr);
    void setText(const QString &title, const QString &shortcut);
    QString title() const { return m_title; }
    QString shortcut() const { return m_shortcut; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_title;
    QString m_shortcut;
};

// Owns the process's single tooltip window. The first tooltip waits `delaySec` after the pointer
// entered a control; while the manager is warm (up to `delaySec` after the last hide) the next one
// comes at once. The window stands beside the control on the side `direction` names.
class GlobalHoverWindowManager : public QObject
{
    Q_OBJECT
public:
    enum class Direction { left, right };

    static GlobalHoverWindowManager &shared();

    // Shows the tooltip for a text beside a control's rectangle (global coordinates).
    void show(const QString &text, const QRect &anchor);
    // Ends one hover: the window goes at once, the manager stays warm for `delaySec`.
    void hide();
    // Hides at once and goes cold (a drag of the bar began).
    void hideNow();

    QWidget *window() const { return m_window; }
    TooltipView *view() const { return m_view; }
    bool isWarm() const { return m_view != nullptr; }
    int hoverCount() const { return m_hoverCount; }

    Direction direction = Direction::right;
    double delaySec = 1.0;

private:
    GlobalHoverWindowManager();
    void present(const QString &text, const QRect &anchor);

    QWidget *m_window;
    TooltipView *m_view = nullptr; // present while warm
    int m_hoverCount = 0;
    QTimer m_exitTimer;
    QTimer m_createTimer;
    QString m_pendingText;
    QRect m_pendingAnchor;
};

// Owns the process's single pop-over window, in which the pickers show their content at a frame
// they compute. Callers close it (`close()`); it never closes itself.
class GlobalMenuWindowManager : public QObject
{
    Q_OBJECT
public:
    static GlobalMenuWindowManager &shared();

    // Puts the content (the window takes it over; the previous content is deleted) into the
    // window and shows the window exactly at the frame (global coordinates).
    void show(QWidget *content, const QRect &frame);
    void close();

    QWidget *menuWindow() const { return m_window; }
    QWidget *content() const { return m_content; }
    bool shown = false;

private:
    GlobalMenuWindowManager();
    QWidget *m_window;
    QPointer<QWidget> m_content;
};

// The tooltip a panel control carries: shown through the shared tooltip window when the pointer
// enters the control (not while the bar is dragged), hidden when it leaves, the control is
// pressed, hidden or destroyed. The control's own Qt tooltip stays empty.
class GlobalTooltip : public QObject
{
    Q_OBJECT
public:
    static void attach(QWidget *control, const QString &text);
    static QString text(const QWidget *control);
    ~GlobalTooltip() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
    // The pointer left, pressed, or the control went (hidden or destroyed): the hover ends once.
    void endHover();
    QString m_text;
    bool m_hovered = false;
};

// The style of the panel's 36 × 36 icon buttons, built once per distinct set of inputs and kept
// for the life of the process.
// White at an opacity, as the panel's fills use it.
QColor white(double opacity);
struct PanelIconColours
{
    std::optional<QColor> normalFill;
    QColor hoverFill = white(0.1);
    QColor hoverText = white(0.1);
    QColor pressedFill = white(0.1);
};
ButtonStyleContent panelIconStyle(const QString &title, const QString &imageName,
                                  const PanelIconColours &colours = {},
                                  EdgeInsets insets = EdgeInsets::all(6));
int panelIconStyleCacheSize();
// Draws a widget (and its children) at an opacity; 1 removes the effect.
void setPanelOpacity(QWidget *widget, double opacity);
double panelOpacity(const QWidget *widget);
// How far a control has faded in while it enters or leaves the panel (0 … 1). The widget is drawn
// at its opacity times this fade.
void setPanelFade(QWidget *widget, double fade);
double panelFade(const QWidget *widget);

// The curves of the panel's animations (cubic timing curves through (0, 0) and (1, 1)).
QEasingCurve easeIn(); // (0.42, 0) (1, 1)
QEasingCurve easeOut(); // (0, 0) (0.58, 1)
QEasingCurve easeInOut(); // (0.42, 0) (0.58, 1)

// A panel icon button: a themed button of the panel style, 36 × 36, with a global tooltip. The
// image name it shows is kept in the property "imageName".
ThemedButton *makeIconButton(const QString &name, const QString &imageName, const QString &tooltip,
                             std::function<void()> action, const PanelIconColours &colours = {},
                             QWidget *parent = nullptr);
void setIconButton(ThemedButton *button, const QString &imageName,
                   const PanelIconColours &colours = {});

// A 36 × 36 icon button that runs its action and then pops up its menu 30 points right of its
// right edge and 15 below its top; while the menu is open `isControlMenuOpen` is set, and its
// closing posts "recorderControlsMenuDidClose". Disabled, it is drawn at 0.6 and ignores taps.
class MenuThemedButton : public ThemedButton
{
    Q_OBJECT
public:
    MenuThemedButton(const QString &name, QWidget *parent = nullptr);
    void setup(const QString &imageName, const QString &tooltip, bool enabled, QMenu *menu,
               std::function<void()> action);
    QMenu *menu() const { return m_menu; }
    bool isOptionEnabled() const { return m_enabled; }
    void handleTap();

private:
    void showMenu();
    QPointer<QMenu> m_menu;
    std::function<void()> m_tapAction;
    bool m_enabled = true;
};

// The blue start button at the top of the ready section: its image and tooltip follow the phase
// and the kind of recording; while the recording starts it shows a small spinner.
class RecordButton : public QWidget
{
    Q_OBJECT
public:
    explicit RecordButton(std::function<void()> action, QWidget *parent = nullptr);
    void setState(ControlsState state, Screencast::RecordingType type, const QString &hotKey);
    ThemedButton *button() const { return m_button; }
    QWidget *spinner() const { return m_spinner; }

    static QString imageName(ControlsState state, Screencast::RecordingType type);
    static QString tooltipText(ControlsState state, const QString &hotKey);

private:
    ThemedButton *m_button;
    QWidget *m_spinner;
};

// The thin white line between groups of panel buttons, 32 wide.
class PanelDivider : public QWidget
{
public:
    explicit PanelDivider(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {32, 1}; }

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The elapsed time at the top of the panel; redraws only when the text changes.
class RecordingTimerHeader : public QLabel
{
public:
    explicit RecordingTimerHeader(QWidget *parent = nullptr);
    void setRecordTime(const QString &text);
    int redraws() const { return m_redraws; }

private:
    int m_redraws = 0;
};

} // namespace RecorderPanel

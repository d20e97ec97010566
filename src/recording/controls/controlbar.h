#pragma once

// The floating control bar of a recording: a narrow dark strip beside the selection whose
// buttons follow the phase of the view model (start and full screen while choosing; finish,
// pause, restart, discard, draw and blur while recording; the drawing tools while drawing).
// Every press goes to the view model; the bar only shows it. It asks its confirmations in
// warning sheets of its own.

#include "recording/controls/controlsviewmodel.h"
#include "recording/controls/optionmenus.h"
#include "recording/controls/selectiongeometry.h"

#include <QPointer>
#include <QWidget>

#include <map>
#include <optional>

class QPushButton;
class QLabel;
class QVBoxLayout;

class ControlBar : public QWidget
{
    Q_OBJECT

public:
    explicit ControlBar(ScreencastControlsViewModel *model, QWidget *parent = nullptr);

    // The side of the selection the bar last took.
    enum class Side { left, right };
    Side side() const { return m_side; }
    // Places the bar beside a selection: left of it where the screen leaves room, else right of
    // it, else inside its left edge; for the whole screen, inside the screen's left edge,
    // vertically centred. Both rectangles in global coordinates. Nothing happens while the user
    // drags the bar.
    void placeBeside(const QRectF &selection, const QRectF &screen, bool fullscreen);

    // Called after the bar moved (placement, a drag by its background).
    std::function<void()> onFrameChanged;
    // True from the first step of a drag that really moves a bar until the button goes up.
    static bool isDraggingControlBar;

    // The bar's "whole screen" and "back to a region" requests (the recording window's).
    std::function<void()> fullscreen;
    std::function<void()> exitFullscreen;

    // Whether the whole screen is chosen (the Full button's state).
    void setFullscreenChosen(bool chosen);

    QPushButton *button(const QString &name) const;
    // The option menus the ready phase's Cursor, Microphone and Camera buttons open.
    RecordingOptionMenus *menus() const { return m_menus; }
    // The drawing colours the colour button opens.
    QMenu *colourMenu() const { return m_colourMenu; }
    void refresh();

protected:
    // A press on the bar's background (not on a button) arms a drag; the window follows the
    // pointer with at most one move queued at a time.
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    // A new size (other buttons for the phase, the timer shown) is reported through the view
    // model's didUpdateSize.
    void resizeEvent(QResizeEvent *event) override;

private:
    QPushButton *add(const QString &name, const QString &text, const QString &tooltip,
                     std::function<void()> action);
    void popUp(QMenu *menu, const QString &button);
    void buildColourMenu();

    ScreencastControlsViewModel *m_model;
    QVBoxLayout *m_layout;
    QLabel *m_time;
    RecordingOptionMenus *m_menus;
    QMenu *m_colourMenu;
    std::map<QString, QPushButton *> m_buttons;
    Side m_side = Side::right;
    bool m_fullscreen = false;
    QPoint m_initialLocation; // pointer minus window origin at the press; null: no drag
    std::optional<QPoint> m_pendingDragOrigin;
    bool m_dragFrameCoalesced = false; // a move is already queued
    bool m_moved = false; // moved by a drag since the last release
};

// The size display beside the selection: its width and height (typed sizes resize it), the
// ratio choice and the ratio lock.
class SizeDisplay : public QWidget
{
    Q_OBJECT

public:
    explicit SizeDisplay(QWidget *parent = nullptr);

    void showSize(const QSizeF &size);
    // Beside the selection on the given side, kept on the screen (global coordinates).
    void placeBeside(const QRectF &selection, const QRectF &screen, bool rightOfSelection);
    QString customRatio;

    std::function<void(SelectionGeometry::SizeRatio)> aspectRatioChanged;
    std::function<void(const QSizeF &size, bool keepRatio, bool widthEdited)> sizeChanged;
    std::function<void(bool locked)> aspectLockChanged;

    class QLineEdit *widthField() const { return m_width; }
    class QLineEdit *heightField() const { return m_height; }
    class QComboBox *ratioBox() const { return m_ratio; }
    class QCheckBox *lockBox() const { return m_lock; }

private:
    void edited(bool width);

    class QLineEdit *m_width;
    class QLineEdit *m_height;
    class QComboBox *m_ratio;
    class QCheckBox *m_lock;
};

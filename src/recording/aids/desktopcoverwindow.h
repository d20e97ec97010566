#pragma once

// One display's desktop cover: a frameless window over the whole screen, kept below every
// ordinary window, whose view paints a gradient with translucent ridges or a picture scaled to
// fill the screen. The controller (desktopcover.h) decides what it shows.
//
// X11 has no separate level for desktop icons: the desktop's picture and its icons are one
// window of the file manager. The cover therefore always lies just above the desktop and below
// every other window; with icons hidden or not it covers both.

#include "recording/aids/recordingwallpaper.h"

#include <QImage>
#include <QPainterPath>
#include <QWidget>

#include <variant>

class QScreen;

class DesktopCoverView : public QWidget
{
public:
    struct GradientContent
    {
        RecordingWallpaper::Gradient gradient;
        std::vector<RecordingWallpaper::Ridge> ridges;
    };
    using Content = std::variant<GradientContent, QImage>;

    explicit DesktopCoverView(QWidget *parent = nullptr);

    // Replaces what is shown, every time.
    void apply(const Content &content);
    const std::optional<Content> &content() const { return m_content; }

    // The top edge of a ridge across a rectangle, closed along the bottom edge: max(60,
    // floor(width / 8)) + 1 points on the curve.
    static QPainterPath ridgePath(const RecordingWallpaper::Ridge &ridge, const QRectF &rect);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<Content> m_content;
};

class DesktopCoverWindow : public QWidget
{
public:
    static const QString title; // "com.quorvella.ScreenRecorder.DesktopCover"
    enum class Level { belowIcons, aboveIcons };

    explicit DesktopCoverWindow(const QScreen *screen);

    DesktopCoverView *view() const { return m_view; }
    Level level() const { return m_level; }
    void setLevel(Level level) { m_level = level; }
    // Shows the window without taking focus and puts it beneath every other window.
    void orderFront();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    DesktopCoverView *m_view;
    Level m_level = Level::belowIcons;
};

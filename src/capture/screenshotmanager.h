#pragma once

// The screenshot capture controller. On start it freezes the screen under the pointer, covers it
// with one selection overlay and waits for a region, a window, the whole screen or a cancel; it
// then cuts the chosen part out of the frozen image, plays the capture sound when the setting
// asks for it, proposes the path for the file and hands image, path and screen scale to
// `didFinish`. It also watches for a mouse press made before the overlay was up.
//
// One instance for the program; all of it runs on the main thread.

#include "capture/earlymousepress.h"
#include "capture/screenoverlay.h"
#include "capture/timedscreenshotview.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class QScreen;

class ScreenshotManager : public QObject
{
    Q_OBJECT

public:
    static ScreenshotManager &shared();
    ScreenshotManager();
    ~ScreenshotManager() override;

    void start();
    void startWithTimed(bool timed);
    // The timed region capture: a view over the screen under the pointer in which the user drags
    // a rectangle; five seconds later the live screen inside it is the result.
    void startTimedRegion();
    // Scrolling capture is not built yet: ends at once with an empty result.
    void startWithScrolling(bool scrolling);
    void hotkeyDidFire();
    void cancelEarlyPressWatch();

    // (image or null, path or empty, scale); called once for every capture started.
    std::function<void(const QImage &image, const QString &path, qreal scale)> didFinish;
    std::function<void(const QString &error)> onError;
    // Plays the capture sound; the bundled sound unless replaced (tests count the calls).
    std::function<void()> playSound;

    const QList<QPointer<ScreenOverlay>> &overlays() const { return m_overlays; }
    TimedScreenshotView *timedView() const { return m_timedView; }
    ScreenOverlay::SelectionMode selectionMode() const { return m_selectionMode; }
    bool isWatchingEarlyPress() const { return m_earlyPressMonitor.has_value(); }
    std::optional<EarlyMousePress> earlyPress() const { return m_earlyPress; }

private:
    void startCapture(bool timed);
    void handleArea(ScreenOverlay *overlay, const ScreenOverlay::Area &area);
    void handleMode(ScreenOverlay *overlay, ScreenOverlay::SelectionMode mode);
    void finish(const QImage &image, const QString &path, qreal scale);
    // The screen a new capture opens on: the one under the pointer, else the primary screen.
    // None while a capture is open (nothing happens then) or when there is no screen (the
    // capture ends empty, so the dispatcher's overlay flag is always cleared).
    QScreen *screenForNewCapture();
    void scheduleEarlyPressPlan(ScreenOverlay *overlay);
    void removeEarlyPressMonitor();
    void setResignObserver(bool on);

    QList<QPointer<ScreenOverlay>> m_overlays;
    QPointer<TimedScreenshotView> m_timedView;
    std::optional<int> m_earlyPressMonitor;
    std::optional<EarlyMousePress> m_earlyPress;
    qint64 m_earlyPressGeneration = 0;
    std::optional<qint64> m_hotkeyTime; // ms since the epoch
    ScreenOverlay::SelectionMode m_selectionMode = ScreenOverlay::SelectionMode::none;
    QMetaObject::Connection m_resignObserver;
};

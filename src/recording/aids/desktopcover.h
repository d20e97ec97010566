#pragma once

// The desktop cover of a video or GIF recording: one cover window per display that shows a
// clean desktop (a drawn look, the user's own picture, or, when only the icons are to go, the
// desktop's own picture without them), kept in step with the displays, the virtual desktop and
// the settings while active. Main thread.
//
// The desktop's picture is taken from the root window's background pixmap, else from GNOME's
// background file. Taking it may block, so it runs on a worker; the first of its result and a
// 3 s time-out wins, and a result that arrives after the settings or displays changed again is
// dropped (by generation).

#include "recording/aids/desktopcoverwindow.h"
#include "recording/aids/recordingwallpaper.h"

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QRect>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QScreen;

class DesktopCoverController : public QObject
{
    Q_OBJECT

public:
    // One display as the cover sees it.
    struct Display
    {
        quint32 id = 0;
        QRect frame; // global, in points
        double scale = 1; // device pixels per point
        QScreen *screen = nullptr;
    };
    // What the cover uses of the system; the real displays and desktop picture by default.
    struct Ports
    {
        std::function<std::vector<Display>()> displays;
        // Takes the desktop picture of a display (called on a worker thread); none when there
        // is none, with the reason in `error`.
        std::function<std::optional<QImage>(const Display &, QString *error)> desktopPicture;
        double snapshotTimeout = 3.0; // seconds
        static Ports system();
    };

    explicit DesktopCoverController(Ports ports = Ports::system(), QObject *parent = nullptr);
    ~DesktopCoverController() override;

    void activate();
    void deactivate();
    void apply();

    static bool isCoverNeeded() { return RecordingWallpaper::isCoverNeeded(); }

    // The graphite art for a display at its pixel size (at most 2560 on the longer side), from
    // a cache of four.
    std::optional<QImage> graphiteArt(const Display &display);

    // Observation (tests).
    bool isActive() const { return m_active; }
    const std::map<quint32, std::unique_ptr<DesktopCoverWindow>> &windows() const
    {
        return m_windows;
    }
    int generation() const { return m_generation; }
    QStringList artCacheKeys() const { return m_artOrder; }

private:
    struct AppliedState
    {
        bool hideIcons = false;
        RecordingWallpaper::Look wallpaper = RecordingWallpaper::Look::original;
        std::optional<QDateTime> customStamp;
        std::map<quint32, QRect> screens;
        bool operator==(const AppliedState &) const = default;
    };
    void showCover(const DesktopCoverView::Content &content, const Display &display,
                   DesktopCoverWindow::Level level);
    void takeSnapshot(const Display &display, int generation, DesktopCoverWindow::Level level);
    void desktopChanged();
    void observe();
    void forget();

    Ports m_ports;
    std::map<quint32, std::unique_ptr<DesktopCoverWindow>> m_windows;
    bool m_active = false;
    int m_generation = 0;
    std::optional<AppliedState> m_applied;
    std::vector<QMetaObject::Connection> m_observers;
    QObject *m_observerContext = nullptr;
    QHash<QString, QImage> m_artCache;
    QStringList m_artOrder;
};

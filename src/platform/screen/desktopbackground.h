#pragma once

// The desktop's own picture and the current virtual desktop, as the X server and the desktop
// settings hold them.
//  - rootBackground(): the pixmap a desktop sets as the root window's background
//    (_XROOTPMAP_ID, else ESETROOT_PMAP_ID), cut to an area of the root window: the wallpaper
//    without icons or windows. None when no such pixmap is set.
//  - gnomeBackgroundFile(): the picture file of GNOME's background setting, when it is a local
//    file.
//  - CurrentDesktopWatcher: tells when the current virtual desktop (_NET_CURRENT_DESKTOP on the
//    root window) becomes another one; every switch made after construction is reported. Does
//    nothing without an X display.

#include <QImage>
#include <QObject>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>

class QSocketNotifier;

namespace qv {

std::optional<QImage> rootBackground(const QRect &area);
std::optional<QString> gnomeBackgroundFile();

class CurrentDesktopWatcher : public QObject
{
    Q_OBJECT

public:
    explicit CurrentDesktopWatcher(QObject *parent = nullptr);
    ~CurrentDesktopWatcher() override;

    // An X display was found and the root window is watched.
    bool isWatching() const;

Q_SIGNALS:
    void currentDesktopChanged();

private:
    void readEvents();
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace qv

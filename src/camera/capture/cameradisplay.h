#pragma once

// What shows a camera's frames: the latest frame handed to it, a background colour and whether
// it is opaque. A window that shows it marks it attached and repaints on frameShown(); the
// preview re-attaches it after screen changes through reattachRequested(). Thread-safe.

#include <QColor>
#include <QImage>
#include <QObject>

#include <cstdint>
#include <mutex>

namespace qv::camera {

class CameraDisplay : public QObject
{
    Q_OBJECT
public:
    explicit CameraDisplay(QObject *parent = nullptr);

    void enqueue(const QImage &frame);
    // Drops the shown frame.
    void flush();
    QImage currentFrame() const;
    int64_t framesShown() const;

    void setOpaque(bool opaque);
    bool isOpaque() const;
    void setBackgroundColor(const QColor &color);
    QColor backgroundColor() const;

    // Whether a window shows this display.
    void setAttached(bool attached);
    bool isAttached() const;
    void reattach();

Q_SIGNALS:
    void frameShown();
    void reattachRequested();

private:
    mutable std::mutex m_mutex;
    QImage m_frame;
    int64_t m_shown = 0;
    bool m_opaque = true;
    QColor m_background = Qt::black;
    bool m_attached = false;
};

} // namespace qv::camera

#pragma once

// EventMonitor: watches mouse events that go to other applications (see
// platform/input/globalmonitor.h; X11 only). start() installs the monitor, stop() removes it, and
// destruction stops it. Starting a running monitor replaces its platform monitor, so at most one
// is ever installed per EventMonitor.

#include "platform/input/globalmonitor.h"

#include <QObject>

#include <functional>
#include <optional>

class EventMonitor : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<void(const qv::GlobalEvent &)>;

    EventMonitor(quint64 mask, Handler handler, QObject *parent = nullptr);
    ~EventMonitor() override;

    std::optional<int> monitor() const { return m_monitor; }
    quint64 mask() const { return m_mask; }

    void start();
    void stop();

private:
    std::optional<int> m_monitor;
    quint64 m_mask = 0;
    Handler m_handler;
};

#pragma once

// Receives NetworkManager's StateChanged signal; QtDBus delivers signals to a slot.

#include <QObject>

#include <functional>

namespace qv {

class NetworkManagerStateReceiver : public QObject
{
    Q_OBJECT
public:
    explicit NetworkManagerStateReceiver(std::function<void(uint)> changed)
        : m_changed(std::move(changed))
    { }

public Q_SLOTS:
    void onStateChanged(uint state) { m_changed(state); }

private:
    std::function<void(uint)> m_changed;
};

} // namespace qv

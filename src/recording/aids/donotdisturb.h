#pragma once

// Silences desktop notifications while a recording runs and puts back exactly what it changed.
//
// enable() and disable() return at once; their work runs in order on one serial queue, so a
// short recording's switch-off never races its switch-on. enable() remembers what it changed
// (GNOME's banner setting, or the notification service's inhibition); disable() undoes that and
// nothing else, and does nothing when enable() changed nothing. A changed setting is written to
// a small state file before it is changed, so a run that ends without disable() (a crash) is put
// right by restoreAfterCrash() at the next start. An inhibition needs no file: the notification
// service drops it when our bus connection goes away.

#include "platform/notifications/donotdisturb.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qv {
class DispatchQueue;
}

class DNDHelper
{
public:
    // What the switch uses of the desktop; the system's by default.
    struct Ports
    {
        std::function<qv::DoNotDisturb::Backend()> detect;
        std::function<std::optional<bool>(QString *error)> bannersShown;
        std::function<bool(bool shown, QString *error)> setBannersShown;
        std::function<std::optional<quint32>(const QString &reason, QString *error)> inhibit;
        std::function<bool(quint32 cookie, QString *error)> uninhibit;
        static Ports system();
    };

    // The program's switch; its state file lies in the settings folder.
    static DNDHelper &shared();
    static QString defaultStateFile();

    DNDHelper(QString stateFile, Ports ports);
    ~DNDHelper();
    DNDHelper(const DNDHelper &) = delete;
    DNDHelper &operator=(const DNDHelper &) = delete;

    void enable();
    void disable();
    // Puts back a setting that an earlier run changed and never restored.
    void restoreAfterCrash();

    // Tests: waits until the queued work is done; whether notifications are silenced by us now.
    void waitUntilIdle();
    bool isSilencing();

private:
    struct Change
    {
        qv::DoNotDisturb::Backend backend = qv::DoNotDisturb::Backend::unsupported;
        quint32 cookie = 0; // the inhibition's
    };
    void doEnable();
    void doDisable();
    void doRestoreAfterCrash();
    bool writeState();
    void removeState();

    QString m_stateFile;
    Ports m_ports;
    std::shared_ptr<qv::DispatchQueue> m_queue;
    std::optional<Change> m_change; // on the queue only
};

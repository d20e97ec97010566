#pragma once

// Silencing desktop notifications. Linux desktops offer two ways:
//  - GNOME's setting "show-banners" of "org.gnome.desktop.notifications", read and written with
//    the `gsettings` tool (a fixed argument list, never a shell). A changed setting outlives the
//    program, so whoever changes it must remember the old value and put it back.
//  - The notification service's Inhibit and UnInhibit calls over the D-Bus session bus (KDE
//    Plasma and others). An inhibition ends by itself when our bus connection goes away.
// Calls block for at most a few seconds; callers run them off the main thread.

#include <QString>

#include <optional>

namespace qv {

class DoNotDisturb
{
public:
    enum class Backend { unsupported, gnomeSetting, notificationInhibit };

    // The way this desktop offers: GNOME's setting when the session is a GNOME one and the
    // setting can be read, else the notification service's inhibition when the service offers
    // it, else unsupported.
    static Backend detect();
    static QString backendName(Backend backend);

    // GNOME's "show-banners": none (and why, in error) when it cannot be read.
    static std::optional<bool> bannersShown(QString *error = nullptr);
    static bool setBannersShown(bool shown, QString *error = nullptr);

    // The notification service's inhibition: its cookie, or none (and why) on failure.
    static std::optional<quint32> inhibit(const QString &reason, QString *error = nullptr);
    static bool uninhibit(quint32 cookie, QString *error = nullptr);
};

} // namespace qv

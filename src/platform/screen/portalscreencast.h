#pragma once

// Continuous capture in a Wayland session: the desktop's ScreenCast portal grants a PipeWire
// stream of one monitor, and the capture source reads it. The first grant may show the
// desktop's own picker; the portal then hands out a restore token, kept in the setting
// "screencastrestoretoken", so later recordings are granted without asking again.

#include "platform/screen/capturesource.h"

#include <QPoint>
#include <QSize>
#include <QString>

#include <functional>

namespace qv {

// What the portal granted: a PipeWire connection and the node of the monitor's stream.
struct ScreencastGrant
{
    int pipewireFd = -1; // owned by whoever holds the grant; -1 on failure
    quint32 node = 0;
    QPoint position; // the monitor's place on the desktop, when the portal tells it
    QSize size;
    QString sessionPath; // closed by closeScreencastSession()
    QString restoreToken; // a new token, when the portal gave one
    bool cancelled = false;
    QString error; // a text for the user when there is no stream
};

// Asks the portal for one monitor (main thread; `done` runs there once).
void requestScreencast(bool embedCursor, const QString &restoreToken,
                       std::function<void(const ScreencastGrant &)> done);
// Ends a granted session (any thread).
void closeScreencastSession(const QString &sessionPath);

// The setting that keeps the portal's restore token.
inline constexpr const char *screencastRestoreTokenKey = "screencastrestoretoken";

// The capture source of the Wayland road.
std::unique_ptr<CaptureSource>
createPortalCaptureSource(const CaptureSource::Configuration &config);

} // namespace qv

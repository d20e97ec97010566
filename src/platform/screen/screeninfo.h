#pragma once

// Display identities: the RandR output number of each connected output, by output name (the name
// QScreen reports under X11). Without an X display the list is empty and callers fall back.

#include <QHash>
#include <QString>

namespace qv {

// Output name ("HDMI-1") → RandR output number, read once from the X server.
const QHash<QString, quint32> &randrOutputs();

} // namespace qv

namespace qv {

// Whether a compositing manager runs on the X screen (it owns the _NET_WM_CM_S<n> selection):
// only then do translucent windows show what lies beneath. Asked of the server on every call.
bool compositorRunning();

} // namespace qv

#pragma once

// Display identities: the RandR output number of each connected output, by output name (the name
// QScreen reports under X11). Without an X display the list is empty and callers fall back.

#include <QHash>
#include <QString>

namespace qv {

// Output name ("HDMI-1") → RandR output number, read once from the X server.
const QHash<QString, quint32> &randrOutputs();

} // namespace qv

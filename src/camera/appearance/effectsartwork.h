#pragma once

// The artwork of the camera effects panel, drawn in code under the names the panel uses
// ("camera-effects-topbar-shapes", "camera-effects-shapes-circle", "cam_cancel", ...). Template
// images are drawn in the given tint; full-colour ones ignore it.

#include <QColor>
#include <QPixmap>
#include <QString>

namespace qv::camera {

QPixmap effectsArtwork(const QString &name, QSize size, const QColor &tint = Qt::white);
// Whether a name has artwork (unknown names draw nothing).
bool hasEffectsArtwork(const QString &name);

} // namespace qv::camera

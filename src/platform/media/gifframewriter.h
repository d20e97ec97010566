#pragma once

// Writes one picture as a complete one-frame GIF file (FFmpeg's GIF encoder) with a palette of
// up to 256 colours chosen for that picture.

#include <QImage>
#include <QString>

namespace qv {

// False with the reason when the picture is empty or the file cannot be written.
bool writeGifFrame(const QImage &image, const QString &path, QString *error);

} // namespace qv

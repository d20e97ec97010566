#pragma once

// The user's own camera background images: a picture file becomes a 45 x 45 thumbnail in
// "Backgrounds/Thumbs" and a copy fitted to 1280 x 720 in "Backgrounds", both under fresh
// "<uuid>.jp2" names. The picked file itself is read where it lies (no copy under its own name
// is left behind), so the same file can be added again at any time. Nothing is left on disk when
// an import fails.

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

namespace qv::camera {

struct ImportedCameraBackground
{
    QString file; // the 1280 x 720 copy
    QString thumb; // the 45 x 45 thumbnail
};

// Decodes the picture (by content, within size limits) and writes both files; none (and why, in
// `error`) when it is not a picture, too large, or cannot be written.
std::optional<ImportedCameraBackground> importCameraBackground(const QString &source,
                                                               QString *error = nullptr);

// Fills the size and cuts out the centre when the image is larger in both directions; any other
// image is returned unchanged.
QImage aspectFill(const QImage &image, QSize size);

} // namespace qv::camera

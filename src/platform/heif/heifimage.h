#pragma once

// Reading HEIF/HEIC pictures, which Qt's image readers cannot. Only the primary picture of a
// file is read, turned as the file says, in 8-bit RGBA.

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

namespace qv::heif {

// Whether the bytes (the first few dozen of a file do) begin a HEIF file this build can read.
bool isHeif(const QByteArray &head);
bool isHeifFile(const QString &path);

// The picture of the file. A picture wider or higher than `maxSide` is refused before it is
// decoded; so is anything the file's header cannot describe. None with the reason otherwise.
std::optional<QImage> decodeFile(const QString &path, int maxSide, QString *error = nullptr);

} // namespace qv::heif

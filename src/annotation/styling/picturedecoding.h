#pragma once

// Reading a picture the user chose for the backgrounds. The file's size and the pixel size its
// header states are checked before anything is decoded whole, so a small file that claims a
// huge picture is refused instead of filling the memory.

#include <QImage>
#include <QString>

#include <optional>

// The largest side and file size of a picture that is taken.
inline constexpr int kMaxImportedPictureSide = 16384;
inline constexpr qint64 kMaxImportedPictureBytes = 100LL * 1024 * 1024;

// The picture at `source`, turned as its orientation tag says; none with the reason otherwise.
std::optional<QImage> decodeImportedPicture(const QString &source, QString *error = nullptr);

#pragma once

// What leaves the screenshot editor: the file name and format that follow from the file's path,
// an edited title turned into a file name, the encoded image (PNG, or JPEG at quality 0.95), the
// written file, the clipboard image and the notices that say where the image went.

#include "library/librarycodes.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

class QMimeData;

namespace EditorOutput {

struct FileName
{
    QString name; // shown in the title
    ScreenShotFormatAction format = ScreenShotFormatAction::png;
};

// The shown name and the output format of a file path ("Screenshot" without one): "png", "jpg"
// and "jpeg" (exactly these) are taken off the name; the format follows the extension in any
// case, or the "screenshotformat" setting for other extensions.
FileName fileNameForPath(const std::optional<QString> &path);

// The file name an edited title gives: characters that cannot stand in a file name are removed,
// spaces and tabs trimmed, and the format's extension added unless the name ends in it already.
// None when nothing is left (the old name stays).
std::optional<QString> fileNameFromTitle(const QString &title, ScreenShotFormatAction format);

// A file name that came from outside (a library item's name) reduced to a plain name inside one
// folder: its last path component, without control characters, characters that cannot stand in a
// file name and leading dots; "Screenshot.png" when nothing is left.
QString downloadFileName(const QString &name);

// The name as notices show it: at most 24 characters, a longer one cut in the middle with "...".
QString shortenedName(const QString &fileName);

// The image encoded in the format (JPEG at quality 0.95); none when it cannot be encoded.
std::optional<QByteArray> encode(const QImage &image, ScreenShotFormatAction format);

// Writes the data to the file, replacing it, through a temporary file in the same folder so a
// failed write leaves the old file whole. The error text when it fails.
std::optional<QString> writeFile(const QString &path, const QByteArray &data);

// Puts the encoded image on the clipboard: "image/png" or "image/jpeg", with a TIFF copy when
// this system can encode TIFF, and the file's address when one is given. Answers whether the
// clipboard took it, and prints the outcome to standard output.
bool writeImageDataToPasteboard(const QByteArray &data, ScreenShotFormatAction format,
                                const std::optional<QString> &filePath = std::nullopt);

// Replaces how content reaches the clipboard (tests: a clipboard that refuses); empty restores
// the system clipboard.
void setPasteboardWriter(std::function<bool(QMimeData *content)> writer);

// Shows a notice through the program's message bus ("title", "message", optional "path").
void postNotice(const QVariantMap &notice);

} // namespace EditorOutput

#include "annotation/styling/picturedecoding.h"

#include "platform/heif/heifimage.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

namespace {

// The format a file's first bytes show when it is a PNG or a JPEG, as most pictures are; empty
// for any other.
// Told nothing, Qt's reader opens every image-format plugin (and the libraries behind them,
// about 1 MiB that stays for good) to ask each whether it reads the file, before its own PNG
// reader gets a look.
QByteArray commonFormat(const QString &source)
{
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray head = file.read(8);
    if (head == QByteArray("\x89PNG\r\n\x1a\n", 8))
        return "png";
    if (head.startsWith("\xff\xd8\xff"))
        return "jpeg";
    return {};
}

} // namespace

std::optional<QImage> decodeImportedPicture(const QString &source, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const QFileInfo info(source);
    if (!info.isFile())
        return fail(QStringLiteral("The file cannot be found."));
    if (info.size() > kMaxImportedPictureBytes)
        return fail(QStringLiteral("The picture is too large."));
    // HEIC photos (as phones store them) through libheif; Qt has no reader for them here.
    if (qv::heif::isHeifFile(source))
        return qv::heif::decodeFile(source, kMaxImportedPictureSide, error);
    QImageReader reader(source);
    if (const QByteArray format = commonFormat(source); !format.isEmpty()) {
        reader.setFormat(format);
        reader.setAutoDetectImageFormat(false);
    }
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!reader.canRead())
        return fail(QStringLiteral("The file does not decode as a picture."));
    const auto tooLarge = [](QSize s) {
        return s.width() > kMaxImportedPictureSide || s.height() > kMaxImportedPictureSide;
    };
    if (size.isValid() && tooLarge(size))
        return fail(QStringLiteral("The picture is too large."));
    // Qt refuses to decode past its allocation limit, one for the whole program; a picture it
    // would refuse so is too large for it, not damaged.
    if (const int limitMiB = QImageReader::allocationLimit(); size.isValid() && limitMiB > 0
        && qint64(size.width()) * size.height() * 4 > qint64(limitMiB) * 1024 * 1024)
        return fail(QStringLiteral("The picture is too large."));
    QImage picture = reader.read();
    if (picture.isNull())
        return fail(QStringLiteral("The file does not decode as a picture."));
    // The header's size is not always the picture's: a GIF's frames are drawn on its screen,
    // whose size only shows once it is read.
    if (tooLarge(picture.size()))
        return fail(QStringLiteral("The picture is too large."));
    return picture;
}

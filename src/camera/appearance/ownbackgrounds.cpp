/*
 * Turns a picked picture into two stored files, a small thumbnail and a larger background copy.
 * The source is decoded once, both sizes are cut from that image by aspectFill(), and the
 * thumbnail is written before the copy. A failure at any step returns no result, and one while
 * scaling or writing also removes both target names.
 */
#include "camera/appearance/ownbackgrounds.h"

#include "camera/appearance/profilepicture.h"
#include "core/datahelper.h"
#include "core/log.h"

#include <QFile>
#include <QImageWriter>
#include <QUuid>

#include <cmath>

namespace qv::camera {

namespace {

// Stored like the program's other thumbnails: TIFF bytes under a ".jp2" name (readers go by
// content), PNG where this build has no TIFF writer.
bool writePicture(const QImage &image, const QString &path)
{
    QImageWriter writer(path, "tiff");
    if (!writer.canWrite())
        writer.setFormat("png");
    return writer.write(image);
}

// A new UUID for each call, so the thumbnail and the copy of one import have unrelated names; only
// the returned pair links them.
QString freshName(const QString &folder)
{
    return folder + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
        + QStringLiteral(".jp2");
}

} // namespace

QImage aspectFill(const QImage &image, QSize size)
{
    // Being larger in one direction is not enough: for a target of 1280 x 720, a 4000 x 700
    // picture comes back as it is. Results can therefore differ from the requested size.
    if (!(image.width() > size.width() && image.height() > size.height()))
        return image;
    // The larger ratio makes the scaled picture cover the target in both directions. For 2560 x
    // 1920 and a target of 1280 x 720 it is 0.5, giving 1280 x 960, of which 120 rows are cut off
    // above and below.
    const double factor
        = std::max(double(size.width()) / image.width(), double(size.height()) / image.height());
    const QSize scaled(int(std::floor(image.width() * factor)),
                       int(std::floor(image.height() * factor)));
    const QImage big = image.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (big.isNull())
        return {};
    const int x = (big.width() - size.width()) / 2;
    const int y = (big.height() - size.height()) / 2;
    return big.copy(x, y, size.width(), size.height());
}

std::optional<ImportedCameraBackground> importCameraBackground(const QString &source,
                                                               QString *error)
{
    // Callers may pass no error string; on success a given one is left as it was.
    auto fail = [error](const QString &why) -> std::optional<ImportedCameraBackground> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const QImage picture = ProfilePicture::loadImage(source);
    if (picture.isNull())
        return fail(QStringLiteral("The file is not a picture this program can read, or it is too "
                                   "large."));
    const auto thumbs = DataHelper::applicationSupportDirectory(true);
    const auto folder = DataHelper::applicationSupportDirectory(false);
    if (!thumbs || !folder)
        return fail(QStringLiteral("The backgrounds folder cannot be made."));
    ImportedCameraBackground result{freshName(*folder), freshName(*thumbs)};
    const QImage thumb = aspectFill(picture, QSize(45, 45));
    const QImage copy = aspectFill(picture, QSize(1280, 720));
    // The checks stop at the first failure, so one or both files may not exist when the clean-up
    // runs; removing a missing file merely returns false.
    if (thumb.isNull() || copy.isNull() || !writePicture(thumb, result.thumb)
        || !writePicture(copy, result.file)) {
        QFile::remove(result.thumb);
        QFile::remove(result.file);
        Logger::log(QStringLiteral("Failed to generate background thumbnail"), LogType::Verbose);
        return fail(QStringLiteral("The picture cannot be stored."));
    }
    return result;
}

} // namespace qv::camera

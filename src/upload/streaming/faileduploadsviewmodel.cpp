/*
 * Supplies what the failed-uploads window shows: the item list, its summary and subtitle texts,
 * and the pictures and lengths that arrive later for single rows. Thumbnails and durations are
 * kept in maps by item id, apart from the list, so they can be set before or after setItems and
 * survive a new list. Each setter stores first and then emits, so a slot that reads back sees the
 * new value. The free functions below turn numbers into text and read artwork from disk; they
 * touch no view model state and hand their result back to the caller.
 */
#include "upload/streaming/faileduploadsviewmodel.h"

#include "core/log.h"
#include "platform/foundation/paths.h"
#include "platform/media/videoframe.h"

#include <QDate>
#include <QFile>
#include <QImageReader>
#include <QLocale>
#include <QUuid>

#include <cmath>

void FailedUploadsViewModel::setItems(std::vector<FailedUploadItem> items)
{
    // The same list again changes nothing on screen (and rebuilds no row under the pointer).
    if (items == m_items)
        return;
    m_items = std::move(items);
    Q_EMIT itemsChanged();
}

void FailedUploadsViewModel::setThumbnail(const QImage &image, const QString &id)
{
    m_thumbnails[id] = image;
    Q_EMIT artworkChanged(id);
}

std::optional<QImage> FailedUploadsViewModel::thumbnail(const QString &id) const
{
    const auto it = m_thumbnails.find(id);
    if (it == m_thumbnails.end())
        return std::nullopt;
    return it->second;
}

void FailedUploadsViewModel::setDuration(double seconds, const QString &id)
{
    m_durations[id] = seconds;
    Q_EMIT artworkChanged(id);
}

std::optional<double> FailedUploadsViewModel::duration(const QString &id) const
{
    const auto it = m_durations.find(id);
    if (it == m_durations.end())
        return std::nullopt;
    return it->second;
}

// An empty list gives "0 items · Zero KB"; two items of 1,500,000 bytes give "2 items · 3 MB".
QString FailedUploadsViewModel::summaryText() const
{
    qint64 total = 0;
    for (const auto &item : m_items)
        total += item.sizeBytes;
    const size_t n = m_items.size();
    return QString::number(n) + (n == 1 ? QStringLiteral(" item") : QStringLiteral(" items"))
        + QStringLiteral(" \u00B7 ") + formatFailedUploadSize(total);
}

QString FailedUploadsViewModel::subtitleText(const FailedUploadItem &item) const
{
    const QString date = formatFailedUploadDate(item.createdAt);
    // A duration carried by the item wins over one set later by id. With neither, the subtitle is
    // the date alone.
    const std::optional<double> seconds = item.duration ? item.duration : duration(item.id);
    if (!seconds)
        return date;
    return date + QStringLiteral(" \u00B7 ") + formatFailedUploadDuration(*seconds);
}

QString formatFailedUploadDuration(double seconds)
{
    // Rounds to whole seconds and lifts anything below 2 to 1, so zero or a negative length still
    // reads "1 sec" and the result is not empty.
    qint64 s = std::llround(seconds);
    if (s < 2)
        s = 1;
    QStringList parts;
    if (s >= 3600)
        parts << QString::number(s / 3600) + QStringLiteral(" hr");
    if (s % 3600 > 59)
        parts << QString::number((s % 3600) / 60) + QStringLiteral(" min");
    // Seconds are dropped from one hour up: 125 gives "2 min 5 sec", 3605 gives "1 hr" and 3661
    // gives "1 hr 1 min".
    if (s < 3600 && s % 60 != 0)
        parts << QString::number(s % 60) + QStringLiteral(" sec");
    return parts.join(QLatin1Char(' '));
}

QString formatFailedUploadSize(qint64 bytes)
{
    if (bytes <= 0)
        return QStringLiteral("Zero KB");
    if (bytes < 1000)
        return QString::number(bytes)
            + (bytes == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    static const char *units[] = {"KB", "MB", "GB", "TB", "PB"};
    double value = double(bytes) / 1000.0;
    int unit = 0;
    // Moves up a unit at 999.95, where one decimal would already round to 1000.0: 999,950,000
    // bytes become 0.99995 GB and print as "1 GB". The index check stops at PB, the last entry of
    // the table.
    while (value >= 999.95 && unit < 4) {
        value /= 1000.0;
        ++unit;
    }
    // Kilobytes whole, larger units with one decimal unless it is zero ("3 MB", "1.5 MB").
    const int decimals = unit == 0 || std::fmod(std::round(value * 10), 10.0) == 0 ? 0 : 1;
    return QLocale().toString(value, 'f', decimals) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString formatFailedUploadDate(const QDateTime &date)
{
    // Converted first, because "today" and "yesterday" are calendar days in local time, not spans
    // of 24 hours.
    const QDateTime local = date.toLocalTime();
    const QLocale locale;
    const QString time = locale.toString(local.time(), QLocale::ShortFormat);
    const QDate today = QDate::currentDate();
    if (local.date() == today)
        return QStringLiteral("Today at ") + time;
    if (local.date() == today.addDays(-1))
        return QStringLiteral("Yesterday at ") + time;
    return locale.toString(local.date(), QStringLiteral("d MMM yyyy")) + QStringLiteral(" at ")
        + time;
}

std::optional<double> loadVideoDuration(const QString &path)
{
    if (failedUploadKindFor(path, std::nullopt) != FailedUploadKind::recording)
        return std::nullopt;
    return qv::movieDuration(path);
}

namespace {

const QSize kVideoThumb(320, 180);

void logNoThumbnail(const QString &what, const QString &error)
{
    Logger::log(QStringLiteral("[FailedUploads] no thumbnail ") + what + QStringLiteral(" error=")
                    + error,
                LogType::Recording);
}

} // namespace

std::optional<QImage> makeFileThumbnail(const QString &path)
{
    switch (failedUploadKindFor(path, std::nullopt)) {
    case FailedUploadKind::screenshot:
    case FailedUploadKind::image:
    case FailedUploadKind::gif: {
        QImageReader reader(path);
        reader.setAutoTransform(true);
        const QSize size = reader.size();
        // Scaling during the read avoids holding the full picture in memory: 4000 x 3000 is read
        // as 320 x 240. The size here is the one before rotation, which does no harm as the box is
        // square.
        if (size.isValid() && (size.width() > 320 || size.height() > 320))
            reader.setScaledSize(size.scaled(320, 320, Qt::KeepAspectRatio));
        QImage image = reader.read();
        if (image.isNull())
            return std::nullopt;
        // Catches images whose size the reader could not tell before decoding.
        if (image.width() > 320 || image.height() > 320)
            image = image.scaled(320, 320, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return image;
    }
    case FailedUploadKind::recording:
    case FailedUploadKind::webcamRecording: {
        QString error;
        auto image = qv::firstVideoFrame(path, kVideoThumb, &error);
        if (!image)
            logNoThumbnail(QStringLiteral("file=") + path.section(QLatin1Char('/'), -1), error);
        return image;
    }
    case FailedUploadKind::audio:
    case FailedUploadKind::file:
        break;
    }
    return std::nullopt;
}

std::optional<QImage> makePendingRecordingThumbnail(const PendingRecording &record)
{
    // A record that holds one whole file needs no joining and takes the same road as a plain file.
    if (record.manifest && record.manifest->singleFile) {
        const auto file = pendingResolvedPath(record.directory, *record.manifest->singleFile);
        return file ? makeFileThumbnail(*file) : std::nullopt;
    }
    const auto init = record.firstSegmentURL();
    if (!init)
        return std::nullopt;
    std::optional<QString> media;
    for (const auto &chunk : record.chunks) {
        // Looked up by index, not position, so the order of the chunks does not matter.
        if (chunk.index == 1) {
            media = pendingResolvedPath(record.directory, chunk.file);
            break;
        }
    }
    if (!media)
        return std::nullopt;
    QFile initFile(*init);
    QFile mediaFile(*media);
    if (!initFile.open(QIODevice::ReadOnly) || !mediaFile.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray initBytes = initFile.readAll();
    const QByteArray mediaBytes = mediaFile.readAll();
    // The initialization segment holds the headers and the first chunk the frames, so neither
    // decodes alone; joined in this order they form a short playable movie. The unique name keeps
    // parallel calls off each other's file.
    const QString temporary = qv::Paths::userTemporaryDirectory()
        + QStringLiteral("/quorvella-thumb-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".mp4");
    std::optional<QImage> image;
    {
        QFile out(temporary);
        // The flush brings buffered write errors out here, before the decoder sees a cut-off file.
        // Leaving the block closes the file.
        if (!out.open(QIODevice::WriteOnly) || out.write(initBytes) != initBytes.size()
            || out.write(mediaBytes) != mediaBytes.size() || !out.flush()) {
            // Logged before close(), which clears the error text.
            logNoThumbnail(QStringLiteral("id=") + record.id, out.errorString());
            out.close();
            QFile::remove(temporary);
            return std::nullopt;
        }
    }
    QString error;
    image = qv::firstVideoFrame(temporary, kVideoThumb, &error);
    if (!image)
        logNoThumbnail(QStringLiteral("id=") + record.id, error);
    // Reached with or without a frame, so the joined copy does not stay behind.
    QFile::remove(temporary);
    return image;
}

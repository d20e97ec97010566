#pragma once

// What the failed-uploads window shows: the rows, the thumbnails and durations found for them,
// and the four actions the rows call. The window only reads it; the presenter fills it and sets
// the actions. Also the texts derived from it and the routines that read a duration or a
// thumbnail from an item's files (run off the main thread; they share nothing).

#include "upload/streaming/pendingrecording.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class FailedUploadsViewModel : public QObject
{
    Q_OBJECT

public:
    void setItems(std::vector<FailedUploadItem> items);
    const std::vector<FailedUploadItem> &items() const { return m_items; }
    void setThumbnail(const QImage &image, const QString &id);
    std::optional<QImage> thumbnail(const QString &id) const;
    void setDuration(double seconds, const QString &id);
    std::optional<double> duration(const QString &id) const;

    // "2 items · 3.4 MB".
    QString summaryText() const;
    // The date, and " · " with the duration when one is known.
    QString subtitleText(const FailedUploadItem &item) const;

    std::function<void()> onBecameActive;
    std::function<void(const FailedUploadItem &)> onShowInFinder;
    std::function<void(const FailedUploadItem &)> onUpload;
    std::function<void(const FailedUploadItem &)> onDelete;

Q_SIGNALS:
    void itemsChanged();
    void artworkChanged(const QString &id);

private:
    std::vector<FailedUploadItem> m_items;
    std::map<QString, QImage> m_thumbnails;
    std::map<QString, double> m_durations;
};

// "1 sec", "1 min 30 sec", "1 hr 2 min".
QString formatFailedUploadDuration(double seconds);
// A byte count in the file style ("0 bytes", "512 bytes", "1.2 MB": units of 1000).
QString formatFailedUploadSize(qint64 bytes);
// A date with a relative day ("Today at 10:42", "Yesterday at ...", else the medium date).
QString formatFailedUploadDate(const QDateTime &date);

// The duration of a movie file; none for other kinds of file or when it cannot be read.
std::optional<double> loadVideoDuration(const QString &path);
// A thumbnail of at most 320 px (stills) or 320 x 180 (movies); none for other kinds.
std::optional<QImage> makeFileThumbnail(const QString &path);
// A record's thumbnail: its single file's, or the first frame of its initialisation segment
// joined with its first media segment. Only those two segments are read.
std::optional<QImage> makePendingRecordingThumbnail(const PendingRecording &record);

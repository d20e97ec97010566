/*
 * Gives a row its thumbnail in two stages: create() puts in a placeholder for the file type, then
 * load() looks for the preview behind the model's URL, first in a file cache and then over HTTP.
 * Decoding and scaling run on the global queue; show() brings the result back to the main queue,
 * where apply() sets the state and calls didUpdateImage. The queued work holds weak pointers, so a
 * row dropped meanwhile is skipped. A newly written cache file asks for a trim of the least
 * recently used ones.
 */
#include "library/thumbs.h"

#include "library/libraryservices.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/http/httpsession.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <atomic>
#include <cmath>
#include <cstdio>

std::optional<FileType> thumbModelFileType(const ThumbModel &model)
{
    // A record without a type is read as if it said "file".
    return fileTypeFromRawValue(model.type.value_or(QStringLiteral("file")));
}

std::shared_ptr<ThumbViewModel> ThumbViewModel::create(std::shared_ptr<ThumbModel> model,
                                                       std::optional<QString> ext, bool isFolder)
{
    // The constructor is private, so make_shared cannot be used. The object must be owned by a
    // shared_ptr before load() runs, because load() calls weak_from_this().
    std::shared_ptr<ThumbViewModel> self(new ThumbViewModel());
    self->model = model;
    QString extension;
    // An extension passed in wins over the model's, even when it is an empty string.
    if (ext)
        extension = *ext;
    else if (model && model->ext)
        extension = *model->ext;
    // A folder without an extension ends here with primaryImage alone: no file type, no thumb and
    // no fetch.
    if (isFolder) {
        self->primaryImage = Library::namedImage(QStringLiteral("folder"));
        if (extension.isEmpty())
            return self;
    }
    self->fileType = fileTypeFromExtension(extension);
    self->m_thumb = Library::namedImage(fileTypeRawValue(*self->fileType));
    self->load();
    return self;
}

void ThumbViewModel::setThumb(const std::optional<QImage> &image)
{
    // Stored before the callback runs, so a listener that reads thumb() sees the new picture.
    m_thumb = image;
    if (didUpdateImage)
        didUpdateImage(m_thumb);
}

QSize ThumbViewModel::coverSize(const QSize &image)
{
    if (image.width() <= 0 || image.height() <= 0)
        return {};
    // The larger ratio makes both sides reach the box. For 200 x 128 the ratios are 0.42 and 0.5,
    // so 0.5 wins and the result is 100 x 64.
    const double s = std::max(84.0 / image.width(), 64.0 / image.height());
    return {int(std::floor(image.width() * s)), int(std::floor(image.height() * s))};
}

QString ThumbViewModel::previewCacheDirectory()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        + QStringLiteral("/Quorvella/Previews");
    QDir().mkpath(dir);
    return dir;
}

void ThumbViewModel::trimPreviewCache(qint64 limit)
{
    QDir dir(previewCacheDirectory());
    // Newest first by last use (a preview read from the cache is touched).
    const QFileInfoList entries
        = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Time);
    qint64 total = 0;
    for (const QFileInfo &entry : entries) {
        // A deleted file stays in the total, so once the limit is passed the older files go too.
        // With a limit of 50 and sizes 30, 15, 10 and 2 the totals are 30, 45, 55 and 57: the last
        // two go, though the 2 would have fitted.
        total += entry.size();
        if (total > limit)
            QFile::remove(entry.absoluteFilePath());
    }
}

namespace {

// One trim at a time, after the preview that made the folder grow is written.
std::atomic<bool> g_trimPending{false};

void scheduleTrim()
{
    // An old value of true means a trim is queued that has not listed the folder yet, so it will
    // see this file as well.
    if (g_trimPending.exchange(true))
        return;
    qv::DispatchQueue::global().async([] {
        // Cleared before the trim starts: a preview written while it runs can then queue another
        // one instead of being missed.
        g_trimPending = false;
        ThumbViewModel::trimPreviewCache();
    });
}

} // namespace

void ThumbViewModel::load()
{
    if (!model || !model->url)
        return;
    const QString url = *model->url;
    const QUrl parsed(url);
    if (!parsed.isValid() || parsed.scheme().isEmpty())
        return; // an address that does not parse keeps the placeholder
    // The hash turns an address of any length into a fixed name of 40 hex digits, without slashes.
    const QString cacheFile
        = previewCacheDirectory() + QLatin1Char('/')
        + QString::fromLatin1(
              QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha1).toHex());
    std::weak_ptr<ThumbViewModel> weak = weak_from_this();
    // Cache first, whatever its age.
    QFile cached(cacheFile);
    if (cached.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = cached.readAll();
        // Marks the preview as used, so the trim keeps it over older ones.
        cached.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime);
        qv::DispatchQueue::global().async([weak, bytes] {
            const QImage scaled = scaledPreview(bytes);
            if (!scaled.isNull())
                show(weak, scaled);
        });
        return;
    }
    qv::http::HttpRequest request;
    request.url = url;
    request.headers = Library::headersForURL(url);
    request.followWithoutCredentials = true;
    request.timeoutMs = 60000;
    request.acceptableStatus = std::make_pair(200, 299);
    request.maxBodyBytes = qv::http::HttpRequest::kPictureBodyLimit;
    qv::http::HttpSession::shared().start(
        request,
        {{qv::http::queueRef(qv::DispatchQueue::main()),
          [weak, cacheFile](const qv::http::HttpReply &reply) {
              if (reply.error || !reply.data) {
                  if (reply.error)
                      std::fprintf(stdout, "error---> %s\n",
                                   qPrintable(reply.error->localizedDescription()));
                  // The placeholder from create() stays.
                  return;
              }
              const QByteArray bytes = *reply.data;
              qv::DispatchQueue::global().async([weak, cacheFile, bytes] {
                  // Only a preview that reads as a picture is kept, before it shows.
                  const QImage scaled = scaledPreview(bytes);
                  if (scaled.isNull())
                      return;
                  // QSaveFile writes to a temporary file and renames it at commit(), so a reader
                  // of cacheFile does not meet a half-written preview.
                  QSaveFile out(cacheFile);
                  if (out.open(QIODevice::WriteOnly)) {
                      out.write(bytes);
                      if (out.commit())
                          scheduleTrim();
                  }
                  // Shown even when the cache file could not be written.
                  show(weak, scaled);
              });
          }}});
}

QImage ThumbViewModel::scaledPreview(const QByteArray &bytes)
{
    const QImage image = QImage::fromData(bytes);
    if (image.isNull())
        return {};
    // coverSize() has already kept the proportions, up to rounding, so the picture is scaled to
    // exactly that size.
    return image.scaled(coverSize(image.size()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void ThumbViewModel::show(const std::weak_ptr<ThumbViewModel> &weak, const QImage &scaled)
{
    // The weak pointer is locked on the main queue, so the row is touched there and not on the
    // worker.
    qv::DispatchQueue::main().async([weak, scaled] {
        if (auto self = weak.lock())
            self->apply(scaled);
    });
}

void ThumbViewModel::apply(const QImage &scaled)
{
    // Both flags are set before setThumb(), whose callback may read them. The overlay is shown for
    // videos only; a missing file type hides it.
    isLocalImage = false;
    isOverlayHidden = !(fileType && *fileType == FileType::video);
    setThumb(scaled.isNull() ? std::nullopt : std::optional<QImage>(scaled));
}

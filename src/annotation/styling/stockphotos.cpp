/*
 * Talks to the stock-photo service: finds its address and key, searches it page by page, and
 * fetches pictures either as files or as small previews. A StockPhotoService value supplies the
 * address, the key and the test that each request's URL must pass before it is sent. Search
 * answers are decoded strictly and gathered in a list model that signals its changes. Both picture
 * fetches stop once a byte limit is passed, using a small guard shared between the callbacks and
 * the starting thread. Search and preview results arrive on the main queue; a download reports on
 * a background queue, or directly to its caller when it is refused before starting.
 */
#include "annotation/styling/stockphotos.h"

#include "annotation/styling/picturedecoding.h"
#include "core/datahelper.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/userdefaults.h"
#include "platform/http/httpsession.h"
#include "platform/keychain/keychain.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QUuid>

#include <cmath>
#include <cstdio>
#include <mutex>

// configured() looks the key up under this service and account, so a key stored before either is
// changed would no longer be found.
const QString StockPhotoService::keychainService
    = QStringLiteral("com.quorvella.Quorvella.stockphotos");
const QString StockPhotoService::keychainAccount = QStringLiteral("accessKey");

namespace {

// ---- Decoding: the keys as the service spells them, every listed key required unless optional.

bool integerOf(const QJsonObject &object, const char *key, qint64 &out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // JSON numbers arrive as doubles. The bound lies just below 2^53, up to which a double holds
    // whole numbers exactly, so the conversion loses nothing. 12.5 fails because floor gives 12;
    // out is untouched on failure.
    if (std::floor(number) != number || std::abs(number) > 9.0e15)
        return false;
    out = qint64(number);
    return true;
}

bool intOf(const QJsonObject &object, const char *key, int &out)
{
    qint64 wide = 0;
    // 3000000000 is a valid whole number for integerOf() but exceeds an int, so it fails here
    // instead of wrapping around.
    if (!integerOf(object, key, wide) || wide < INT_MIN || wide > INT_MAX)
        return false;
    out = int(wide);
    return true;
}

bool textOf(const QJsonObject &object, const char *key, QString &out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    // An empty string passes; a number or null fails and is not converted to text.
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

// Absent and null both count as none; any other type fails.
bool optionalTextOf(const QJsonObject &object, const char *key, std::optional<QString> &out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) {
        out.reset();
        return true;
    }
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

bool decodeSources(const QJsonValue &value, PexelPhotoSources &out)
{
    if (!value.isObject())
        return false;
    const QJsonObject o = value.toObject();
    // Decoding stops at the first key that fails, which leaves out partly filled. The callers
    // discard the whole object on false.
    return textOf(o, "original", out.original) && textOf(o, "large2x", out.large2x)
        && textOf(o, "large", out.large) && textOf(o, "medium", out.medium)
        && textOf(o, "small", out.small) && textOf(o, "portrait", out.portrait)
        && textOf(o, "landscape", out.landscape) && textOf(o, "tiny", out.tiny);
}

bool decodePhoto(const QJsonValue &value, PexelPhoto &out)
{
    if (!value.isObject())
        return false;
    const QJsonObject o = value.toObject();
    const QJsonValue liked = o.value(QLatin1String("liked"));
    // Checked by hand because toBool() gives false for any other type, which would hide a missing
    // key.
    if (!liked.isBool())
        return false;
    out.liked = liked.toBool();
    // Of these keys "alt" alone may be missing or null. A null "avg_color", for instance, fails
    // the photo and with it the page.
    return integerOf(o, "id", out.id) && intOf(o, "width", out.width)
        && intOf(o, "height", out.height) && textOf(o, "url", out.url)
        && textOf(o, "photographer", out.photographer)
        && textOf(o, "photographer_url", out.photographerUrl)
        && integerOf(o, "photographer_id", out.photographerId)
        && textOf(o, "avg_color", out.avgColor)
        && decodeSources(o.value(QLatin1String("src")), out.photoUrls)
        && optionalTextOf(o, "alt", out.alt);
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool isHttps(const QUrl &url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

bool isLoopbackHttp(const QUrl &url)
{
    return url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0
        && isLoopbackHost(url.host());
}

void printLine(const QString &text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

// The extension a picture of the format is saved with.
QString extensionForFormat(const QByteArray &format)
{
    // "JPEG" and "jpg" both become "jpg", "PNG" becomes "png", and an unknown format, which comes
    // as an empty name, becomes "img".
    const QByteArray f = format.toLower();
    if (f == "jpeg" || f == "jpg")
        return QStringLiteral("jpg");
    if (f.isEmpty())
        return QStringLiteral("img");
    return QString::fromLatin1(f);
}

} // namespace

QString describe(DownloadBackgroundError error)
{
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when one is added; the return below serves values outside the enumeration.
    switch (error) {
    case DownloadBackgroundError::badURL:
        return QStringLiteral("The address is not valid.");
    case DownloadBackgroundError::badID:
        return QStringLiteral("The stock-photo service refused the request.");
    case DownloadBackgroundError::noData:
        return QStringLiteral("The stock-photo service's answer cannot be read.");
    case DownloadBackgroundError::invalidDownloadDirectory:
        return QStringLiteral("The backgrounds folder cannot be made.");
    case DownloadBackgroundError::notConfigured:
        return QStringLiteral("No stock-photo service is set up.");
    case DownloadBackgroundError::refusedAddress:
        return QStringLiteral("The address is not a secure one.");
    case DownloadBackgroundError::tooLarge:
        return QStringLiteral("The picture is too large.");
    case DownloadBackgroundError::notAnImage:
        return QStringLiteral("The file does not decode as a picture.");
    }
    return {};
}

// All or nothing: one photo that does not decode rejects the whole page, so a caller never sees a
// shortened one. An empty "photos" array is a valid page, and a missing "next_page" marks the last
// one.
std::optional<PexelsApiResponse> PexelsApiResponse::decode(const QByteArray &body)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject o = document.object();
    PexelsApiResponse page;
    const QJsonValue photos = o.value(QLatin1String("photos"));
    if (!intOf(o, "page", page.page) || !intOf(o, "per_page", page.perPage) || !photos.isArray()
        || !intOf(o, "total_results", page.totalResults)
        || !optionalTextOf(o, "next_page", page.nextPage))
        return std::nullopt;
    const QJsonArray list = photos.toArray();
    for (const QJsonValue value : list) {
        PexelPhoto photo;
        if (!decodePhoto(value, photo))
            return std::nullopt;
        page.photos.append(std::move(photo));
    }
    return page;
}

// ---- The service's place and key ------------------------------------------------------------

std::optional<StockPhotoService> StockPhotoService::configured()
{
    // The environment variable wins over the stored setting, which is read only when the variable
    // is unset or blank.
    QString origin = qEnvironmentVariable("QUORVELLA_STOCK_PHOTOS_ORIGIN").trimmed();
    if (origin.isEmpty())
        origin = qv::UserDefaults::standard()
                     .stringForKey(QStringLiteral("stockPhotosOrigin"))
                     .trimmed();
    // searchAddress() appends a path that starts with a slash, so a trailing one here would be
    // doubled.
    while (origin.endsWith(QLatin1Char('/')))
        origin.chop(1);
    // Tested after the chopping, because an origin made up of slashes is empty by now. A missing
    // origin is the ordinary "not set up" case and prints nothing, unlike the malformed one below.
    if (origin.isEmpty())
        return std::nullopt;
    // Strict parsing makes a malformed address invalid; the tolerant default would try to repair
    // it.
    const QUrl url(origin, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !(isHttps(url) || isLoopbackHttp(url))) {
        printLine(QStringLiteral("Stock photos: the service origin is not an https address"));
        return std::nullopt;
    }

    StockPhotoService service;
    service.origin = origin;
    // For the key the order is the reverse of the origin's: the keychain comes first, and the
    // environment is asked when the lookup fails or yields nothing but blanks.
    const qv::KeychainMatch match
        = qv::Keychain::defaultBackend()->copyMatching(keychainService, keychainAccount);
    if (match.status == qv::KeychainStatus::Success)
        service.key = match.data.trimmed();
    if (service.key.isEmpty())
        service.key = qgetenv("QUORVELLA_STOCK_PHOTOS_KEY").trimmed();
    // Without a key there is no service at all, so callers holding a StockPhotoService from here
    // can rely on origin and key being non-empty.
    if (service.key.isEmpty())
        return std::nullopt;
    return service;
}

bool StockPhotoService::mayFetch(const QUrl &address) const
{
    // An address without a host is refused whatever its scheme.
    if (!address.isValid() || address.host().isEmpty())
        return false;
    if (isHttps(address))
        return true;
    // Plain http only between this machine and its own test service.
    return isLoopbackHttp(address) && isLoopbackHttp(QUrl(origin));
}

QUrl StockPhotoService::searchAddress(const QString &query, int page) const
{
    QUrl url(origin + QStringLiteral("/v1/search"));
    QUrlQuery items;
    items.addQueryItem(QStringLiteral("page"), QString::number(page));
    items.addQueryItem(QStringLiteral("per_page"), QString::number(photosPerPage));
    // A "+" stays as it is (the home keyword is sent with its plus sign); "&", "=" and "#"
    // would change the query's meaning and are escaped.
    QString text = query.trimmed();
    // "%" has to be replaced first: done last, it would turn the "%26" just made from "&" into
    // "%2526". The text "50% & up" becomes "50%25 %26 up", and the space is encoded when the URL
    // is written out.
    text.replace(QLatin1Char('%'), QLatin1String("%25"))
        .replace(QLatin1Char('&'), QLatin1String("%26"))
        .replace(QLatin1Char('='), QLatin1String("%3D"))
        .replace(QLatin1Char('#'), QLatin1String("%23"));
    items.addQueryItem(QStringLiteral("query"), text);
    url.setQuery(items);
    return url;
}

// ---- Search -----------------------------------------------------------------------------------

void PexelsWebservice::searchPhotos(
    const StockPhotoService &service, const QString &query, int page,
    std::function<void(const StockResult<PexelsApiResponse> &)> completion)
{
    const QUrl url = service.searchAddress(query, page);
    // The refusal is delivered through the main queue like the other results, so the completion
    // does not run before this function has returned.
    if (!url.isValid() || !service.mayFetch(url)) {
        qv::DispatchQueue::main().async(
            [completion] { completion(DownloadBackgroundError::badURL); });
        return;
    }
    qv::http::HttpRequest request;
    request.url = url.toString(QUrl::FullyEncoded);
    // The key is sent with the search alone. The picture requests below set just a User-Agent,
    // since their addresses come out of the service's answer and may name another host.
    request.headers.append({"Authorization", service.key});
    request.timeoutMs = StockPhotoService::requestTimeoutMs;
    qv::http::HttpSession::shared().start(
        request,
        {{qv::http::queueRef(qv::DispatchQueue::main()),
          [completion](const qv::http::HttpReply &reply) {
              // A failure without any response is reported in its own words. If a response did
              // come, its status decides below, even when an error is set beside it.
              if (reply.error && !reply.response) {
                  completion(StockFailure(reply.error->localizedDescription()));
                  return;
              }
              if (reply.statusCode() != 200) {
                  completion(DownloadBackgroundError::badID);
                  return;
              }
              // A reply without a body is decoded as an empty one, which is not valid JSON and so
              // ends as noData.
              auto page = PexelsApiResponse::decode(reply.data.value_or(QByteArray()));
              if (!page) {
                  completion(DownloadBackgroundError::noData);
                  return;
              }
              completion(std::move(*page));
          }}});
}

// ---- Download ---------------------------------------------------------------------------------

QString stockDownloadFileName(const QUrl &address, const QByteArray &format)
{
    // Split while still encoded, then decoded, and the next step splits once more, because an
    // encoded slash turns into a real one. "a%2Fb.png" decodes to "a/b.png" and leaves "b.png".
    const QString encodedPath = address.path(QUrl::FullyEncoded);
    const QString decoded
        = QUrl::fromPercentEncoding(encodedPath.mid(encodedPath.lastIndexOf('/') + 1).toUtf8());
    // Only the part after the last separator of the decoded name, in plain characters.
    QString name = decoded.section(QRegularExpression(QStringLiteral("[/\\\\]")), -1);
    QString safe;
    for (const QChar c : std::as_const(name)) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.')
            || c == QLatin1Char('-') || c == QLatin1Char('_');
        // Each other character becomes an underscore, so the length stays the same: "my sea.png"
        // gives "my_sea.png".
        safe.append(plain ? c : QLatin1Char('_'));
    }
    // Keeps the file from being a hidden one and reduces names such as ".." to nothing, which the
    // fallback further down replaces.
    while (safe.startsWith(QLatin1Char('.')))
        safe.remove(0, 1);
    // Cut from the front, because the suffix compared below is at the end.
    if (safe.size() > 100)
        safe = safe.right(100);

    const QString extension = extensionForFormat(format);
    const QString suffix = QFileInfo(safe).suffix().toLower();
    // The picture's real format decides. For a JPEG, "sea.jpeg" matches and keeps its spelling.
    // For a PNG the same name does not match, stays whole as the base and becomes "sea.jpeg.png".
    const bool matches = suffix == extension
        || (extension == QLatin1String("jpg") && suffix == QLatin1String("jpeg"));
    QString base = matches ? QFileInfo(safe).completeBaseName() : safe;
    // Needed a second time: cutting to the last 100 characters may have left a dot in front.
    while (base.startsWith(QLatin1Char('.')))
        base.remove(0, 1);
    // A name with nothing left, or with underscores alone, says nothing and would collide easily,
    // so a random one takes its place.
    if (base.isEmpty() || base.count(QLatin1Char('_')) == base.size())
        base = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // suffix was lower-cased above, so "SEA.JPG" is saved as "SEA.jpg".
    return base + QLatin1Char('.') + (matches ? suffix : extension);
}

void downloadPexelPhoto(const StockPhotoService &service, const PexelPhotoViewModel &photo,
                        std::function<void(const StockResult<QString> &)> completion)
{
    // This check and the two after it call the completion at once on the caller's thread, before
    // the function returns. From the request on, results come on the global queue, so a completion
    // has to cope with either thread.
    const auto folder = DataHelper::applicationSupportDirectory(false);
    if (!folder) {
        completion(DownloadBackgroundError::invalidDownloadDirectory);
        return;
    }
    const QUrl source(photo.pexelPhoto.photoUrls.original, QUrl::StrictMode);
    // Relative addresses are turned away here, since there is no base to resolve them against.
    if (!source.isValid() || source.isRelative()) {
        completion(DownloadBackgroundError::badURL);
        return;
    }
    if (!service.mayFetch(source)) {
        completion(DownloadBackgroundError::refusedAddress);
        return;
    }

    // Received into a file of its own first; only a complete picture is moved into the folder.
    const QString staging = QDir::temp().filePath(
        QStringLiteral("quorvella-stock-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    // Copied out because the callbacks outlive this call, and service is just a reference.
    const qint64 cap = service.maxDownloadBytes;
    // Shared by the progress callback, the completion and this function, which may run on
    // different threads; the mutex covers both fields.
    struct Guard
    {
        std::mutex mutex;
        qv::http::HttpTaskPtr task;
        bool overLimit = false;
    };
    auto guard = std::make_shared<Guard>();

    qv::http::HttpRequest request;
    request.url = source.toString(QUrl::FullyEncoded);
    request.headers.append({"User-Agent", DataHelper::userAgent().toUtf8()});
    request.downloadFilePath = staging;
    request.acceptableStatus = std::make_pair(200, 299);
    request.timeoutMs = StockPhotoService::requestTimeoutMs;
    const auto background = qv::http::queueRef(qv::DispatchQueue::global());
    auto task = qv::http::HttpSession::shared().start(
        request,
        {{background,
          [completion, staging, cap, guard, source,
           folder = *folder](const qv::http::HttpReply &reply) {
              // Every failure after the start goes through here, so no partial file is left in the
              // temporary folder. It captures by reference and must not be kept beyond this
              // callback.
              const auto fail = [&](const StockResult<QString> &why) {
                  QFile::remove(staging);
                  if (!reply.downloadedFilePath.isEmpty())
                      QFile::remove(reply.downloadedFilePath);
                  completion(why);
              };
              {
                  std::lock_guard lock(guard->mutex);
                  // Looked at before reply.error, because a transfer cancelled for its size may
                  // also come back as an error, and tooLarge is the more useful answer.
                  if (guard->overLimit)
                      return fail(DownloadBackgroundError::tooLarge);
              }
              // A reply that has neither an error nor a file also counts as failed and gets the
              // fixed text.
              if (reply.error || reply.downloadedFilePath.isEmpty())
                  return fail(StockFailure(reply.error ? reply.error->localizedDescription()
                                                       : QStringLiteral("DownloadError -1")));
              const QString downloaded = reply.downloadedFilePath;
              // The finished file is measured as well, so the limit holds even if no progress
              // report went past it. A file of exactly cap bytes is accepted.
              if (QFileInfo(downloaded).size() > cap)
                  return fail(DownloadBackgroundError::tooLarge);
              QString why;
              if (!decodeImportedPicture(downloaded, &why))
                  return fail(why.contains(QLatin1String("large"))
                                  ? DownloadBackgroundError::tooLarge
                                  : DownloadBackgroundError::notAnImage);
              // Taken from the file's content and not from the address, so the saved extension
              // fits what the file really is.
              const QByteArray format = QImageReader::imageFormat(downloaded);
              const QString name = stockDownloadFileName(source, format);
              // The free "<name>-<n>.<ext>" beside an existing file of that name; another
              // download may take it first, and then the next one is taken.
              const QUrl named = QUrl::fromLocalFile(QStringLiteral("/") + name);
              for (int attempt = 0; attempt < 100; ++attempt) {
                  const QString target = DataHelper::downloadTargetPath(folder, named);
                  // QFile::rename() does not overwrite, so a target taken since its name was
                  // chosen makes it fail. It can also move between file systems by copying, which
                  // matters as the temporary folder may be on another one.
                  if (QFile::rename(downloaded, target)) {
                      completion(target);
                      return;
                  }
                  // If the target does not exist, the move failed for another reason, such as a
                  // folder that cannot be written, and a new name would not help.
                  if (!QFileInfo::exists(target))
                      break;
              }
              fail(DownloadBackgroundError::invalidDownloadDirectory);
          }}},
        {},
        [guard, cap](qint64 done, qint64 total) {
            std::lock_guard lock(guard->mutex);
            // Either figure can break the limit. With a cap of 100, a report of 10 done out of 500
            // stops the transfer right away, while an unknown total given as 0 or less passes and
            // leaves it to the bytes received. Once the limit is marked, later reports do nothing.
            if (guard->overLimit || (done <= cap && total <= cap))
                return;
            guard->overLimit = true;
            // The first report may come before start() has returned and the task is stored; the
            // code after the call then does the cancelling.
            if (guard->task)
                guard->task->cancel();
        },
        background);
    // Closes that gap. Under the same lock, either the progress callback already finds the task,
    // or this finds overLimit set and cancels.
    std::lock_guard lock(guard->mutex);
    guard->task = task;
    if (guard->overLimit)
        task->cancel();
}

void loadPexelPreview(const StockPhotoService &service, const QString &address, int side,
                      std::function<void(const QImage &)> completion, qint64 maxBytes)
{
    const QUrl source(address, QUrl::StrictMode);
    if (!source.isValid() || source.isRelative() || !service.mayFetch(source)) {
        // Every failure gives a null image, without a reason, and this one too comes later on the
        // main queue, so callers need to handle just one path.
        qv::DispatchQueue::main().async([completion] { completion(QImage()); });
        return;
    }
    // The completion runs on the main queue and the progress callback on the global one, hence the
    // mutex around the shared fields.
    struct Guard
    {
        std::mutex mutex;
        qv::http::HttpTaskPtr task;
        bool overLimit = false;
    };
    auto guard = std::make_shared<Guard>();
    qv::http::HttpRequest request;
    request.url = source.toString(QUrl::FullyEncoded);
    request.headers.append({"User-Agent", DataHelper::userAgent().toUtf8()});
    request.acceptableStatus = std::make_pair(200, 299);
    request.timeoutMs = StockPhotoService::requestTimeoutMs;
    auto task = qv::http::HttpSession::shared().start(
        request,
        {{qv::http::queueRef(qv::DispatchQueue::main()),
          [completion, side, guard, maxBytes](const qv::http::HttpReply &reply) {
              {
                  std::lock_guard lock(guard->mutex);
                  // The received size is compared too, in case the progress reports did not show
                  // the excess.
                  if (guard->overLimit || reply.error || !reply.data
                      || reply.data->size() > maxBytes) {
                      completion(QImage());
                      return;
                  }
              }
              // Kept in a local variable, because the buffer and the reader point into it until
              // the picture has been read.
              QByteArray bytes = *reply.data;
              QBuffer buffer(&bytes);
              QImageReader reader(&buffer);
              reader.setAutoTransform(true);
              // Decoded small: a card never holds the full picture.
              const QSize size = reader.size();
              // The size is asked for before any pixels are decoded, so an oversized picture costs
              // no memory for them. A picture whose size the reader cannot tell is refused as
              // well.
              if (!size.isValid() || size.width() > kMaxImportedPictureSide
                  || size.height() > kMaxImportedPictureSide) {
                  completion(QImage());
                  return;
              }
              // The smallest size that still covers the square: 600 by 400 with a side of 170
              // gives 255 by 170. It covers the square after a quarter turn by the automatic
              // transform too.
              const QSize fill = size.scaled(side, side, Qt::KeepAspectRatioByExpanding);
              // Scales down but not up: for 100 by 80 the fill would be 212 wide, so the picture
              // is decoded as it is and enlarged when painted. The proportions are kept, so
              // comparing widths is enough.
              if (fill.width() < size.width())
                  reader.setScaledSize(fill);
              // read() returns a null image when decoding fails, which callers already treat as a
              // failure.
              completion(reader.read());
          }}},
        {},
        [guard, maxBytes](qint64 done, qint64 total) {
            // The same limit as for a download, with maxBytes for both the bytes received and the
            // announced total.
            std::lock_guard lock(guard->mutex);
            if (guard->overLimit || (done <= maxBytes && total <= maxBytes))
                return;
            guard->overLimit = true;
            if (guard->task)
                guard->task->cancel();
        },
        qv::http::queueRef(qv::DispatchQueue::global()));
    // As in downloadPexelPhoto(), the limit may have been passed before the task was stored.
    std::lock_guard lock(guard->mutex);
    guard->task = task;
    if (guard->overLimit)
        task->cancel();
}

// ---- The paged list ---------------------------------------------------------------------------

PexelPhotosListViewModel::PexelPhotosListViewModel(QObject *parent)
    : QObject(parent)
{ }

void PexelPhotosListViewModel::clearPhotos()
{
    // The page number and next-page value keep what the last answer set. The picker does not page
    // on while the list is empty, so they have no effect there until a new first page replaces
    // them.
    m_photos.clear();
    Q_EMIT photosChanged();
}

void PexelPhotosListViewModel::fetchPhotos(const StockPhotoService &service, const QString &query,
                                           int page, std::function<void()> done)
{
    // The list may be destroyed before the answer comes; done is called even then, so a caller
    // that counts its requests stays in balance.
    QPointer<PexelPhotosListViewModel> self(this);
    PexelsWebservice::searchPhotos(
        service, query, page, [self, page, done](const StockResult<PexelsApiResponse> &result) {
            if (self) {
                if (const auto *answer = std::get_if<PexelsApiResponse>(&result)) {
                    // The paging fields and the photos are all stored before the signal, so its
                    // listeners see one consistent state. On failure none of them change, and the
                    // photos already loaded stay.
                    self->m_nextPage = answer->nextPage;
                    self->m_totalResults = answer->totalResults;
                    self->m_curPage = answer->page;
                    self->m_resultsPerPage = answer->perPage;
                    QList<PexelPhotoViewModel> photos;
                    for (const auto &photo : answer->photos)
                        photos.append(PexelPhotoViewModel{photo});
                    // The page asked for decides, not the one the answer names: page 1 starts the
                    // list anew, and any other is added at the end. Pages must therefore be
                    // requested in order, and a photo that occurs on two pages appears twice.
                    if (page == 1)
                        self->m_photos = photos;
                    else
                        self->m_photos.append(photos);
                    Q_EMIT self->photosChanged();
                } else {
                    printLine(std::get<StockFailure>(result).description);
                }
            }
            // Runs after photosChanged, so the caller's follow-up work finds the list up to date.
            if (done)
                done();
        });
}

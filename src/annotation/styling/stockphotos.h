#pragma once

// The stock-photo service: its search, answered in pages of sixteen photos, the paged list the
// picker window shows, and the download of a chosen photo into the own-backgrounds folder.
//
// The service is whatever the user points the program at: its origin comes from the
// environment variable QUORVELLA_STOCK_PHOTOS_ORIGIN or the setting "stockPhotosOrigin", its
// access key from the secret store (service "com.quorvella.Quorvella.stockphotos", account
// "accessKey") or the environment variable QUORVELLA_STOCK_PHOTOS_KEY. Without both, stock
// photos are not offered. The key is sent to the search only and never written anywhere.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <variant>

struct PexelPhotoSources
{
    QString original;
    QString large2x;
    QString large;
    QString medium;
    QString small;
    QString portrait;
    QString landscape;
    QString tiny;
};

struct PexelPhoto
{
    qint64 id = 0;
    int width = 0;
    int height = 0;
    QString url;
    QString photographer;
    QString photographerUrl;
    qint64 photographerId = 0;
    QString avgColor;
    PexelPhotoSources photoUrls;
    bool liked = false;
    std::optional<QString> alt;
};

struct PexelsApiResponse
{
    int page = 0;
    int perPage = 0;
    QList<PexelPhoto> photos;
    int totalResults = 0;
    std::optional<QString> nextPage;

    // The page a search answer's body holds; none when a required key is missing or of the
    // wrong type (in the page or in any of its photos).
    static std::optional<PexelsApiResponse> decode(const QByteArray &body);
};

struct PexelPhotoViewModel
{
    PexelPhoto pexelPhoto;
};

enum class DownloadBackgroundError {
    badURL, // the search address cannot be made, or a photo's address is no URL
    badID, // the search answered with a status other than 200
    noData, // the search answer is no page
    invalidDownloadDirectory, // the backgrounds folder cannot be had
    notConfigured, // no service origin or key is set
    refusedAddress, // an address that is neither https nor the loopback test service
    tooLarge, // the download is larger than the program takes
    notAnImage, // the download does not decode as a picture
};

QString describe(DownloadBackgroundError error);

// Where the service is and the key it knows the program by.
struct StockPhotoService
{
    static constexpr int photosPerPage = 16;
    static constexpr qint64 defaultMaxDownloadBytes = 50LL * 1024 * 1024;
    static constexpr int requestTimeoutMs = 60000;
    static const QString keychainService;
    static const QString keychainAccount;

    QString origin; // scheme, host and port; no trailing "/"
    QByteArray key;
    qint64 maxDownloadBytes = defaultMaxDownloadBytes;

    // The configured service, or none when the origin or key is missing or the origin is
    // neither https nor plain http on this machine's loopback address.
    static std::optional<StockPhotoService> configured();
    // Whether an address may be fetched for this service: https, or plain http when the
    // service itself is a loopback origin and so is the address.
    bool mayFetch(const QUrl &address) const;
    // The search address for a query and page; the query is trimmed of blanks and line breaks.
    QUrl searchAddress(const QString &query, int page) const;
};

// Why a search or a download failed: one of ours, or the networking layer's own failure.
struct StockFailure
{
    std::optional<DownloadBackgroundError> error; // none for the networking layer's failure
    QString description;

    StockFailure(DownloadBackgroundError e) // NOLINT(google-explicit-constructor)
        : error(e)
        , description(describe(e))
    { }
    explicit StockFailure(QString transport)
        : description(std::move(transport))
    { }
};

// What a search or a download ends with: the value, or why not.
template<typename T>
using StockResult = std::variant<T, StockFailure>;

namespace PexelsWebservice {
// Runs the search; the completion runs once, on the main thread.
void searchPhotos(const StockPhotoService &service, const QString &query, int page,
                  std::function<void(const StockResult<PexelsApiResponse> &)> completion);
} // namespace PexelsWebservice

// A safe file name for a download: the address's last path component reduced to letters,
// digits, ".", "-" and "_", without a leading dot, with an image extension; a fresh name when
// nothing usable is left. `format` is the decoded picture's format ("png", "jpeg", ...).
QString stockDownloadFileName(const QUrl &address, const QByteArray &format);

// Downloads the photo's full-size rendition into the backgrounds folder. The completion runs
// once, on a background thread, with the saved file's path. The file is complete, lies in the
// folder and decodes as a picture; nothing stays behind on any failure.
void downloadPexelPhoto(const StockPhotoService &service, const PexelPhotoViewModel &photo,
                        std::function<void(const StockResult<QString> &)> completion);

// Loads a small rendition for a card: at most `maxBytes`, from an address the service may fetch,
// decoded straight to about `side` pixels on its shorter side. The completion runs once, on the
// main thread, with a null image after any failure.
void loadPexelPreview(const StockPhotoService &service, const QString &address, int side,
                      std::function<void(const QImage &)> completion,
                      qint64 maxBytes = 5LL * 1024 * 1024);

// One paged list of photos: page 1 replaces it, later pages are appended.
class PexelPhotosListViewModel : public QObject
{
    Q_OBJECT

public:
    explicit PexelPhotosListViewModel(QObject *parent = nullptr);

    const QList<PexelPhotoViewModel> &photos() const { return m_photos; }
    void clearPhotos();
    const std::optional<QString> &nextPage() const { return m_nextPage; }
    int totalResults() const { return m_totalResults; }
    int curPage() const { return m_curPage; }
    int resultsPerPage() const { return m_resultsPerPage; }

    // Asks for a page; `done` runs on the main thread once the list holds it (or, after a
    // failure, is unchanged).
    void fetchPhotos(const StockPhotoService &service, const QString &query, int page,
                     std::function<void()> done = {});

Q_SIGNALS:
    void photosChanged();

private:
    QList<PexelPhotoViewModel> m_photos;
    std::optional<QString> m_nextPage;
    int m_totalResults = 0;
    int m_curPage = 0;
    int m_resultsPerPage = 0;
};

/*
 * Answers photo searches and picture downloads from a list that is built once, when the routes are
 * installed. The search route checks the key, notes the query and page, then cuts one page out of
 * the list; the picture route draws its image afresh from the name in the address. Both handlers
 * take the mutex only to update the request logs, which the accessors copy out under the same
 * mutex. The caller must keep the returned pointer for as long as the routes should answer.
 */
#include "stockphotostandin.h"

#include "standinserver.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>

namespace qvstandin {

namespace {

constexpr int kStockPageSize = 16;

QByteArray pngOf(int width, int height, const QColor &color)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The hue depends on the id alone, so the record's avg_color and the picture drawn later agree: id
// 10 gives 370 % 360 = hue 10.
QColor colorOf(int id)
{
    return QColor::fromHsv((id * 37) % 360, 160, 220);
}

QJsonObject photoRecord(const QString &origin, int id, int width, int height,
                        const QString &original)
{
    const QString images = origin + QStringLiteral("/stock/images/");
    const QString medium = images + QStringLiteral("photo-%1-medium.png").arg(id);
    QJsonObject src;
    src.insert(QStringLiteral("original"), QString(images + original));
    // These names differ only in their suffix. The picture route reads just the id from them, so
    // each variant of a photo yields the same image.
    for (const char *key : {"large2x", "large", "small", "portrait", "landscape", "tiny"})
        src.insert(QLatin1String(key),
                   QString(images + QStringLiteral("photo-%1-%2.png").arg(id).arg(key)));
    src.insert(QStringLiteral("medium"), medium);
    QJsonObject photo{
        {QStringLiteral("id"), id},
        {QStringLiteral("width"), width},
        {QStringLiteral("height"), height},
        {QStringLiteral("url"), QString(origin + QStringLiteral("/photo/%1").arg(id))},
        {QStringLiteral("photographer"), QStringLiteral("Stand-in %1").arg(id)},
        {QStringLiteral("photographer_url"), QString(origin + QStringLiteral("/people"))},
        {QStringLiteral("photographer_id"), 7000 + id},
        {QStringLiteral("avg_color"), colorOf(id).name()},
        {QStringLiteral("src"), src},
        {QStringLiteral("liked"), false}};
    // Odd ids have no "alt" key at all, so a client meets records both with and without it.
    if (id % 2 == 0)
        photo.insert(QStringLiteral("alt"), QStringLiteral("Stand-in photo %1").arg(id));
    return photo;
}

} // namespace

std::shared_ptr<StockPhotoStandin> StockPhotoStandin::install(StandinServer &server,
                                                              Options options)
{
    auto self = std::make_shared<StockPhotoStandin>();
    // The handlers hold a weak pointer, so the routes don't keep the object alive; once the caller
    // lets go of it they answer 503.
    std::weak_ptr<StockPhotoStandin> weak = self;
    // Read once and built into the photo addresses, so a later change of the server's origin does
    // not reach them.
    const QString origin = server.origin();

    // Photo i is taller than wide when i is a multiple of 3, square when a multiple of 5.
    QList<QJsonObject> photos;
    for (int id = 1; id <= options.count; ++id) {
        // The test for 5 comes first, so id 15 is 40 by 40 although it is also a multiple of 3.
        const int width = id % 5 == 0 ? 40 : (id % 3 == 0 ? 32 : 48);
        const int height = id % 5 == 0 ? 40 : (id % 3 == 0 ? 48 : 32);
        photos.append(
            photoRecord(origin, id, width, height, QStringLiteral("photo-%1.png").arg(id)));
    }
    if (options.hostile) {
        photos.append(photoRecord(origin, 901, 64, 64, QStringLiteral("huge.png")));
        photos.append(photoRecord(origin, 902, 64, 64, QStringLiteral("notes.jpg")));
        photos.append(photoRecord(origin, 903, 64, 64, QStringLiteral("..%2F..%2Fescape.png")));
    }

    server.route(
        "GET", QStringLiteral("/v1/search"), [weak, options, photos, origin](const Request &req) {
            auto self = weak.lock();
            if (!self)
                return Response::empty(503);
            if (req.header("Authorization").value_or(QByteArray()) != options.key.toUtf8())
                return Response::json(
                    QJsonObject{{QStringLiteral("error"), QStringLiteral("bad key")}}, 401);
            // A missing or non-numeric page becomes 0, which the range check below refuses.
            const int page = req.query.queryItemValue(QStringLiteral("page")).toInt();
            const QString query
                = req.query.queryItemValue(QStringLiteral("query"), QUrl::FullyDecoded);
            {
                // Noted before the page is checked, so requests answered with 400 are in the logs
                // while those with a wrong key are not.
                std::lock_guard lock(self->m_mutex);
                self->m_queries.append(query);
                self->m_pages.append(page);
            }
            if (page < 1
                || req.query.queryItemValue(QStringLiteral("per_page")) != QLatin1String("16"))
                return Response::json(
                    QJsonObject{{QStringLiteral("error"), QStringLiteral("bad page")}}, 400);
            QJsonArray list;
            // Widened before multiplying, so a large page number does not overflow int. With 40
            // photos, page 3 starts at index 32 and holds the last 8.
            const qsizetype first = qsizetype(page - 1) * kStockPageSize;
            for (qsizetype i = first; i < photos.size() && i < first + kStockPageSize; ++i)
                list.append(photos.at(i));
            QJsonObject answer{{QStringLiteral("page"), page},
                               {QStringLiteral("per_page"), kStockPageSize},
                               {QStringLiteral("photos"), list},
                               {QStringLiteral("total_results"), int(photos.size())}};
            // Left out on the last page: with 40 photos, page 2 ends at 32 and names page 3, while
            // page 3 would end at 48 and names none.
            if (first + kStockPageSize < photos.size())
                answer.insert(QStringLiteral("next_page"),
                              QString(origin + QStringLiteral("/v1/search?page=%1").arg(page + 1)));
            return Response::json(answer);
        });

    server.route("GET", QStringLiteral("/stock/images/*"), [weak, options](const Request &req) {
        auto self = weak.lock();
        if (!self)
            return Response::empty(503);
        {
            std::lock_guard lock(self->m_mutex);
            // Counted before the name is looked at, so special and unknown names count too.
            ++self->m_pictures;
        }
        const QString name = req.path.mid(QStringLiteral("/stock/images/").size());
        if (name == QLatin1String("huge.png")) {
            // A real picture padded with trailing bytes up to the size asked for.
            QByteArray body = pngOf(64, 64, Qt::darkRed);
            // The lower bound of 0 covers a hugeBytes smaller than the picture itself, which is
            // then sent without padding.
            body.append(QByteArray(qMax<qint64>(0, options.hugeBytes - body.size()), '\0'));
            return Response::text(body, 200, "image/png");
        }
        if (name == QLatin1String("notes.jpg"))
            return Response::text("these are notes, not a picture", 200, "image/jpeg");
        // Matching part of the name works whether or not the path still holds its percent escapes.
        if (name.contains(QLatin1String("escape")))
            return Response::text(pngOf(64, 64, Qt::darkGreen), 200, "image/png");
        // Takes what lies between the first and second dash, then cuts at the dot:
        // "photo-12-medium.png" and "photo-12.png" both give 12.
        const int id = name.section(QLatin1Char('-'), 1, 1).section(QLatin1Char('.'), 0, 0).toInt();
        const bool tall = id % 3 == 0 && id % 5 != 0;
        return Response::text(pngOf(tall ? 32 : 48, tall ? 48 : 32, colorOf(id)), 200, "image/png");
    });
    return self;
}

QList<QString> StockPhotoStandin::queries() const
{
    std::lock_guard lock(m_mutex);
    return m_queries;
}

QList<int> StockPhotoStandin::pages() const
{
    std::lock_guard lock(m_mutex);
    return m_pages;
}

int StockPhotoStandin::pictureRequests() const
{
    std::lock_guard lock(m_mutex);
    return m_pictures;
}

} // namespace qvstandin

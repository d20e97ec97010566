#pragma once

// The stand-in stock-photo service, installed on a running stand-in server: "/v1/search" answers
// pages of sixteen photos to requests that carry the access key, and "/stock/images/<name>"
// serves their pictures. A few photos are hostile: one whose picture is larger than a client
// should take ("huge.png"), one whose body is no picture ("notes.jpg") and one whose address
// names a file outside the folder ("..%2F..%2Fescape.png").

#include <QList>
#include <QString>

#include <memory>
#include <mutex>

namespace qvstandin {

class StandinServer;

class StockPhotoStandin
{
public:
    // The photos the search answers with: `count` ordinary ones (ids from 1), then the hostile
    // ones (ids 901 to 903) when asked for.
    struct Options
    {
        QString key = QStringLiteral("standin-stock-key");
        int count = 40;
        bool hostile = false;
        qint64 hugeBytes = 3 * 1024 * 1024; // the size of "huge.png"
    };

    static std::shared_ptr<StockPhotoStandin> install(StandinServer &server, Options options);

    // The query texts of the search requests, in order.
    QList<QString> queries() const;
    // The page numbers asked for, in order.
    QList<int> pages() const;
    // How many picture requests were served.
    int pictureRequests() const;

private:
    mutable std::mutex m_mutex;
    QList<QString> m_queries;
    QList<int> m_pages;
    int m_pictures = 0;
};

} // namespace qvstandin

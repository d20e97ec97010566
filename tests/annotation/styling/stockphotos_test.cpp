// The stock-photo client against the stand-in service on 127.0.0.1: where the service and its key
// come from, the search's pages, and downloads that land in the backgrounds folder only when they
// are complete, small enough and pictures.

#include "annotation/styling/stockphotos.h"
#include "core/datahelper.h"
#include "platform/foundation/userdefaults.h"
#include "platform/keychain/keychain.h"
#include "standinserver.h"
#include "stockphotostandin.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <gtest/gtest.h>

namespace {

class StockPhotosTest : public ::testing::Test
{
protected:
    // Suite set-up runs once, ahead of the first SetUp(), so the variable is in place before any
    // test asks for a keychain backend.
    static void SetUpTestSuite() { qputenv("QUORVELLA_KEYCHAIN", "file"); }

    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so no test runs against an origin
        // nobody serves.
        ASSERT_TRUE(server.start());
        qvstandin::StockPhotoStandin::Options options;
        options.hostile = true;
        // 3 MiB against the service's limit of 1 MiB below: the huge file has to exceed the limit
        // while ordinary pictures still fit.
        options.hugeBytes = 3 * 1024 * 1024;
        standin = qvstandin::StockPhotoStandin::install(server, options);
        service.origin = server.origin();
        service.key = options.key.toUtf8();
        service.maxDownloadBytes = 1024 * 1024;
        folder = *DataHelper::applicationSupportDirectory(false);
        // A leftover photo-33.png would turn the first download's name into photo-33-1.png. Hidden
        // files go too, because filesInFolder() counts them.
        for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(QDir(folder).filePath(name));
    }

    // Returns the saved path or the failure. If no answer comes within 60 seconds, the caller gets
    // a StockFailure instead of an empty optional, so its check of the variant fails in the
    // ordinary way.
    StockResult<QString> download(const PexelPhoto &photo)
    {
        std::optional<StockResult<QString>> result;
        // Guards result, so the helper need not rely on the callback running on the waiting
        // thread.
        std::mutex mutex;
        downloadPexelPhoto(service, PexelPhotoViewModel{photo}, [&](const StockResult<QString> &r) {
            std::lock_guard lock(mutex);
            result = r;
        });
        // The condition takes the lock afresh at each poll and drops it on return, which leaves
        // the callback room to store its result. EXPECT is used because gtest's ASSERT macros need
        // a function returning void.
        EXPECT_TRUE(qvtest::waitUntil(
            [&] {
                std::lock_guard lock(mutex);
                return result.has_value();
            },
            60000));
        std::lock_guard lock(mutex);
        return result.value_or(StockResult<QString>(StockFailure(QStringLiteral("no answer"))));
    }

    // The list belongs to the caller, so successive pages gather in it. The callback carries no
    // result: a failed fetch ends the wait just like a good one and shows only in what the list
    // holds afterwards.
    QList<PexelPhotoViewModel> search(PexelPhotosListViewModel &list, const QString &query,
                                      int page)
    {
        bool done = false;
        list.fetchPhotos(service, query, page, [&] { done = true; });
        EXPECT_TRUE(qvtest::waitUntil([&] { return done; }, 60000));
        return list.photos();
    }

    // Sorted by name and with hidden files included, so a comparison with a fixed list also
    // catches a stray dot file.
    QStringList filesInFolder() const
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    // Declared before standin, and therefore destroyed after it.
    qvstandin::StandinServer server;
    std::shared_ptr<qvstandin::StockPhotoStandin> standin;
    StockPhotoService service;
    QString folder;
};

// Builds a page with one photo, first removing the key drop, then setting the key replace to with.
// Dropping "alt" leaves no such key, while replacing it with Null keeps the key with a null value;
// the decoder has to cope with both.
QByteArray photoJson(const QString &drop = {}, const QString &replace = {},
                     const QJsonValue &with = {})
{
    QJsonObject src;
    for (const char *key :
         {"original", "large2x", "large", "medium", "small", "portrait", "landscape", "tiny"})
        src.insert(QLatin1String(key), QStringLiteral("https://stock.example/p.jpg"));
    QJsonObject photo{{"id", 5},
                      {"width", 10},
                      {"height", 20},
                      {"url", "u"},
                      {"photographer", "p"},
                      {"photographer_url", "pu"},
                      {"photographer_id", 3},
                      {"avg_color", "#112233"},
                      {"src", src},
                      {"liked", true},
                      {"alt", "words"},
                      {"extra", "ignored"}};
    if (!drop.isEmpty())
        photo.remove(drop);
    if (!replace.isEmpty())
        photo.insert(replace, with);
    // The counts deliberately need not agree with the single photo: the whole page must decode
    // although it announces 40 results.
    QJsonObject page{{"page", 2},
                     {"per_page", 16},
                     {"photos", QJsonArray{photo}},
                     {"total_results", 40},
                     {"next_page", QJsonValue::Null}};
    return QJsonDocument(page).toJson();
}

// Each body but the last is the whole page changed in at most one place, so a wrong outcome points
// at one rule: alt may be missing or null, liked may not be missing, and numbers are not converted
// from text or rounded.
TEST(StockPhotoDecoding, RequiredKeysAndTypesDecideWhetherAPageDecodes)
{
    struct Case
    {
        const char *what;
        QByteArray body;
        bool decodes;
    };
    // The src case swaps in an object holding only "original", so the other seven addresses are
    // missing together.
    const Case cases[] = {
        {"whole page", photoJson(), true},
        {"no alt", photoJson(QStringLiteral("alt")), true},
        {"null alt", photoJson({}, QStringLiteral("alt"), QJsonValue::Null), true},
        {"no liked", photoJson(QStringLiteral("liked")), false},
        {"id as text", photoJson({}, QStringLiteral("id"), QStringLiteral("5")), false},
        {"width not whole", photoJson({}, QStringLiteral("width"), 10.5), false},
        {"src without tiny", photoJson({}, QStringLiteral("src"), QJsonObject{{"original", "x"}}),
         false},
        {"not JSON", QByteArray("<html>busy</html>"), false},
    };
    for (const Case &c : cases) {
        const auto page = PexelsApiResponse::decode(c.body);
        EXPECT_EQ(page.has_value(), c.decodes) << c.what;
    }
    const auto page = PexelsApiResponse::decode(photoJson(QStringLiteral("alt")));
    // Stops before the optional is dereferenced; the size check further down does the same for
    // photos[0].
    ASSERT_TRUE(page);
    EXPECT_EQ(page->page, 2);
    EXPECT_FALSE(page->nextPage);
    ASSERT_EQ(page->photos.size(), 1);
    EXPECT_EQ(page->photos[0].photographerId, 3);
    EXPECT_FALSE(page->photos[0].alt);
    EXPECT_EQ(page->photos[0].photoUrls.tiny, QStringLiteral("https://stock.example/p.jpg"));
}

// The extension follows the picture's format, not the address: notes.txt holding a JPEG becomes
// notes.txt.jpg, while sea-1.jpeg already fits and stays.
TEST(StockPhotoDecoding, SafeFileNamesStayInsideTheFolderAndCarryThePicturesKind)
{
    struct Case
    {
        const char *address;
        QByteArray format;
        QString name; // empty: a fresh name with the extension below
        QString extension;
    };
    // The escaped slashes in ..%2F..%2Fescape.png count as separators once decoded, so only
    // escape.png remains. The encoded check mark and space become one underscore each, giving
    // __x.png. An address ending in ".." or "/" offers no usable name.
    const Case cases[] = {
        {"https://s.example/photos/sea-1.jpeg", "jpeg", QStringLiteral("sea-1.jpeg"), {}},
        {"https://s.example/photos/sea.png?w=100", "png", QStringLiteral("sea.png"), {}},
        {"https://s.example/photos/..%2F..%2Fescape.png", "png", QStringLiteral("escape.png"), {}},
        {"https://s.example/a/.hidden.png", "png", QStringLiteral("hidden.png"), {}},
        {"https://s.example/a/notes.txt", "jpeg", QStringLiteral("notes.txt.jpg"), {}},
        {"https://s.example/a/%E2%9C%93%20x.png", "png", QStringLiteral("__x.png"), {}},
        {"https://s.example/a/..", "png", {}, QStringLiteral("png")},
        {"https://s.example/", "jpeg", {}, QStringLiteral("jpg")},
    };
    for (const Case &c : cases) {
        const QString name = stockDownloadFileName(QUrl(QLatin1String(c.address)), c.format);
        // Checked for generated names too: a slash could lead out of the folder, and a leading dot
        // would hide the file.
        EXPECT_FALSE(name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
            << c.address;
        if (!c.name.isEmpty()) {
            EXPECT_EQ(name, c.name) << c.address;
        } else {
            // The length tells a generated name from a bare extension such as ".png".
            EXPECT_TRUE(name.endsWith(QLatin1Char('.') + c.extension) && name.size() > 30)
                << c.address << " " << qPrintable(name);
        }
    }
}

// The steps build on each other: each adds or changes one setting, so the answer of configured()
// can be put down to that setting alone.
TEST_F(StockPhotosTest, TheServiceIsOfferedOnlyWithASecureOriginAndAKeyFromTheSecretStore)
{
    auto &defaults = qv::UserDefaults::standard();
    auto keychain = qv::Keychain::defaultBackend();
    // A key, variable or default left from an earlier run would spoil the "nothing set" step, so
    // all three places are cleared first.
    keychain->remove(StockPhotoService::keychainService, StockPhotoService::keychainAccount);
    qunsetenv("QUORVELLA_STOCK_PHOTOS_ORIGIN");
    defaults.removeObject(QStringLiteral("stockPhotosOrigin"));
    EXPECT_FALSE(StockPhotoService::configured()) << "nothing set";

    defaults.setObject(QStringLiteral("stockPhotosOrigin"),
                       QStringLiteral("https://stock.example/"));
    EXPECT_FALSE(StockPhotoService::configured()) << "no key";
    ASSERT_EQ(keychain->add(StockPhotoService::keychainService, StockPhotoService::keychainAccount,
                            "k3y"),
              qv::KeychainStatus::Success);
    auto configured = StockPhotoService::configured();
    ASSERT_TRUE(configured);
    // The origin was stored with a trailing slash and comes back without it.
    EXPECT_EQ(configured->origin, QStringLiteral("https://stock.example"));
    EXPECT_EQ(configured->key, QByteArray("k3y"));
    // Only https leaves the machine; plain http is for a service on the loopback address.
    EXPECT_TRUE(configured->mayFetch(QUrl(QStringLiteral("https://cdn.example/a.png"))));
    EXPECT_FALSE(configured->mayFetch(QUrl(QStringLiteral("http://cdn.example/a.png"))));
    // Loopback alone is not enough: with an https service elsewhere, plain http to this machine is
    // refused as well.
    EXPECT_FALSE(configured->mayFetch(QUrl(QStringLiteral("http://127.0.0.1:9/a.png"))));
    EXPECT_FALSE(configured->mayFetch(QUrl(QStringLiteral("file:///etc/passwd"))));

    // The key is still stored, so only the origin can be the reason for the refusal.
    defaults.setObject(QStringLiteral("stockPhotosOrigin"), QStringLiteral("http://stock.example"));
    EXPECT_FALSE(StockPhotoService::configured()) << "plain http to another machine";
    // The default still names the refused http origin, so getting the server's origin back shows
    // that the variable wins over the default.
    qputenv("QUORVELLA_STOCK_PHOTOS_ORIGIN", server.origin().toUtf8());
    configured = StockPhotoService::configured();
    ASSERT_TRUE(configured);
    EXPECT_EQ(configured->origin, server.origin());
    EXPECT_TRUE(configured->mayFetch(QUrl(server.origin() + QStringLiteral("/stock/a.png"))));
    EXPECT_FALSE(configured->mayFetch(QUrl(QStringLiteral("http://cdn.example/a.png"))));

    // These settings outlive the test object, and tests that follow in the process would see them.
    qunsetenv("QUORVELLA_STOCK_PHOTOS_ORIGIN");
    defaults.removeObject(QStringLiteral("stockPhotosOrigin"));
    keychain->remove(StockPhotoService::keychainService, StockPhotoService::keychainAccount);
}

TEST_F(StockPhotosTest, PagesOfSixteenReplaceThenAppendAndAFailureKeepsTheList)
{
    PexelPhotosListViewModel list;
    // The blanks and the line break around the word must be gone from the request; the recorded
    // queries below show "sea".
    auto photos = search(list, QStringLiteral("  sea \n"), 1);
    ASSERT_EQ(photos.size(), 16);
    EXPECT_EQ(list.curPage(), 1);
    EXPECT_TRUE(list.nextPage());
    photos = search(list, QStringLiteral("sea"), 2);
    ASSERT_EQ(photos.size(), 32);
    // Index 16 is the first photo of page 2; id 17 there shows that the page was added behind the
    // first one.
    EXPECT_EQ(photos[16].pexelPhoto.id, 17);
    photos = search(list, QStringLiteral("sea"), 3); // 40 photos and the three hostile ones
    EXPECT_EQ(photos.size(), 43);
    EXPECT_EQ(list.curPage(), 3);
    EXPECT_FALSE(list.nextPage()) << "the last page names no further page";

    // The home keyword keeps its plus sign; blanks alone are an empty query.
    search(list, QStringLiteral("Abstract+Backgrounds"), 1);
    EXPECT_EQ(list.photos().size(), 16);
    search(list, QStringLiteral("   "), 1);
    // Five entries, the last one empty: a blank query is still sent, not dropped.
    EXPECT_EQ(standin->queries(),
              (QList<QString>{QStringLiteral("sea"), QStringLiteral("sea"), QStringLiteral("sea"),
                              QStringLiteral("Abstract+Backgrounds"), QString()}));
    // Read before the failing requests below, which would otherwise be the last ones. The header
    // holds the key alone, with no scheme word before it.
    const auto sent = server.lastRequest(QStringLiteral("/v1/search"));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->header("Authorization").value_or(QByteArray()), service.key);

    // A refused key or a broken answer leaves the list as it was.
    StockPhotoService wrongKey = service;
    // Changed on a copy, because the search for "sky" below needs the fixture's service with its
    // right key.
    wrongKey.key = "wrong";
    bool done = false;
    list.fetchPhotos(wrongKey, QStringLiteral("sea"), 1, [&] { done = true; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return done; }, 60000));
    EXPECT_EQ(list.photos().size(), 16);
    // Status 200 with a body that lacks the photos: success at the HTTP level must not be enough
    // to touch the list.
    server.fail(qvstandin::Failure::answer(QStringLiteral("/v1/search"), 200, "{\"page\":1}"));
    search(list, QStringLiteral("sky"), 1);
    EXPECT_EQ(list.photos().size(), 16);
    EXPECT_EQ(list.curPage(), 1);
}

TEST_F(StockPhotosTest, ADownloadLandsInTheBackgroundsFolderOnlyWhenItIsAPictureOfSafeSize)
{
    PexelPhotosListViewModel list;
    // Page 3 brings the last ordinary photos, from id 33, together with the hostile ones.
    search(list, QStringLiteral("sea"), 3);
    QMap<qint64, PexelPhoto> byId;
    for (const auto &photo : list.photos())
        byId.insert(photo.pexelPhoto.id, photo.pexelPhoto);
    // QMap's operator[] silently creates a blank photo for an absent id, so the ids are checked
    // before they are used.
    ASSERT_TRUE(byId.contains(33) && byId.contains(901));

    // An ordinary photo twice: its own name, then the name with "-1".
    for (const QString &expected :
         {QStringLiteral("photo-33.png"), QStringLiteral("photo-33-1.png")}) {
        // The first pass leaves photo-33.png in the folder, so the second must step aside to a new
        // name and not overwrite it.
        const auto saved = download(byId[33]);
        ASSERT_TRUE(std::holds_alternative<QString>(saved));
        EXPECT_EQ(std::get<QString>(saved), QDir(folder).filePath(expected));
        EXPECT_FALSE(QImage(std::get<QString>(saved)).isNull());
    }

    // The address's name may not leave the folder.
    const auto escaped = download(byId[903]);
    ASSERT_TRUE(std::holds_alternative<QString>(escaped));
    EXPECT_EQ(std::get<QString>(escaped), QDir(folder).filePath(QStringLiteral("escape.png")));

    // Too large, not a picture, not a secure address: refused, and nothing stays behind.
    PexelPhoto insecure = byId[1];
    // Only the address matters in this case and the next, as it is refused before a picture could
    // count.
    insecure.photoUrls.original = QStringLiteral("http://stock.example/photo-1.png");
    PexelPhoto local = byId[1];
    local.photoUrls.original = QStringLiteral("file:///etc/hostname");
    const struct
    {
        PexelPhoto photo;
        DownloadBackgroundError error;
    } refused[] = {{byId[901], DownloadBackgroundError::tooLarge},
                   {byId[902], DownloadBackgroundError::notAnImage},
                   {insecure, DownloadBackgroundError::refusedAddress},
                   {local, DownloadBackgroundError::refusedAddress}};
    for (const auto &c : refused) {
        const auto result = download(c.photo);
        ASSERT_TRUE(std::holds_alternative<StockFailure>(result))
            << c.photo.photoUrls.original.toStdString();
        EXPECT_EQ(std::get<StockFailure>(result).error, c.error);
    }
    // '-' sorts before '.', hence photo-33-1.png ahead of photo-33.png. The four refusals have
    // added nothing.
    EXPECT_EQ(filesInFolder(),
              (QStringList{QStringLiteral("escape.png"), QStringLiteral("photo-33-1.png"),
                           QStringLiteral("photo-33.png")}));
    // Looks for staging files in the temporary folder; neither the saved nor the refused downloads
    // may leave one.
    const QStringList staged
        = QDir(QDir::tempPath()).entryList({QStringLiteral("quorvella-stock-*")}, QDir::Files);
    EXPECT_TRUE(staged.isEmpty()) << staged.join(QLatin1Char(' ')).toStdString();
}

} // namespace

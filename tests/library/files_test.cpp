#include "library/downloads.h"
#include "library/syncmanager.h"
#include "library/thumbs.h"
#include "librarytest.h"
#include "web/apiclient.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <filesystem>

using librarytest::LibraryTest;

namespace {

// Runs one download to its end and returns its result. The optional separates an operation that
// has not reported yet from one that reported failure; a timeout is recorded as a test failure and
// also returns false.
bool runDownload(const QString &url, const QString &destination)
{
    std::optional<bool> outcome;
    auto op = std::make_shared<DownloadOperation>(url, destination,
                                                  [&outcome](bool ok) { outcome = ok; });
    auto queue = qv::OperationQueue::create(QStringLiteral("test downloads"), 4);
    queue->addOperation(op);
    EXPECT_TRUE(qvtest::waitUntil([&] { return outcome.has_value(); }, 10000));
    return outcome.value_or(false);
}

// Backdates a file or folder, a larger number meaning older. Call it after writing into a folder,
// since creating an entry there updates the folder's own time and would undo the ageing.
void age(const QString &path, int secondsAgo)
{
    namespace fs = std::filesystem;
    fs::last_write_time(fs::path(path.toStdString()),
                        fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
}

} // namespace

TEST_F(LibraryTest, DownloadSendsHeadersOnlyToTheServiceAndFailsCleanly)
{
    const auto item = library->addItem({});
    const QString code = item.value(QStringLiteral("code")).toString();
    const QString dir = qvtest::testHome() + QStringLiteral("/dl");
    QDir().mkpath(dir);

    EXPECT_TRUE(runDownload(item.value(QStringLiteral("download_url")).toString(),
                            dir + QStringLiteral("/a.png")));
    const auto request = server.lastRequest(QStringLiteral("/standin/files/") + code);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->header("Authorization"), QByteArray("Token ") + librarytest::kToken);
    EXPECT_TRUE(request->header("User-Agent").has_value());
    QFile file(dir + QStringLiteral("/a.png"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("file bytes"));

    // An existing destination is never replaced.
    EXPECT_FALSE(runDownload(item.value(QStringLiteral("download_url")).toString(),
                             dir + QStringLiteral("/a.png")));
    // An error page is a failure and leaves no file.
    EXPECT_FALSE(runDownload(server.origin() + QStringLiteral("/standin/files/NOPE"),
                             dir + QStringLiteral("/b.png")));
    // The error reply has a body too, so a missing file shows that it was not saved under the
    // destination name.
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/b.png")));
    // Each completion withdrew "Downloading file…" once.
    EXPECT_EQ(barMessages().count(QStringLiteral("Downloading file\u2026 -")), 3);

    // Another host never gets the token.
    EXPECT_TRUE(Library::isServiceURL(server.origin() + QStringLiteral("/x")));
    // A loopback address is not enough to count as the service: a different host is refused, and
    // so is a different port.
    EXPECT_FALSE(Library::isServiceURL(QStringLiteral("http://127.0.0.2:1/x")));
    EXPECT_FALSE(Library::isServiceURL(QStringLiteral("http://127.0.0.1:1/x")));
    EXPECT_FALSE(qv::http::hasHeader(
        Library::headersForURL(QStringLiteral("https://cdn.example/x")), "Authorization"));
}

TEST(DownloadClaimStoreTest, ResolveAddReplaceAndPersist)
{
    // Defaults persist between runs, so a claim left by an earlier one has to go first.
    qv::UserDefaults::standard().removeObject(QStringLiteral("claims.test"));
    {
        // The inner scope destroys this store, which forces the next one to read the claim back
        // from the defaults.
        DownloadClaimStore store(QStringLiteral("claims.test"));
        store.addClaim(QStringLiteral("K1"), QStringLiteral("ITEM"));
        // With no flag set nothing is resolved, and the claim stays for a later attempt.
        EXPECT_FALSE(store.resolveClaim(QStringLiteral("K1"), {false, false, false}));
        EXPECT_TRUE(store.itemCode(QStringLiteral("K1")));
    }
    // Claims survive a restart.
    DownloadClaimStore store(QStringLiteral("claims.test"));
    // The result is the index of the first true flag, here 1 although index 2 is also set.
    EXPECT_EQ(store.resolveClaim(QStringLiteral("K1"), {false, true, true}), 1);
    // A successful resolve uses up the claim; otherwise this call would return 0.
    EXPECT_FALSE(store.resolveClaim(QStringLiteral("K1"), {true}));
    // A second claim replaces the first.
    store.addClaim(QStringLiteral("A"), QStringLiteral("X"));
    // Both keys claim item X. An item has one claim at a time, so adding B removes A, and B alone
    // can still be taken.
    store.addClaim(QStringLiteral("B"), QStringLiteral("X"));
    EXPECT_FALSE(store.takeItemCode(QStringLiteral("A")));
    EXPECT_EQ(store.takeItemCode(QStringLiteral("B")), QStringLiteral("X"));

    // A stored dictionary of the wrong shape is dropped.
    qv::UserDefaults::standard().setObject(QStringLiteral("claims.bad"),
                                           QVariantMap{{QStringLiteral("a"), 1}});
    // The stored value is a number where a claim holds an item code as text, so the store starts
    // out empty.
    DownloadClaimStore bad(QStringLiteral("claims.bad"));
    EXPECT_TRUE(bad.pendingDownloads().isEmpty());
}

TEST_F(LibraryTest, CacheIsKeyedByCodeAndNamesCannotLeaveIt)
{
    const QString cacheDir = QVSyncManager::cacheDirectory();
    // Trimming works on the item cache folder, so it must not be the folder that holds captures.
    EXPECT_NE(cacheDir, DataHelper::getCacheDirectory());
    const QString a = QVSyncManager::entryPath(QStringLiteral("Shot"), QStringLiteral("C1"),
                                               QStringLiteral("png"));
    const QString b = QVSyncManager::entryPath(QStringLiteral("Shot"), QStringLiteral("C2"),
                                               QStringLiteral("png"));
    // Title and extension are equal here; the code, used as a folder name, keeps the two items
    // apart.
    EXPECT_NE(a, b);
    EXPECT_EQ(a, cacheDir + QStringLiteral("/C1/Shot.png"));
    EXPECT_EQ(QVSyncManager::entryPath(QStringLiteral("Shot"), QStringLiteral("C1"), QString()),
              cacheDir + QStringLiteral("/C1/Shot"));
    // Both parts try to climb out. The code .. becomes the folder _, and the slashes in the name
    // become underscores, so the file stays directly inside that folder.
    const QString evil = QVSyncManager::entryPath(QStringLiteral("../../../x"),
                                                  QStringLiteral(".."), QStringLiteral("png"));
    EXPECT_TRUE(QFileInfo(evil).absoluteFilePath().startsWith(cacheDir + QLatin1Char('/')));
    EXPECT_EQ(QFileInfo(evil).absolutePath(), cacheDir + QStringLiteral("/_"));
}

TEST_F(LibraryTest, CachingLocalFilesFollowsTheSetting)
{
    QVSyncManager manager;
    const QString cacheDir = DataHelper::getCacheDirectory();
    const QString outside
        = qvtest::writeFile(qvtest::testHome() + QStringLiteral("/mine.png"), "x");
    const QString inside = qvtest::writeFile(cacheDir + QStringLiteral("/Screen Shot.png"), "y");

    // With caching off, a file in the app's own capture folder is deleted as no longer needed,
    // while a file from elsewhere belongs to the user and must survive.
    qv::UserDefaults::standard().setBool(QStringLiteral("cache.uploads"), false);
    manager.cacheLocalFileAt(outside, QStringLiteral("mine"), QStringLiteral("K1"),
                             QStringLiteral("png"));
    manager.cacheLocalFileAt(inside, QStringLiteral("Screen Shot"), QStringLiteral("K2"),
                             QStringLiteral("png"));
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_FALSE(QFileInfo::exists(inside));
    EXPECT_FALSE(
        manager.cachePath(QStringLiteral("mine"), QStringLiteral("K1"), QStringLiteral("png")));

    // With caching on, both files gain an entry. The source is again kept or removed according to
    // where it lies.
    qv::UserDefaults::standard().setBool(QStringLiteral("cache.uploads"), true);
    manager.cacheLocalFileAt(outside, QStringLiteral("mine"), QStringLiteral("K1"),
                             QStringLiteral("png"));
    EXPECT_TRUE(QFileInfo::exists(outside)); // copied, not moved
    EXPECT_TRUE(
        manager.cachePath(QStringLiteral("mine"), QStringLiteral("K1"), QStringLiteral("png")));
    const QString inside2 = qvtest::writeFile(cacheDir + QStringLiteral("/Shot2.png"), "z");
    manager.cacheLocalFileAt(inside2, QStringLiteral("Shot2"), QStringLiteral("K3"),
                             QStringLiteral("png"));
    EXPECT_FALSE(QFileInfo::exists(inside2)); // moved into its entry
    EXPECT_TRUE(
        manager.cachePath(QStringLiteral("Shot2"), QStringLiteral("K3"), QStringLiteral("png")));
}

TEST_F(LibraryTest, TrimKeepsTwelveNewestEntriesAndFiveTempFiles)
{
    QVSyncManager manager;
    const QString cacheDir = QVSyncManager::cacheDirectory();
    for (int i = 0; i < 13; ++i) {
        const QString path = qvtest::writeFile(cacheDir + QStringLiteral("/K%1/f.png").arg(i), "x");
        // The entry's folder is aged, not the file inside, because trimming compares entries by
        // the age of their folders.
        age(QFileInfo(path).absolutePath(), 100 - i); // K0 is the oldest
    }
    manager.removeOldCacheFiles();
    // Ages run from 100 seconds for K0 down to 88 for K12, so dropping one of thirteen entries
    // must remove K0.
    EXPECT_FALSE(QFileInfo::exists(cacheDir + QStringLiteral("/K0")));
    EXPECT_EQ(QDir(cacheDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 12);
    // The busy flag has to drop again after a trim.
    EXPECT_FALSE(manager.isCleaningUp());

    const QString tempDir = DataHelper::getTempDirectory();
    for (int i = 0; i < 7; ++i) {
        const QString path = qvtest::writeFile(tempDir + QStringLiteral("/t%1").arg(i), "x");
        age(path, 100 - i);
    }
    manager.removeOldTempFiles();
    const auto left = QDir(tempDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // Seven files less the two oldest, t0 and t1, leaves five.
    EXPECT_EQ(left.size(), 5);
    EXPECT_FALSE(left.contains(QStringLiteral("t0")));
    EXPECT_FALSE(left.contains(QStringLiteral("t1")));
}

// The item cache has a folder of its own: screenshots, recordings and kept failed uploads beside
// it in TempCache are never trimmed, and neither is any entry an unfinished upload needs.
TEST_F(LibraryTest, TrimsSpareCapturesAndWhatAnUploadStillNeeds)
{
    QVSyncManager manager;
    const QString captures = DataHelper::getCacheDirectory();
    const QString shot = qvtest::writeFile(captures + QStringLiteral("/Screen Shot.png"), "s");
    const QString recording = qvtest::writeFile(captures + QStringLiteral("/Rec/0.m4s"), "r");
    // Both captures are far older than any cache entry, so they would be the first to go if the
    // trim looked at their folder.
    age(shot, 1000);
    age(QFileInfo(recording).absolutePath(), 1000);
    for (int i = 0; i < 13; ++i) {
        const QString path = QVSyncManager::entryPath(
            QStringLiteral("f"), QStringLiteral("K%1").arg(i), QStringLiteral("png"));
        qvtest::writeFile(path, "x");
        age(QFileInfo(path).absolutePath(), 100 - i);
    }
    manager.removeOldCacheFiles();
    EXPECT_TRUE(QFileInfo::exists(shot));
    EXPECT_TRUE(QFileInfo::exists(recording));
    // The thirteen entries still shrink to twelve, which shows the captures take up none of the
    // places.
    EXPECT_EQ(QDir(QVSyncManager::cacheDirectory())
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                  .size(),
              12);

    // Queued uploads' files in the temp folder (one in a scratch folder of its own) outlive the
    // trim however old they are, and do not count towards the five kept.
    const QString tempDir = DataHelper::getTempDirectory();
    const QString queued = qvtest::writeFile(tempDir + QStringLiteral("/queued.png"), "q");
    const QString scratch
        = qvtest::writeFile(tempDir + QStringLiteral("/20260101120000000/i.png"), "i");
    age(queued, 5000);
    age(QFileInfo(scratch).absolutePath(), 5000);
    for (int i = 0; i < 7; ++i)
        age(qvtest::writeFile(tempDir + QStringLiteral("/t%1").arg(i), "x"), 100 - i);
    // The trim asks about items directly inside the temp folder, so a scratch folder must count as
    // in use when a needed file lies within it. The added slash keeps a folder whose name is
    // merely a prefix of another from matching.
    QVSyncManager::setInUseCheck([&](const QString &path) {
        const QString clean = QDir::cleanPath(path);
        return clean == queued || QDir::cleanPath(scratch).startsWith(clean + QLatin1Char('/'));
    });
    manager.removeOldTempFiles();
    // The check is static and its lambda refers to local variables, so it must be cleared before
    // this test returns.
    QVSyncManager::setInUseCheck({});
    EXPECT_TRUE(QFileInfo::exists(queued));
    EXPECT_TRUE(QFileInfo::exists(scratch));
    // Five of t0 to t6 remain, plus queued.png and the scratch folder, which makes seven.
    EXPECT_EQ(QDir(tempDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 7);
}

TEST_F(LibraryTest, RemoteEntriesAreDownloadedOnceAndRenamedInPlace)
{
    QVSyncManager manager;
    const auto item = library->addItem({});
    const QString url = item.value(QStringLiteral("download_url")).toString();
    const QString code = item.value(QStringLiteral("code")).toString();
    const QString path
        = server.origin().isEmpty() ? QString() : QStringLiteral("/standin/files/") + code;

    // An existing entry (even a folder) is never fetched.
    QDir().mkpath(QVSyncManager::entryPath(QStringLiteral("Dir"), code, QStringLiteral("png")));
    manager.cacheWithUrl(url, QStringLiteral("Dir"), code, QStringLiteral("png"));
    // There is no event to wait for when nothing should happen, so the loop runs for a while
    // before the count is read.
    qvtest::spin(200);
    EXPECT_EQ(server.requestCount(path), 0);

    manager.cacheWithUrl(url, QStringLiteral("Item"), code, QStringLiteral("png"));
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            return manager.cachePath(QStringLiteral("Item"), code, QStringLiteral("png"))
                .has_value();
        },
        10000));
    EXPECT_EQ(manager.downloadQueue()->maxConcurrentOperationCount(), 4);

    // Renaming takes the old title, code, extension and new title. The entry stays in the same
    // code folder and gets a new file name.
    manager.update(QStringLiteral("Item"), code, QStringLiteral("png"), QStringLiteral("New"));
    EXPECT_TRUE(qvtest::waitUntil([&] {
        return manager.cachePath(QStringLiteral("New"), code, QStringLiteral("png")).has_value();
    }));
    // Renaming an entry that does not exist must do nothing, and in particular must not create
    // one.
    manager.update(QStringLiteral("Missing"), code, QStringLiteral("png"), QStringLiteral("X"));
    qvtest::spin(100);
    EXPECT_FALSE(manager.cachePath(QStringLiteral("X"), code, QStringLiteral("png")));

    // A failed download leaves no entry.
    manager.cacheWithUrl(server.origin() + QStringLiteral("/standin/files/NOPE"),
                         QStringLiteral("Gone"), QStringLiteral("NOPE"), QStringLiteral("png"));
    qvtest::waitUntil([&] { return manager.downloadQueue()->operationCount() == 0; }, 10000);
    // An empty queue does not prove that every completion has been handled, so the loop gets a
    // little longer before the check.
    qvtest::spin(100);
    EXPECT_FALSE(
        manager.cachePath(QStringLiteral("Gone"), QStringLiteral("NOPE"), QStringLiteral("png")));
    // The folder for the code must not remain either, since it would count as an entry when the
    // cache is trimmed.
    EXPECT_FALSE(QFileInfo::exists(QVSyncManager::cacheDirectory() + QStringLiteral("/NOPE")));
}

TEST_F(LibraryTest, ThumbnailsShowThePlaceholderThenTheCoverScaledPreview)
{
    // A folder has a primary image of its own and neither a thumb nor a file type.
    auto folder = ThumbViewModel::create(nullptr, std::nullopt, true);
    EXPECT_TRUE(folder->primaryImage);
    EXPECT_FALSE(folder->thumb());
    EXPECT_FALSE(folder->fileType);

    // Without a record there is nothing to fetch, so the icon of the file type is the thumb.
    auto none = ThumbViewModel::create(nullptr, QStringLiteral("pdf"), false);
    EXPECT_EQ(none->fileType, FileType::pdf);
    ASSERT_TRUE(none->thumb());
    EXPECT_EQ(*none->thumb(), Library::namedImage(QStringLiteral("pdf")));

    // The preview is scaled by the larger of the two ratios, so it covers 84 by 64 and may
    // overhang on one side. For 1680 by 1050 the height decides: 1680 * 64 / 1050 is 102.4, giving
    // 102 by 64. For 500 by 1000 the width decides, giving 84 by 168.
    EXPECT_EQ(ThumbViewModel::coverSize({1680, 1050}), QSize(102, 64));
    EXPECT_EQ(ThumbViewModel::coverSize({500, 1000}), QSize(84, 168));

    qvstandin::LibraryStandin::ItemSpec spec;
    spec.thumbSize = QSize(1680, 1050);
    const auto item = library->addItem(spec);
    auto record = std::make_shared<ThumbModel>();
    record->url = item.value(QStringLiteral("thumbs"))
                      .toArray()
                      .first()
                      .toObject()
                      .value(QStringLiteral("url"))
                      .toString();
    auto video = ThumbViewModel::create(record, QStringLiteral("mov"), false);
    int updates = 0;
    // Set right after creation, before the event loop runs again, so the arrival of the preview is
    // counted.
    video->didUpdateImage = [&updates](const std::optional<QImage> &) { ++updates; };
    // Until the preview arrives, the thumb is the icon of the type: mov maps to video.
    EXPECT_EQ(*video->thumb(), Library::namedImage(QStringLiteral("video")));
    // isLocalImage stays true while the placeholder shows and turns false once the fetched preview
    // has replaced it.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !video->isLocalImage; }, 10000));
    EXPECT_EQ(updates, 1);
    // The overlay shows on a video and is hidden on the png below, although both use the same
    // preview.
    EXPECT_FALSE(video->isOverlayHidden);
    EXPECT_EQ(video->thumb()->size(), QSize(102, 64));

    // The second fetch of the same preview comes from the cache.
    const int before = server.requestCount(QUrl(*record->url).path());
    auto png = ThumbViewModel::create(record, QStringLiteral("png"), false);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !png->isLocalImage; }, 10000));
    EXPECT_TRUE(png->isOverlayHidden);
    EXPECT_EQ(server.requestCount(QUrl(*record->url).path()), before);
}

TEST_F(LibraryTest, PreviewsKeptOnDiskStayWithinTheirLimit)
{
    // Older previews fill the folder past its limit (sparse files: sizes without the bytes).
    const QString folder = ThumbViewModel::previewCacheDirectory();
    // If n whole files of 5 MiB fit the limit, n + 2 are written, so the folder is already too
    // full before the new preview arrives.
    const int olderCount = int(ThumbViewModel::previewCacheLimit / (5 * 1024 * 1024)) + 2;
    const QDateTime longAgo = QDateTime::currentDateTime().addDays(-30);
    for (int i = 0; i < olderCount; ++i) {
        QFile file(folder + QStringLiteral("/older-%1").arg(i));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(5 * 1024 * 1024));
        // Modification times rise by a second per file, which makes older-0 the oldest and gives
        // the trim a definite order.
        file.setFileTime(longAgo.addSecs(i), QFileDevice::FileModificationTime);
    }
    // Adds up file sizes as reported, so the sparse files count in full although they take little
    // real space.
    const auto total = [&folder] {
        qint64 bytes = 0;
        for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::Files))
            bytes += entry.size();
        return bytes;
    };
    ASSERT_GT(total(), ThumbViewModel::previewCacheLimit);

    qvstandin::LibraryStandin::ItemSpec spec;
    spec.thumbSize = QSize(320, 200);
    const auto item = library->addItem(spec);
    auto record = std::make_shared<ThumbModel>();
    record->url = item.value(QStringLiteral("thumbs"))
                      .toArray()
                      .first()
                      .toObject()
                      .value(QStringLiteral("url"))
                      .toString();
    auto thumb = ThumbViewModel::create(record, QStringLiteral("png"), false);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !thumb->isLocalImage; }, 10000));
    // The new preview stays; the oldest ones make room for it.
    EXPECT_TRUE(
        qvtest::waitUntil([&] { return total() <= ThumbViewModel::previewCacheLimit; }, 10000));
    // The two ends of the age range show the order of removal: the oldest file is gone and the
    // newest of the old ones remains.
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/older-0")));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/older-%1").arg(olderCount - 1)));
    // Of the n + 2 files, two go to get back to the limit and a third makes room for the new
    // preview, leaving n - 1. With n = 20, for example, 22 are written and 19 remain.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).filter(QStringLiteral("older-")).size(),
              olderCount - 3);
}

TEST(ThumbModelTest, TypeNames)
{
    ThumbModel t;
    // A missing type counts as unknown, but a type that is present and not recognised gives no
    // value at all. Raw names are case-sensitive, so the capital in Video is enough to miss.
    EXPECT_EQ(thumbModelFileType(t), FileType::unknown);
    t.type = QStringLiteral("Video");
    EXPECT_FALSE(thumbModelFileType(t));
}

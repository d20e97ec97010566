#include "core/appstate.h"
#include "core/datahelper.h"
#include "core/messagebus.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/userdefaults.h"
#include "standinserver.h"
#include "testsupport.h"
#include "upload/qvlistitem.h"
#include "upload/qvuploadlegacyapi.h"
#include "upload/qvuploadmanager.h"
#include "upload/qvuploadoperations.h"
#include "upload/replaceduplicatecontroller.h"
#include "upload/uploadconstants.h"
#include "uploadstandin.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace {

namespace Messages = UploadConstants::Messages;
// Registered with the server and stored in the application, so that both sides agree on it.
constexpr char kToken[] = "upload-token";

// Records every message of the upload road that reaches the bus.
class BusLog : public QVMessageListener
{
public:
    BusLog()
    {
        setListenTo({Messages::uploadCompleted, Messages::deleteUploadItem,
                     Messages::listItemReadyForUpload, Messages::showNotification,
                     Messages::showReplaceDuplicateDialog, Messages::sendSocketNotification});
    }
    void receiveMessage(const QVMessagePtr &m) override
    {
        std::lock_guard lock(mutex);
        messages.append(m);
    }
    // Returns a copy made under the lock, so a test can walk through the result while further
    // messages arrive.
    QList<QVMessagePtr> named(const QString &name)
    {
        std::lock_guard lock(mutex);
        QList<QVMessagePtr> out;
        for (const auto &m : messages)
            if (m->name() == name)
                out.append(m);
        return out;
    }
    int count(const QString &name) { return int(named(name).size()); }
    std::mutex mutex;
    QList<QVMessagePtr> messages;
};

// Random content makes a part that is missing, repeated or in the wrong place visible when the
// stored bytes are compared.
QByteArray randomBytes(qint64 n)
{
    QByteArray out(n, Qt::Uninitialized);
    auto *gen = QRandomGenerator::global();
    for (qint64 i = 0; i < n; ++i)
        out[i] = char(gen->bounded(256));
    return out;
}

class UploadServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The server has to run before its origin can be read, and the origin has to be in the
        // environment before the manager is made and sends requests.
        ASSERT_TRUE(server.start());
        qputenv("QUORVELLA_SITE_ORIGIN", server.origin().toUtf8());
        server.addToken(QString::fromLatin1(kToken));
        DataHelper::setAccessToken(QString::fromLatin1(kToken));
        uploads = qvstandin::UploadStandin::install(server);
        // From here on, delayed work on the dispatch queues stays put until the clock is advanced.
        qv::DispatchClock::useManualClock();
        // Both limits are 5 MiB, so the small files in most tests go up in a single request. The
        // setting is static and some tests lower it, which is why it is set again each time.
        QVUploadManager::setUploadLimits(5242880, 5242880);
        // A stored preference could answer the duplicate question by itself; this value makes the
        // manager ask through the bus.
        qv::UserDefaults::standard().setString(QStringLiteral("duplicatefileaction"),
                                               QStringLiteral("Always Ask"));
        bus = std::make_shared<BusLog>();
        QVMessageManager::sharedManager().addMessageListener(bus);
        manager = QVUploadManager::create();
        QVMessageManager::sharedManager().addMessageListener(manager);
        manager->setIsConnected(true);
        dir = qvtest::testHome() + QStringLiteral("/src-") + QString::number(counter++);
    }

    void TearDown() override
    {
        // The listeners go first so that no new message starts work. The manager then drains while
        // the server and the manual clock are still in place, and only after that are the clock,
        // token and server taken down.
        QVMessageManager::sharedManager().removeMessageListener(
            manager, {Messages::deleteUploadItem, Messages::replaceDuplicateAction});
        QVMessageManager::sharedManager().removeMessageListener(
            bus,
            QStringList{Messages::uploadCompleted, Messages::deleteUploadItem,
                        Messages::listItemReadyForUpload, Messages::showNotification,
                        Messages::showReplaceDuplicateDialog, Messages::sendSocketNotification});
        manager->waitForIdle();
        qv::DispatchClock::useRealClock();
        DataHelper::setAccessToken(std::nullopt);
        server.stop();
    }

    // Waits for the predicate while the dispatch clock moves on, so retry delays pass at once.
    bool waitAdvancing(const std::function<bool()> &predicate, int timeoutMs = 60000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            if (predicate())
                return true;
            // Each round takes about 20 ms of real time and moves the dispatch clock by one
            // second, so a retry delay of five seconds passes in roughly five rounds. The timeout
            // counts real time.
            qvtest::spin(20);
            qv::DispatchClock::advance(1.0);
        }
        // One last look, in case the condition became true during the final round.
        return predicate();
    }

    // Builds a record ready for addUpload(). The tests pass upload type 4 for a single file, 3 for
    // a folder and 2 for a mix of paths.
    QVListItemPtr itemFor(const QStringList &paths, qint64 uploadType = 4)
    {
        auto item = QVListItem::create();
        item->setFiles(paths);
        item->setUploadType(uploadType);
        item->setState(int(UploadItemNewState::uploading));
        if (paths.size() == 1) {
            item->setUploadItem(QVUploadItem::initWithPath(paths.first()));
            const QFileInfo info(paths.first());
            // The base name runs up to the last dot, so "a.tar.gz" splits into "a.tar" and "gz"
            // and joins again without loss.
            item->setName(info.completeBaseName());
            item->setFileExt(info.suffix());
            item->setType(info.isDir() ? 2 : 1);
        } else {
            item->setUploadItem(QVUploadItem::initWithPaths(paths));
        }
        return item;
    }

    bool completed(const QVListItemPtr &item)
    {
        for (const auto &m : bus->named(Messages::uploadCompleted))
            if (m->data().value<QVListItemPtr>() == item)
                return true;
        return false;
    }

    // Every record the socket is told of carries a state: a peer drops one without.
    void expectEveryRecordHasAState()
    {
        int records = 0;
        // The payload is a list whose second entry holds the records. Counting them stops the
        // check from passing merely because nothing was sent.
        for (const auto &m : bus->named(Messages::sendSocketNotification))
            for (const QVariant &v : m->data().toList().value(1).toList()) {
                ++records;
                EXPECT_FALSE(v.toMap().value("state").toString().isEmpty())
                    << qPrintable(QJsonDocument(QJsonObject::fromVariantMap(v.toMap())).toJson());
            }
        EXPECT_GT(records, 0);
    }

    QByteArray stored(const QString &code)
    {
        // The marker tells a file that was never stored from one that was stored empty.
        return uploads->storedFile(code).value_or(QByteArray("<none>"));
    }

    static QByteArray fileBytes(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    qvstandin::StandinServer server;
    std::shared_ptr<qvstandin::UploadStandin> uploads;
    std::shared_ptr<BusLog> bus;
    std::shared_ptr<QVUploadManager> manager;
    QString dir;
    static inline int counter = 0;
};

TEST_F(UploadServiceTest, SingleFileGoesDirectAndIsAnnouncedAndCompleted)
{
    const QByteArray bytes = randomBytes(100000);
    const QString path = qvtest::writeFile(dir + "/shot.png", bytes);
    auto item = itemFor({path});
    manager->addUpload(item);
    ASSERT_TRUE(waitAdvancing([&] { return completed(item); }));
    EXPECT_EQ(item->state(), int(UploadItemNewState::done));
    EXPECT_FALSE(item->code().isEmpty());
    EXPECT_EQ(stored(item->code()), bytes);
    EXPECT_EQ(uploads->createCount("direct"), 1);
    EXPECT_EQ(bus->count(Messages::listItemReadyForUpload), 1);
    EXPECT_TRUE(item->shareURL().contains(item->code()));
    EXPECT_FALSE(manager->holdsPowerAssertion());
    // The socket heard about the file, and the last word was "created".
    bool created = false;
    for (const auto &m : bus->named(Messages::sendSocketNotification)) {
        const QVariantList data = m->data().toList();
        ASSERT_EQ(data.size(), 2);
        EXPECT_EQ(data[0].toString(), "items_updated");
        for (const QVariant &v : data[1].toList())
            created = created || v.toMap().value("state") == "created";
    }
    EXPECT_TRUE(created);
    expectEveryRecordHasAState();
    // Leaves time for a second completion message, so that the count of one means something.
    qvtest::spin(50);
    EXPECT_EQ(bus->count(Messages::uploadCompleted), 1);
    // The duplicate check went out as a multipart form.
    const auto check = server.lastRequest("/api/v3/items/match_items_for_replace");
    ASSERT_TRUE(check.has_value());
    EXPECT_TRUE(check->header("Content-Type").value_or("").startsWith("multipart/form-data"));
    // The names travel as a JSON array in one form field, even for a single file.
    EXPECT_EQ(check->formValue("items"), QString(R"(["shot.png"])"));
}

TEST_F(UploadServiceTest, MultipartSurvivesFailedAndDroppedPartPuts)
{
    // At 64 KiB the file of 787,209 bytes becomes 12 full parts and a tail of 777 bytes, 13 in
    // all.
    QVUploadManager::setUploadLimits(64 * 1024, 64 * 1024);
    const QByteArray bytes = randomBytes(64 * 1024 * 12 + 777);
    const QString path = qvtest::writeFile(dir + "/movie.bin", bytes);
    // Three troubles are mixed: every third part is rejected, one storage connection is dropped,
    // and the first completion request is told that the upload isn't finished.
    uploads->failEveryNthPartPut(3);
    server.fail(qvstandin::Failure::dropConnection(QStringLiteral("/standin/storage/*")).repeat(1));
    uploads->answerNotFinished(1);
    auto item = itemFor({path});
    manager->addUpload(item);
    // Also stops when the item is given up, so a broken retry fails here quickly instead of
    // running into the timeout.
    ASSERT_TRUE(waitAdvancing(
        [&] { return completed(item) || bus->count(Messages::deleteUploadItem) > 0; }));
    ASSERT_TRUE(completed(item));
    EXPECT_EQ(uploads->createCount("multipart"), 1);
    EXPECT_GT(uploads->rejectedPutCount(), 0);
    EXPECT_EQ(stored(item->code()), bytes); // byte for byte, every part in place
    EXPECT_EQ(item->progress(), 100);
    expectEveryRecordHasAState();
}

TEST_F(UploadServiceTest, FolderTreeKeepsItsStructure)
{
    qvtest::writeFile(dir + "/Trip/a.txt", "aaa");
    qvtest::writeFile(dir + "/Trip/Day 1/b.pdf", "bbbb");
    qvtest::writeFile(dir + "/Trip/Day 1/Night/c.bin", randomBytes(7000));
    QDir().mkpath(dir + "/Trip/Empty");
    auto item = itemFor({dir + "/Trip"}, 3);
    manager->addUpload(item);
    ASSERT_TRUE(waitAdvancing([&] { return completed(item); }));

    // Finds an item by name, which works because every name in this tree is different. A missing
    // item gives an empty object, hence the check on "Trip" before its code is used for
    // comparison.
    auto byName = [&](const QString &name) {
        for (const auto &i : server.allItems())
            if (i.value("name").toString() == name)
                return i;
        return QJsonObject();
    };
    const QJsonObject trip = byName("Trip");
    const QJsonObject day1 = byName("Day 1");
    const QJsonObject night = byName("Night");
    ASSERT_FALSE(trip.isEmpty());
    // The record takes the code of the top folder, so a link made from it opens the whole tree.
    EXPECT_EQ(item->code(), trip.value("code").toString());
    EXPECT_EQ(day1.value("parent").toString(), trip.value("code").toString());
    EXPECT_EQ(night.value("parent").toString(), day1.value("code").toString());
    EXPECT_EQ(byName("Empty").value("parent").toString(), trip.value("code").toString());
    EXPECT_EQ(byName("a.txt").value("parent").toString(), trip.value("code").toString());
    EXPECT_EQ(byName("b.pdf").value("parent").toString(), day1.value("code").toString());
    EXPECT_EQ(byName("c.bin").value("parent").toString(), night.value("code").toString());
    EXPECT_EQ(stored(byName("c.bin").value("code").toString()),
              fileBytes(dir + "/Trip/Day 1/Night/c.bin"));
    // Counts a.txt, b.pdf and c.bin; the four folders are not included.
    EXPECT_EQ(item->filesCount(), 3);
    EXPECT_EQ(bus->count(Messages::listItemReadyForUpload), 1);
    expectEveryRecordHasAState();
    // A count goes out only when there is something to count.
    for (const auto &req : server.requests("/api/v3/items/create")) {
        const QString name = req.formValue("item_name").value_or(QString());
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(req.formValue("files_count").has_value(), name != "Empty");
        // Only "Trip" and "Day 1" have subfolders. "Night" holds just a file and so sends a file
        // count alone, while "Empty" sends neither.
        EXPECT_EQ(req.formValue("folders_count").has_value(), name == "Trip" || name == "Day 1");
    }
}

TEST_F(UploadServiceTest, AFolderOfTenThousandFilesIsCreatedThoughItsFormIsTooLongForAnAddress)
{
    // Every file's extension, as the folder's tree gives them: about 61 KB, far more than the
    // stand-in (as a real server) takes in an address. A small folder keeps its GET.
    QStringList exts;
    for (int i = 0; i < 10000; ++i)
        exts.append(i % 2 ? QStringLiteral("png") : QStringLiteral("jpeg"));
    const struct
    {
        QString name;
        QString exts;
        int files;
        QByteArray method;
    } cases[] = {
        {QStringLiteral("big"), exts.join(QLatin1Char(',')), 10000, "POST"},
        {QStringLiteral("small"), QStringLiteral("png,txt"), 2, "GET"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // Starts at -1 so that the wait can tell no answer yet from a refusal, which sets 0. It is
        // atomic because the answer may come on another thread.
        std::atomic<int> answered{-1};
        QVUploadLegacyAPI::createNewFolder(
            c.name, c.exts, std::nullopt, QStringLiteral("mine"), c.files, 0,
            [&](bool ok, int, const QVariantMap &) { answered = ok ? 1 : 0; });
        ASSERT_TRUE(qvtest::waitUntil([&] { return answered >= 0; }, 60000));
        EXPECT_EQ(answered, 1);
        const auto sent = server.lastRequest(QStringLiteral("/api/v3/items/create"));
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->method, c.method);
        // Holds for both cases: the small form fits into the address, while the large one has to
        // travel in the body.
        EXPECT_LT(sent->target.size(), 8192);
        EXPECT_EQ(sent->formValue(QStringLiteral("item_name")), c.name);
        EXPECT_EQ(sent->formValue(QStringLiteral("file_extensions")), c.exts);
        EXPECT_EQ(sent->formValue(QStringLiteral("files_count")), QString::number(c.files));
        EXPECT_EQ(sent->formValue(QStringLiteral("role")), QStringLiteral("mine"));
    }
}

TEST_F(UploadServiceTest, SeveralFilesAndAFolderInOneItem)
{
    const QString a = qvtest::writeFile(dir + "/one.txt", "1");
    const QString b = qvtest::writeFile(dir + "/two.txt", "22");
    qvtest::writeFile(dir + "/Box/three.txt", "333");
    auto item = itemFor({a, b, dir + "/Box"}, 2);
    manager->addUpload(item);
    ASSERT_TRUE(waitAdvancing([&] { return completed(item); }));
    // Three files are completed; the folder "Box" is created but is not an upload of its own.
    EXPECT_EQ(uploads->completedItems().size(), 3);
    for (const auto &i : server.allItems()) {
        if (i.value("name") == "three.txt") {
            // Parent "0" is the top level, so a file from inside "Box" must not have it, while the
            // loose file must.
            EXPECT_NE(i.value("parent").toString(), "0");
        }
        if (i.value("name") == "one.txt") {
            EXPECT_EQ(i.value("parent").toString(), "0");
        }
    }
}

TEST_F(UploadServiceTest, DuplicateDialogAnswersActOnTheRightItem)
{
    const QString path = qvtest::writeFile(dir + "/dup.txt", "first");
    auto first = itemFor({path});
    manager->addUpload(first);
    ASSERT_TRUE(waitAdvancing([&] { return completed(first); }));
    // The code to compare with: a replacement must keep it, and a duplicate must get another.
    const QString existing = first->code();

    // The dialog wired as the dispatcher wires it.
    ReplaceDuplicateController dialog;
    dialog.setDidSelect([&](ReplaceDuplicateController::ItemExistsAction action,
                            const QVListItemPtr &item) {
        using A = ReplaceDuplicateController::ItemExistsAction;
        // Cancel goes straight to the manager, whereas the other two answers travel over the bus
        // together with their item, which tells the manager which waiting upload is meant.
        if (action == A::cancel) {
            manager->cancelUpload(item);
            return;
        }
        QVMessageManager::sharedManager().send(
            Messages::replaceDuplicateAction,
            QVariantMap{
                {"item", QVariant::fromValue(item)},
                {"action",
                 action == A::replace ? QStringLiteral("Replace") : QStringLiteral("Duplicate")}});
    });
    // The log keeps earlier questions, so nth is the total expected so far and not the number for
    // this item.
    auto ask = [&](const QVListItemPtr &item, int nth) {
        EXPECT_TRUE(
            waitAdvancing([&] { return bus->count(Messages::showReplaceDuplicateDialog) == nth; }));
        const QVariantMap request
            = bus->named(Messages::showReplaceDuplicateDialog).last()->data().toMap();
        EXPECT_EQ(request.value("item").value<QVListItemPtr>(), item);
        const QStringList names = request.value("duplicatefiles").toStringList();
        EXPECT_FALSE(names.isEmpty());
        EXPECT_EQ(names.count("dup.txt"), names.size());
        // File name and item are set before the dialog is shown, because its buttons report the
        // item it holds at the time of the click.
        dialog.setFileName(request.value("duplicatefiles").toStringList().first());
        dialog.setItem(request.value("item").value<QVListItemPtr>());
        dialog.show();
    };

    // Replace: a new version of the same item.
    qvtest::writeFile(path, "second");
    auto replace = itemFor({path});
    manager->addUpload(replace);
    ask(replace, 1);
    // A stale answer for another item changes nothing.
    QVMessageManager::sharedManager().send(
        Messages::replaceDuplicateAction,
        QVariantMap{{"item", QVariant::fromValue(first)}, {"action", "Duplicate"}});
    QTest::mouseClick(dialog.replaceBtn(), Qt::LeftButton);
    ASSERT_TRUE(waitAdvancing([&] { return completed(replace); }));
    EXPECT_TRUE(manager->isReplaced(replace));
    EXPECT_EQ(replace->code(), existing);
    EXPECT_EQ(stored(existing), "second");

    // Duplicate: a further item next to the existing one.
    auto duplicate = itemFor({path});
    manager->addUpload(duplicate);
    ask(duplicate, 2);
    QTest::mouseClick(dialog.duplicateBtn(), Qt::LeftButton);
    ASSERT_TRUE(waitAdvancing([&] { return completed(duplicate); }));
    EXPECT_NE(duplicate->code(), existing);

    // Cancel: nothing is uploaded and the power assertion goes.
    const int creates = uploads->createCount("direct");
    auto cancelled = itemFor({path});
    manager->addUpload(cancelled);
    ask(cancelled, 3);
    QTest::mouseClick(dialog.cancelBtn(), Qt::LeftButton);
    manager->waitForIdle();
    qvtest::spin(100);
    EXPECT_FALSE(completed(cancelled));
    EXPECT_EQ(uploads->createCount("direct"), creates);
    EXPECT_FALSE(manager->holdsPowerAssertion());
}

TEST_F(UploadServiceTest, OfflineItemWaitsForTheConnection)
{
    // Undoes the connected state from the fixture before the item is added.
    manager->setIsConnected(false);
    const QString path = qvtest::writeFile(dir + "/later.txt", "later");
    auto item = itemFor({path});
    manager->addUpload(item);
    manager->waitForIdle();
    // The item is held and not failed. No request goes out, not even the duplicate check, and the
    // computer is not kept awake meanwhile.
    EXPECT_EQ(manager->pendingItemCount(), 1);
    EXPECT_FALSE(manager->holdsPowerAssertion());
    EXPECT_EQ(server.requestCount("/api/v3/items/match_items_for_replace"), 0);
    // The connection comes back through the application state and not through the manager's
    // setter, so this also covers the manager's reaction to that state.
    AppStateManager::shared().updateComponent(std::make_shared<ConnectedState>(), true);
    ASSERT_TRUE(waitAdvancing([&] { return completed(item); }));
}

TEST_F(UploadServiceTest, FolderCreationRetriesAreBoundedThenTheItemIsGivenUp)
{
    // A repeat of -1 keeps the failure in place for every request, so only the manager's own limit
    // can end the attempts.
    server.fail(qvstandin::Failure::answer("/api/v3/items/create", 500).repeat(-1));
    qvtest::writeFile(dir + "/Never/x.txt", "x");
    auto item = itemFor({dir + "/Never"}, 3);
    manager->addUpload(item);
    // The message to delete the item marks the point at which the manager gives up.
    ASSERT_TRUE(waitAdvancing([&] { return bus->count(Messages::deleteUploadItem) == 1; }));
    manager->waitForIdle();
    qvtest::spin(50);
    EXPECT_EQ(server.requestCount("/api/v3/items/create"), 5); // the first try and four retries
    EXPECT_TRUE(item->didUploadFail());
    EXPECT_EQ(bus->named(Messages::showNotification).last()->data().toMap().value("title"),
              "Upload failed");
    EXPECT_FALSE(manager->holdsPowerAssertion());
}

TEST_F(UploadServiceTest, ACompletionRefusedEveryTimeFailsAndIsNotCalledCancelled)
{
    QVUploadManager::setUploadLimits(64 * 1024, 64 * 1024);
    const QString path = qvtest::writeFile(dir + "/movie.bin", randomBytes(64 * 1024 * 3));
    // Storage still works here: all three parts arrive, and only the request that joins them is
    // refused.
    server.fail(qvstandin::Failure::answer("/api/v3/upload/complete", 500).repeat(-1));
    auto item = itemFor({path});
    manager->addUpload(item);
    ASSERT_TRUE(waitAdvancing([&] { return bus->count(Messages::deleteUploadItem) == 1; }));
    manager->waitForIdle();
    qvtest::spin(50);
    EXPECT_TRUE(item->didUploadFail()); // kept for a retry
    ASSERT_GT(bus->count(Messages::showNotification), 0);
    const QVariantMap notice = bus->named(Messages::showNotification).last()->data().toMap();
    // The body adds what the title does not say: which file, and what to do.
    EXPECT_EQ(notice.value("title"), "Upload failed");
    EXPECT_EQ(notice.value("message"), "Please try again to upload 'movie.bin'");
}

TEST_F(UploadServiceTest, AFileDeletedDuringAMultipartUploadCancelsItWithItsRealIds)
{
    QVUploadManager::setUploadLimits(64 * 1024, 64 * 1024);
    const QString path = qvtest::writeFile(dir + "/movie.bin", randomBytes(64 * 1024 * 6));
    // Every part's PUT fails, so the parts are read again for their retries.
    server.fail(qvstandin::Failure::answer("/standin/storage/*", 500).repeat(-1));
    auto item = itemFor({path});
    manager->addUpload(item);
    // The file is removed only after the server has opened the upload, so there are real IDs that
    // the cancel request has to carry.
    ASSERT_TRUE(waitAdvancing([&] { return uploads->createCount("multipart") == 1; }));
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(waitAdvancing([&] { return bus->count(Messages::deleteUploadItem) == 1; }));
    manager->waitForIdle();
    qvtest::spin(200);
    const QStringList cancelled = uploads->cancelledUploads();
    ASSERT_EQ(cancelled.size(), 1);
    EXPECT_FALSE(cancelled.first().isEmpty());
    for (const auto &request : server.requests("/api/v3/upload/cancel"))
        EXPECT_FALSE(request.formValue("upload_key").value_or(QString()).isEmpty());
    // A file that is gone is not tried again and again.
    EXPECT_LE(server.requestCount("/api/v3/upload/sign"), 6 * 2);
    const QVariantMap notice = bus->named(Messages::showNotification).last()->data().toMap();
    EXPECT_EQ(notice.value("title"), "Upload failed");
    EXPECT_TRUE(notice.value("message").toString().contains("does not exist"));
}

TEST_F(UploadServiceTest, FailedDuplicateCheckGivesTheItemUp)
{
    server.fail(
        qvstandin::Failure::answer("/api/v3/items/match_items_for_replace", 500).repeat(-1));
    const QString path = qvtest::writeFile(dir + "/any.txt", "any");
    auto item = itemFor({path});
    manager->addUpload(item);
    ASSERT_TRUE(waitAdvancing([&] { return bus->count(Messages::deleteUploadItem) == 1; }));
    EXPECT_TRUE(item->didUploadFail());
    // A check that can't be made is not taken to mean that there is no duplicate, so the file
    // isn't uploaded.
    EXPECT_FALSE(completed(item));
}

} // namespace

TEST_F(UploadServiceTest, RetriesFinishTheirOwnItemAndAFinalFailureSaysTheLinkIsDead)
{
    // Every transfer fails: the five tries (direct, then multipart) make one item, announce
    // its link once, cancel the unfinished upload and say the copied link will not work.
    struct Case
    {
        const char *what;
        qint64 partSize;
        QString failing;
    };
    // The file has 100,000 bytes. With 5 MiB parts it goes up in one request; with 64 KiB parts it
    // splits into 65,536 and 34,464 bytes. Both ways end at the storage address that fails.
    const Case cases[] = {{"direct", 5242880, QStringLiteral("/standin/storage/*")},
                          {"multipart", 64 * 1024, QStringLiteral("/standin/storage/*")}};
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the endless failure of the round before, so each round starts with just its own.
        server.clearFailures();
        QVUploadManager::setUploadLimits(c.partSize, c.partSize);
        server.fail(qvstandin::Failure::answer(c.failing, 500).repeat(-1));
        // A name of its own per round lets the count below pick out the items made in this round.
        const QString name = QStringLiteral("small-%1.bin").arg(round);
        const QString path = qvtest::writeFile(dir + "/" + name, randomBytes(100000));
        auto item = itemFor({path});
        item->setUploadAction(1); // copy the link
        // The log runs on over both rounds, so announcements are counted as a difference and the
        // deletions are expected to reach round + 1.
        const int readyBefore = bus->count(Messages::listItemReadyForUpload);
        manager->addUpload(item);
        ASSERT_TRUE(
            waitAdvancing([&] { return bus->count(Messages::deleteUploadItem) == round + 1; }));
        manager->waitForIdle();
        qvtest::spin(100);
        int made = 0;
        for (const auto &i : server.allItems())
            made += i.value("name").toString() == name ? 1 : 0;
        // A retry has to go on with the item from the first try; one new item per try would give a
        // higher count here.
        EXPECT_EQ(made, 1);
        EXPECT_EQ(bus->count(Messages::listItemReadyForUpload) - readyBefore, 1);
        EXPECT_TRUE(item->didUploadFail());
        EXPECT_FALSE(uploads->cancelledUploads().isEmpty());
        const QVariantMap notice = bus->named(Messages::showNotification).last()->data().toMap();
        EXPECT_TRUE(notice.value("message").toString().contains("The copied link will not work"))
            << notice.value("message").toString().toStdString();
        ++round;
    }
}

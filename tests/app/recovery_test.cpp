// The journal of uploads in flight, the start-up pass over what a crash interrupted, the
// failed-upload alert's Retry and the deletion of an upload's scratch folder, through the
// dispatcher with the recovery wiring installed.

#include "app/pendingrecordingwiring.h"
#include "app/recoverywiring.h"
#include "apptest.h"
#include "platform/notifications/desktopnotifications.h"
#include "platform/notifications/toastpanel.h"
#include "upload/clipboardhelper.h"
#include "upload/qvlistitem.h"
#include "upload/qvuploadmanager.h"
#include "upload/streaming/faileduploadspresenter.h"
#include "upload/streaming/pendingrecordingstore.h"
#include "upload/uploadjournal.h"
#include "web/endpoints.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>

using namespace apptest;

namespace {

class RecoveryTest : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        journalPath = qvtest::testHome() + QStringLiteral("/journal-%1.json").arg(++s_run);
        probe = std::make_shared<BusProbe>(QStringList{QStringLiteral("MSG_ADD_UPLOAD_ITEM")});
        QVMessageManager::sharedManager().addMessageListener(probe);
    }
    void TearDown() override
    {
        QVMessageManager::sharedManager().removeMessageListener(
            probe, {QStringLiteral("MSG_ADD_UPLOAD_ITEM")});
        AppTest::TearDown();
    }

    // Components with the recovery wiring on a journal of this test's own; the dispatcher is the
    // fixture's manager.
    QVUIManager::Components wired(UploadJournal &journal)
    {
        QVUIManager::Components c = components();
        RecoveryWiring::Options options;
        options.journal = &journal;
        options.dispatcher = [this] { return manager; };
        RecoveryWiring::install(c, options);
        return c;
    }

    void startSignedIn(const QVUIManager::Components &c)
    {
        signIn();
        manager = QVUIManager::create(c);
        ASSERT_TRUE(qvtest::waitUntil([] {
            return AppStateManager::shared().currentState().hasComponentOfClass<LoggedInState>();
        }));
    }

    // The upload items that reached the bus.
    QList<QVListItemPtr> added()
    {
        QList<QVListItemPtr> out;
        for (const auto &m : probe->all())
            if (auto item = m->data().value<QVListItemPtr>())
                out.append(item);
        return out;
    }

    static inline int s_run = 0;
    QString journalPath;
    std::shared_ptr<BusProbe> probe;
};

TEST_F(RecoveryTest, AnUploadIsJournalledUntilItEndsWhicheverWayItEnds)
{
    UploadJournal journal(journalPath);
    const auto c = wired(journal);
    startSignedIn(c);
    const QString file = qvtest::writeFile(qvtest::testHome() + QStringLiteral("/a.png"), "a");

    struct Case
    {
        const char *what;
        std::function<void(const QVListItemPtr &)> end;
    };
    const Case cases[]
        = {{"completed",
            [&](const QVListItemPtr &item) {
                manager->receiveMessage(
                    makeMessage(QStringLiteral("MSG_UPLOAD_COMPLETED"), QVariant::fromValue(item)));
            }},
           {"given up",
            [&](const QVListItemPtr &item) {
                item->setDidUploadFail(true);
                manager->receiveMessage(makeMessage(QStringLiteral("MSG_DELETE_UPLOAD_ITEM"),
                                                    QVariant::fromValue(item)));
            }},
           // A row's Cancel, even of an item still waiting in the list, goes to the upload manager.
           {"cancelled", [](const QVListItemPtr &item) {
                QVUploadManager::sharedManager()->cancelUpload(item);
            }}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const int before = int(added().size());
        manager->fileReceived({{QStringLiteral("files"), QStringList{file}},
                               {QStringLiteral("uploadaction"), 1},
                               {QStringLiteral("uploadtype"), 4}});
        ASSERT_TRUE(qvtest::waitUntil([&] { return added().size() == before + 1; }));
        const QVListItemPtr item = added().last();

        // On disk at once, read back by a journal of its own as the next start would.
        QList<UploadJournalEntry> onDisk = UploadJournal(journalPath).entries();
        ASSERT_EQ(onDisk.size(), 1);
        EXPECT_EQ(onDisk.first().files, QStringList{file});
        EXPECT_EQ(onDisk.first().uploadAction, 1);
        EXPECT_EQ(onDisk.first().uploadType, 4);

        // The service made its item: the entry knows it, for a later attempt.
        item->setCode(QStringLiteral("SRV1"));
        manager->receiveMessage(makeMessage(QStringLiteral("MSG_LIST_ITEM_READY_FOR_UPLOAD"),
                                            QVariant::fromValue(item)));
        EXPECT_EQ(UploadJournal(journalPath).entries().value(0).itemCode, QStringLiteral("SRV1"));

        k.end(item);
        EXPECT_TRUE(UploadJournal(journalPath).entries().isEmpty());
    }
}

TEST_F(RecoveryTest, TheNextStartSendsInterruptedUploadsAgainOrSaysTheyFailed)
{
    // What a killed run left: one upload whose service item exists, one whose file is gone, and
    // a third (from the same crash) whose file is a clipboard image in the temp folder.
    const QString kept = qvtest::writeFile(qvtest::testHome() + QStringLiteral("/kept.mov"), "k");
    const QString image = qvtest::writeFile(
        DataHelper::getTempDirectory() + QStringLiteral("/20260101120000000/Image.png"), "i");
    {
        UploadJournal before(journalPath);
        UploadJournalEntry a;
        a.files = {kept};
        a.uploadAction = 1;
        a.uploadType = 1;
        a.itemCode = QStringLiteral("HALF1");
        // The killed attempt's upload on the service, left behind there.
        a.uploadId = QStringLiteral("UP1");
        a.uploadKey = QStringLiteral("KEY1");
        a.name = QStringLiteral("kept.mov");
        before.add(a);
        UploadJournalEntry b;
        b.files = {qvtest::testHome() + QStringLiteral("/gone.mov")};
        b.name = QStringLiteral("gone.mov");
        before.add(b);
        UploadJournalEntry c;
        c.files = {image};
        c.uploadAction = 16;
        c.uploadType = 4;
        c.name = QStringLiteral("Image.png");
        before.add(c);
    }
    UploadJournal journal(journalPath);
    const auto c = wired(journal);

    // The temp folder's trim at start spares what the interrupted uploads need, however old.
    for (int i = 0; i < 7; ++i)
        qvtest::writeFile(DataHelper::getTempDirectory() + QStringLiteral("/old%1").arg(i), "o");
    std::error_code ec;
    const auto folder = std::filesystem::path(QFileInfo(image).absolutePath().toStdString());
    std::filesystem::last_write_time(
        folder, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24), ec);
    c.removeOldTempFiles();
    EXPECT_TRUE(QFileInfo::exists(image));

    // Signed in before the launch pass: nothing is sent until that pass has run.
    startSignedIn(c);
    qvtest::spin(200);
    EXPECT_TRUE(added().isEmpty());
    c.hooks.failedUploadsLaunchDidFinish();

    ASSERT_TRUE(qvtest::waitUntil([&] { return added().size() == 2; }));
    // The bus delivers in no particular order.
    QVListItemPtr again = added().first();
    QVListItemPtr imageAgain = added().last();
    if (again->files() != QStringList{kept})
        std::swap(again, imageAgain);
    EXPECT_EQ(again->files(), QStringList{kept});
    // The half-made item on the service is finished, not left beside a new one.
    EXPECT_TRUE(again->isItemForReplaceUpload());
    EXPECT_EQ(again->code(), QStringLiteral("HALF1"));
    EXPECT_TRUE(mainList->calls.contains(QStringLiteral("removeReplaceWithCode HALF1")));
    EXPECT_EQ(imageAgain->files(), QStringList{image});
    EXPECT_EQ(imageAgain->uploadType(), 4);
    EXPECT_TRUE(logContains(QStringLiteral("An interrupted upload's file is gone: gone.mov")));
    // The abandoned upload is cancelled on the service with its own ids, and only that one.
    const QString cancelPath = QUrl(APIEndpoints::uploadCancel()).path();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !server.requests(cancelPath).isEmpty(); }));
    const auto cancels = server.requests(cancelPath);
    ASSERT_EQ(cancels.size(), 1);
    EXPECT_EQ(cancels.first().formValue(QStringLiteral("upload_id")), QStringLiteral("UP1"));
    EXPECT_EQ(cancels.first().formValue(QStringLiteral("upload_key")), QStringLiteral("KEY1"));

    // The old entries are gone; the new attempts have their own.
    const QList<UploadJournalEntry> now = UploadJournal(journalPath).entries();
    ASSERT_EQ(now.size(), 2);
    const bool keptFirst = now.first().files == QStringList{kept};
    EXPECT_EQ(now.value(keptFirst ? 0 : 1).files, QStringList{kept});
    EXPECT_EQ(now.value(keptFirst ? 0 : 1).replaceCode, QStringLiteral("HALF1"));

    // A second sign-in offers nothing again.
    c.hooks.failedUploadsLoginDidComplete();
    qvtest::spin(200);
    EXPECT_EQ(added().size(), 2);
}

// A journal damaged on disk: whatever uploads it still holds are sent again, the damaged file
// is kept as it was ("<name>.damaged-<time>"), and the start says so once.
struct DamagedJournal
{
    const char *name;
    // The damaged bytes, from the whole journal of two uploads.
    std::function<QByteArray(const QByteArray &whole)> damage;
    int sentAgain; // the uploads that can still be read
};

void PrintTo(const DamagedJournal &c, std::ostream *os)
{
    *os << c.name;
}

class DamagedJournalTest : public RecoveryTest, public ::testing::WithParamInterface<DamagedJournal>
{
};

// Records the title of every notice panel shown while it lives.
class ShownTitles : public QObject
{
public:
    ShownTitles() { qApp->installEventFilter(this); }
    ~ShownTitles() override { qApp->removeEventFilter(this); }
    QStringList titles;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            if (auto *panel = qobject_cast<qv::ToastPanel *>(watched))
                titles.append(panel->title());
        return false;
    }
};

TEST_P(DamagedJournalTest, WhatCanBeReadIsSentAgainTheFileKeptAndTheUserTold)
{
    qv::DesktopNotifications::shared().setBusAddressForTesting(
        QStringLiteral("unix:path=/nonexistent"));
    const QString first = qvtest::writeFile(qvtest::testHome() + QStringLiteral("/first.mov"), "1");
    const QString second
        = qvtest::writeFile(qvtest::testHome() + QStringLiteral("/second.mov"), "2");
    {
        UploadJournal before(journalPath);
        for (const QString &file : {first, second}) {
            UploadJournalEntry entry;
            entry.files = {file};
            entry.uploadAction = 1;
            entry.name = QFileInfo(file).fileName();
            before.add(entry);
        }
    }
    QFile whole(journalPath);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray damaged = GetParam().damage(whole.readAll());
    whole.close();
    qvtest::writeFile(journalPath, damaged);

    ShownTitles notices;
    UploadJournal journal(journalPath);
    const auto c = wired(journal);
    startSignedIn(c);
    c.hooks.failedUploadsLaunchDidFinish();

    const int expected = GetParam().sentAgain;
    ASSERT_TRUE(qvtest::waitUntil([&] { return added().size() == expected; }));
    QStringList sent;
    for (const auto &item : added())
        sent += item->files().value_or(QStringList());
    if (expected > 0) {
        EXPECT_TRUE(sent.contains(first)) << sent.join(QLatin1Char(' ')).toStdString();
    }
    const QFileInfo info(journalPath);
    const QStringList aside = info.dir().entryList({info.fileName() + ".damaged-*"});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(info.dir().filePath(aside.first()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), damaged);
    // The log line names the file, why it is damaged, what could be read and where it is kept,
    // each in its place.
    // (One wait for either form: waiting for the one that is not there took its whole timeout.)
    const QString named = QStringLiteral("The journal of uploads in flight ") + journalPath;
    EXPECT_TRUE(qvtest::waitUntil(
        [&] {
            const QString log = logText();
            return log.contains(named + QStringLiteral(" cannot be read ("))
                || log.contains(named + QStringLiteral(" holds "));
        },
        5000));
    EXPECT_TRUE(logContains(QStringLiteral("; %1 of its uploads could be read; the damaged file "
                                           "was kept as %2")
                                .arg(expected)
                                .arg(info.dir().filePath(aside.first()))));
    // Told once.
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return notices.titles.contains(QStringLiteral("List of uploads damaged")); }));
    // What is on disk now is a whole journal again, or none when nothing could be read.
    QFile now(journalPath);
    if (expected > 0 || now.exists()) {
        ASSERT_TRUE(now.open(QIODevice::ReadOnly));
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(now.readAll(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError);
        EXPECT_TRUE(doc.object().value(QStringLiteral("uploads")).isArray());
    }
    qvtest::spin(200);
    EXPECT_EQ(notices.titles.count(QStringLiteral("List of uploads damaged")), 1);
    EXPECT_EQ(added().size(), expected);
}

// The second entry's position in the whole journal.
qsizetype secondEntry(const QByteArray &whole)
{
    return whole.indexOf("{", whole.indexOf("}") + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedJournalTest,
    ::testing::Values(
        DamagedJournal{"cut_in_the_second_upload",
                       [](const QByteArray &whole) { return whole.left(secondEntry(whole) + 40); },
                       1},
        DamagedJournal{"cut_between_the_uploads",
                       [](const QByteArray &whole) { return whole.left(secondEntry(whole)); }, 1},
        DamagedJournal{"files_as_text",
                       [](const QByteArray &whole) {
                           QByteArray bytes = whole;
                           const qsizetype at = bytes.indexOf("\"files\": [", secondEntry(whole));
                           const qsizetype end = bytes.indexOf("]", at);
                           return bytes.replace(at, end + 1 - at, "\"files\": \"second.mov\"");
                       },
                       1},
        DamagedJournal{"number_as_text",
                       [](const QByteArray &whole) {
                           QByteArray bytes = whole;
                           const qsizetype at = bytes.indexOf("\"uploadaction\": 1");
                           return bytes.replace(at, 17, "\"uploadaction\": \"1\"");
                       },
                       2},
        DamagedJournal{"uploads_not_a_list",
                       [](const QByteArray &) { return QByteArray(R"({"uploads": {"a": 1}})"); },
                       0},
        DamagedJournal{"random_bytes",
                       [](const QByteArray &whole) {
                           QByteArray bytes(whole.size(), '\0');
                           for (qsizetype i = 0; i < bytes.size(); ++i)
                               bytes[i] = char((i * 7919 + 13) % 251);
                           return bytes;
                       },
                       0}),
    [](const ::testing::TestParamInfo<DamagedJournal> &info) {
        return std::string(info.param.name);
    });

TEST_F(RecoveryTest, TheFailedUploadAlertsRetrySendsTheUploadAgain)
{
    UploadJournal journal(journalPath);
    const auto c = wired(journal);
    startSignedIn(c);
    // Two files: a single file of the user's is kept in Failed Uploads instead of alerted.
    const QStringList files{qvtest::writeFile(qvtest::testHome() + QStringLiteral("/r.pdf"), "r"),
                            qvtest::writeFile(qvtest::testHome() + QStringLiteral("/s.pdf"), "s")};
    auto failed = QVListItem::create();
    failed->setFiles(files);
    failed->setUploadAction(4);
    failed->setUploadType(1);
    failed->setDidUploadFail(true);

    // The user presses Retry in the alert.
    QTimer clicker;
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        // The alert holds no other window: it is found among the visible windows.
        for (QWidget *window : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(window);
            if (!box || !box->isVisible())
                continue;
            for (QAbstractButton *button : box->buttons()) {
                if (button->text() == QLatin1String("Retry")) {
                    button->click();
                    return;
                }
            }
        }
    });
    clicker.start(20);
    DataHelper::showFailedUploadAlertWithListItem(QVariant::fromValue(failed));
    ASSERT_TRUE(qvtest::waitUntil([&] { return added().size() == 1; }, 10000));
    clicker.stop();
    const QVListItemPtr again = added().first();
    EXPECT_NE(again, failed);
    EXPECT_EQ(again->files(), files);
    EXPECT_EQ(again->uploadAction(), 4);
    EXPECT_EQ(UploadJournal(journalPath).entries().size(), 1);
}

TEST_F(RecoveryTest, DeletingTheFolderAfterwardsDeletesOnlyTheUploadsOwnScratchFolder)
{
    UploadJournal journal(journalPath);
    const auto c = wired(journal);
    startSignedIn(c);
    const QString temp = DataHelper::getTempDirectory();
    const QString neighbour = qvtest::writeFile(temp + QStringLiteral("/queued.png"), "n");

    // A clipboard image is written into a scratch folder of its own inside the temp folder.
    auto pasteboard = std::make_shared<QMimeData>();
    QImage picture(4, 3, QImage::Format_RGB32);
    picture.fill(Qt::red);
    pasteboard->setImageData(picture);
    const auto read = ClipboardHelper::readFilesFromPboard(pasteboard);
    ASSERT_TRUE(read.has_value());
    const QString image = read->value(QStringLiteral("files")).toStringList().value(0);
    const QString scratch = QFileInfo(image).absolutePath();
    EXPECT_EQ(QFileInfo(scratch).absolutePath(), temp);

    const QString loose = qvtest::writeFile(temp + QStringLiteral("/loose.png"), "l");
    struct Case
    {
        const char *what;
        QString file;
        QString deleted; // the folder the upload deletes afterwards; empty: none
    };
    const Case cases[] = {{"clipboard image in its scratch folder", image, scratch},
                          {"file lying in the shared temp folder", loose, QString()}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const int before = int(added().size());
        manager->fileReceived(
            {{QStringLiteral("files"), QStringList{k.file}}, {QStringLiteral("uploadaction"), 16}});
        ASSERT_TRUE(qvtest::waitUntil([&] { return added().size() == before + 1; }));
        const QVListItemPtr item = added().last();
        QStringList deletes;
        for (const auto &m : item->postUploadMsgs())
            if (m->name() == QLatin1String("MSG_DELETE_TEMP_FILE"))
                deletes.append(m->data().toString());
        EXPECT_EQ(deletes, k.deleted.isEmpty() ? QStringList() : QStringList{k.deleted});
        // What the finished upload sends afterwards.
        for (const auto &m : item->postUploadMsgs())
            manager->receiveMessage(m);
    }
    EXPECT_FALSE(QFileInfo::exists(scratch));
    EXPECT_TRUE(QFileInfo::exists(temp));
    EXPECT_TRUE(QFileInfo::exists(neighbour));
    EXPECT_TRUE(QFileInfo::exists(loose));
}

} // namespace

TEST_F(RecoveryTest, AScreenshotIsUploadedFromThePendingStoreAndAFailureListsItForUploadAgain)
{
    UploadJournal journal(journalPath);
    auto c = wired(journal);
    PendingRecordingWiring::install(c);
    startSignedIn(c);
    const QString shot
        = qvtest::writeFile(DataHelper::getTempDirectory() + QStringLiteral("/Shot 1.png"), "png");
    manager->fileReceived({{QStringLiteral("files"), QStringList{shot}},
                           {QStringLiteral("uploadtype"), 4},
                           {QStringLiteral("uploadaction"), 2}});
    ASSERT_TRUE(qvtest::waitUntil([&] { return added().size() == 1; }, 10000));
    const QVListItemPtr item = added().first();
    const QString moved = item->files()->first();
    const auto store = PendingRecordingWiring::store();
    const auto id = store->recordID(moved);
    ASSERT_TRUE(id) << moved.toStdString();
    EXPECT_FALSE(QFileInfo::exists(shot));
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return store->readState(*id) == PendingRecordingState::queued; }));

    // The upload fails: the failed-upload alert hands it to the presenter, which lists it.
    item->setDidUploadFail(true);
    DataHelper::showFailedUploadAlertWithListItem(QVariant::fromValue(item));
    const auto presenter = PendingRecordingWiring::presenter();
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return presenter->hasHost() && presenter->host().window()->isVisible()
            && presenter->host().window()->rowFor(*id);
    }));
    EXPECT_EQ(store->readState(*id), PendingRecordingState::failed);
    EXPECT_TRUE(store->isIdle(*id));
    presenter->host().window()->close();
    store->removeRecord(*id);
}

TEST_F(RecoveryTest, AClipboardPictureWhoseUploadFailsIsKeptForUploadAgain)
{
    UploadJournal journal(journalPath);
    auto c = wired(journal);
    PendingRecordingWiring::install(c);
    startSignedIn(c);
    auto &bus = QVMessageManager::sharedManager();
    const QStringList ends{QStringLiteral("MSG_DELETE_UPLOAD_ITEM")};
    auto ended = std::make_shared<BusProbe>(ends);
    bus.addMessageListener(ended);
    const auto store = PendingRecordingWiring::store();
    const auto presenter = PendingRecordingWiring::presenter();
    std::optional<QString> id;
    auto cleanUp = qScopeGuard([&] {
        bus.removeMessageListener(ended, ends);
        if (presenter->hasHost())
            presenter->host().window()->close();
        if (id)
            store->removeRecord(*id);
    });

    // "Upload Clipboard" with a picture on the clipboard: the request the clipboard reader
    // hands to the dispatcher.
    auto pasteboard = std::make_shared<QMimeData>();
    QImage picture(4, 3, QImage::Format_RGB32);
    picture.fill(Qt::green);
    pasteboard->setImageData(picture);
    const auto request = ClipboardHelper::readFilesFromPboard(pasteboard);
    ASSERT_TRUE(request.has_value());
    manager->fileReceived(*request);
    ASSERT_TRUE(qvtest::waitUntil([&] { return added().size() == 1; }, 10000));
    const QVListItemPtr item = added().first();
    ASSERT_TRUE(item->files() && item->files()->size() == 1);

    // The service is down: the upload engine fails at its first request, the duplicate check,
    // and gives the item up.
    server.stop();
    auto engine = QVUploadManager::sharedManager();
    engine->setIsConnected(true);
    engine->addUpload(item);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !ended->all().isEmpty(); }, 20000));
    EXPECT_TRUE(logContains(QStringLiteral("Duplicate check failed")));
    manager->receiveMessage(ended->all().first());

    // The picture is listed for an upload again, its file kept in the failed uploads.
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            const QString file = item->files()->first();
            id = store->recordID(file);
            if (!id)
                id = store->adoptedRecordID(file);
            return id && presenter->hasHost() && presenter->host().window()->rowFor(*id);
        },
        10000))
        << item->files()->first().toStdString();
    EXPECT_EQ(store->readState(*id), PendingRecordingState::failed);
    const auto record = store->loadRecord(store->recordFolder(*id), *id);
    ASSERT_TRUE(record && record->manifest && record->manifest->singleFile);
    EXPECT_EQ(
        QImage(store->recordFolder(*id) + QLatin1Char('/') + *record->manifest->singleFile).size(),
        QSize(4, 3));
}

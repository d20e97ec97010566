/*
 * Checks the building blocks under the upload services: state conversions, the list item record,
 * the tree of files read from disk, part bookkeeping, the cancellable operation, log redaction and
 * the queue for sending slots. Most cases set fields by hand and need no server. Totals and states
 * flow from parts up to their file, and record changes flow out to a delegate. The threaded cases
 * rely on the order in which a result is published and then awaited, so keep those steps in place.
 */
#include "platform/dispatch/dispatchqueue.h"
#include "platform/dispatch/operationqueue.h"
#include "testsupport.h"
#include "upload/notificationmessages.h"
#include "upload/partbuffers.h"
#include "upload/qvlistitem.h"
#include "upload/qvuploadfile.h"
#include "upload/qvuploaditem.h"
#include "upload/qvuploadmanager.h"
#include "upload/uploadconstants.h"
#include "upload/uploadlogredaction.h"
#include "upload/uploadoperation.h"

#include <QDir>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(UploadStates, ConversionsAcceptOnlyTheListedNumbers)
{
    // Item states are zero and the powers of two up to 32, yet they do not combine: 3, which would
    // be 1 and 2 together, is refused. File statuses are a plain run from 1 to 8, and there 0 is
    // refused.
    for (int raw : {0, 1, 2, 4, 8, 16, 32})
        EXPECT_TRUE(uploadItemNewStateFromRaw(raw).has_value()) << raw;
    for (int raw : {3, 5, 64, -1})
        EXPECT_FALSE(uploadItemNewStateFromRaw(raw).has_value()) << raw;
    for (int raw = 1; raw <= 8; ++raw)
        EXPECT_TRUE(uploadFileStatusFromRaw(raw).has_value()) << raw;
    EXPECT_FALSE(uploadFileStatusFromRaw(0).has_value());
    EXPECT_FALSE(uploadFileStatusFromRaw(9).has_value());
    EXPECT_EQ(uploadFileStatusName(UploadFileStatus::awaitingCompletion), "awaitingCompletion");
    EXPECT_EQ(uploadFileStatusName(UploadFileStatus::partsComplete), "partsComplete");
    EXPECT_EQ(UploadConstants::DuplicateActions::cancel, "cancel");
    // The constant is not the plain lower-case word, unlike cancel above, so callers have to
    // compare with the constant instead of typing the text.
    EXPECT_NE(UploadConstants::DuplicateActions::replace, QStringLiteral("replace"));
    EXPECT_EQ(NotificationMessages::uploadCancelledTitle(), "Upload Cancelled");
    EXPECT_EQ(NotificationMessages::uploadFailedMessage(), "The upload could not be completed");
}

// Keeps keys and values as two lists in step, so the same index in both describes one change.
class Spy : public QVListItemDelegate
{
public:
    void listItemValueDidChange(QVListItem &, const QString &key, const QVariant &value) override
    {
        keys.append(key);
        values.append(value);
    }
    QVariant last(const QString &key) const
    {
        const auto i = keys.lastIndexOf(key);
        return i < 0 ? QVariant(QStringLiteral("<none>")) : values.at(i);
    }
    QStringList keys;
    QVariantList values;
};

TEST(QVListItem, ClampingSettersTellTheNumberGiven)
{
    auto item = QVListItem::create();
    auto spy = std::make_shared<Spy>();
    item->setDelegate(spy);
    // Only the upper end is limited: 150 is stored as 100, while -5 stays as it is. The delegate
    // hears the number passed in, so a listener that needs the stored value must read it from the
    // record.
    item->setProgress(150);
    EXPECT_EQ(item->progress(), 100);
    EXPECT_EQ(spy->last("progress").toInt(), 150);
    item->setProgress(-5);
    EXPECT_EQ(item->progress(), -5);
    // The file number has a lower limit of 1, so 0 is stored as 1, but the delegate is again told
    // 0.
    item->setCurrentFileBeingUploaded(0);
    EXPECT_EQ(item->currentFileBeingUploaded(), 1);
    EXPECT_EQ(spy->last("currentFileBeingUploaded").toInt(), 0);
    item->setStateV(3); // the older road keeps any number
    EXPECT_EQ(item->stateV(), 3);
    // No delegate: nothing happens, and the record does not keep the row alive.
    spy.reset();
    // The delegate has been released by now, so the setter has to notice that and carry on; the
    // test passes by not crashing.
    item->setState(2);
}

TEST(QVListItem, PopulateFromDict)
{
    auto item = QVListItem::create();
    auto spy = std::make_shared<Spy>();
    item->setDelegate(spy);
    // These three fields are filled beforehand so that the checks can tell a kept value from one
    // that was overwritten or cleared.
    item->setFileExt(QStringLiteral("pdf"));
    item->setThumbUrls(QVariantList{QStringLiteral("t1")});
    item->setType(2);
    // The input mixes value types on purpose: the view count comes as the text "7" and must end as
    // a number, and the team flag comes as 1 and must end as true.
    item->populateFromDict({{"type", "other"},
                            {"name", "report"},
                            {"code", "abc"},
                            {"parent", "p1"},
                            {"copy_link", "https://s/v/abc"},
                            {"views_count", "7"},
                            {"items_count", 3},
                            {"modified_date", 12.5},
                            {"thumbs", QVariantList{}},
                            {"favorite", true},
                            {"team", 1}});
    EXPECT_EQ(item->type(), 2u); // unknown word: unchanged
    EXPECT_EQ(item->name(), "report");
    EXPECT_EQ(item->fileExt(), QString("pdf")); // absent: kept
    EXPECT_EQ(item->fullName(), "report.pdf");
    EXPECT_EQ(item->code(), "abc");
    EXPECT_EQ(item->parent(), "p1");
    EXPECT_EQ(item->shareURL(), "https://s/v/abc");
    EXPECT_EQ(item->viewCount(), 7);
    EXPECT_EQ(item->filesCount(), 3);
    EXPECT_DOUBLE_EQ(item->modifiedDate(), 12.5);
    EXPECT_EQ(item->thumbUrls()->size(), 1); // an empty list keeps the old ones
    EXPECT_TRUE(item->isFavorite());
    EXPECT_TRUE(item->isTeam());
    EXPECT_EQ(item->folderStates(), QStringList()); // no "states": an empty list...
    EXPECT_FALSE(spy->last("folderStates").isValid()); // ...told as nothing
    EXPECT_TRUE(item->dictionary().has_value());

    // An explicit null clears the extension, whereas the missing key above kept it. The name is
    // absent here, so "report" stays and the full name loses its suffix.
    item->populateFromDict({{"file_ext", QVariant::fromValue(nullptr)}, {"type", "file"}});
    EXPECT_FALSE(item->fileExt().has_value());
    EXPECT_EQ(item->fullName(), "report");
    EXPECT_EQ(item->typeDesc(), "file");

    // A name that carries its extension does not get it twice, whatever its case.
    item->populateFromDict({{"name", "chart.PNG"}, {"file_ext", "png"}});
    EXPECT_EQ(item->fullName(), "chart.PNG");
    // The extension is still "png" from the previous call. Only the end of the name is compared,
    // so "png" in the middle doesn't count and the suffix is added.
    item->populateFromDict({{"name", "chart.png.bak"}});
    EXPECT_EQ(item->fullName(), "chart.png.bak.png");
}

TEST(QVListItem, CopyKeepsContentAndDropsLocalSources)
{
    auto item = QVListItem::create();
    item->setName(QStringLiteral("a"));
    item->setCode(QStringLiteral("c"));
    item->setState(16);
    item->setFiles(QStringList{QStringLiteral("/tmp/a")});
    item->setUploadRole(QStringLiteral("desktop_upload"));
    item->addPostUploadMsg(makeMessage(QStringLiteral("MSG_X")));
    auto copy = item->copy();
    EXPECT_NE(copy.get(), item.get());
    EXPECT_EQ(copy->name(), "a");
    EXPECT_EQ(copy->code(), "c");
    EXPECT_EQ(copy->state(), 16);
    EXPECT_EQ(copy->postUploadMsgs().size(), 1);
    // Compares pointers: the copy has its own list but shares the message objects with the
    // original.
    EXPECT_EQ(copy->postUploadMsgs().first(), item->postUploadMsgs().first());
    EXPECT_FALSE(copy->files().has_value());
    EXPECT_FALSE(copy->uploadRole().has_value());
}

class TreeFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The static counter gives every test a new root, so files left by an earlier one can't
        // change what a tree contains.
        root = qvtest::testHome() + QStringLiteral("/tree-") + QString::number(counter++);
        qvtest::writeFile(root + "/folder/a.txt", "a");
        qvtest::writeFile(root + "/folder/.hidden", "h");
        qvtest::writeFile(root + "/folder/sub/b.pdf", "bb");
        qvtest::writeFile(root + "/plain/noext", "n");
        qvtest::writeFile(root + "/file.png", "png");
        // Made separately because writing files cannot produce a folder that holds none.
        QDir().mkpath(root + "/empty");
    }
    QString root;
    static inline int counter = 0;
};

TEST_F(TreeFixture, TreeFromDisk)
{
    // Several paths have no common parent item, so a virtual root holds them as children in the
    // order given. The empty folder becomes a child but adds nothing to the file list.
    auto twoPaths = QVUploadItem::initWithPaths({root + "/file.png", root + "/empty"});
    ASSERT_EQ(twoPaths->children.size(), 2u);
    EXPECT_TRUE(twoPaths->isVirtualRoot());
    auto files = QVUploadItem::getAllFilesIn(twoPaths);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(QVUploadItem::getFileNameIn(files[0]), "file.png");
    EXPECT_TRUE(QVUploadItem::getAllFilesIn(twoPaths->children[1]).empty());

    auto folder = QVUploadItem::initWithPath(root + "/folder");
    EXPECT_TRUE(folder->isDir);
    ASSERT_EQ(folder->children.size(), 2u); // hidden file left out; a.txt before sub
    EXPECT_EQ(QVUploadItem::getFileExtsIn(folder), "txt,pdf");
    EXPECT_EQ(QVUploadItem::getFileExtsIn(QVUploadItem::initWithPath(root + "/plain")), "");
    // Only folders need an ID here. The answer stays false after the top folder has one and turns
    // true once "sub", the second child, has one too, although neither file was given any. A lone
    // file therefore counts as complete from the start.
    EXPECT_FALSE(QVUploadItem::isAllItemIDGenerated(folder));
    folder->setItemID(QStringLiteral("F1"));
    EXPECT_FALSE(QVUploadItem::isAllItemIDGenerated(folder));
    folder->children[1]->setItemID(QStringLiteral("F2"));
    EXPECT_TRUE(QVUploadItem::isAllItemIDGenerated(folder));
    // The last file is the one inside "sub", so finding the root means climbing two levels.
    EXPECT_EQ(QVUploadItem::getRoot(QVUploadItem::getAllFilesIn(folder).back()), folder);
    EXPECT_TRUE(QVUploadItem::isAllItemIDGenerated(QVUploadItem::initWithPath(root + "/file.png")));

    // A file with a folder gives 2, folders alone give 3, and paths that don't exist give 0.
    EXPECT_EQ(QVUploadItem::getTypesFor({root + "/file.png", root + "/empty"}), 2);
    EXPECT_EQ(QVUploadItem::getTypesFor({root + "/folder", root + "/empty"}), 3);
    EXPECT_EQ(QVUploadItem::getTypesFor({root + "/nope", root + "/nope2"}), 0);
}

TEST(QVUploadFile, StatusFromParts)
{
    auto file = std::make_shared<QVUploadFile>();
    // With no parts there is nothing to derive a status from, and the file counts as waiting.
    file->updateUploadStatus();
    EXPECT_EQ(file->uploadStatus(), uint(UploadFileStatus::waiting));
    auto part = [&](UploadFileStatus s) {
        auto p = std::make_shared<QVUploadFilePart>();
        p->setUploadStatus(s);
        p->file = file;
        file->fileParts.push_back(p);
    };
    // One finished, one active and one waiting part make the file uploading: a single active part
    // is enough.
    part(UploadFileStatus::completed);
    part(UploadFileStatus::uploading);
    part(UploadFileStatus::waiting);
    file->updateUploadStatus();
    EXPECT_EQ(file->uploadStatus(), uint(UploadFileStatus::uploading));
    // Finished parts lead to partsComplete and not to completed, because the completion of the
    // whole file is a step of its own.
    for (auto &p : file->fileParts)
        p->setUploadStatus(UploadFileStatus::completed);
    file->updateUploadStatus();
    EXPECT_EQ(file->uploadStatus(), uint(UploadFileStatus::partsComplete));
    // A late report of the parts never takes a file back from its completion.
    for (const UploadFileStatus held :
         {UploadFileStatus::awaitingCompletion, UploadFileStatus::completed}) {
        file->setUploadStatus(held);
        file->updateUploadStatus();
        EXPECT_EQ(file->uploadStatus(), uint(held));
    }
    // A cancelled part never lets the file count as complete.
    file->fileParts[1]->setUploadStatus(UploadFileStatus::cancelled);
    file->updateUploadStatus();
    EXPECT_EQ(file->uploadStatus(), uint(UploadFileStatus::cancelled));
}

TEST(QVUploadFile, PartBytesKeepTheFileTotalExact)
{
    auto file = std::make_shared<QVUploadFile>();
    std::vector<QVUploadFilePartPtr> parts;
    for (int i = 0; i < 4; ++i) {
        auto p = std::make_shared<QVUploadFilePart>();
        // The parts are linked to the file but never added to its list, so the total must be kept
        // up by the parts' own setter rather than by a sum over the list.
        p->file = file;
        parts.push_back(p);
    }
    // Each report replaces the part's earlier number, and the file moves by the difference: 500,
    // then minus 300, gives 200 and not 700. The reset takes the remaining 200 back out.
    parts[0]->setUploadedBytes(500);
    parts[0]->setUploadedBytes(200);
    EXPECT_EQ(file->uploadedBytes(), 200);
    parts[0]->reset();
    EXPECT_EQ(file->uploadedBytes(), 0);
    EXPECT_EQ(parts[0]->uploadStatus(), uint(UploadFileStatus::waiting));

    // Four parts report at the same time and each ends on 2000, so the total must be 8000. An
    // update lost between two threads would leave a different sum.
    std::vector<std::thread> threads;
    for (auto &p : parts)
        threads.emplace_back([p] {
            for (int n = 1; n <= 2000; ++n)
                p->setUploadedBytes(n);
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(file->uploadedBytes(), 8000);
}

// ---- The operation pattern --------------------------------------------------------------

class FakeRequestOperation : public UploadOperation
{
public:
    std::atomic<int> reports{0};
    std::atomic<bool> requestCancelled{false};
    std::function<void()> answer; // completes the fake request
    std::atomic<bool> running{false};

protected:
    void run() override
    {
        // Held weakly: the operation keeps both, so a strong hold would keep it for ever.
        const std::weak_ptr<FakeRequestOperation> weak
            = std::static_pointer_cast<FakeRequestOperation>(shared_from_this());
        setNetworkCancel([weak] {
            if (const auto self = weak.lock())
                self->requestCancelled = true;
        });
        answer = [weak] {
            if (const auto self = weak.lock())
                self->deliver([self] { ++self->reports; });
        };
        // Set last, because the test polls this flag from its own thread and then calls answer,
        // which must already be assigned.
        running = true;
    }
};

TEST(UploadOperationPattern, ReportsOnceAndNeverAfterCancel)
{
    auto queue = qv::OperationQueue::create(QStringLiteral("ops"), 2);

    // Cancelled before it starts: finishes at once and reports nothing.
    auto early = std::make_shared<FakeRequestOperation>();
    early->cancel();
    queue->addOperation(early);
    ASSERT_TRUE(qvtest::waitUntil([&] { return early->isFinished(); }));
    EXPECT_FALSE(early->running);
    EXPECT_EQ(early->reports, 0);

    // A normal run reports exactly once on the main queue, then finishes.
    auto normal = std::make_shared<FakeRequestOperation>();
    queue->addOperation(normal);
    ASSERT_TRUE(qvtest::waitUntil([&] { return normal->running.load(); }));
    // Answering twice is deliberate: the second delivery has to be dropped. The short spin further
    // down gives a wrong second report time to show up before the count is read.
    normal->answer();
    normal->answer();
    ASSERT_TRUE(qvtest::waitUntil([&] { return normal->isFinished(); }));
    qvtest::spin(30);
    EXPECT_EQ(normal->reports, 1);
    EXPECT_FALSE(normal->isExecuting());

    // Cancelled while its request runs: finishes at once, stops the request, and the late
    // answer reports nothing.
    auto running = std::make_shared<FakeRequestOperation>();
    queue->addOperation(running);
    ASSERT_TRUE(qvtest::waitUntil([&] { return running->running.load(); }));
    running->cancel();
    // Checked without waiting, so cancel() itself must mark the operation finished and stop the
    // request before it returns.
    EXPECT_TRUE(running->isFinished());
    EXPECT_TRUE(running->requestCancelled);
    running->answer();
    qvtest::spin(30);
    EXPECT_EQ(running->reports, 0);
    // Returns only if the queue, too, regards the cancelled operations as done.
    queue->waitUntilAllOperationsAreFinished();
}

} // namespace

namespace {

// The fourth case tests the ceiling. Its 5,994,000,001 bytes would need 1199 parts of the
// configured 5,000,000, but 1000 are expected with a last part of one byte, so the others must
// grow to 6,000,000 bytes on average. Its empty list means that single offsets are not compared.
TEST(QVUploadManagerParts, PartSizesFollowTheLimitAndTheCeiling)
{
    struct Case
    {
        qint64 size;
        quint64 configured;
        std::vector<std::pair<qint64, qint64>> parts; // offset, size (checked when listed)
        size_t count;
        qint64 lastSize;
    } cases[] = {
        {12, 5, {{0, 5}, {5, 5}, {10, 2}}, 3, 2},
        {10, 5, {{0, 5}, {5, 5}}, 2, 5},
        {3, 5, {{0, 3}}, 1, 3},
        {999LL * 6000000 + 1, 5000000, {}, 1000, 1},
        {7, 0, {{0, 7}}, 1, 7}, // a configured size of 0 never divides by zero
    };
    for (const auto &c : cases) {
        auto file = std::make_shared<QVUploadFile>();
        file->size = c.size;
        file->path = QStringLiteral("/x");
        const auto parts = QVUploadManager::partsFor(file, c.configured);
        // The count is asserted, not merely expected, because back() on the next line needs at
        // least one part.
        ASSERT_EQ(parts.size(), c.count) << c.size;
        EXPECT_EQ(parts.back()->size, c.lastSize) << c.size;
        // The running sum doubles as the expected offset, so a gap or an overlap between two
        // neighbouring parts fails at once.
        qint64 sum = 0;
        for (size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(parts[i]->partNumber, int(i));
            EXPECT_EQ(parts[i]->offset, sum);
            EXPECT_EQ(parts[i]->uploadStatus(), uint(UploadFileStatus::waiting));
            sum += parts[i]->size;
        }
        EXPECT_EQ(sum, c.size);
        for (size_t i = 0; i < c.parts.size(); ++i) {
            EXPECT_EQ(parts[i]->offset, c.parts[i].first);
            EXPECT_EQ(parts[i]->size, c.parts[i].second);
        }
    }
    // A file record with nothing filled in still gives one part and not an empty list.
    EXPECT_EQ(QVUploadManager::partsFor(std::make_shared<QVUploadFile>(), 5).size(), 1u);
}

TEST(UploadLogRedaction, SignedAddressesAndHeadersNeverReachTheLog)
{
    // The sensitive texts sit one level down, in a nested map, so the redaction has to descend
    // into it. The address keeps its path and loses its query; a string that is no address passes
    // through unchanged.
    const QVariantMap answer{
        {"data",
         QVariantMap{
             {"url", "https://storage.invalid/b/part?X-Amz-Signature=secret&X-Amz-Credential=k"},
             {"auth_header", "AWS4-HMAC-SHA256 Credential=secret"},
             {"date_header", "20261214T000000Z"}}}};
    const QString line = redactedForLog(answer);
    EXPECT_FALSE(line.contains("secret")) << qPrintable(line);
    EXPECT_TRUE(line.contains("https://storage.invalid/b/part")) << qPrintable(line);
    EXPECT_EQ(redactedURL("plain text"), "plain text");
    EXPECT_EQ(QVUploadManager::mimeTypeForPath("/a/b.png"), "image/png");
    // An unknown extension gives an empty string, not a general fallback type.
    EXPECT_EQ(QVUploadManager::mimeTypeForPath("/a/b.unknownext"), "");
}

} // namespace

// Signed parts wait for a PUT slot in the order they were signed; a freed slot passes straight
// to the first one waiting, and no more PUTs than slots ever run.
TEST(PartSendSlots, SignedPartsWaitInOrderAndNeverExceedTheSlots)
{
    PartSendSlots slots(2);
    QList<int> started;
    int running = 0;
    int most = 0;
    // Builds the start action for one part. The number is copied into it, while the list and
    // counters are shared by reference.
    const auto part = [&](int number) {
        return [&, number] {
            started.append(number);
            most = std::max(most, ++running);
        };
    };
    // acquire() doesn't block: parts 1 and 2 start inside their calls, and 3 to 5 are kept for
    // later.
    for (int number = 1; number <= 5; ++number)
        slots.acquire(part(number));
    EXPECT_EQ(started, (QList<int>{1, 2}));
    EXPECT_EQ(slots.available(), 0);

    for (int ended = 0; ended < 5; ++ended) {
        // Lowered before the release because release() starts the next part within the call; the
        // other way round, the peak would read 3. The first three releases start parts 3, 4 and 5,
        // and the last two bring the free slots back to 2.
        --running;
        slots.release();
    }
    EXPECT_EQ(started, (QList<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(most, 2);
    EXPECT_EQ(slots.available(), 2);
}

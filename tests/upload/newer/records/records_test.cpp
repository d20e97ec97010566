/*
 * Exercises the records behind an upload without sending anything: the list row, the file cut into
 * parts, the tree of paths on disk, and the reader that turns pasteboard data into a list of files
 * plus an action. Rows report changes to a delegate, parts pass their byte counts up to the file
 * that made them, and files announce status and progress through the default notification center,
 * so the tests set a value and then look at what reached the other end. Upload limits, user
 * defaults and the modifier source are process-wide, which is why the two fixtures set them before
 * each test. Files on disk are created below the test home directory.
 */
#include "core/datahelper.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/notificationcenter.h"
#include "platform/foundation/userdefaults.h"
#include "testsupport.h"
#include "upload/clipboardhelper.h"
#include "upload/newer/listitem.h"
#include "upload/newer/uploadfile.h"
#include "upload/qvuploadmanager.h"
#include "web/responserecords.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <gtest/gtest.h>

#include <mutex>

namespace {

// Keeps each key and value a row reports, in order of arrival. The append is locked, but the tests
// read the list directly, right after the setter returns, so they depend on the delegate being
// told before the setter comes back.
class Recorder : public ListItemDelegate
{
public:
    void newListItemValueDidChange(ListItem &, const QString &key, const QVariant &value) override
    {
        std::lock_guard lock(mutex);
        told.append({key, value});
    }
    QList<QPair<QString, QVariant>> told;
    std::mutex mutex;
};

// ---- Item record ------------------------------------------------------------------------------

TEST(ListItem, DefaultsClampingAndTelling)
{
    auto item = ListItem::create();
    EXPECT_FALSE(item->code().isEmpty());
    EXPECT_EQ(item->parent(), "0");
    EXPECT_EQ(item->currentFileBeingUploaded(), 1);
    EXPECT_EQ(item->advShareOptionCount(), 1);
    EXPECT_TRUE(item->folderStates().isEmpty());

    auto rec = std::make_shared<Recorder>();
    item->setDelegate(rec);
    // Progress is capped at the top but not at the bottom: 250 is stored as 100, while -5 stays
    // -5. The delegate gets the stored value, not the requested one, so the first entry below
    // holds 100.
    item->setProgress(250);
    EXPECT_EQ(item->progress(), 100);
    item->setProgress(-5);
    EXPECT_EQ(item->progress(), -5);
    ASSERT_EQ(rec->told.size(), 2);
    EXPECT_EQ(rec->told[0], qMakePair(QString("progress"), QVariant(100)));

    // The lower bound is settled before the cap. With 3 files, 0 becomes 1, 7 becomes 3 and 2
    // stays. With no files, 0 still becomes 1, but 5 is cut down to the count and gives 0.
    struct Case
    {
        int files;
        int set;
        int expected;
    };
    for (const Case &c :
         {Case{3, 0, 1}, Case{3, 7, 3}, Case{3, 2, 2}, Case{0, 0, 1}, Case{0, 5, 0}}) {
        // The count has to be set first, because the next setter limits its value by it. The same
        // item runs through the cases, so it still carries the number from the previous one here.
        item->setFilesCount(c.files);
        item->setCurrentFileBeingUploaded(c.set);
        EXPECT_EQ(item->currentFileBeingUploaded(), c.expected) << c.files << " " << c.set;
    }
    // A number that is no state becomes 0 through the row protocol.
    item->setStateV(3);
    EXPECT_EQ(item->state(), 0);
    item->setStateV(32);
    EXPECT_EQ(item->state(), 32);
}

TEST(ListItem, PopulateFromItemData)
{
    auto item = ListItem::create();
    auto rec = std::make_shared<Recorder>();
    item->setDelegate(rec);
    const QString oldCode = item->code();
    // The data mixes good values with ones of the wrong kind, to pin down what each field falls
    // back to: an unknown type, an empty code, two nulls, and the text "x" where a number belongs.
    const QVariantMap data = QJsonDocument::fromJson(R"({
        "type": "Folder", "name": "clip", "file_ext": "mp4", "code": "", "copy_link": null,
        "file_type": null, "views_count": 4, "items_count": "x", "states": ["a", "b"],
        "favorite": true, "modified_date": 17.5, "direct_url": "https://d"})")
                                 .object()
                                 .toVariantMap();
    item->populateFrom(data);
    EXPECT_EQ(item->type(), 0); // "Folder" is no type
    EXPECT_EQ(item->name(), "clip");
    EXPECT_EQ(item->fullName(), "clip.mp4");
    EXPECT_EQ(item->code(), oldCode); // an empty code is not taken
    EXPECT_EQ(item->shareURL(), QString("")); // null gives the empty text
    // A null is not treated alike everywhere: file_type ends up with no value at all, whereas
    // copy_link above ends up as an empty text.
    EXPECT_FALSE(item->fileType().has_value());
    EXPECT_EQ(item->viewCount(), 4);
    // "x" cannot be read as a number, so the count is 0 and the rest of the map is still taken.
    EXPECT_EQ(item->filesCount(), 0);
    EXPECT_EQ(item->folderStates(), QStringList({"a", "b"}));
    EXPECT_TRUE(item->isFavorite());
    EXPECT_EQ(item->modifiedDate(), 17.5);
    EXPECT_EQ(item->directURL(), QString("https://d"));
    // The map is kept as it came in, including the entries that were refused or replaced above.
    EXPECT_EQ(item->dictionary(), data);
    item->populateFrom({{"name", "clip.mp4"}});
    EXPECT_EQ(item->fullName(), "clip.mp4"); // not "clip.mp4.mp4"

    // Same views count again is still told.
    rec->told.clear();
    // One entry is expected, so the keys absent from this map must not be reported as changes,
    // even though the views count is reported without having changed.
    item->populateFrom({{"views_count", 4}});
    ASSERT_EQ(rec->told.size(), 1);
    EXPECT_EQ(rec->told[0].first, "viewCount");

    auto empty = ListItem::create();
    empty->populateFrom({});
    EXPECT_EQ(empty->dictionary(), QVariantMap());
    EXPECT_EQ(empty->name(), "");
}

TEST(ListItem, StreamingItemCopyEqualityAndMessages)
{
    const QJsonObject json = QJsonDocument::fromJson(R"({"code": "S1", "name": "n",
        "status": "s", "file_type": "video", "item_link": "l", "copy_link": "https://c",
        "is_owner": true, "has_edit_permission": true, "created_date": 1700, "views_count": 3,
        "parent": "p9", "type": "file"})")
                                 .object();
    // The typed fields and the raw JSON are filled separately. Creation date and views count are
    // set in the JSON alone, so the expectations on them show that populateFromStreamingItem reads
    // it as well as the fields.
    StreamingUploadItem streamed;
    streamed.code = "S1";
    streamed.copyLink = "https://c";
    streamed.fileType = "video";
    streamed.parent = "p9";
    streamed.type = "file";
    streamed.json = json;
    auto item = ListItem::create();
    // Both values are planted to see what survives: the name stays although the JSON carries "n",
    // while the thumbnails go.
    item->setName("keep");
    item->setThumbUrls(QVariantList{"x"});
    item->populateFromStreamingItem(streamed);
    EXPECT_EQ(item->code(), "S1");
    EXPECT_EQ(item->name(), "keep");
    EXPECT_EQ(item->parent(), "p9");
    EXPECT_EQ(item->type(), 1);
    // The JSON holds the number 1700, but the row keeps its creation date as text.
    EXPECT_EQ(item->createdDate(), "1700");
    EXPECT_EQ(item->viewCount(), 3);
    EXPECT_FALSE(item->thumbUrls().has_value()); // no embed clears the thumbnails
    EXPECT_FALSE(item->isFavorite());

    // These three describe one upload attempt and are set so that the copy can be seen to leave
    // them behind. The copy must still equal its source and hash the same, so none of the three
    // may enter into equality or the hash.
    item->setFiles(QStringList{"/a"});
    item->setUploadRole(QString("desktop_upload"));
    item->setDidUploadFail(true);
    auto copy = item->copy();
    EXPECT_TRUE(copy->isEqual(*item));
    EXPECT_EQ(copy->hash(), item->hash());
    EXPECT_FALSE(copy->files().has_value());
    EXPECT_FALSE(copy->uploadRole().has_value());
    EXPECT_FALSE(copy->didUploadFail());

    // Same code and name but another state and parent: the item has "p9", this one keeps the
    // default "0". They still count as equal, so a row can change state without becoming a
    // different row.
    auto other = ListItem::create();
    other->setCode("S1");
    other->setName("keep");
    other->setState(32);
    EXPECT_TRUE(other->isEqual(*item));

    // Two messages with the same text let the removal show how it matches. The list holds m1
    // twice, removing m2 leaves 2 entries, and removing m1 takes out one occurrence and leaves 1.
    auto m1 = std::make_shared<QVMessage>(QStringLiteral("A"));
    auto m2 = std::make_shared<QVMessage>(QStringLiteral("A"));
    item->addPostUploadMsg(m1);
    item->addPostUploadMsg(m1);
    item->removePostUploadMsg(m2); // equal by identity only
    EXPECT_EQ(item->postUploadMsgs().size(), 2);
    item->removePostUploadMsg(m1);
    EXPECT_EQ(item->postUploadMsgs().size(), 1);

    auto rec = std::make_shared<Recorder>();
    item->setDelegate(rec);
    // Adding a state that is already there is still told, hence two entries for two identical
    // calls.
    item->addRemoveFolderState(true, "k");
    item->addRemoveFolderState(true, "k");
    EXPECT_EQ(rec->told.size(), 2);
    // Removal differs from the message list above: one call drops both "k" entries, leaving "j",
    // and tells the delegate once. The record is cleared after this setter so that it counts the
    // removal alone.
    item->setFolderStates({"k", "j", "k"});
    rec->told.clear();
    item->addRemoveFolderState(false, "k");
    EXPECT_EQ(item->folderStates(), QStringList{"j"});
    EXPECT_EQ(rec->told.size(), 1);
}

// ---- Upload file and parts -------------------------------------------------------------------

class UploadFileTest : public ::testing::Test
{
protected:
    // The limits are static in QVUploadManager, and the part size test changes them for each case.
    // Resetting them on both sides keeps a changed limit from reaching another test, even when an
    // assertion ends the test early.
    void SetUp() override { QVUploadManager::setUploadLimits(5242880, 5242880); }
    void TearDown() override { QVUploadManager::setUploadLimits(5242880, 5242880); }
};

TEST_F(UploadFileTest, PartsFollowTheSizeRules)
{
    struct Case
    {
        qint64 size;
        qint64 requested;
        quint64 accountPartSize;
        int parts;
        qint64 lastOffset;
        qint64 lastSize;
    };
    const qint64 mib5 = 5242880;
    // In the first case 12000000 bytes at 5242880 each need 3 parts; the last starts at 10485760
    // and holds 1514240 bytes. The two 999-part cases start their last part at 998000, and it
    // grows to 1999 and 2001 bytes, larger than the requested 1000. Their account size is 0
    // because a larger one would raise the requested size.
    const Case cases[] = {
        {12000000, 0, mib5, 3, 2 * mib5, 12000000 - 2 * mib5},
        {100, 0, mib5, 1, 0, 100},
        // Rounded up it would be 1000 parts: 999, the last one takes the rest.
        {1000 * 1000 - 1, 1000, 0, 999, 998 * 1000, 1000 * 1000 - 1 - 998 * 1000},
        {1000 * 1000 + 1, 1000, 0, 999, 998 * 1000, 1000 * 1000 + 1 - 998 * 1000},
        // Nothing asked and no account size: the default part size, never a division by zero.
        {12000000, 0, 0, 3, 2 * mib5, 12000000 - 2 * mib5},
    };
    for (const Case &c : cases) {
        // Must come before the parts are made, since the account's part size is taken into account
        // at that moment.
        QVUploadManager::setUploadLimits(c.accountPartSize, 5242880);
        auto file = UploadFile::create();
        file->path = "/x";
        file->setSize(c.size);
        file->createFilePartsWithPartSize(c.requested);
        // Asserted rather than expected, because the checks after the loop call back(), which is
        // undefined on an empty vector.
        ASSERT_EQ(int(file->fileParts.size()), c.parts) << c.size;
        qint64 sum = 0;
        for (size_t i = 0; i < file->fileParts.size(); ++i) {
            EXPECT_EQ(file->fileParts[i]->partNumber, int(i));
            EXPECT_EQ(file->fileParts[i]->uploadStatus(), UploadFileStatus::waiting);
            sum += file->fileParts[i]->size;
        }
        // The part sizes must add up to the file exactly, whichever way the last part was
        // shortened or enlarged.
        EXPECT_EQ(sum, c.size);
        EXPECT_EQ(file->fileParts.back()->offset, c.lastOffset);
        EXPECT_EQ(file->fileParts.back()->size, c.lastSize);
    }
    // No size was set, so there is nothing to cut and the list stays empty instead of getting one
    // part of zero bytes.
    auto empty = UploadFile::create();
    empty->createFilePartsWithPartSize(0);
    EXPECT_TRUE(empty->fileParts.empty());
}

TEST_F(UploadFileTest, StatusFromPartsAndAnnouncements)
{
    auto file = UploadFile::create();
    file->setSize(30);
    file->createFilePartsWithPartSize(10);
    ASSERT_EQ(file->fileParts.size(), 1u); // raised to the account's 5 MiB
    using S = UploadFileStatus;
    struct Case
    {
        std::vector<S> parts;
        S expected;
    };
    // The order of the parts matters. Completed, waiting, cancelled gives waiting, while
    // completed, cancelled, waiting gives cancelled: the first part that is not completed decides.
    // An awaitingCompletion part turns the file to waiting, and partsComplete needs every part
    // completed.
    const Case cases[] = {{{S::completed, S::waiting, S::cancelled}, S::waiting},
                          {{S::completed, S::completed}, S::partsComplete},
                          {{S::completed, S::awaitingCompletion}, S::waiting},
                          {{S::completed, S::cancelled, S::waiting}, S::cancelled}};
    for (const Case &c : cases) {
        // The parts are replaced by hand here, which leaves the file's own status untouched until
        // updateUploadStatus works it out again.
        file->fileParts.clear();
        for (S s : c.parts) {
            auto p = UploadFilePart::create("/x", 0, 10, int(file->fileParts.size()));
            p->setUploadStatus(s);
            file->fileParts.push_back(p);
        }
        file->updateUploadStatus();
        EXPECT_EQ(file->uploadStatus(), c.expected);
    }

    int statusPosts = 0;
    QVariantMap lastProgress;
    auto &center = qv::NotificationCenter::defaultCenter();
    auto t1 = center.addObserver(UploadFileNotifications::statusChanged,
                                 [&](const qv::Notification &) { ++statusPosts; });
    auto t2 = center.addObserver(UploadFileNotifications::progressChanged,
                                 [&](const qv::Notification &n) { lastProgress = n.userInfo; });
    // Setting the status it already has posts nothing; the change to uploading that follows posts
    // once. Both counts are read straight after the call, so the observers have to run before
    // setStatus returns.
    file->setStatus(file->uploadStatus());
    EXPECT_EQ(statusPosts, 0);
    file->setStatus(S::uploading);
    EXPECT_EQ(statusPosts, 1);

    // 300 is above the file's size of 30 and is still stored as it is. Taking 500 away stops at 0,
    // yet the announcement carries the requested delta of -500, not the 300 bytes really removed.
    // A listener that adds up deltas would therefore drift; newBytes is the exact figure.
    file->setUploadedBytes(300);
    file->addUploadedBytes(-500);
    EXPECT_EQ(file->uploadedBytes(), 0);
    EXPECT_EQ(lastProgress.value("oldBytes").toLongLong(), 300);
    EXPECT_EQ(lastProgress.value("newBytes").toLongLong(), 0);
    EXPECT_EQ(lastProgress.value("delta").toLongLong(), -500);
    lastProgress.clear();
    // The count is already 0 and stays there, so no announcement follows and the cleared map
    // remains empty.
    file->addUploadedBytes(-500);
    EXPECT_TRUE(lastProgress.isEmpty());
    // Both observers hold references to locals of this test and the center outlives it, so they
    // have to be removed before returning.
    center.removeObserver(t1);
    center.removeObserver(t2);
}

TEST_F(UploadFileTest, RetryTakesBytesBackOnce)
{
    auto file = UploadFile::create();
    file->path = "/x";
    file->setSize(3 * 5242880);
    // Asking for 0 takes the account's part size, so a file of three times 5242880 bytes splits
    // evenly into 3 parts.
    file->createFilePartsWithPartSize(0);
    ASSERT_EQ(file->fileParts.size(), 3u);
    // Bytes are set on the parts, not on the file; the file's total follows by itself: 1000 + 500
    // = 1500.
    file->fileParts[0]->setUploadedBytes(1000);
    file->fileParts[1]->setUploadedBytes(500);
    EXPECT_EQ(file->uploadedBytes(), 1500);

    // One part reset: its 1000 bytes leave the file once, not twice.
    file->fileParts[0]->setUploadURL("https://u");
    // The reset also drops the upload URL, and without one the part does not report itself ready,
    // so a new URL is needed before the next attempt.
    file->fileParts[0]->resetForRetry();
    EXPECT_EQ(file->uploadedBytes(), 500);
    EXPECT_EQ(file->fileParts[0]->uploadedBytes(), 0);
    EXPECT_EQ(file->fileParts[0]->uploadURL(), "");
    EXPECT_FALSE(file->fileParts[0]->isReadyForUpload());

    file->uploadID = "id";
    file->uploadKey = "key";
    // A retry of the whole file keeps its 3 parts instead of cutting it again, counts one retry
    // and gives up the upload ID. The 500 bytes still held by the second part leave the total too,
    // bringing it to 0.
    file->resetForRetry();
    EXPECT_EQ(file->fileParts.size(), 3u);
    EXPECT_EQ(file->retryCount.load(), 1);
    EXPECT_EQ(file->uploadedBytes(), 0);
    EXPECT_TRUE(file->uploadID.isEmpty());
    for (const auto &p : file->fileParts) {
        EXPECT_EQ(p->uploadStatus(), UploadFileStatus::waiting);
        EXPECT_EQ(p->uploadedBytes(), 0);
        EXPECT_EQ(p->authenticationHeader(), "");
    }
    // New progress after the reset counts from 0.
    file->fileParts[2]->setUploadedBytes(42);
    EXPECT_EQ(file->uploadedBytes(), 42);

    // A part whose file is gone only zeroes itself.
    auto orphan = UploadFilePart::create("/y", 0, 10, 0);
    orphan->setUploadedBytes(5);
    orphan->resetForRetry();
    EXPECT_EQ(orphan->uploadedBytes(), 0);
}

TEST_F(UploadFileTest, PartIdentityTextsAndBridge)
{
    // b differs from a in the second argument alone, 99 instead of 0, and is still the same part
    // with the same hash. c differs in the part number, and that makes it another part.
    auto a = UploadFilePart::create("/f", 0, 10, 2);
    auto b = UploadFilePart::create("/f", 99, 10, 2);
    auto c = UploadFilePart::create("/f", 0, 10, 3);
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(*c));
    // With a size of 0 the share done would be a division by zero; it has to come out as 0.0, in
    // the description too.
    auto zero = UploadFilePart::create("/f", 0, 0, 0);
    EXPECT_EQ(zero->progress(), 0.0);
    EXPECT_TRUE(zero->description().contains("progress: 0.0%"));
    // A signed URL works for whoever holds it, so the debug text says whether one is set and
    // leaves out the value. The same goes for the upload key further down.
    a->setUploadURL("https://signed?X-Signature=secret");
    EXPECT_TRUE(a->debugDescription().contains("uploadURL: set"));
    EXPECT_TRUE(a->debugDescription().contains("authHeader: empty"));
    EXPECT_FALSE(a->debugDescription().contains("secret"));

    // Numbers outside the known range, such as 9, fall back to unprocessed, the same result as 0.
    EXPECT_EQ(QVUploadFileBridge::swiftStatusFrom(0), UploadFileStatus::unprocessed);
    EXPECT_EQ(QVUploadFileBridge::swiftStatusFrom(9), UploadFileStatus::unprocessed);
    EXPECT_EQ(QVUploadFileBridge::swiftStatusFrom(5), UploadFileStatus::awaitingCompletion);

    auto f1 = UploadFile::create();
    auto f2 = UploadFile::create();
    f1->path = f2->path = "/same";
    EXPECT_FALSE(f1->isEqual(*f2)); // each has its own realtime id
    EXPECT_TRUE(f1->isEqual(*f1));
    f1->uploadKey = "k-secret";
    EXPECT_TRUE(f1->debugDescription().contains("uploadKey: set"));
    EXPECT_FALSE(f1->debugDescription().contains("k-secret"));
}

TEST_F(UploadFileTest, StreamingSegmentsAreAppendedOnce)
{
    const QString dir = qvtest::testHome() + "/segments";
    QDir().mkpath(dir);
    const QString seg0 = qvtest::writeFile(dir + "/0.m4s", QByteArray(700, 'a'));
    const QString empty = qvtest::writeFile(dir + "/e.m4s", QByteArray());
    auto file = UploadFile::create();
    file->name = "rec.mp4";
    // Of these five calls one adds a part. The repeated index, the path that does not exist, the
    // empty file and the chunk without a path are each passed over without changing the file's
    // size, which stays at 700. The missing last flag counts as false.
    file->appendStreamingParts(ChunkData{0, seg0, 2.0, std::nullopt});
    file->appendStreamingParts(ChunkData{0, seg0, 2.0, std::nullopt}); // duplicate
    file->appendStreamingParts(ChunkData{1, dir + "/missing.m4s", 2.0, std::nullopt});
    file->appendStreamingParts(ChunkData{2, empty, 2.0, std::nullopt});
    file->appendStreamingParts(ChunkData{3, std::nullopt, 2.0, std::nullopt});
    ASSERT_EQ(file->fileParts.size(), 1u);
    EXPECT_EQ(file->size(), 700);
    EXPECT_EQ(file->fileParts[0]->size, 700);
    EXPECT_FALSE(file->fileParts[0]->isLast);
    // Parts added by streaming must be linked to the file just like those cut from a finished one,
    // or the total would stay at 0.
    file->fileParts[0]->setUploadedBytes(700);
    EXPECT_EQ(file->uploadedBytes(), 700); // observed

    const QString seg4 = qvtest::writeFile(dir + "/4.m4s", QByteArray(300, 'b'));
    // Index 4 is accepted although 1, 2 and 3 gave no part, so a gap does not hold up later
    // segments. The part lands at position 1 in the list, and the size grows to 700 + 300 = 1000.
    file->appendStreamingParts(ChunkData{4, seg4, 1.5, true});
    ASSERT_EQ(file->fileParts.size(), 2u);
    EXPECT_TRUE(file->fileParts[1]->isLast);
    EXPECT_EQ(file->fileParts[1]->duration, 1.5);
    EXPECT_EQ(file->size(), 1000);

    // Storing merges: the second call replaces the URL of chunk 1 and leaves chunk 0 in place.
    file->manager.store({{0, "https://a"}, {1, "https://b"}});
    file->manager.store({{1, "https://c"}});
    const auto urls = file->manager.chunkURLs();
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(urls.at(1).url, "https://c");
    // The bound merely tells a real clock time from one left at 0.
    EXPECT_GT(urls.at(0).lastUpdateTime, 1.0e9);
}

// ---- Upload tree -----------------------------------------------------------------------------

TEST(UploadItemTree, TreeListingExtensionsAndTypes)
{
    const QString root = qvtest::testHome() + "/tree";
    QDir().mkpath(root + "/a-sub");
    QDir().mkpath(root + "/empty");
    qvtest::writeFile(root + "/a-sub/pic.JPG", "1");
    qvtest::writeFile(root + "/b-noext", "2");
    qvtest::writeFile(root + "/c.png", "3");
    qvtest::writeFile(root + "/.hidden", "4");

    auto tree = UploadItem::initWithPath(root);
    EXPECT_TRUE(tree->isDir);
    // The children are a-sub, b-noext, c.png and empty. An empty folder counts as a child but adds
    // nothing to the file list below, which therefore has 3 entries.
    ASSERT_EQ(tree->children.size(), 4u); // the hidden file is left out
    const auto files = UploadItem::getAllFilesIn(tree);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_TRUE(files[0]->path.endsWith("pic.JPG")); // the sub-folder's file stands in its place
    // One entry per file in listing order, letter case kept. The gap between the commas belongs to
    // b-noext, which has no extension.
    EXPECT_EQ(UploadItem::getFileExtsIn(tree), "JPG,,png");
    // The test assigns no IDs anywhere. The folder tree reports false, while the lone file further
    // down reports true.
    EXPECT_FALSE(UploadItem::isAllItemIDGenerated(tree));
    // Relies on a-sub being listed first; its single child is pic.JPG. From there getRoot has to
    // climb two levels to reach the tree.
    auto grandchild = tree->children[0]->children[0];
    EXPECT_EQ(UploadItem::getRoot(grandchild), tree);

    auto file = UploadItem::initWithPath(root + "/c.png");
    EXPECT_FALSE(file->isDir);
    EXPECT_TRUE(file->children.empty());
    EXPECT_TRUE(UploadItem::isAllItemIDGenerated(file));
    // A path that does not exist still gives an item, one that is not a folder, so the caller gets
    // no null here.
    auto missing = UploadItem::initWithPath(root + "/nope");
    EXPECT_FALSE(missing->isDir);
    auto emptyDir = UploadItem::initWithPath(root + "/empty");
    EXPECT_TRUE(emptyDir->isDir);
    EXPECT_TRUE(emptyDir->children.empty());

    struct Case
    {
        QStringList paths;
        int type;
    };
    // Paths that do not exist are passed over: the missing one followed by a folder gives 3 like
    // folders alone, and on its own it gives 0 like an empty list. A file followed by a folder
    // gives 2, the same as the file alone.
    const Case cases[] = {{{root + "/c.png", root + "/empty"}, 2},
                          {{root + "/empty", root + "/a-sub"}, 3},
                          {{root + "/nope", root + "/empty"}, 3},
                          {{root + "/nope"}, 0},
                          {{root + "/c.png"}, 2},
                          {{}, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(UploadItem::getTypesFor(c.paths), c.type) << c.paths.join(",").toStdString();
}

// ---- Clipboard and drop reader ---------------------------------------------------------------

class ClipboardReaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Written before each test because the defaults are shared and another test here stores a
        // different primary action. The values 1 and 4 differ, so the resulting action shows which
        // preference was used.
        auto &defaults = qv::UserDefaults::standard();
        defaults.setInteger(QStringLiteral("primaryaction"), 1);
        defaults.setInteger(QStringLiteral("secondaryaction"), 4);
        // The lambda captures the fixture, so TearDown has to replace it before the fixture is
        // destroyed. Reading the member on each call lets a test switch the modifier without a
        // real keyboard.
        ClipboardHelper::setSecondaryModifierSource([this] { return alt; });
    }
    void TearDown() override { ClipboardHelper::setSecondaryModifierSource({}); }
    bool alt = false;
};

TEST_F(ClipboardReaderTest, PasteboardsBecomeTheRightRequests)
{
    const QString home = qvtest::testHome();
    const QString mine = qvtest::writeFile(home + "/mine.txt", "user data");
    // The unusual 4 by 3 size serves to recognise the image once it is read back from disk.
    QImage image(4, 3, QImage::Format_ARGB32);
    image.fill(Qt::blue);

    enum Expect { userFile, ownText, ownImage, nothing };
    struct Case
    {
        const char *what;
        std::function<void(QMimeData &)> fill;
        bool alt;
        std::vector<Expect> files;
        qint64 action;
        QByteArray firstContent; // for own texts
    };
    // A copied file or an image carries the bare preference, 1 or 4 with Alt. A text or web
    // address is first written to a text file of the reader's own, and its action gains 8, so 1 |
    // 8 gives 9.
    const std::vector<Case> cases = {
        {"copied file",
         [&](QMimeData &m) { m.setUrls({QUrl::fromLocalFile(mine)}); },
         false,
         {userFile},
         1,
         {}},
        {"copied file with Alt",
         [&](QMimeData &m) { m.setUrls({QUrl::fromLocalFile(mine)}); },
         true,
         {userFile},
         4,
         {}},
        // A file manager's copy also has the path as text: the text is not uploaded too.
        {"file with its path as text",
         [&](QMimeData &m) {
             // Mime data can hold URLs and plain text side by side. Both are set so that the
             // reader has to choose, and the file wins.
             m.setUrls({QUrl::fromLocalFile(mine)});
             m.setText(mine);
         },
         false,
         {userFile},
         1,
         {}},
        {"image only", [&](QMimeData &m) { m.setImageData(image); }, false, {ownImage}, 1, {}},
        {"text only", [&](QMimeData &m) { m.setText("note"); }, false, {ownText}, 1 | 8, "note"},
        // A web address never names a local file; alone it becomes a link upload.
        {"web address",
         [&](QMimeData &m) { m.setUrls({QUrl("https://host" + mine)}); },
         false,
         {ownText},
         1 | 8,
         QByteArray("https://host" + mine.toUtf8())},
        {"web address with its text",
         [&](QMimeData &m) {
             // The address arrives twice, as URL and as text, and must still lead to one text file
             // rather than two.
             m.setUrls({QUrl("https://host/x")});
             m.setText("https://host/x");
         },
         false,
         {ownText},
         1 | 8,
         "https://host/x"},
        // A user's file next to a web address: only the user's file, and nothing is deleted.
        {"file and web address",
         [&](QMimeData &m) {
             m.setUrls({QUrl::fromLocalFile(mine), QUrl("https://host/y")});
         },
         false,
         {userFile},
         1,
         {}},
        {"missing file",
         [&](QMimeData &m) { m.setUrls({QUrl::fromLocalFile(home + "/gone")}); },
         false,
         {},
         0,
         {}},
        {"empty", [](QMimeData &) {}, false, {}, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Has to be set before the reader runs, since the modifier source reads this member when
        // it is asked.
        alt = c.alt;
        auto pb = std::make_shared<QMimeData>();
        c.fill(*pb);
        const auto result = ClipboardHelper::readFilesFromPboard(pb);
        // With nothing to upload the reader returns no value at all instead of a map with an empty
        // list, so the loop must move on before the result is dereferenced.
        if (c.files.empty()) {
            EXPECT_FALSE(result.has_value());
            continue;
        }
        ASSERT_TRUE(result.has_value());
        const QStringList files = result->value("files").toStringList();
        ASSERT_EQ(files.size(), int(c.files.size()));
        EXPECT_EQ(result->value("uploadaction").toLongLong(), c.action);
        for (size_t i = 0; i < c.files.size(); ++i) {
            switch (c.files[i]) {
            case userFile:
                EXPECT_EQ(files[int(i)], mine);
                break;
            // The braces are needed: without them the later case labels would jump past the
            // initialisation of the QFile, which C++ rejects.
            case ownText: {
                EXPECT_TRUE(files[int(i)].startsWith(DataHelper::getCacheDirectory()));
                EXPECT_TRUE(files[int(i)].endsWith(".txt"));
                QFile f(files[int(i)]);
                ASSERT_TRUE(f.open(QIODevice::ReadOnly));
                EXPECT_EQ(f.readAll(), c.firstContent);
                break;
            }
            case ownImage:
                EXPECT_TRUE(files[int(i)].startsWith(DataHelper::getTempDirectory()));
                // Loading the file again also proves that it is a readable image, because a failed
                // load gives a null image of size 0 by 0.
                EXPECT_EQ(QImage(files[int(i)]).size(), QSize(4, 3));
                break;
            case nothing:
                break;
            }
        }
    }
    // The user's file was never touched.
    QFile f(mine);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "user data");
}

TEST_F(ClipboardReaderTest, StoredDeletionBitsAreNeverTaken)
{
    // 16 stands in the preference and must be masked out of the result. The file is still
    // returned, with an action of 0.
    qv::UserDefaults::standard().setInteger(QStringLiteral("primaryaction"), 16);
    const QString mine = qvtest::writeFile(qvtest::testHome() + "/keep.bin", "x");
    auto pb = std::make_shared<QMimeData>();
    pb->setUrls({QUrl::fromLocalFile(mine)});
    const auto result = ClipboardHelper::readFilesFromPboard(pb);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->value("uploadaction").toLongLong(), 0);
}

TEST_F(ClipboardReaderTest, SameSecondTextsKeepBothAndCompletionRunsOnMain)
{
    QStringList paths;
    // Both rounds normally fall within one second, so a file name built from the time in seconds
    // alone would repeat and the second text would overwrite the first.
    for (int i = 0; i < 2; ++i) {
        auto pb = std::make_shared<QMimeData>();
        pb->setText(QString("t%1").arg(i));
        paths += ClipboardHelper::readFilesFromPboard(pb)->value("files").toStringList();
    }
    ASSERT_EQ(paths.size(), 2);
    EXPECT_NE(paths[0], paths[1]);

    auto pb = std::make_shared<QMimeData>();
    pb->setText("later");
    bool called = false;
    // The callback refers to a local of this test, so the wait below also keeps that local alive
    // until the completion has run.
    ClipboardHelper::createFileWithPboard(pb, [&](const QVariantMap &) { called = true; });
    EXPECT_FALSE(called); // later, on the main queue
    EXPECT_TRUE(qvtest::waitUntil([&] { return called; }));

    // This pasteboard holds text alone, so no image is returned rather than a null one.
    EXPECT_FALSE(ClipboardHelper::imageFromPboard(pb).has_value());
    auto img = std::make_shared<QMimeData>();
    QImage image(2, 2, QImage::Format_ARGB32);
    image.fill(Qt::red);
    img->setImageData(image);
    ASSERT_TRUE(ClipboardHelper::imageFromPboard(img).has_value());
    EXPECT_EQ(ClipboardHelper::imageFromPboard(img)->size(), QSize(2, 2));
}

} // namespace

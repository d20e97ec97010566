/*
 * Exercises the row view model that sits over an upload record. The tests write to the record and
 * read the row, so they check the change notifications as well as the derived texts. Button
 * effects are observed from outside, through an injected link opener, a message listener, the
 * clipboard and the row's callbacks. The opener, access token, shared manager and listener
 * registration are process-wide, so the last test clears them before it ends.
 */
#include "core/datahelper.h"
#include "core/messagebus.h"
#include "platform/dispatch/dispatchqueue.h"
#include "testsupport.h"
#include "upload/newer/uploaditemviewmodel.h"
#include "upload/newer/uploadmanager.h"
#include "upload/uploadconstants.h"

#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace {

class Notices : public QVMessageListener
{
public:
    Notices() { setListenTo({UploadConstants::Messages::showNotification}); }
    void receiveMessage(const QVMessagePtr &m) override
    {
        std::lock_guard lock(mutex);
        data.append(m->data().toMap());
    }
    int count()
    {
        std::lock_guard lock(mutex);
        return int(data.size());
    }
    std::mutex mutex;
    QList<QVariantMap> data;
};

// Takes the raw state number rather than an enum, so the tests exercise the row's own mapping from
// number to state.
ListItemPtr item(int state, const QString &name = "clip", const QString &ext = "mp4")
{
    auto out = ListItem::create();
    out->setName(name);
    out->setFileExt(ext);
    out->setState(state);
    return out;
}

TEST(UploadRow, StatesProgressTextsAndCounter)
{
    struct Case
    {
        int itemState;
        UploadState row;
        const char *status;
        bool queued;
    };
    // The mapping is many to one: raw states 4 and 1 both give the normal row, and of these five
    // only 16 counts as queued.
    const Case cases[] = {{16, UploadState::queued, "Queued", true},
                          {2, UploadState::uploading, "Uploading", false},
                          {32, UploadState::failed, "Upload failed. Please try again.", false},
                          {4, UploadState::normal, "Normal", false},
                          {1, UploadState::normal, "Normal", false}};
    for (const Case &c : cases) {
        UploadItemViewModel row(item(c.itemState));
        EXPECT_EQ(row.state(), c.row) << c.itemState;
        EXPECT_EQ(row.status(), c.status);
        EXPECT_EQ(row.isQueued(), c.queued);
        EXPECT_EQ(row.nameWithExt(), "clip.mp4");
    }

    auto model = item(2);
    UploadItemViewModel row(model);
    model->setProgress(37);
    EXPECT_EQ(row.progressDesc(), "37%");
    model->setProgress(100);
    EXPECT_EQ(row.progressDesc(), "Finishing\u2026");
    // A progress of -1 moves the row to queued although the record's state is not written here.
    // The text keeps the wording from the earlier 100.
    model->setProgress(-1);
    EXPECT_EQ(row.state(), UploadState::queued);
    EXPECT_EQ(row.progressDesc(), "Finishing\u2026");

    // A single file needs no counter, so the text stays empty; with three files and the second in
    // progress it reads "2 of 3".
    model->setFilesCount(1);
    EXPECT_EQ(row.uploadCounter(), "");
    model->setFilesCount(3);
    model->setCurrentFileBeingUploaded(2);
    EXPECT_EQ(row.uploadCounter(), "2 of 3");

    // The failed state wins over progress that arrives after it: 50 does not bring back "50%".
    model->setState(32);
    model->setProgress(50);
    EXPECT_EQ(row.progressDesc(), "Failed!");
    row.modelValueDidChange("state", QStringLiteral("2")); // a text is no state
    EXPECT_EQ(row.state(), UploadState::failed);
    model->setName("renamed");
    model->setFileExt(std::nullopt);
    EXPECT_EQ(row.nameWithExt(), "renamed");
    model->setState(1); // done
    EXPECT_EQ(row.status(), "Normal");
}

TEST(UploadRow, ReportsFromOtherThreadsArriveOnTheMainThread)
{
    auto model = item(2);
    UploadItemViewModel row(model);
    int changes = 0;
    bool onMain = true;
    QObject::connect(&row, &UploadItemViewModel::progressChanged, [&] {
        ++changes;
        onMain = onMain && qv::DispatchQueue::isMainThread();
    });
    std::thread worker([&] { model->setProgress(42); });
    // Joining first gives the next check its force: the setter has already returned, so a signal
    // raised directly on the worker would have been counted.
    worker.join();
    EXPECT_EQ(changes, 0); // not before the main loop runs
    ASSERT_TRUE(qvtest::waitUntil([&] { return changes == 1; }));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(row.progress(), 42);
}

TEST(UploadRow, ButtonsAndLinks)
{
    QStringList opened;
    // The opener captures a local list by reference, which is why it must be replaced before this
    // test returns.
    UploadItemViewModel::setLinkOpener([&](const QString &link, bool secure) {
        opened << (secure ? "secure:" : "plain:") + link;
    });
    auto notices = std::make_shared<Notices>();
    QVMessageManager::sharedManager().addMessageListener(notices);

    auto folder = item(1, "A very long folder name that goes on and on", "");
    folder->setType(2);
    folder->setCode("X7");
    UploadItemViewModel folderRow(folder);
    DataHelper::setAccessToken(QString("row-token"));
    folderRow.openSecureLink();
    EXPECT_EQ(opened, QStringList{"secure:/b/X7"});

    auto noCode = item(1);
    noCode->setCode("");
    UploadItemViewModel noCodeRow(noCode);
    noCodeRow.openSecureLink();
    EXPECT_EQ(opened.size(), 1);

    // Copy link without a link: nothing at all.
    UploadItemViewModel plain(item(1));
    plain.perform(UploadItemViewModel::copyLink);
    qvtest::spin(50);
    EXPECT_EQ(notices->count(), 0);

    folder->setShareURL(QString("https://share/x7"));
    folderRow.perform(UploadItemViewModel::copyLink);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://share/x7");
    ASSERT_TRUE(qvtest::waitUntil([&] { return notices->count() == 1; }));
    const QVariantMap notice = notices->data.first();
    // The 43-character name is shortened in the middle: its first 14 characters, an ellipsis, then
    // its last 13.
    EXPECT_EQ(notice.value("title").toString(), "'A very long fo\u2026oes on and on' copied");
    EXPECT_EQ(notice.value("link").toString(), "https://share/x7");
    EXPECT_EQ(notice.value("sourceWindow").toString(), "mainList");
    EXPECT_TRUE(notice.value("hideSource").toBool());

    folderRow.perform(UploadItemViewModel::share);
    EXPECT_EQ(opened.last(), "plain:https://share/x7");
    DataHelper::setAccessToken(std::nullopt);
    folderRow.perform(UploadItemViewModel::share); // no token: nothing
    EXPECT_EQ(opened.size(), 2);

    // Retry on an older-road row does nothing; cancel asks the manager first.
    auto legacy = QVListItem::create();
    legacy->setName("old");
    UploadItemViewModel legacyRow(legacy);
    legacyRow.perform(UploadItemViewModel::retry);

    auto manager = UploadManager::create();
    // Installed before the row's buttons are used, so that the delete below meets this manager and
    // not one left from elsewhere.
    UploadManager::setSharedForTesting(manager);
    auto model = item(2);
    UploadItemViewModel row(model);
    std::optional<bool> deleted;
    row.didDelete = [&](bool replaced) { deleted = replaced; };
    bool failed = false;
    row.didFail = [&] { failed = true; };
    row.perform(UploadItemViewModel::deleteItem);
    // Read straight after perform(), so the callback must run within the call; false means the
    // item was deleted, not replaced.
    EXPECT_EQ(deleted, false);
    row.failUpload();
    EXPECT_TRUE(failed);
    // Work the delete may have queued ends before the manager stops being the shared one.
    manager->waitForIdle();
    UploadManager::setSharedForTesting(nullptr);
    UploadItemViewModel::setLinkOpener({});
    QVMessageManager::sharedManager().removeMessageListener(
        notices, {UploadConstants::Messages::showNotification});
}

} // namespace

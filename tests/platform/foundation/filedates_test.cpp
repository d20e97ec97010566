// Folder entries ordered by a file date.

#include "platform/foundation/filedates.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Creates a one-byte file with a chosen modification time. The data is flushed before the time is
// set, because a buffered write at close would replace it with the current time. A failed
// assertion here leaves only this helper, not the calling test.
void makeFile(const QString &path, const QDateTime &modified)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    ASSERT_TRUE(f.flush());
    ASSERT_TRUE(f.setFileTime(modified, QFileDevice::FileModificationTime));
}

} // namespace

TEST(FileDates, EntriesComeInDateOrderWithoutHiddenOnesWhenAsked)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Three days back keeps each date set below in the past, even the largest offset of 99999
    // seconds, about 28 hours. The sub-folder, changed now, is therefore the newest.
    const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-3);
    makeFile(dir.filePath("old"), base);
    makeFile(dir.filePath("newest"), base.addSecs(7200));
    makeFile(dir.filePath("middle"), base.addSecs(3600));
    makeFile(dir.filePath(".hidden"), base.addSecs(9999));
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
    makeFile(dir.filePath("sub/inner"), base.addSecs(99999));
    // The sub-folder changed just now: it is the newest entry; its contents are not listed.

    EXPECT_EQ(*qv::fileNames(dir.path(), qv::FileDateKey::modified, false),
              QStringList({"sub", "newest", "middle", "old"}));
    EXPECT_EQ(*qv::fileNames(dir.path(), qv::FileDateKey::modified, true),
              QStringList({"old", "middle", "newest", "sub"}));
    qv::FolderListingOptions withHidden;
    withHidden.skipsHiddenFiles = false;
    // Newest first, the hidden file at 9999 seconds falls between sub and newest at 7200, so its
    // index is 1.
    EXPECT_EQ(qv::fileNames(dir.path(), qv::FileDateKey::modified, false, withHidden)->at(1),
              ".hidden");
    // Every key gives every entry once, whatever dates the file system keeps.
    for (auto key : {qv::FileDateKey::created, qv::FileDateKey::accessed, qv::FileDateKey::added}) {
        auto names = *qv::fileNames(dir.path(), key, true);
        // Sorted by name because these dates depend on the file system, so only the set of entries
        // can be checked.
        names.sort();
        EXPECT_EQ(names, QStringList({"middle", "newest", "old", "sub"}));
    }
    QString error;
    EXPECT_FALSE(
        qv::fileNames(dir.filePath("missing"), qv::FileDateKey::modified, true, {}, &error));
    EXPECT_FALSE(error.isEmpty());
}

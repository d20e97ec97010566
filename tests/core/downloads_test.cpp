/*
 * Checks how a download's target name is derived from its URL and how failed uploads lead to an
 * alert. The first test fills a fresh folder with given files and compares the free name chosen
 * beside them. The second replaces the alert and its outcomes with hooks that count calls, then
 * reports failures and polls until the hooks have run.
 */
#include "core/datahelper.h"
#include "testsupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Makes a folder holding the named files and returns its path. The folder name joins the time in
// milliseconds with the number of files.
QString makeFolder(const QStringList &files)
{
    const QString folder = qvtest::testHome() + QStringLiteral("/downloads-")
        + QString::number(QDateTime::currentMSecsSinceEpoch()) + QString::number(files.size());
    QDir().mkpath(folder);
    for (const QString &f : files)
        qvtest::writeFile(folder + '/' + f, "x");
    return folder;
}

} // namespace

TEST(Downloads, TargetNamesAreNumberedAndSafe)
{
    struct Case
    {
        const char *url;
        QStringList existing;
        const char *expected;
    };
    // The number goes before the last suffix only, so archive.tar.gz becomes archive.tar-1.gz, and
    // a numbered name without a suffix still ends in a dot. The last path segment is judged after
    // percent-decoding: an empty one, a dot name or one containing slashes becomes "download",
    // which is then numbered like any other name.
    const Case cases[] = {
        {"https://h/a/name.png", {}, "name.png"},
        {"https://h/a/name.png", {"name.png", "name-1.png"}, "name-2.png"},
        {"https://h/a/name", {"name"}, "name-1."},
        {"https://h/a/archive.tar.gz", {"archive.tar.gz"}, "archive.tar-1.gz"},
        {"https://h/", {}, "download"},
        {"https://h/a/..", {}, "download"},
        {"https://h/a/%2E%2E", {}, "download"},
        {"https://h/a/evil%2F..%2F..%2Fx", {}, "download"},
        {"https://h/a/%2E", {"download"}, "download-1."},
    };
    for (const Case &c : cases) {
        const QString folder = makeFolder(c.existing);
        EXPECT_EQ(
            DataHelper::downloadTargetPath(folder, QUrl(QString::fromLatin1(c.url))).toStdString(),
            QString(folder + QLatin1Char('/') + QLatin1String(c.expected)).toStdString())
            << c.url;
    }
}

TEST(FailedUploadAlert, OneAlertAtATimeAndAnswersAreActedOn)
{
    std::atomic<int> alerts{0};
    std::atomic<int> retried{0};
    std::atomic<int> handed{0};
    QString opened;
    // The alert's result picks the action: 0 retries the upload, 1 opens the folder of failed
    // uploads.
    int answer = 0;
    DataHelper::FailedUploadAlertHooks hooks;
    hooks.isKeptItem
        = [](const QVariant &item) { return item.toString() == QLatin1String("kept"); };
    hooks.handleFailedUpload = [&](const QVariant &) { ++handed; };
    hooks.retryUpload = [&](const QVariant &item) {
        EXPECT_EQ(item.toString(), QStringLiteral("first"));
        ++retried;
    };
    hooks.runAlert = [&] {
        ++alerts;
        return answer;
    };
    hooks.openFolder = [&](const QString &folder) { opened = folder; };
    DataHelper::setFailedUploadAlertHooks(hooks);

    // Two failures before the first alert is answered: one alert; the kept item goes to the
    // presenter without one.
    DataHelper::showFailedUploadAlertWithListItem(QStringLiteral("first"));
    DataHelper::showFailedUploadAlertWithListItem(QStringLiteral("second"));
    DataHelper::showFailedUploadAlertWithListItem(QStringLiteral("kept"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return retried == 1 && handed == 1; }));
    // Leaves time for a wrongly queued second alert to show up before the count is checked.
    qvtest::spin(50);
    EXPECT_EQ(alerts, 1);

    // Once answered, the next failure gets its alert again.
    answer = 1;
    DataHelper::showFailedUploadAlertWithListItem(QStringLiteral("third"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, DataHelper::getFailedUploadsPath());
    EXPECT_EQ(alerts, 2);
    // The hooks refer to this test's local variables, so they must be cleared before it returns.
    DataHelper::setFailedUploadAlertHooks({});
}

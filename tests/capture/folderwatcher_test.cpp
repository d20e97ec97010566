// The screenshot-folder watcher against a real folder: which files count as new screenshots, the
// copy that goes to the upload road, and the user's file kept until its upload has completed.

#include "capture/screenshotfolderwatcher.h"
#include "core/datahelper.h"
#include "platform/foundation/userdefaults.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace {

class FilesProbe : public QVMessageListener
{
public:
    FilesProbe() { setListenTo({QStringLiteral("MSG_FILES_RECEIVED")}); }
    void receiveMessage(const QVMessagePtr &m) override
    {
        std::lock_guard lock(mutex);
        requests.append(m->data().toMap());
    }
    QList<QVariantMap> all()
    {
        std::lock_guard lock(mutex);
        return requests;
    }
    std::mutex mutex;
    QList<QVariantMap> requests;
};

class FolderWatcherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = qvtest::testHome() + QStringLiteral("/Pictures/Screenshots-")
            + QString::number(++s_run);
        QDir().mkpath(folder);
        settings().setObject(
            QStringLiteral("autouploadscreenshot"),
            QVariantMap{{"enabled", true},
                        {"showdialog", false},
                        {"bookmarkfolder", DataHelper::folderBookmarkData(folder)}});
        settings().setBool(QStringLiteral("removeScreenshot"), false);
        settings().setInteger(QStringLiteral("primaryaction"), 2);
        watcher().setSettleInterval(200);
        watcher().setItemFiles([](const QVariant &item) { return item.toStringList(); });
        QVMessageManager::sharedManager().addMessageListener(probe);
    }
    void TearDown() override
    {
        watcher().stopMonitoring();
        QVMessageManager::sharedManager().removeMessageListener(
            probe, {QStringLiteral("MSG_FILES_RECEIVED")});
    }

    static qv::UserDefaults &settings() { return qv::UserDefaults::standard(); }
    static ScreenshotFolderWatcher &watcher() { return ScreenshotFolderWatcher::shared(); }

    QString save(const QString &name, const char *format = "PNG")
    {
        QImage image(8, 6, QImage::Format_RGB32);
        image.fill(Qt::red);
        const QString path = QDir(folder).filePath(name);
        EXPECT_TRUE(image.save(path, format));
        return path;
    }

    // Waits for the scan that follows the folder's changes; returns what it handed on.
    QString nextScan()
    {
        QSignalSpy spy(&watcher(), &ScreenshotFolderWatcher::scanned);
        if (!qvtest::waitUntil([&] { return !spy.isEmpty(); }, 15000))
            return QStringLiteral("<no scan>");
        return spy.first().first().toString();
    }

    // A copy's folder is a new private one directly in the temporary folder, and the copy keeps
    // the screenshot's name.
    static void expectPrivateCopy(const QString &copy, const QString &name)
    {
        const QFileInfo info(copy);
        EXPECT_EQ(info.fileName(), name);
        EXPECT_TRUE(info.dir().dirName().startsWith(QStringLiteral("quorvella-screenshot-")))
            << copy.toStdString();
        EXPECT_EQ(QFileInfo(info.absolutePath()).absolutePath(),
                  QFileInfo(QDir::tempPath()).absoluteFilePath());
        struct stat st
        {
        };
        ASSERT_EQ(::stat(QFile::encodeName(info.absolutePath()).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700U);
        EXPECT_EQ(st.st_uid, ::getuid());
    }

    static inline int s_run = 0;
    QString folder;
    std::shared_ptr<FilesProbe> probe = std::make_shared<FilesProbe>();
};

TEST_F(FolderWatcherTest, OnlyNewScreenshotsOfTheFolderAreHandedOn)
{
    const QString before = save(QStringLiteral("Screenshot before.png"));
    watcher().startMonitoring();
    watcher().startMonitoring(); // a second start does nothing
    ASSERT_TRUE(watcher().isMonitoring());

    // Not screenshots: another type, a hidden file, a file in a subfolder, a name that says
    // nothing; none of them starts an upload.
    QFile pdf(QDir(folder).filePath(QStringLiteral("Screenshot notes.pdf")));
    ASSERT_TRUE(pdf.open(QIODevice::WriteOnly));
    pdf.write("%PDF-1.4\n");
    pdf.close();
    save(QStringLiteral(".Screenshot hidden.png"));
    QDir(folder).mkdir(QStringLiteral("sub"));
    save(QStringLiteral("sub/Screenshot inside.png"));
    save(QStringLiteral("capture.png"));
    EXPECT_EQ(nextScan(), QString());

    // Two screenshots in one burst: one scan, the newer one.
    save(QStringLiteral("Screen Shot one.png"));
    const QString newer = save(QStringLiteral("my screenshot two.JPG"), "JPEG");
    EXPECT_EQ(nextScan(), newer);
    ASSERT_TRUE(qvtest::waitUntil([&] { return probe->all().size() == 1; }));
    const QVariantMap request = probe->all().first();
    ASSERT_EQ(request.value("files").toStringList().size(), 1);
    const QString copy = request.value("files").toStringList().first();
    expectPrivateCopy(copy, QStringLiteral("my screenshot two.JPG"));
    EXPECT_EQ(request.value("uploadtype"), 4);
    EXPECT_EQ(request.value("uploadaction"), 2);
    EXPECT_TRUE(QFile::exists(copy));
    EXPECT_TRUE(QFile::exists(before));

    watcher().stopMonitoring();
    watcher().stopMonitoring(); // stopping when idle does nothing
    EXPECT_FALSE(watcher().isMonitoring());
}

TEST_F(FolderWatcherTest, TheUsersScreenshotGoesOnlyAfterItsUploadCompleted)
{
    settings().setBool(QStringLiteral("removeScreenshot"), true);
    watcher().startMonitoring();
    // What another user left under the screenshot's name in the shared temporary folder (here a
    // folder, which no removal would clear) neither stops the copy nor is touched by it.
    const QString blocker = QDir(QDir::tempPath()).filePath(QStringLiteral("Screenshot kept.png"));
    ASSERT_TRUE(QDir().mkpath(blocker));
    const QString planted = qvtest::writeFile(blocker + QStringLiteral("/planted"), "theirs");
    const QString original = save(QStringLiteral("Screenshot kept.png"));
    ASSERT_EQ(nextScan(), original);
    ASSERT_TRUE(qvtest::waitUntil([&] { return probe->all().size() == 1; }));
    const QString copy = probe->all().first().value("files").toStringList().value(0);
    expectPrivateCopy(copy, QStringLiteral("Screenshot kept.png"));
    QFile fresh(copy);
    ASSERT_TRUE(fresh.open(QIODevice::ReadOnly));
    EXPECT_EQ(QImage::fromData(fresh.readAll()).size(), QSize(8, 6));
    QFile theirs(planted);
    ASSERT_TRUE(theirs.open(QIODevice::ReadOnly));
    EXPECT_EQ(theirs.readAll(), QByteArray("theirs"));
    // Two screenshots of one name get copies of their own.
    const auto again = ScreenshotFolderWatcher::prepareUpload(original);
    ASSERT_TRUE(again);
    EXPECT_NE(QFileInfo(*again).absolutePath(), QFileInfo(copy).absolutePath());

    // Copied but not uploaded yet, or another upload completed: the user's file stays.
    EXPECT_TRUE(QFile::exists(original));
    QVMessageManager::sharedManager().send(QStringLiteral("MSG_UPLOAD_COMPLETED"),
                                           QStringList{QStringLiteral("/elsewhere/other.png")});
    qvtest::spin(200);
    EXPECT_TRUE(QFile::exists(original));

    // Its own upload completed: now it goes.
    QVMessageManager::sharedManager().send(QStringLiteral("MSG_UPLOAD_COMPLETED"),
                                           QStringList{copy});
    EXPECT_TRUE(qvtest::waitUntil([&] { return !QFile::exists(original); }));

    // Once the upload road is done with the files, each copy's folder goes with it; a path that
    // is no copy of ours (the other user's folder) is left alone.
    ScreenshotFolderWatcher::uploadDoneWith({copy, blocker, planted});
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(copy).absolutePath()));
    EXPECT_TRUE(QFileInfo::exists(QFileInfo(*again).absolutePath()));
    EXPECT_TRUE(QFileInfo::exists(planted));
    ScreenshotFolderWatcher::uploadDoneWith({*again});
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(*again).absolutePath()));
    QDir(blocker).removeRecursively();
}

// What a screenshot the user just took leads to: the offer of automatic upload until it was
// answered, then an upload only while signed in with automatic upload on.
TEST_F(FolderWatcherTest, APromptBeforeTheOfferWasAnsweredAnUploadAfterIt)
{
    class OfferProbe : public QVMessageListener
    {
    public:
        OfferProbe() { setListenTo({QStringLiteral("MSG_SHOW_ENABLE_SCREENSHOT")}); }
        void receiveMessage(const QVMessagePtr &m) override
        {
            std::lock_guard lock(mutex);
            offers.append(m->data().toString());
        }
        QStringList all()
        {
            std::lock_guard lock(mutex);
            return offers;
        }
        std::mutex mutex;
        QStringList offers;
    };
    auto offers = std::make_shared<OfferProbe>();
    QVMessageManager::sharedManager().addMessageListener(offers);
    struct Case
    {
        const char *name;
        std::optional<QVariantMap> setting; // none: the setting was never written
        bool signedIn;
        bool offered;
        bool uploaded;
    };
    const QVariant folderData = DataHelper::folderBookmarkData(folder);
    const Case cases[] = {
        {"never answered", std::nullopt, true, true, false},
        {"offer still open", QVariantMap{{"showdialog", true}, {"enabled", true}}, true, true,
         false},
        {"answered, on, signed in", QVariantMap{{"showdialog", false}, {"enabled", true}}, true,
         false, true},
        {"answered, on, signed out", QVariantMap{{"showdialog", false}, {"enabled", true}}, false,
         false, false},
        {"answered, off", QVariantMap{{"showdialog", false}, {"enabled", false}}, true, false,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.setting) {
            QVariantMap setting = *c.setting;
            setting.insert(QStringLiteral("bookmarkfolder"), folderData);
            settings().setObject(QStringLiteral("autouploadscreenshot"), setting);
        } else {
            settings().removeObject(QStringLiteral("autouploadscreenshot"));
        }
        DataHelper::setAccessToken(c.signedIn ? std::optional<QString>(QStringLiteral("token"))
                                              : std::nullopt);
        const QString shot = save(QStringLiteral("Screenshot %1.png").arg(QLatin1String(c.name)));
        const qsizetype offersBefore = offers->all().size();
        const qsizetype uploadsBefore = probe->all().size();
        watcher().showEnableScreenshotFor(shot);
        if (c.offered) {
            EXPECT_TRUE(qvtest::waitUntil([&] { return offers->all().contains(shot); }));
        }
        if (c.uploaded) {
            EXPECT_TRUE(qvtest::waitUntil([&] { return probe->all().size() > uploadsBefore; }));
        }
        qvtest::spin(200);
        EXPECT_EQ(offers->all().size(), offersBefore + (c.offered ? 1 : 0));
        EXPECT_EQ(probe->all().size(), uploadsBefore + (c.uploaded ? 1 : 0));
    }
    // No screenshot, no offer.
    settings().removeObject(QStringLiteral("autouploadscreenshot"));
    watcher().showEnableScreenshotFor(QString());
    qvtest::spin(200);
    EXPECT_EQ(offers->all().size(), 2);
    DataHelper::setAccessToken(std::nullopt);
    QVMessageManager::sharedManager().removeMessageListener(
        offers, {QStringLiteral("MSG_SHOW_ENABLE_SCREENSHOT")});
}

TEST(FolderWatcherRules, NamesTypesAndFolders)
{
    const std::pair<const char *, bool> names[] = {
        {"Screen Shot 2026-12-15 at 10.00.00.png", true},
        {"SCREENSHOT.png", true},
        {"screenshot_from_gnome.png", true},
        {"my screenshot.png", true},
        {"capture.png", false},
        {"", false},
    };
    for (const auto &[name, expected] : names)
        EXPECT_EQ(ScreenshotFolderWatcher::filenameLooksLikeScreenshot(QString::fromUtf8(name)),
                  expected)
            << name;
    for (const char *type : {"image/png", "image/jpeg", "image/heic", "image/heif"})
        EXPECT_TRUE(ScreenshotFolderWatcher::isSupportedScreenshotType(QString::fromLatin1(type)));
    for (const char *type : {"application/pdf", "video/mp4", ""})
        EXPECT_FALSE(ScreenshotFolderWatcher::isSupportedScreenshotType(QString::fromLatin1(type)));
}

} // namespace

// The editor window's flows with a canvas double: upload, save and copy, their failures, the
// "Discard changes?" prompt with captures waiting, title editing, keys, and the manager's entry.

#include "annotation/editor/annotationmanager.h"
#include "annotation/editor/annotationtitlebar.h"
#include "annotation/editor/annotationwindowcontroller.h"
#include "annotation/editor/editoroutput.h"
#include "core/datahelper.h"
#include "core/messagebus.h"
#include "foldersyncs.h"
#include "lookcheck.h"
#include "platform/foundation/userdefaults.h"
#include "smalldisk.h"
#include "standinserver.h"
#include "surfacedouble.h"
#include "testsupport.h"
#include "ui/imagecatalogue.h"
#include "ui/popupbutton.h"
#include "ui/textfields.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QNativeGestureEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <mutex>

namespace {

// Collects the notices the window posts on the message bus. They arrive on the bus's own queue
// while the test's thread reads them, so both sides go through the mutex.
class NoticeProbe : public QVMessageListener
{
public:
    // Subscribes to the one message name, so each message received can be taken as a notice with a
    // map as its data.
    NoticeProbe() { setListenTo({QStringLiteral("MSG_SHOW_NOTIFICATION")}); }
    void receiveMessage(const QVMessagePtr &m) override
    {
        std::lock_guard lock(mutex);
        notices.append(m->data().toMap());
    }
    // Returns a copy made under the lock. The other readers go through this, so they loop over a
    // list that cannot change beneath them and hold no lock while comparing.
    QList<QVariantMap> all()
    {
        std::lock_guard lock(mutex);
        return notices;
    }
    bool has(const QString &title) { return count(title) > 0; }
    // Counts repeats, which has() cannot tell apart. A test that saves under one name twice needs
    // the number to know that the second notice has come.
    int count(const QString &title)
    {
        int n = 0;
        for (const QVariantMap &notice : all())
            if (notice.value(QStringLiteral("title")).toString() == title)
                ++n;
        return n;
    }
    // Gives the message of the earliest notice with that title, even when later ones repeat it. An
    // empty string means either no such notice or one without a message.
    QString messageOf(const QString &title)
    {
        for (const QVariantMap &n : all())
            if (n.value(QStringLiteral("title")).toString() == title)
                return n.value(QStringLiteral("message")).toString();
        return {};
    }

private:
    std::mutex mutex;
    QList<QVariantMap> notices;
};

// One call of the window's annotationDone. A missing path means that no file was handed over, as
// after a copy or a close. The tests count these records to see how many times a run has ended.
struct Done
{
    std::optional<QString> path;
    std::optional<QString> code;
    std::optional<QString> parent;
    int action = -1;
};

// Gives each test a real window on a canvas double. The window owns the double, but the log is
// shared, so a test can read what the canvas was told and set what it answers, for example
// log->changed for "something was drawn".
class EditorWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto &d = qv::UserDefaults::standard();
        // Preferences outlive a window, so the ones these tests depend on are cleared before the
        // window is made. Otherwise the order of the tests could decide the result.
        for (const char *key : {"primaryaction", "screenshotformat", "annotationbookmark"})
            d.removeObject(QString::fromLatin1(key));
        QVMessageManager::sharedManager().addMessageListener(probe);
        window = std::make_unique<AnnotationWindowController>(std::make_unique<SurfaceDouble>(log));
        // The callback holds a bare pointer to the fixture, so the window must not outlive it;
        // TearDown destroys the window explicitly.
        window->annotationDone
            = [this](const std::optional<QString> &path, const std::optional<QString> &code,
                     const std::optional<QString> &parent, int action) {
                  done.append({path, code, parent, action});
              };
        // The counter is static while the fixture is made anew for each test, so every test in
        // this process gets a folder of its own.
        folder = qvtest::testHome() + QStringLiteral("/editor-") + QString::number(++run);
        QDir().mkpath(folder);
    }
    void TearDown() override
    {
        // The writer and the chooser are static and stay set after a test, and some tests install
        // lambdas that refer to their own local variables. They are taken out before anything else
        // so that nothing can call them later.
        EditorOutput::setPasteboardWriter({});
        AnnotationWindowController::setFolderChooser({});
        QVMessageManager::sharedManager().removeMessageListener(
            probe, {QStringLiteral("MSG_SHOW_NOTIFICATION")});
        // The window goes before its folder, so no window is left that still works with files
        // being removed.
        window.reset();
        QDir(folder).removeRecursively();
    }
    // Finds the button by its exact visible text. It returns together with the click, so neither
    // the sheet nor its button list is touched after a click that may have closed it. A failed
    // assertion here leaves just this helper; the calling test goes on.
    void clickSheetButton(const QString &text)
    {
        ASSERT_NE(window->discardSheet(), nullptr);
        for (QAbstractButton *b : window->discardSheet()->buttons())
            if (b->text() == text)
                return b->click();
        ADD_FAILURE() << "no button " << text.toStdString();
    }
    // One plain colour, so a single pixel tells which picture is loaded. The double paints a red
    // square over the first 4 by 4 pixels when it renders, which makes (1, 1) the mark and (60,
    // 40) the untouched picture.
    QImage picture(QColor color = Qt::darkCyan) const
    {
        QImage image(120, 80, QImage::Format_ARGB32);
        image.fill(color);
        return image;
    }
    // The path says where the picture belongs; the file itself does not have to exist, and the
    // test's folder starts out empty.
    void open(const QString &name = QStringLiteral("Screen Shot.png"))
    {
        window->loadImage(picture(), folder + QLatin1Char('/') + name, 1.0);
    }

    static inline int run = 0;
    std::shared_ptr<SurfaceDouble::Log> log = std::make_shared<SurfaceDouble::Log>();
    std::shared_ptr<NoticeProbe> probe = std::make_shared<NoticeProbe>();
    std::unique_ptr<AnnotationWindowController> window;
    QList<Done> done;
    QString folder;
};

// Covers the path from upload through the double's delayed rendering to the file and then the
// callback. The callback comes last, so once done has grown the file can be read.
TEST_F(EditorWindowTest, UploadWritesTheAnnotatedImageOverItsFileAndHandsOverTheAction)
{
    // Without an image nothing is written and nothing reported.
    window->upload();
    // Rendering ends on a later turn of the event loop, so checking at once would prove nothing.
    // The short spin gives a wrong report the time to arrive.
    qvtest::spin(100);
    EXPECT_TRUE(done.isEmpty());

    open();
    const QString path = folder + QStringLiteral("/Screen Shot.png");
    EXPECT_EQ(window->fileName(), QStringLiteral("Screen Shot"));
    // The primary action when it is valid, 0 when not; an options entry adds bit 8.
    qv::UserDefaults::standard().setInteger(QStringLiteral("primaryaction"), 3);
    window->upload();
    ASSERT_TRUE(qvtest::waitUntil([&] { return done.size() == 1; }));
    // The stored 3 is not accepted as a primary action, so 0 is reported. The path is the one the
    // picture was opened with, so the upload replaces that file and makes no second one.
    EXPECT_EQ(done.at(0).path, path);
    EXPECT_EQ(done.at(0).action, 0);
    const QImage written(path);
    ASSERT_FALSE(written.isNull());
    EXPECT_EQ(written.pixelColor(1, 1), QColor(Qt::red));
    EXPECT_EQ(written.pixelColor(60, 40), QColor(Qt::darkCyan));

    // The number passed in is combined with 8: 4 | 8 is 12. That bit tells the receiver that the
    // action was picked for this upload and does not come from the preference.
    window->upload(4);
    ASSERT_TRUE(qvtest::waitUntil([&] { return done.size() == 2; }));
    EXPECT_EQ(done.at(1).action, 12);
}

// The rename and upload options buttons show pictures, never a character standing in for one.
TEST_F(EditorWindowTest, TheTitleRowShowsIconsNotCharacters)
{
    open();
    // Painting the window once makes it ask for its pictures, so names that cannot be found are
    // known before missingNames() is checked at the end.
    window->grab();
    // The three characters are a pencil, a small down triangle and a multiplication sign, which
    // could pass for rename, menu and close pictures.
    for (const qvtest::DrawnText &run : qvtest::drawnTexts(window.get()))
        for (const QChar c : run.text)
            EXPECT_FALSE(c == QChar(0x270E) || c == QChar(0x25BE) || c == QChar(0x00D7))
                << run.text.toStdString();
    // Both pointers have to be of one type to share a braced list, hence the cast. The rename
    // button is found by object name, so changing that name makes the null check fail.
    for (QAbstractButton *b :
         {static_cast<QAbstractButton *>(window->uploadOptions()),
          window->findChild<QAbstractButton *>(QStringLiteral("editTitleButton"))}) {
        ASSERT_NE(b, nullptr);
        EXPECT_FALSE(b->icon().isNull()) << b->objectName().toStdString();
        EXPECT_FALSE(b->toolTip().isEmpty()) << b->objectName().toStdString();
    }
    EXPECT_TRUE(qv::images::missingNames().isEmpty())
        << qv::images::missingNames().join(QLatin1Char(' ')).toStdString();
}

TEST_F(EditorWindowTest, AFailedUploadKeepsTheEditorAndItsLibraryItemAndSaysSo)
{
    // The refused address opens nothing, yet the item's codes are kept: they are still there after
    // the failed upload below, although loadImage gives no codes.
    window->openItem(QStringLiteral("x.png"), QUrl(QStringLiteral("file:///etc/passwd")),
                     QStringLiteral("CODE"), QStringLiteral("PARENT"));
    // Only web addresses are fetched.
    EXPECT_FALSE(log->downloading);
    EXPECT_FALSE(window->isVisible());
    // The image's file cannot be written: its folder is a file.
    qvtest::writeFile(folder + QStringLiteral("/blocked"), "x");
    window->loadImage(picture(), folder + QStringLiteral("/blocked/shot.png"), 1.0);
    window->upload();
    ASSERT_TRUE(qvtest::waitUntil([&] { return probe->has(QStringLiteral("Upload failed")); }));
    // No completion on failure: a call here would tell the owner that the run had ended while the
    // picture is still unsaved.
    EXPECT_TRUE(done.isEmpty());
    EXPECT_EQ(window->replaceCode(), QStringLiteral("CODE"));
    EXPECT_EQ(window->parentCode(), QStringLiteral("PARENT"));

    // Once the file can be written the same upload goes through with the item's codes.
    QFile::remove(folder + QStringLiteral("/blocked"));
    // The blocking file is gone, so a folder can now take its place. The image is not loaded
    // again; the editor still holds it from the failed attempt.
    window->upload(1);
    ASSERT_TRUE(qvtest::waitUntil([&] { return done.size() == 1; }));
    EXPECT_EQ(done.at(0).code, QStringLiteral("CODE"));
    EXPECT_EQ(done.at(0).parent, QStringLiteral("PARENT"));
    // Success clears the code, so the next picture uploaded from this window does not replace the
    // same library item.
    EXPECT_FALSE(window->replaceCode().has_value());
}

// Downloads an item from a local server and compares the temporary folders before and after. The
// download's folder must be gone when the picture is up, and the upload must then manage without
// it.
TEST_F(EditorWindowTest, ALibraryItemOpenedInTheEditorLeavesNoEmptyFolderBehind)
{
    qvstandin::StandinServer server;
    ASSERT_TRUE(server.start());
    QByteArray png;
    {
        // The buffer lives in a block of its own, so it is finished with the byte array before the
        // route copies it.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture().save(&buffer, "png");
    }
    server.route("GET", QStringLiteral("/item/shot.png"), [png](const qvstandin::Request &) {
        return qvstandin::Response::text(png, 200, "image/png");
    });
    const QDir temp(DataHelper::getTempDirectory());
    const auto folders = [&] {
        return temp.entryList({QStringLiteral("annotate-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    };
    // Other runs may have left folders of this pattern behind, so the list is compared with its
    // earlier state and not with an empty one.
    const QStringList before = folders();
    window->openItem(QStringLiteral("shot.png"),
                     QUrl(server.origin() + QStringLiteral("/item/shot.png")),
                     QStringLiteral("CODE"), std::nullopt);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !log->image.isNull(); }, 20000));
    EXPECT_FALSE(log->downloading);
    EXPECT_EQ(folders(), before);

    // The upload that follows still has a place for its file.
    window->upload();
    ASSERT_TRUE(qvtest::waitUntil([&] { return done.size() == 1; }));
    // Stops the test when there is no path, since the lines below dereference it.
    ASSERT_TRUE(done.at(0).path);
    EXPECT_FALSE(QImage(*done.at(0).path).isNull());
    EXPECT_EQ(done.at(0).code, QStringLiteral("CODE"));
    // The test named no place for this file, and TearDown clears just the test's own folder, so
    // the one made for the upload is removed here.
    QDir(QFileInfo(*done.at(0).path).path()).removeRecursively();
}

// A library item that does not come down as a picture is named with the reason, never left as an
// empty editor in silence.
TEST_F(EditorWindowTest, ALibraryItemThatIsNoPictureIsNamedWithItsReason)
{
    qvstandin::StandinServer server;
    ASSERT_TRUE(server.start());
    // The reply has status 200, the image type and a correct PNG signature, so everything succeeds
    // up to decoding. This separates an unreadable picture from the failed download of the next
    // route.
    server.route("GET", QStringLiteral("/item/broken.png"), [](const qvstandin::Request &) {
        return qvstandin::Response::text("\x89PNG\r\n\x1a\n cut short", 200, "image/png");
    });
    server.route("GET", QStringLiteral("/item/gone.png"), [](const qvstandin::Request &) {
        return qvstandin::Response::text("no such item", 404, "text/plain");
    });
    struct Case
    {
        const char *name;
        const char *why;
    };
    const Case cases[] = {
        {"broken.png", "The picture could not be read"},
        {"gone.png", "The download failed"},
    };
    // Both cases use the same window and probe. The item's name is part of the notice title, so
    // the first case's notice cannot satisfy the second case's wait.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        const QString title = QStringLiteral("Cannot open '%1'").arg(name);
        window->openItem(name, QUrl(server.origin() + QStringLiteral("/item/") + name),
                         QStringLiteral("CODE"), std::nullopt);
        ASSERT_TRUE(qvtest::waitUntil([&] { return probe->has(title); }, 20000));
        // Just the start is compared, so the message may go on with details that differ from one
        // system to another.
        EXPECT_TRUE(probe->messageOf(title).startsWith(QLatin1String(c.why)))
            << probe->messageOf(title).toStdString();
        EXPECT_FALSE(log->downloading);
        EXPECT_TRUE(log->image.isNull());
    }
}

// Copying counts as finished when the clipboard writer returns true. The two writers stand for a
// clipboard that refuses and one that accepts, and the same open picture is tried with both.
TEST_F(EditorWindowTest, CopyClosesOnlyWhenTheClipboardTookTheImage)
{
    open(QStringLiteral("a long name of twenty-five.png"));
    EditorOutput::setPasteboardWriter([](QMimeData *) { return false; });
    window->copyAnnotatedImage();
    ASSERT_TRUE(qvtest::waitUntil([&] { return probe->has(QStringLiteral("Copy failed")); }));
    EXPECT_TRUE(done.isEmpty());

    QStringList types;
    // The formats are noted during the call, as the pointer is not kept for later. The list is
    // then compared after the copy has ended.
    EditorOutput::setPasteboardWriter([&](QMimeData *content) {
        types = content->formats();
        return true;
    });
    window->copyAnnotatedImage();
    ASSERT_TRUE(qvtest::waitUntil([&] { return done.size() == 1; }));
    EXPECT_FALSE(done.at(0).path.has_value());
    EXPECT_EQ(done.at(0).action, 0);
    EXPECT_TRUE(types.contains(QStringLiteral("image/png")));
    // The 26-character name is shortened in the notice to 24: its first 12 characters, an
    // ellipsis, and its last 11. The check below makes sure that the full name is not shown as
    // well.
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return probe->has(QStringLiteral("'a long name \u2026twenty-five' copied")); }));
    EXPECT_FALSE(probe->has(QStringLiteral("'a long name of twenty-five' copied")));
}

// Without a folder of the user's choice Save puts the picture in "Screenshots" in the desktop's
// pictures folder (made when missing) without asking; a chosen folder is used; a chosen one that
// is gone is asked for again.
TEST_F(EditorWindowTest, SaveGoesToThePicturesFolderAndAsksOnlyForAChosenFolderThatIsGone)
{
    const QString home = QDir::homePath();
    // The desktop's list of user folders is read from this file. Writing or removing it moves the
    // pictures folder, and $HOME in its value has to be expanded.
    const QString userDirs
        = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/user-dirs.dirs");
    struct Case
    {
        const char *what;
        QByteArray userDirs; // none: no such file
        QString pictures;
    };
    const Case cases[] = {
        {"no user folders set", {}, home + QStringLiteral("/Pictures")},
        {"a pictures folder of its own", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n",
         home + QStringLiteral("/Bilder")},
    };
    QStringList types;
    // A save also puts the picture on the clipboard, so a writer that accepts it is needed here;
    // the formats it sees are checked for the JPEG save.
    EditorOutput::setPasteboardWriter([&](QMimeData *content) {
        types = content->formats();
        return true;
    });
    int asked = 0;
    QString answer;
    // Counts how often the user would be asked. The answer is captured by reference and read at
    // the time of the call, so it can be filled in later, just before the save that needs it.
    AnnotationWindowController::setFolderChooser([&](QWidget *) {
        ++asked;
        return std::optional<QString>(answer);
    });
    int saved = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(userDirs);
        if (!c.userDirs.isEmpty())
            qvtest::writeFile(userDirs, c.userDirs);
        // Removed so that the save has to create both the pictures folder and "Screenshots" inside
        // it.
        QDir(c.pictures).removeRecursively();
        done.clear();
        window->loadImage(picture(), folder + QStringLiteral("/notes.png"), 1.0);
        window->saveAnnotatedImage();
        ASSERT_TRUE(qvtest::waitUntil([&] { return done.size() == 1; }));
        EXPECT_EQ(asked, 0);
        EXPECT_FALSE(QImage(c.pictures + QStringLiteral("/Screenshots/notes.png")).isNull());
        // The notice reaches its listeners on the message bus's own queue, after the save.
        ++saved;
        // Both cases post the same title, so the wait is for the running total: one notice after
        // the first save, two after the second. has() would already be true from the first.
        EXPECT_TRUE(qvtest::waitUntil(
            [&] { return probe->count(QStringLiteral("'notes' saved")) == saved; }));
        EXPECT_EQ(probe->messageOf(QStringLiteral("'notes' saved")),
                  QStringLiteral("Saved to \"Screenshots\""));
    }
    // Brings back the default pictures folder, which the last part of this test expects again.
    QFile::remove(userDirs);

    // A chosen folder is used; JPEG is saved as ".jpeg", the clipboard carries it as JPEG.
    qv::UserDefaults::standard().setInteger(QStringLiteral("screenshotformat"), 2);
    // The name's ending is not one the editor strips here, unlike ".png" above, so it stays part
    // of the name and the file becomes notes.tiff.jpeg.
    window->loadImage(picture(), folder + QStringLiteral("/notes.tiff"), 1.0);
    const QString first = folder + QStringLiteral("/first");
    const QString second = folder + QStringLiteral("/second");
    QDir().mkpath(first);
    QDir().mkpath(second);
    DataHelper::setAnnotationBookmark(first);
    done.clear();
    // Must exist before the save starts, since it has to see the sync that happens during it.
    qvtest::FolderSyncs syncs;
    window->saveAnnotatedImage();
    ASSERT_TRUE(qvtest::waitUntil([&] { return done.size() == 1; }));
    EXPECT_EQ(asked, 0);
    // "Saved" is said once the new name lasts across a power cut: its folder was synced.
    EXPECT_TRUE(QFile::exists(first + QStringLiteral("/notes.tiff.jpeg")));
    EXPECT_TRUE(syncs.synced(first));
    EXPECT_TRUE(types.contains(QStringLiteral("image/jpeg")));
    EXPECT_TRUE(
        qvtest::waitUntil([&] { return probe->has(QStringLiteral("'notes.tiff' saved")); }));

    // A chosen folder that is gone asks again; the image lands in the new choice, which later
    // saves use without asking.
    QDir(first).removeRecursively();
    answer = second;
    window->saveAnnotatedImage();
    ASSERT_TRUE(qvtest::waitUntil([&] { return done.size() == 2; }));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(QFile::exists(second + QStringLiteral("/notes.tiff.jpeg")));
    // The count stays at 1, which shows that the folder just picked was stored as the new choice.
    window->saveAnnotatedImage();
    ASSERT_TRUE(qvtest::waitUntil([&] { return done.size() == 3; }));
    EXPECT_EQ(asked, 1);

    // The folder chooser itself opens on a folder that is there, ready to be taken as it is.
    AnnotationWindowController::setFolderChooser({});
    QDir(second).removeRecursively();
    QString shown;
    // The dialog keeps control until it is answered, so the answer must be queued before the save
    // is called. It waits for the modal window, notes the folder it opened on and accepts it
    // unchanged.
    QTimer::singleShot(0, [&] {
        qvtest::waitUntil([&] { return QApplication::activeModalWidget() != nullptr; });
        if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
            shown = dialog->directory().absolutePath();
            // Called by name through the meta-object, because QFileDialog declares accept() as
            // protected.
            QMetaObject::invokeMethod(dialog, "accept");
        } else if (QWidget *other = QApplication::activeModalWidget()) {
            // A different modal window is closed as well, so an unexpected one makes the checks
            // fail and does not hang the test.
            other->close();
        }
    });
    window->saveAnnotatedImage();
    ASSERT_TRUE(qvtest::waitUntil([&] { return done.size() == 4; }));
    EXPECT_EQ(shown, home + QStringLiteral("/Pictures/Screenshots"));
    EXPECT_TRUE(QFile::exists(shown + QStringLiteral("/notes.tiff.jpeg")));
}

// A full disk is imitated with a small mounted one that is filled up. A save there must either
// replace the old file completely or leave it as it was.
TEST_F(EditorWindowTest, SavingOntoAFullDiskKeepsTheOldFileAndTheEditorAndSaysSo)
{
    const qvtest::SmallDisk disk(folder + QStringLiteral("/disk"), 64);
    // Mounting may not be allowed where the tests run. That says nothing about the editor, so the
    // test is skipped and not failed.
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const QByteArray old
        = QByteArray("an older file of the same name, whole") + QByteArray(500, 'x');
    // Written before the disk is filled, as there is no room afterwards. The content is no
    // picture, so a later successful decode proves that the file was replaced.
    qvtest::writeFile(disk.path() + QStringLiteral("/victim.png"), old);
    disk.fill();
    DataHelper::setAnnotationBookmark(disk.path());
    window->loadImage(picture(), folder + QStringLiteral("/victim.png"), 1.0);
    // The clipboard accepts the picture, which leaves the disk as the one cause for the failure.
    EditorOutput::setPasteboardWriter([](QMimeData *) { return true; });
    window->saveAnnotatedImage();
    ASSERT_TRUE(qvtest::waitUntil([&] { return probe->has(QStringLiteral("Save failed")); }));
    EXPECT_FALSE(probe->has(QStringLiteral("'victim' saved")));
    // The old file is whole, no half-written one is left beside it, and the editor still holds
    // the image.
    QFile kept(disk.path() + QStringLiteral("/victim.png"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), old);
    // Hidden files are listed too, since a temporary file may start with a dot. Comparing the
    // exact list catches leftovers of any name.
    EXPECT_EQ(QDir(disk.path()).entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{QStringLiteral(".filler"), QStringLiteral("victim.png")}));
    EXPECT_TRUE(done.isEmpty());
    EXPECT_EQ(window->fileName(), QStringLiteral("victim"));

    // With room again the same save goes through.
    QFile::remove(disk.path() + QStringLiteral("/.filler"));
    window->saveAnnotatedImage();
    ASSERT_TRUE(qvtest::waitUntil([&] { return done.size() == 1; }));
    EXPECT_FALSE(QImage(disk.path() + QStringLiteral("/victim.png")).isNull());
}

// Follows a single waiting place through cancel, close and discard. A capture that arrives over
// unsaved work waits there, a later one takes its place, and confirming the question opens it.
TEST_F(EditorWindowTest, TheWaitingCaptureOpensWithItsOwnPathAndScale)
{
    open();
    // An untouched picture makes way at once.
    window->annotate(picture(Qt::magenta), folder + QStringLiteral("/first.png"), 1.0);
    EXPECT_FALSE(window->discardVisible());
    EXPECT_EQ(log->image.pixelColor(0, 0), QColor(Qt::magenta));
    // Set by hand to stand for a drawing. The double's loadImage sets it back to false, so it has
    // to be set again after each new picture.
    log->changed = true;
    window->annotate(picture(Qt::blue), folder + QStringLiteral("/second.png"), 2.0);
    ASSERT_TRUE(window->discardVisible());
    QMessageBox *sheet = window->discardSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->text(), QStringLiteral("Discard changes?"));
    EXPECT_TRUE(sheet->informativeText().contains(QStringLiteral("new screenshot")))
        << sheet->informativeText().toStdString();
    // Two more captures while the sheet is up: the newest waits, with its own path and scale.
    window->annotate(picture(Qt::green), folder + QStringLiteral("/third.png"), 1.5);
    // Takes the place of the third, as that did of the second. The colour, path and scale checked
    // later must all belong to this one: yellow, fourth.png and 3.0, with nothing mixed in from
    // the others.
    window->annotate(picture(Qt::yellow), folder + QStringLiteral("/fourth.png"), 3.0);

    // Cancel keeps it waiting; closing and confirming opens it instead of ending the run.
    clickSheetButton(QStringLiteral("Cancel"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !window->discardVisible(); }));
    // Still the picture from before the question: cancelling keeps the work, but the capture is
    // not dropped either.
    EXPECT_EQ(log->image.pixelColor(0, 0), QColor(Qt::magenta));
    EXPECT_TRUE(window->hasWaitingImage());

    window->close();
    ASSERT_TRUE(window->discardVisible());
    clickSheetButton(QStringLiteral("Discard"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !window->discardVisible(); }));
    EXPECT_EQ(log->image.pixelColor(0, 0), QColor(Qt::yellow));
    EXPECT_DOUBLE_EQ(log->scale, 3.0);
    EXPECT_EQ(window->filePath(), folder + QStringLiteral("/fourth.png"));
    // Discarding opened the waiting capture, so the run goes on and its owner has not been told of
    // an end.
    EXPECT_TRUE(done.isEmpty());

    // Closing with nothing waiting ends the run: after the question when something was drawn,
    // at once when nothing was.
    log->changed = true;
    window->close();
    ASSERT_TRUE(window->discardVisible());
    EXPECT_TRUE(window->discardSheet()->informativeText().contains(QStringLiteral("close")));
    clickSheetButton(QStringLiteral("Discard"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return done.size() == 1; }));
    EXPECT_FALSE(done.at(0).path.has_value());
    // Loading resets the changed flag, so this close needs no question. It reports at once, which
    // is why the count is checked without waiting.
    open();
    window->close();
    EXPECT_FALSE(window->discardVisible());
    EXPECT_EQ(done.size(), 2);
}

// The question a user meets before work is thrown away: it names the picture, says what goes,
// has verbs on its buttons, and Enter (or Escape) keeps the work.
TEST_F(EditorWindowTest, TheDiscardQuestionNamesThePictureAndEnterKeepsTheWork)
{
    open(QStringLiteral("Chart for Ada.png"));
    log->changed = true;
    // Return and Enter are separate keys in Qt, the second being the one on the number pad, so
    // both are tried along with Escape.
    for (const int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        SCOPED_TRACE(key);
        window->close();
        // Fetched again on each round, since the question may be a new object every time the
        // window is closed.
        QMessageBox *sheet = window->discardSheet();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(qvtest::waitUntil([&] { return sheet->isVisible(); }));
        EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Chart for Ada \u2014 Quorvella"));
        EXPECT_EQ(sheet->text(), QStringLiteral("Discard changes?"));
        EXPECT_EQ(sheet->informativeText(),
                  QStringLiteral("Your changes to \u201CChart for Ada\u201D will be lost if you "
                                 "close this window."));
        QStringList buttons;
        for (QAbstractButton *b : sheet->buttons())
            buttons << b->text();
        // The order of the buttons depends on the platform's style, so they are sorted before
        // comparing.
        buttons.sort();
        EXPECT_EQ(buttons, (QStringList{QStringLiteral("Cancel"), QStringLiteral("Discard")}));
        // Enter presses the default button, so it has to be Cancel for a hasty key press to keep
        // the work.
        ASSERT_NE(sheet->defaultButton(), nullptr);
        EXPECT_EQ(sheet->defaultButton()->text(), QStringLiteral("Cancel"));
        QTest::keyClick(sheet, Qt::Key(key));
        ASSERT_TRUE(qvtest::waitUntil([&] { return !window->discardVisible(); }));
        EXPECT_TRUE(done.isEmpty());
        EXPECT_FALSE(log->image.isNull());
    }
}

// The upload comes while the name field is still open, so it has to take over the typed text
// itself. The slash and the colon are dropped, turning "a/b:c" into "abc", and the file keeps its
// folder and its ".png".
TEST_F(EditorWindowTest, AnUploadDuringATitleEditUsesTheNewName)
{
    open();
    window->beginTitleEditing();
    window->titleTextField()->setText(QStringLiteral("a/b:c"));
    window->upload();
    ASSERT_TRUE(qvtest::waitUntil([&] { return done.size() == 1; }));
    EXPECT_EQ(done.at(0).path, folder + QStringLiteral("/abc.png"));
    EXPECT_EQ(window->fileName(), QStringLiteral("abc"));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/abc.png")));

    // Two blanks keep the old name.
    window->beginTitleEditing();
    window->titleTextField()->setText(QStringLiteral("  "));
    window->endTitleEditing();
    EXPECT_EQ(window->fileName(), QStringLiteral("abc"));
}

TEST_F(EditorWindowTest, KeysZoomPickToolsAndTheRestIsSwallowedExceptWhileATitleIsEdited)
{
    open();
    // Calls the handler directly, so no focus is involved. The result says whether the window took
    // the key, not whether something changed.
    const auto press = [&](int key, Qt::KeyboardModifiers mods) {
        QKeyEvent event(QEvent::KeyPress, key, mods);
        return window->handleKey(&event);
    };
    log->zooms.clear();
    // With Ctrl, 1 stands for 10 percent and 0 for 100. The period sends -1, the same level as
    // "Fit to window" in the zoom menu.
    EXPECT_TRUE(press(Qt::Key_1, Qt::ControlModifier));
    EXPECT_TRUE(press(Qt::Key_0, Qt::ControlModifier));
    EXPECT_TRUE(press(Qt::Key_Period, Qt::ControlModifier));
    EXPECT_EQ(log->zooms, (QList<int>{10, 100, -1}));
    // The canvas sees plain keys first; a tool shortcut picks the tool.
    EXPECT_TRUE(press(Qt::Key_Delete, Qt::NoModifier));
    log->tools.clear();
    EXPECT_TRUE(press(Qt::Key_T, Qt::NoModifier));
    EXPECT_EQ(log->tools, QStringList{QStringLiteral("text")});
    EXPECT_FALSE(press(Qt::Key_Q, Qt::NoModifier));
    EXPECT_TRUE(press(Qt::Key_A, Qt::AltModifier));
    EXPECT_FALSE(press(Qt::Key_Z, Qt::ControlModifier));
    // A pinch steps the zoom by its fraction.
    window->titlebar()->scaleLevel = 50;
    window->titlebar()->updateZoomControls();
    log->zooms.clear();
    // A pinch value of 1.25 adds its part above 1 as points: 0.25 is 25, so 50 becomes 75.
    // Multiplying would give 62.5. The event goes to the canvas widget, where the fingers would
    // be, and the window has to notice it there.
    QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2,
                              QPointF(10, 10), QPointF(10, 10), QPointF(10, 10), 1.25, QPointF());
    QApplication::sendEvent(window->surface()->view(), &pinch);
    EXPECT_EQ(log->zooms, QList<int>{75});
    window->beginTitleEditing();
    // Both keys were taken a moment ago. During a title edit they are left alone, so that the text
    // field can have them.
    EXPECT_FALSE(press(Qt::Key_A, Qt::AltModifier));
    EXPECT_FALSE(press(Qt::Key_1, Qt::ControlModifier));
}

// The keys of a freshly opened editor: the name does not take them; Escape in the name being
// edited gives the name back; Escape closes an untouched picture at once and asks about one
// with work on it; Tab and Shift+Tab go on to move the focus.
TEST_F(EditorWindowTest, EscapeClosesTheEditorAndKeepsTheNameItHad)
{
    open();
    // Qt reports no focus widget until the window is active, and activation comes from the window
    // system, so it has to be waited for.
    ASSERT_TRUE(qvtest::waitUntil([&] { return QApplication::activeWindow() == window.get(); }));
    // Sends the key to whatever has the focus, as a real key press would go, and to the window
    // itself when nothing has. This tests the whole route, not just handleKey.
    const auto press = [&](int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget *focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : window.get(), Qt::Key(key), mods);
    };
    EXPECT_NE(QApplication::focusWidget(), window->titleTextField());

    window->beginTitleEditing();
    ASSERT_TRUE(window->titleTextField()->hasFocus());
    QTest::keyClicks(window->titleTextField(), QStringLiteral("Other name"));
    press(Qt::Key_Escape);
    EXPECT_EQ(window->titleTextField()->text(), QStringLiteral("Screen Shot"));
    EXPECT_EQ(window->fileName(), QStringLiteral("Screen Shot"));
    EXPECT_TRUE(window->titleTextField()->isReadOnly());
    EXPECT_NE(QApplication::focusWidget(), window->titleTextField());
    // One Escape must do one thing: it ended the title edit, so it may not close the window or
    // raise the question as well.
    EXPECT_FALSE(window->discardVisible());
    EXPECT_TRUE(done.isEmpty());

    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    // Qt delivers Shift+Tab as a key of its own, Key_Backtab, so handling Key_Tab alone would not
    // cover it.
    QKeyEvent backtab(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_FALSE(window->handleKey(&tab));
    EXPECT_FALSE(window->handleKey(&backtab));

    log->changed = true;
    press(Qt::Key_Escape);
    ASSERT_TRUE(window->discardVisible());
    clickSheetButton(QStringLiteral("Cancel"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !window->discardVisible(); }));
    EXPECT_TRUE(done.isEmpty());

    log->changed = false;
    // The closed question had taken the activation. Until the editor is active again, the next key
    // could miss it.
    ASSERT_TRUE(qvtest::waitUntil([&] { return QApplication::activeWindow() == window.get(); }));
    press(Qt::Key_Escape);
    EXPECT_FALSE(window->discardVisible());
    ASSERT_EQ(done.size(), 1);
    EXPECT_FALSE(done.at(0).path.has_value());
    EXPECT_EQ(window->titleTextField()->text(), QStringLiteral("Screen Shot"));
}

// Both functions are static and need no window. The large image is held to 1440 by 800 on a 1440
// by 900 screen, and the 100 by 50 one gets the smallest size, 650 by 400. With a padding of 20
// the picture's own space is 310 less in width and 180 less in height than the screen.
TEST(EditorWindowSizing, AnImageGetsTheSpaceTheScreenLeaves)
{
    EXPECT_EQ(AnnotationWindowController::contentSize(QSizeF(1440, 900), QSizeF(2000, 1500), 20),
              QSize(1440, 800));
    EXPECT_EQ(AnnotationWindowController::imageSpace(QSizeF(1440, 900), 20), QSizeF(1130, 720));
    EXPECT_EQ(AnnotationWindowController::contentSize(QSizeF(1440, 900), QSizeF(100, 50), 20),
              QSize(650, 400));
}

// The manager makes its windows itself, so the canvas double, the active state, the alert and the
// library lookup are put in through static hooks. Their lambdas read the fixture's fields when
// called, so a test can change active or reply in between.
class EditorManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before the manager exists, as its window needs a canvas from this factory. Each
        // canvas made here writes to the same log.
        AnnotationWindowController::setSurfaceFactory(
            [this] { return std::make_unique<SurfaceDouble>(log); });
        AnnotationManager::setIsActive([this] { return active; });
        AnnotationManager::setAlert(
            [this](const QString &message, const QString &info, const QString &button) {
                alerts.append(message + QLatin1Char('|') + info + QLatin1Char('|') + button);
            });
        // Answers at once, inside the call, with whatever reply holds. An empty reply stands for
        // an item that could not be fetched.
        AnnotationManager::setItemFetch(
            [this](const QString &code,
                   std::function<void(std::optional<AnnotationManager::Item>)> done) {
                fetched.append(code);
                done(reply);
            });
        manager = std::make_shared<AnnotationManager>();
        // Setting the completion is also what makes the manager create its window. A missing path
        // is recorded as an empty string, so that a run without a file still counts in paths.
        manager->setAnnotationDone([this](const std::optional<QString> &path,
                                          const std::optional<QString> &,
                                          const std::optional<QString> &,
                                          int) { paths.append(path.value_or(QString())); });
    }
    void TearDown() override
    {
        // The manager and its window go while the hooks are still in place. The spin at the end
        // lets queued calls run out before the fixture they point to is gone.
        manager.reset();
        AnnotationWindowController::setSurfaceFactory({});
        AnnotationManager::setIsActive({});
        AnnotationManager::setAlert({});
        AnnotationManager::setItemFetch({});
        qvtest::spin(50);
    }

    std::shared_ptr<SurfaceDouble::Log> log = std::make_shared<SurfaceDouble::Log>();
    std::shared_ptr<AnnotationManager> manager;
    bool active = true;
    QStringList alerts;
    QStringList fetched;
    QStringList paths;
    std::optional<AnnotationManager::Item> reply;
};

TEST_F(EditorManagerTest, ASetCompletionMakesTheWindowAndAClosedManagerOpensNothingMore)
{
    ASSERT_NE(manager->annotateWindow(), nullptr);
    QImage image(40, 30, QImage::Format_ARGB32);
    image.fill(Qt::magenta);
    manager->annotate(image, qvtest::testHome() + QStringLiteral("/m.png"), 1.0);
    EXPECT_FALSE(log->image.isNull());
    // The window's completion reaches the manager's owner.
    manager->upload();
    ASSERT_TRUE(qvtest::waitUntil([&] { return paths.size() == 1; }));
    EXPECT_EQ(paths.first(), qvtest::testHome() + QStringLiteral("/m.png"));

    manager->closeWindow();
    EXPECT_EQ(manager->annotateWindow(), nullptr);
    // Emptied by hand, so that a picture found in the log afterwards could come just from the
    // annotate call below.
    log->image = QImage();
    manager->annotate(image, std::nullopt, 1.0);
    EXPECT_TRUE(log->image.isNull());
    // A command while another program is active is dropped.
    active = false;
    manager->copyToClipboard();
    qvtest::spin(100);
    // The one entry is from the upload earlier on; neither closing the window nor this copy has
    // added another.
    EXPECT_EQ(paths.size(), 1);
}

TEST_F(EditorManagerTest, LibraryItemsOpenOnlyWithEditPermissionAndTheRightKeys)
{
    // Two entries without a path: nothing.
    manager->annotateWithData({{QStringLiteral("code"), QStringLiteral("c1")},
                               {QStringLiteral("name"), QStringLiteral("n")}});
    qvtest::spin(100);
    EXPECT_TRUE(fetched.isEmpty());
    EXPECT_FALSE(log->downloading);

    // No permission (false or missing) says so and opens nothing.
    for (std::optional<bool> permission : {std::optional<bool>(false), std::optional<bool>()}) {
        // Cleared on each round; otherwise the first round's alert would end the second round's
        // wait at once.
        alerts.clear();
        reply = AnnotationManager::Item{QStringLiteral("a.png"),
                                        QStringLiteral("https://127.0.0.1:1/a.png"),
                                        QStringLiteral("P"), permission};
        manager->annotateWithData({{QStringLiteral("code"), QStringLiteral("c2")}});
        ASSERT_TRUE(qvtest::waitUntil([&] { return !alerts.isEmpty(); }));
        EXPECT_EQ(alerts.first(),
                  QStringLiteral("Annotation failed|Make sure you are logged into the same "
                                 "workspace or account on both the web and desktop app to "
                                 "annotate the images.|Okay, got it"));
        EXPECT_FALSE(log->downloading);
    }
    // With permission the item's file is fetched, its code kept for the upload.
    reply->editPermission = true;
    manager->annotateWithData({{QStringLiteral("code"), QStringLiteral("c3")}});
    // The code arrives on the window after the lookup, so it is waited for. It comes from the data
    // passed in, while the parent checked next comes from the fetched item.
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return manager->annotateWindow()->replaceCode() == QStringLiteral("c3"); }));
    EXPECT_EQ(manager->annotateWindow()->parentCode(), QStringLiteral("P"));
    // The fetch (of a closed port) ends, and nothing opens from it.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !log->downloading; }, 30000));
    EXPECT_TRUE(log->image.isNull());
}

} // namespace

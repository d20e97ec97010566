// The first road a new user takes, end to end under Xvfb: the program starts against the
// stand-in web service, the user signs in through the browser, hands it a file with
// `quorvella FILE` (a later start that forwards to the running one), the file uploads, and the
// share link lands on the X clipboard with the "Link copied" notice. And a file handed over while
// the service is gone, which waits in Failed Uploads until it is sent again.
//
// The running program is the real start-up (AppDelegate with the program's own wiring) inside
// this test; every later start, the browser's "quorvella://auth" hand-back included, is the real
// executable, which forwards over the single-instance socket.

#include "account/authenticationcontroller.h"
#include "accountstandin.h"
#include "app/appdelegate.h"
#include "app/programwiring.h"
#include "app/singleinstance.h"
#include "core/appstate.h"
#include "core/datahelper.h"
#include "library/window/mainviewcontroller.h"
#include "openedpages.h"
#include "platform/foundation/userdefaults.h"
#include "platform/notifications/desktopnotifications.h"
#include "platform/notifications/toastpanel.h"
#include "platform/workspace/workspace.h"
#include "programstart.h"
#include "standin/realtime/realtimestandin.h"
#include "standinserver.h"
#include "testsupport.h"
#include "ui/custombutton.h"
#include "upload/streaming/faileduploadswindow.h"
#include "upload/streaming/pendingrecordingstore.h"
#include "uploadstandin.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <mutex>

namespace {

const QString kClientId = QStringLiteral("e2e-client-id-0123456789abcdefghij");
const QString kClientSecret = QStringLiteral("e2e-client-secret-0123456789abcdef");

class EndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A runtime folder of this run's own, so the single-instance socket is private to it.
        qvtest::usePrivateRuntime(QStringLiteral("run"));

        realtime.attach(server);
        ASSERT_TRUE(server.start());
        accounts = qvstandin::AccountStandin::install(server, kClientId, kClientSecret);
        uploads = qvstandin::UploadStandin::install(server);
        qvtest::prepareProgramStart(server.origin().toUtf8());
        // What the deployment left in the settings: the sign-in client's credentials.
        auto &defaults = qv::UserDefaults::standard();
        defaults.setString(QStringLiteral("oauth.clientid"), kClientId);
        defaults.setString(QStringLiteral("oauth.clientsecret"), kClientSecret);
        defaults.synchronize();

        // The browser: remembers the pages the program opens.
        pages.install();
    }

    void TearDown() override
    {
        delegate.reset();
        server.stop();
    }

    void startProgram()
    {
        ASSERT_TRUE(instance.listen());
        delegate = qvtest::startProgram(qvtest::programOptions(), &instance);
    }

    static void runLaterStart(const QStringList &arguments)
    {
        qvtest::runLaterStart(QStringLiteral(QV_PROGRAM), arguments);
    }

    AuthenticationController *visibleSignInView()
    {
        for (QWidget *w : QApplication::allWidgets()) {
            if (auto *view = qobject_cast<AuthenticationController *>(w); view && view->isVisible())
                return view;
        }
        return nullptr;
    }

    // Whether some X client owns the CLIPBOARD selection of the display.
    static bool clipboardOwnedOnDisplay()
    {
        Display *display = XOpenDisplay(nullptr);
        if (!display)
            return false;
        const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
        const bool owned = XGetSelectionOwner(display, clipboard) != None;
        XCloseDisplay(display);
        return owned;
    }

    qvstandin::StandinServer server;
    qvstandin::RealtimeStandin realtime;
    std::shared_ptr<qvstandin::AccountStandin> accounts;
    std::shared_ptr<qvstandin::UploadStandin> uploads;
    SingleInstance instance;
    std::unique_ptr<AppDelegate> delegate;
    qvtest::OpenedPages pages;
};

TEST_F(EndToEndTest, SignInUploadAFileFromTheCommandLineAndFindItsLinkOnTheClipboard)
{
    ASSERT_NE(qgetenv("QT_QPA_PLATFORM"), "offscreen");
    DataHelper::setAccessToken(std::nullopt);
    startProgram();
    qvtest::spin(300);
    EXPECT_TRUE(server.requests().isEmpty()); // a cold start without a token asks nothing

    // `quorvella` again, without arguments: the running program shows its window, signed out.
    runLaterStart({});
    ASSERT_TRUE(qvtest::waitUntil([&] { return visibleSignInView() != nullptr; }, 10000));

    // The notices shown from now on (a later notice replaces the panel of an earlier one).
    QStringList notices;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&notices] {
        if (auto *panel = qv::ToastPanel::current()) {
            const QString notice = panel->title() + QStringLiteral(" | ") + panel->body();
            if (!notices.contains(notice))
                notices.append(notice);
        }
    });
    watcher.start(10);

    // Sign in with a provider: the program opens the service's page in the browser, and the
    // browser hands the answer back as a "quorvella://auth" link (the token alone, as the
    // service sends it), which the desktop gives to a new start of the program.
    QTest::mouseClick(visibleSignInView()->googleBtn, Qt::LeftButton);
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return pages.page(QStringLiteral("/auth/google")).has_value(); }));
    const QString callback
        = qvstandin::AccountStandin::followSignInPage(*pages.page(QStringLiteral("/auth/google")));
    ASSERT_TRUE(callback.startsWith(QLatin1String("quorvella://auth?"))) << callback.toStdString();
    runLaterStart({callback});
    ASSERT_TRUE(qvtest::waitUntil(
        [] {
            return DataHelper::isLoggedIn()
                && AppStateManager::shared().currentState().hasComponentOfClass<LoggedInState>();
        },
        20000));
    const QString token = DataHelper::accessToken().value_or(QString());
    EXPECT_TRUE(server.isTokenValid(token));
    // A notice names the account the sign-in ended in; the window (opened again, as a new user
    // leaves it to the tour) is the signed-in list.
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return notices.contains(QStringLiteral("Signed in | Signed in as ada@standin.invalid"));
    })) << notices.join(QStringLiteral("; ")).toStdString();
    runLaterStart({});
    ASSERT_TRUE(qvtest::waitUntil([] {
        for (QWidget *w : QApplication::allWidgets()) {
            if (qobject_cast<MainViewController *>(w) && w->isVisible())
                return true;
        }
        return false;
    }));
    EXPECT_EQ(visibleSignInView(), nullptr);

    // `quorvella FILE`: forwarded like a drop; the file uploads.
    QByteArray bytes(150000, Qt::Uninitialized);
    for (auto &b : bytes)
        b = char(QRandomGenerator::global()->bounded(256));
    const QString file
        = qvtest::writeFile(qvtest::testHome() + QStringLiteral("/Pictures/holiday.png"), bytes);
    QGuiApplication::clipboard()->clear();
    runLaterStart({file});
    ASSERT_TRUE(qvtest::waitUntil([&] { return uploads->completedItems().size() == 1; }, 60000));
    const QString code = uploads->completedItems().first();
    EXPECT_EQ(uploads->storedFile(code).value_or(QByteArray()), bytes);

    // The share link is on the X clipboard, and the notice says so.
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return QGuiApplication::clipboard()->text().contains(code); }, 20000));
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith(QLatin1String("http")));
    EXPECT_TRUE(clipboardOwnedOnDisplay());
    ASSERT_TRUE(qvtest::waitUntil([&] {
        for (const QString &notice : notices) {
            if (notice.startsWith(QLatin1String("'holiday"))
                && notice.endsWith(
                    QLatin1String("' copied | Link copied to clipboard (use Ctrl+V to paste)")))
                return true;
        }
        return false;
    })) << notices.join(QStringLiteral("; ")).toStdString();
    // The user's own file stays where it was.
    EXPECT_TRUE(QFile::exists(file));
}

} // namespace

namespace {

// A signed-in program whose service goes away while the user hands it a file.
class FailedFileUploadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qvtest::usePrivateRuntime(QStringLiteral("run-failed"));
        realtime.attach(server);
        ASSERT_TRUE(server.start());
        accounts = qvstandin::AccountStandin::install(server, kClientId, kClientSecret);
        uploads = qvstandin::UploadStandin::install(server);
        qvtest::prepareProgramStart(server.origin().toUtf8());
        qvtest::signInFromEarlierStart(server, *accounts, token, true);
        ASSERT_TRUE(instance.listen());
        delegate = qvtest::startProgram(qvtest::programOptions(), &instance);
        ASSERT_TRUE(qvtest::waitUntilSignedIn());
        // What the user is told: the program's notices and its message boxes (answered with
        // their first button as they appear).
        QObject::connect(&watcher, &QTimer::timeout, [this] {
            if (auto *panel = qv::ToastPanel::current()) {
                const QString notice = panel->title() + QStringLiteral(" | ") + panel->body();
                if (!notices.contains(notice))
                    notices.append(notice);
            }
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(w);
                if (!box || !box->isVisible() || box->property("qvtest-seen").toBool())
                    continue;
                box->setProperty("qvtest-seen", true);
                boxes.append(box->text() + QStringLiteral(" | ") + box->informativeText());
                QTimer::singleShot(0, box, [box] { box->reject(); });
            }
        });
        watcher.start(10);
    }

    void TearDown() override
    {
        watcher.stop();
        delegate.reset();
        server.stop();
        DataHelper::setAccessToken(std::nullopt);
    }

    static FailedUploadsWindow *failedUploadsWindow()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *window = qobject_cast<FailedUploadsWindow *>(w);
                window && window->isVisible())
                return window;
        return nullptr;
    }

    const QString token = QStringLiteral("failed-file-token");
    qvstandin::StandinServer server;
    qvstandin::RealtimeStandin realtime;
    std::shared_ptr<qvstandin::AccountStandin> accounts;
    std::shared_ptr<qvstandin::UploadStandin> uploads;
    SingleInstance instance;
    std::unique_ptr<AppDelegate> delegate;
    QTimer watcher;
    QStringList notices;
    QStringList boxes;
};

} // namespace

// `quorvella --file` while the service is gone: the upload fails, a whole copy of the file waits
// in Failed Uploads (the user's own file stays where it is), the user is told once, and the
// window's Upload sends the very bytes once the service is back.
TEST_F(FailedFileUploadTest, AFileWhoseUploadFailsWaitsWholeInFailedUploadsAndIsToldOnce)
{
    QByteArray bytes(300000, Qt::Uninitialized);
    for (auto &b : bytes)
        b = char(QRandomGenerator::global()->bounded(256));
    const QString file
        = qvtest::writeFile(qvtest::testHome() + QStringLiteral("/Pictures/receipt.png"), bytes);
    const quint16 port = server.port();
    server.stop();
    qvtest::runLaterStart(QStringLiteral(QV_PROGRAM), {QStringLiteral("--file"), file});

    const auto keptRecord = [] {
        for (const PendingRecording &record : PendingRecordingStore::shared()->allRecords())
            if (record.manifest && record.manifest->singleFile == QStringLiteral("receipt.png")
                && record.manifest->state == PendingRecordingState::failed)
                return std::optional(record);
        return std::optional<PendingRecording>();
    };
    ASSERT_TRUE(qvtest::waitUntil([&] { return keptRecord().has_value(); }, 30000))
        << "notices: " << notices.join(QStringLiteral("; ")).toStdString()
        << "\nmessage boxes: " << boxes.join(QStringLiteral("; ")).toStdString();
    QFile copy(keptRecord()->directory + QStringLiteral("/receipt.png"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), bytes);
    QFile original(file);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(original.readAll(), bytes);
    // Listed in the window, which comes forward by itself.
    FailedUploadsWindow *window = nullptr;
    ASSERT_TRUE(qvtest::waitUntil([&] {
        window = failedUploadsWindow();
        return window && window->rowFor(keptRecord()->id);
    }));
    // Told once: one notice of the failure, no message box on top of it.
    qvtest::spin(1500);
    EXPECT_EQ(notices.filter(QStringLiteral("failed"), Qt::CaseInsensitive).size(), 1)
        << notices.join(QStringLiteral("; ")).toStdString();
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QStringLiteral("; ")).toStdString();

    // The service is back: Upload sends the kept bytes, and the record goes.
    ASSERT_TRUE(server.start(port));
    auto *upload
        = window->rowFor(keptRecord()->id)->findChild<QPushButton *>(QStringLiteral("upload"));
    ASSERT_NE(upload, nullptr);
    upload->click();
    ASSERT_TRUE(qvtest::waitUntil([&] { return uploads->completedItems().size() == 1; }, 60000));
    EXPECT_EQ(uploads->storedFile(uploads->completedItems().first()).value_or(QByteArray()), bytes);
    EXPECT_TRUE(qvtest::waitUntil([&] { return !keptRecord().has_value(); }, 20000));
}

// Upload pressed in Failed Uploads on a kept file while the service still refuses it (its
// duplicate check answers 500): the program goes on, the file waits in the window again, whole,
// and the new failure is told once.
TEST_F(FailedFileUploadTest, AKeptFileSentAgainWhileTheServiceStillFailsWaitsThereAgain)
{
    const QByteArray bytes(200000, 'k');
    const QString file
        = qvtest::writeFile(qvtest::testHome() + QStringLiteral("/Documents/notes.txt"), bytes);
    const quint16 port = server.port();
    server.stop();
    qvtest::runLaterStart(QStringLiteral(QV_PROGRAM), {QStringLiteral("--file"), file});
    const auto kept = [] {
        for (const PendingRecording &record : PendingRecordingStore::shared()->allRecords())
            if (record.manifest && record.manifest->singleFile == QStringLiteral("notes.txt"))
                return std::optional(record);
        return std::optional<PendingRecording>();
    };
    const auto listed = [&] {
        FailedUploadsWindow *window = failedUploadsWindow();
        const auto record = kept();
        return record && record->manifest->state == PendingRecordingState::failed
            && PendingRecordingStore::shared()->isIdle(record->id) && window
            && window->rowFor(record->id);
    };
    ASSERT_TRUE(qvtest::waitUntil(listed, 30000))
        << notices.join(QStringLiteral("; ")).toStdString();
    const QString id = kept()->id;

    const QString check = QStringLiteral("/api/v3/items/match_items_for_replace");
    server.fail(qvstandin::Failure::answer(check, 500).repeat(-1));
    ASSERT_TRUE(server.start(port));
    notices.clear();
    auto *upload
        = failedUploadsWindow()->rowFor(id)->findChild<QPushButton *>(QStringLiteral("upload"));
    ASSERT_NE(upload, nullptr);
    upload->click();
    ASSERT_TRUE(qvtest::waitUntil([&] { return server.requestCount(check) >= 1; }, 30000));
    ASSERT_TRUE(qvtest::waitUntil(listed, 30000))
        << notices.join(QStringLiteral("; ")).toStdString();
    EXPECT_EQ(kept()->id, id);
    QFile copy(kept()->directory + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), bytes);
    qvtest::spin(1500);
    EXPECT_EQ(notices.filter(QStringLiteral("failed"), Qt::CaseInsensitive).size(), 1)
        << notices.join(QStringLiteral("; ")).toStdString();
    EXPECT_TRUE(uploads->completedItems().isEmpty());
}

// The service holds every request. The user hands over a file and, seeing nothing, hands it over
// again; the first attempt's duplicate check comes to nothing (its time-out, or an answer that is
// no answer) and that attempt is given up with its notice. The service answers again: the second
// hand-over is sent, and so is every file handed over after it, byte for byte.
TEST_F(FailedFileUploadTest, AFileHandedOverAgainDuringAStallIsSentAndSoIsEveryLaterOne)
{
    const auto randomBytes = [](int size) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (auto &b : bytes)
            b = char(QRandomGenerator::global()->bounded(256));
        return bytes;
    };
    const QByteArray aBytes = randomBytes(200000);
    const QByteArray bBytes = randomBytes(120000);
    const QString a
        = qvtest::writeFile(qvtest::testHome() + QStringLiteral("/Documents/a.bin"), aBytes);
    const QString b
        = qvtest::writeFile(qvtest::testHome() + QStringLiteral("/Documents/b.bin"), bBytes);
    server.fail(qvstandin::Failure::holdUntilReleased(
        QStringLiteral("/api/v3/items/match_items_for_replace")));
    qvtest::runLaterStart(QStringLiteral(QV_PROGRAM), {a});
    ASSERT_TRUE(qvtest::waitUntil([&] { return server.heldCount() == 1; }, 30000));
    qvtest::runLaterStart(QStringLiteral(QV_PROGRAM), {a});
    // The list sends one ordinary upload at a time: the second waits behind the held one.
    ASSERT_TRUE(qvtest::waitUntil(
        [] { return MainViewController::mainController()->uploadItems().size() == 2; }, 30000));

    // The held check ends without an answer to use, as when the program's own limit passes.
    server.releaseHeld(qvstandin::Response::empty(503));
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            return notices.contains(
                QStringLiteral("Upload failed | Please try again to upload 'a.bin'"));
        },
        30000))
        << notices.join(QStringLiteral("; ")).toStdString();
    // The second hand-over goes on to the service, which still holds it; then it answers again.
    ASSERT_TRUE(qvtest::waitUntil([&] { return server.heldCount() == 1; }, 30000))
        << "the file handed over again never reached the service";
    server.clearFailures();
    server.releaseHeld();

    qvtest::runLaterStart(QStringLiteral(QV_PROGRAM), {b});
    ASSERT_TRUE(qvtest::waitUntil([&] { return uploads->completedItems().size() == 2; }, 60000))
        << "completed: " << uploads->completedItems().size()
        << "\nnotices: " << notices.join(QStringLiteral("; ")).toStdString();
    const QStringList codes = uploads->completedItems();
    EXPECT_EQ(uploads->storedFile(codes.at(0)).value_or(QByteArray()), aBytes);
    EXPECT_EQ(uploads->storedFile(codes.at(1)).value_or(QByteArray()), bBytes);
    EXPECT_EQ(notices.filter(QStringLiteral("Upload failed")).size(), 1)
        << notices.join(QStringLiteral("; ")).toStdString();
}

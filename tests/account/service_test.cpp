// The user-info facade, the avatars, the verification window and the account pane against the
// stand-in web service.
#include "account/avatarview.h"
#include "account/qvaccountviewcontroller.h"
#include "account/qvemailverification.h"
#include "accounttest.h"
#include "platform/foundation/notificationcenter.h"
#include "ui/colors.h"
#include "ui/custombutton.h"
#include "ui/panels.h"
#include "ui/progressviews.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>

#include <functional>

using namespace accounttest;

namespace {

// Counts "userAvatarImageUpdated" per view model.
class AvatarNotes
{
public:
    // The handler captures this, so the object must stay at one address for as long as the
    // observer is registered; the destructor ends the registration.
    AvatarNotes()
    {
        m_token = qv::NotificationCenter::defaultCenter().addObserver(
            QVNotificationName::userAvatarImageUpdated(), [this](const qv::Notification &n) {
                std::lock_guard lock(m_mutex);
                // The raw pointer is kept only to be compared, so it does not keep the avatar
                // alive. A test must hold its own shared pointer while it counts, or a new avatar
                // could reuse the address. A notification with another kind of object is stored as
                // null and matches no real avatar.
                m_objects.append(n.object.value<UserAvatarViewModelPtr>().get());
            });
    }
    ~AvatarNotes() { qv::NotificationCenter::defaultCenter().removeObserver(m_token); }
    int count(const UserAvatarViewModel *vm)
    {
        std::lock_guard lock(m_mutex);
        return int(m_objects.count(vm));
    }

private:
    std::mutex m_mutex;
    // One entry per notification, duplicates kept: the number of equal entries is the count.
    QList<const UserAvatarViewModel *> m_objects;
    quint64 m_token = 0;
};

} // namespace

// The observer, the join and the completion all write to the probe's one event list, so a single
// comparison at the end proves their order.
TEST_F(AccountTest, FetchInstallsTheRecordThenAnnouncesJoinsAndCompletes)
{
    auto &probe = realtimeProbe();
    const quint64 token = qv::NotificationCenter::defaultCenter().addObserver(
        QVNotificationName::userInfoUpdated(), [&probe](const qv::Notification &n) {
            if (n.object.value<UserInfoViewModelPtr>())
                probe.note(QStringLiteral("posted"));
        });
    // The list may already hold entries, so only those added after this point are compared.
    const int before = int(probe.eventList().size());
    bool done = false;
    UserInfoController::shared().fetch(
        [&](const UserInfoViewModelPtr &holder, const std::optional<AccountError> &error) {
            EXPECT_TRUE(holder);
            EXPECT_FALSE(error);
            EXPECT_TRUE(qv::DispatchQueue::isMainThread());
            probe.note(QStringLiteral("done"));
            done = true;
        });
    ASSERT_TRUE(qvtest::waitUntil([&] { return done; }, 10000));
    // Removed before the later steps, so that another post cannot add an entry behind the join
    // that is read with last() further down.
    qv::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(probe.eventList().mid(before),
              (QStringList{QStringLiteral("posted"), QStringLiteral("joined:desk-team"),
                           QStringLiteral("done")}));

    // What the rest of the program reads: the default workspace is the team one.
    auto &facade = UserInfoController::shared();
    EXPECT_EQ(facade.userRole(), QStringLiteral("admin"));
    EXPECT_EQ(facade.desktopFolder(), QStringLiteral("desk-team"));
    EXPECT_EQ(facade.SettingsWorkspaceUrl(),
              server.origin() + QStringLiteral("/w/team/settings/workspace"));
    EXPECT_EQ(facade.WebDashboardUrl(), server.origin() + QStringLiteral("/w/team"));
    EXPECT_EQ(facade.timezoneDesc(), QStringLiteral("London (+0)"));
    // The part size is 10 * 1024 * 1024 bytes, the direct limit below 8 * 1024 * 1024.
    EXPECT_EQ(DataHelper::UploadPartSize(), 10485760u);
    EXPECT_EQ(DataHelper::DirectUploadLimit(), 8388608u);
    // The readable sizes count in steps of 1024. The account pane's test has the same record in
    // bytes: 524288000 / 1024 / 1024 = 500 MB, and 2000000000 / 1024 / 1024 / 1024 = 1.8626, shown
    // as 1.86 GB.
    EXPECT_EQ(DataHelper::storageUsedReadable(), QStringLiteral("500 MB"));
    EXPECT_EQ(DataHelper::storageTotalReadable(), QStringLiteral("1.86 GB"));
    EXPECT_TRUE(DataHelper::uploadAllowed());
    EXPECT_FALSE(DataHelper::downloadAllowed());
    EXPECT_EQ(DataHelper::maxUploadLimitReadable(), QStringLiteral("10.00 GB"));
    EXPECT_EQ(DataHelper::logo().value(QStringLiteral("light")), QStringLiteral("l.png"));
    // A new account's storage is a quarter used: no notice that it is filling up.
    EXPECT_FALSE(facade.viewModel()->workspaceNotification().has_value());

    // The socket's authentication joins the room again; losing it does nothing.
    std::function<void(bool)> authenticated;
    {
        // The callback is copied under the probe's mutex but called after the lock is released, so
        // whatever it notes in the probe cannot meet a lock this thread still holds.
        std::lock_guard lock(probe.mutex);
        authenticated = probe.authenticated;
    }
    ASSERT_TRUE(authenticated);
    // The last entry so far is "done", so a join found at the end must be a new one. There is no
    // wait before the check: the join has to be noted before the call returns.
    authenticated(false);
    authenticated(true);
    EXPECT_EQ(probe.eventList().last(), QStringLiteral("joined:desk-team"));

    // Sign-out empties the facade.
    facade.reset();
    EXPECT_EQ(facade.name(), QString());
    // With no record the address counts as validated, so an empty facade does not look like an
    // account that still has to verify.
    EXPECT_TRUE(facade.isEmailValidated());
    EXPECT_FALSE(facade.SettingsPersonalUrl());
    EXPECT_EQ(facade.userRole(), QStringLiteral("member"));
    EXPECT_EQ(DataHelper::storageUsedReadable(), QStringLiteral("0 MB"));
}

TEST_F(AccountTest, ARecordThatFailsToDecodeLeavesThePreviousOne)
{
    // fetch() hands back the error if there was one, so false means success. This first record is
    // the one that must survive both failures below.
    ASSERT_FALSE(fetch());
    // The answer has status 200 and is well-formed JSON, so neither the transport nor the syntax
    // is at fault: the record's content is what gets refused.
    server.fail(qvstandin::Failure::answer(
        QStringLiteral("/api/v3/user/details"), 200,
        R"({"data":{"name":"x","workspaces":[{"id":"w","user_role":"Owner"}]}})"));
    const auto failure = fetch();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->domain(), QStringLiteral("com.quorvella.Quorvella.network"));
    EXPECT_FALSE(failure->isNetworkError());
    // The refused record carries the name "x", which would show here if it had been installed even
    // in part.
    EXPECT_EQ(UserInfoController::shared().name(), QStringLiteral("ada lovelace"));
    EXPECT_TRUE(logText().contains(QStringLiteral("User record could not be decoded")));

    // A service that cannot be reached is a network error: the start-up flow tries again.
    server.fail(qvstandin::Failure::dropConnection(QStringLiteral("/api/v3/user/details")));
    const auto dropped = fetch();
    ASSERT_TRUE(dropped);
    EXPECT_TRUE(dropped->isNetworkError());
    EXPECT_EQ(UserInfoController::shared().name(), QStringLiteral("ada lovelace"));
}

TEST_F(AccountTest, UserEventsOfTheSocket)
{
    ASSERT_FALSE(fetch());
    std::function<void(const QVariantMap &)> userUpdate;
    {
        std::lock_guard lock(realtimeProbe().mutex);
        userUpdate = realtimeProbe().userUpdate;
    }
    ASSERT_TRUE(userUpdate);
    const QString details = QStringLiteral("/api/v3/user/details");

    // Storage changed: the record is fetched again.
    QJsonObject record = accounts->record(kToken);
    // The service's record changes before the event is sent, and the event itself carries only a
    // type, so the new name can reach the facade only through another fetch.
    record.insert(QStringLiteral("name"), QStringLiteral("Ada King"));
    accounts->setRecord(kToken, record);
    // Taken before the event, so that exactly one further request can be shown, here and again
    // after the ignored events.
    const int requests = server.requestCount(details);
    userUpdate({{QStringLiteral("type"), QStringLiteral("storage")}});
    ASSERT_TRUE(qvtest::waitUntil(
        [] { return UserInfoController::shared().name() == QLatin1String("Ada King"); }, 10000));
    EXPECT_EQ(server.requestCount(details), requests + 1);

    // Nothing for events without a text type or of another type.
    for (const QVariantMap &event :
         {QVariantMap{}, QVariantMap{{QStringLiteral("type"), 3}},
          QVariantMap{{QStringLiteral("type"), QStringLiteral("avatar")}}})
        userUpdate(event);
    // There is no condition to wait for when nothing should happen, so the event loop gets some
    // time in which an unwanted request would show up.
    qvtest::spin(200);
    EXPECT_EQ(server.requestCount(details), requests + 1);
    EXPECT_EQ(bus->count(QStringLiteral("MSG_LOG_OUT")), 0);

    // The password changed elsewhere: signed out, with the default texts or the event's own.
    userUpdate({{QStringLiteral("type"), QStringLiteral("authentication")}});
    userUpdate({{QStringLiteral("type"), QStringLiteral("authentication")},
                {QStringLiteral("title"), QStringLiteral("T")},
                {QStringLiteral("message"), QStringLiteral("M")}});
    // The sign-out is posted right after its notice: wait for both.
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return bus->count(QStringLiteral("MSG_SHOW_NOTIFICATION")) == 2
            && bus->count(QStringLiteral("MSG_LOG_OUT")) >= 2;
    }));
    // The wait above ends at two or more sign-outs. The pause lets a surplus one arrive before the
    // exact count is checked.
    qvtest::spin(50);
    EXPECT_EQ(bus->count(QStringLiteral("MSG_LOG_OUT")), 2);
    QStringList titles;
    for (const auto &d : bus->data(QStringLiteral("MSG_SHOW_NOTIFICATION")))
        titles << d.toMap().value(QStringLiteral("title")).toString() + QLatin1Char('/')
                + d.toMap().value(QStringLiteral("message")).toString();
    // Sorted so that the comparison does not depend on the order of delivery: "Password changed"
    // comes before "T".
    titles.sort();
    EXPECT_EQ(titles,
              (QStringList{QStringLiteral("Password changed/You\u2019ve been logged out "
                                          "because the password was changed. Please "
                                          "login again."),
                           QStringLiteral("T/M")}));
}

TEST_F(AccountTest, AvatarShowsTheInitialThenTheDownloadedPicture)
{
    // Created before the fetch, because the downloads may start with the record and an
    // announcement made earlier would be missed.
    AvatarNotes notes;
    // Hold the first answer back, so the view shows the initial before the picture.
    server.fail(qvstandin::Failure::delay(QStringLiteral("/standin/avatars/thumb.png"), 300));
    ASSERT_FALSE(fetch());
    const UserAvatarViewModelPtr avatar = UserInfoController::shared().avatar();
    ASSERT_TRUE(avatar);
    AvatarView view;
    view.resize(40, 40);
    view.setAvatar(avatar);
    // The initial is the first letter of "ada lovelace", in upper case.
    EXPECT_EQ(view.textFiled->text(), QStringLiteral("A"));
    EXPECT_EQ(view.baseView->background(), QColor(0x1e, 0x90, 0xff));
    EXPECT_FALSE(view.baseView->isHidden());
    EXPECT_TRUE(view.image().isNull());

    ASSERT_TRUE(qvtest::waitUntil([&] { return !view.image().isNull(); }, 10000));
    // The base view carries the initial and its colour, and it gives way once there is a picture.
    EXPECT_TRUE(view.baseView->isHidden());
    EXPECT_EQ(view.image().pixelColor(0, 0), QColor(30, 160, 90));
    // One announcement for the thumbnail and one for the full picture. The thumbnail is held back,
    // so the two may finish in either order; the test waits for the count and assumes no sequence.
    ASSERT_TRUE(qvtest::waitUntil([&] { return notes.count(avatar.get()) == 2; }, 10000));
    EXPECT_FALSE(avatar->full().isNull());
    EXPECT_EQ(avatar->downloadPath(),
              server.origin() + QStringLiteral("/standin/avatars/thumb.png"));
    EXPECT_EQ(avatar->fullDownloadPath(),
              server.origin() + QStringLiteral("/standin/avatars/full.png"));

    // The same record again keeps the finished avatar and downloads nothing.
    const int requests = accounts->avatarRequests();
    ASSERT_FALSE(fetch());
    // This compares pointers: the very same view model has to be kept, not an equal copy, or views
    // that hold it would be left with an outdated one.
    EXPECT_EQ(UserInfoController::shared().avatar(), avatar);
    qvtest::spin(100);
    EXPECT_EQ(accounts->avatarRequests(), requests);
}

TEST_F(AccountTest, AvatarDownloadsThatFailOrAreNoPictures)
{
    AvatarNotes notes;
    // The record is built by hand so that the two addresses can fail in different ways: the
    // thumbnail gets an error page, the full picture loses its connection.
    UserAvatarModel record;
    record.name = QStringLiteral("zoe");
    record.avatarURL = QUrl(server.origin() + QStringLiteral("/standin/avatars/missing.png"));
    record.avatarFullURL = QUrl(server.origin() + QStringLiteral("/standin/avatars/dropped.png"));
    server.fail(qvstandin::Failure::dropConnection(QStringLiteral("/standin/avatars/dropped.png")));
    // Creating the view model is enough to start the downloads; nothing else in this test asks for
    // them.
    const auto avatar = UserAvatarViewModel::create(record);
    // An error page is no picture, but it counts as an answer: announced and noted.
    ASSERT_TRUE(qvtest::waitUntil([&] { return avatar->downloadPath().has_value(); }, 10000));
    EXPECT_EQ(notes.count(avatar.get()), 1);
    EXPECT_TRUE(avatar->thumb().isNull());
    // No answer at all: nothing noted, nothing announced.
    ASSERT_TRUE(server.waitForRequests(QStringLiteral("/standin/avatars/dropped.png"), 1));
    // The wait above makes sure that the request has reached the service. Without it, the checks
    // below could pass merely because the download had not begun.
    qvtest::spin(300);
    EXPECT_FALSE(avatar->fullDownloadPath());
    EXPECT_EQ(notes.count(avatar.get()), 1);

    // Without addresses nothing is requested.
    const int requests = accounts->avatarRequests();
    UserAvatarModel bare;
    bare.name = QStringLiteral("x");
    const auto quiet = UserAvatarViewModel::create(bare);
    qvtest::spin(200);
    EXPECT_EQ(accounts->avatarRequests(), requests);
    EXPECT_EQ(notes.count(quiet.get()), 0);
}

TEST_F(AccountTest, VerificationWindowResendsChecksAndSignsOut)
{
    QJsonObject record = accounts->record(kToken);
    // The key has to be written exactly like this: set to true, it is what makes
    // isEmailValidated() false below.
    record.insert(QStringLiteral("require_validaiton"), true);
    accounts->setRecord(kToken, record);
    ASSERT_FALSE(fetch());
    ASSERT_FALSE(UserInfoController::shared().isEmailValidated());
    // From here on, delays pass only through advance(), so 30 seconds need no real waiting. The
    // waits for answers of the service still run in real time.
    qv::DispatchClock::useManualClock();

    QVEmailVerification window;
    window.resize(420, 300);
    EXPECT_EQ(window.textFieldEmail->text(), QStringLiteral("ada@standin.invalid"));
    int verified = 0;
    // Counts only the calls with true, so a failed check leaves the number as it was.
    window.didVerify = [&](bool yes) { verified += yes ? 1 : 0; };

    // Resend: the check mark, the overlay down after 2 s, the button back after 30 s.
    window.resendEmail();
    // Checked straight after the call: the overlay has to be up before the service answers.
    EXPECT_FALSE(window.viewOverlay->isHidden());
    EXPECT_EQ(window.overlayColor(), QColor::fromRgbF(1, 1, 1, 0.92F));
    // The status text becoming visible is the sign that the answer has been handled and the delays
    // have started.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !window.textFieldStatus->isHidden(); }, 10000));
    EXPECT_EQ(window.textFieldStatus->text(), QStringLiteral("Verification email sent"));
    EXPECT_EQ(accounts->resendCount(), 1);
    EXPECT_FALSE(window.buttonResend->isEnabled());
    EXPECT_FALSE(window.viewOverlay->isHidden());
    qv::DispatchClock::advance(2);
    // Advancing the clock only makes the delayed block due. It still has to run, hence the wait.
    ASSERT_TRUE(qvtest::waitUntil([&] { return window.viewOverlay->isHidden(); }));
    // 2 + 28 = 30 seconds since the answer, the moment at which the button comes back.
    qv::DispatchClock::advance(28);
    ASSERT_TRUE(qvtest::waitUntil([&] { return window.buttonResend->isEnabled(); }));
    EXPECT_EQ(window.buttonResend->textColor(), qv::color::qvBlueButtonColor());

    // A resend the service refuses no longer leaves the window blocked.
    server.fail(qvstandin::Failure::answer(QStringLiteral("/api/v3/user/resend_verification_email"),
                                           500, "{}"));
    window.resendEmail();
    // This relies on the status text having been hidden again. If the one from the first send were
    // still showing, the wait would end at once and the next check would meet the old text.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !window.textFieldStatus->isHidden(); }, 10000));
    // Only the success text is ruled out; the wording of the failure is left open.
    EXPECT_NE(window.textFieldStatus->text(), QStringLiteral("Verification email sent"));
    qv::DispatchClock::advance(2);
    ASSERT_TRUE(qvtest::waitUntil([&] { return window.viewOverlay->isHidden(); }));

    // Continue while unverified: the cross; after verifying: didVerify(true).
    window.checkVerification();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !window.textFieldStatus->isHidden(); }, 10000));
    EXPECT_EQ(window.textFieldStatus->text(), QStringLiteral("Email has not been verified"));
    EXPECT_EQ(verified, 0);
    // This changes the record at the service only. The window learns of it through the next check.
    accounts->verify(kToken);
    window.checkVerification();
    ASSERT_TRUE(qvtest::waitUntil([&] { return verified == 1; }, 10000));

    // 402: nothing left to send; the record is fetched again and the main window shown.
    window.show();
    server.fail(qvstandin::Failure::answer(QStringLiteral("/api/v3/user/resend_verification_email"),
                                           402, "{}"));
    window.resendEmail();
    // The window was shown just before, since isVisible() is false for a window never shown and
    // the wait would then prove nothing.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !window.isVisible(); }, 10000));
    // The bus delivers on its own thread, after the window has closed.
    EXPECT_TRUE(qvtest::waitUntil(
        [&] { return bus->data(QStringLiteral("MSG_SHOW_WINDOW")).contains(QVariant(true)); }));

    // Another address: signed out, window closed.
    window.show();
    // The window closes before the call returns, while the sign-out message travels over the bus
    // and has to be waited for. A count of exactly one also shows that none of the earlier steps
    // signed out.
    window.changeEmail();
    EXPECT_FALSE(window.isVisible());
    ASSERT_TRUE(qvtest::waitUntil([&] { return bus->count(QStringLiteral("MSG_LOG_OUT")) == 1; }));
}

TEST_F(AccountTest, AccountPaneShowsTheUserAndSignsOut)
{
    QWidget preferences;
    // The pane belongs to its parent widget, which deletes it, so the test keeps a plain pointer.
    auto *pane = new QVAccountViewController(&preferences);
    preferences.show();
    // Nothing known yet: zero storage, and the links open nothing but still close the window.
    EXPECT_EQ(pane->storageLabel->text(), QStringLiteral("0 MB of 0 MB"));
    EXPECT_EQ(pane->progressIndicator->maxValue(), 0);
    // A null avatar must be accepted, as the pane can exist before any record does.
    pane->avatarView->setAvatar(nullptr);
    pane->settingsClicked();
    pane->visitAdminConsole();
    EXPECT_TRUE(openedSecureAddresses().isEmpty());
    EXPECT_FALSE(preferences.isVisible());
    // Another object than a record holder changes nothing.
    qv::NotificationCenter::defaultCenter().post(QVNotificationName::userInfoUpdated(),
                                                 QVariant(QStringLiteral("x")));
    // Gives a handler that reacted wrongly to the text object the time to change the pane before
    // the check.
    qvtest::spin(50);
    EXPECT_FALSE(pane->avatarView->target());

    ASSERT_FALSE(fetch());
    // The test never calls the pane after the fetch: it has to pick up the record from the
    // notification by itself.
    ASSERT_TRUE(qvtest::waitUntil([&] { return pane->avatarView->target() != nullptr; }));
    EXPECT_EQ(pane->nameLabel->text(), QStringLiteral("ada lovelace"));
    EXPECT_EQ(pane->emailLabel->text(), QStringLiteral("ada@standin.invalid"));
    EXPECT_EQ(pane->storageLabel->text(), QStringLiteral("500 MB of 1.86 GB"));
    // The bar works in bytes while the label shows rounded text: 524288000 of 2000000000 is about
    // 26 percent.
    EXPECT_EQ(pane->progressIndicator->maxValue(), 2000000000.0);
    EXPECT_EQ(pane->progressIndicator->doubleValue(), 524288000.0);
    EXPECT_EQ(pane->avatarView->avatar(), UserInfoController::shared().avatar());

    // The avatar and the links open the settings pages signed in and close the window.
    preferences.show();
    // A release at (5, 5), inside the avatar. The list of held buttons is empty because the left
    // one has just gone up.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    // sendEvent() delivers before it returns, so the window can be checked on the next line
    // without waiting.
    QCoreApplication::sendEvent(pane->avatarView, &release);
    EXPECT_FALSE(preferences.isVisible());
    pane->visitAdminConsole();
    // No address had been opened before the fetch, so the list holds just these two, in the order
    // of the clicks.
    EXPECT_EQ(openedSecureAddresses(),
              (QStringList{server.origin() + QStringLiteral("/w/team/settings/personal/account"),
                           server.origin() + QStringLiteral("/w/team/settings/workspace")}));

    // Where signing out would lose something the user keeps the session by saying no.
    int asked = 0;
    // The guard decides by calling proceed or leaving it alone. It declines the first time and
    // agrees the second, so one guard covers both answers.
    qv::account::setSignOutGuard([&](const std::function<void()> &proceed) {
        if (++asked > 1)
            proceed();
    });
    pane->buttonSignout->click();
    qvtest::spin(50);
    EXPECT_EQ(bus->count(QStringLiteral("MSG_LOG_OUT")), 0);
    pane->buttonSignout->click();
    // The guard refers to the local variable asked, so it is taken away before the test can
    // return, even through the failing assertion below.
    qv::account::setSignOutGuard({});
    EXPECT_EQ(asked, 2);
    ASSERT_TRUE(qvtest::waitUntil([&] { return bus->count(QStringLiteral("MSG_LOG_OUT")) == 1; }));
    EXPECT_EQ(pane->buttonSignout->title(), QStringLiteral("Sign Out"));
    EXPECT_EQ(QVAccountViewController::viewIdentifier(), QStringLiteral("AccountPreferences"));
    EXPECT_EQ(QVAccountViewController::toolbarItemLabel(), QStringLiteral("Account"));
}

// The account views without a service: avatar view, profile view, sign-in view states, pages and
// settings menu.
#include "account/accountsupport.h"
#include "account/authenticationcontroller.h"
#include "account/avatarview.h"
#include "account/browsersignin.h"
#include "account/qvemailverification.h"
#include "account/usermenuprofileview.h"
#include "core/messagebus.h"
#include "lookcheck.h"
#include "platform/foundation/notificationcenter.h"
#include "testsupport.h"
#include "ui/cursorbutton.h"
#include "ui/custombutton.h"
#include "ui/imagecatalogue.h"
#include "ui/panels.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <mutex>

namespace {

// The event is built by hand and sent with sendEvent, which delivers it before returning, so
// whatever the release sets off has happened when the caller checks it. No press goes before it: a
// widget tested this way has to act on the release alone.
void release(QWidget *w)
{
    // The left button is the one that changed, and none is still held, which is how a real release
    // of a single button looks.
    QMouseEvent e(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton,
                  Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

// Stands in for the pointer moving onto the widget. The three points are the local, window and
// screen positions; they may be equal because these tests only need the fact of entering.
void enter(QWidget *w)
{
    QEnterEvent e(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(w, &e);
}

// Listens on the message bus and keeps each message as one "NAME=data" string, so a test can
// compare or count whole messages as text. A false value reads "MSG_SHOW_WINDOW=false", and a
// message without data ends at the equals sign, as in "MSG_SHOW_TOUR=".
class Bus : public QVMessageListener
{
public:
    // The constructor registers with this list and the fixture's TearDown removes the listener
    // with the same list. A name added in only one of those places would leave the two out of
    // step.
    static QStringList names()
    {
        return {QStringLiteral("MSG_SHOW_WINDOW"), QStringLiteral("MSG_SHOW_CONTROL"),
                QStringLiteral("MSG_SHOW_TOUR")};
    }
    Bus() { setListenTo(names()); }
    void receiveMessage(const QVMessagePtr &m) override
    {
        // The same mutex guards the writing here and the copying in list(), so messages may arrive
        // on another thread while a test polls.
        std::lock_guard lock(mutex);
        seen.append(m->name() + QLatin1Char('=') + m->data().toString());
    }
    // Returns a copy made under the lock; the caller can go through it while further messages are
    // added.
    QStringList list()
    {
        std::lock_guard lock(mutex);
        return seen;
    }
    std::mutex mutex;
    QStringList seen;
};

} // namespace

TEST(AvatarViewTest, PlaceholderInitialColourAndCircle)
{
    AvatarView view;
    view.resize(40, 40);
    view.show();
    // No avatar: the placeholder picture over an "avatar-list-bg" disc without text.
    EXPECT_FALSE(view.image().isNull());
    EXPECT_EQ(view.textFiled->text(), QString());
    EXPECT_EQ(view.baseView->background(),
              qv::account::namedColor(QStringLiteral("avatar-list-bg")));
    // Half of the 40-point side, which turns the square base view into a full disc. The picture
    // gets the same radius so that it fills the same circle.
    EXPECT_EQ(view.baseView->cornerRadius(), 20);
    EXPECT_EQ(view.imageCornerRadius(), 20);

    UserAvatarModel record;
    record.name = QStringLiteral("grace hopper");
    record.color = QColor(200, 10, 10);
    const auto avatar = UserAvatarViewModel::create(record);
    view.setAvatar(avatar);
    EXPECT_EQ(view.textFiled->text(), QStringLiteral("G"));
    EXPECT_EQ(view.baseView->background(), QColor(200, 10, 10));
    EXPECT_TRUE(view.image().isNull());
    EXPECT_FALSE(view.baseView->isHidden());
    // The initial is drawn in white on the colour.
    const QImage shot = view.grab().toImage();
    // The point (20, 4) is on the vertical middle line, 16 points above the centre and so inside
    // the radius of 20, but still above the letter. It therefore shows the plain fill.
    EXPECT_EQ(shot.pixelColor(20, 4), QColor(200, 10, 10));

    // Notices about another avatar, or without one, change nothing.
    const auto other = UserAvatarViewModel::create(record);
    // The other avatar is built from the very same record, so name and colour match. Only the
    // identity of the avatar object tells the view that this notice is not meant for it.
    qv::NotificationCenter::defaultCenter().post(QVNotificationName::userAvatarImageUpdated(),
                                                 QVariant::fromValue(other));
    qv::NotificationCenter::defaultCenter().post(QVNotificationName::userAvatarImageUpdated());
    // Runs the event loop for a moment, so that a reaction which is merely delayed would show up
    // before the check that nothing changed.
    qvtest::spin(30);
    EXPECT_FALSE(view.baseView->isHidden());

    // Without a colour: "avatar-list-bg".
    view.setAvatar(UserAvatarViewModel::create(UserAvatarModel{}));
    EXPECT_EQ(view.baseView->background(),
              qv::account::namedColor(QStringLiteral("avatar-list-bg")));
    EXPECT_EQ(view.textFiled->text(), QString());
}

// Works through the combinations in order: neither target nor action, a target alone, both
// together, and last an action whose target has been deleted. Only with both does a release count
// as a click and the cursor turn into a hand.
TEST(AvatarViewTest, ActsAsAButtonOnlyWithTargetAndAction)
{
    AvatarView view;
    view.resize(30, 30);
    int clicks = 0;
    release(&view);
    enter(&view);
    EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);

    QObject target;
    view.setTarget(&target);
    release(&view);
    EXPECT_EQ(clicks, 0);
    view.setAction([&](AvatarView *sender) {
        EXPECT_EQ(sender, &view);
        ++clicks;
    });
    // The cursor is read after a fresh enter event, because the first one came when the view was
    // not yet a button.
    enter(&view);
    EXPECT_EQ(view.cursor().shape(), Qt::PointingHandCursor);
    release(&view);
    EXPECT_EQ(clicks, 1);

    // A target that is gone takes the button away.
    auto *shortLived = new QObject;
    view.setTarget(shortLived);
    // The action is still set at this point, so the click count can stay at 1 only if the view
    // notices by itself that the target object no longer exists.
    delete shortLived;
    release(&view);
    EXPECT_EQ(clicks, 1);
}

TEST(ProfileViewTest, ShowsTheUserAndForwardsTheAvatarClick)
{
    UserMenuProfileView profile;
    EXPECT_EQ(profile.name(), QString());
    profile.setName(QStringLiteral("Grace"));
    profile.setEmail(QStringLiteral("g@x"));
    EXPECT_EQ(profile.nameLabel->text(), QStringLiteral("Grace"));
    EXPECT_EQ(profile.emailLabel->text(), QStringLiteral("g@x"));
    UserAvatarModel record;
    record.name = QStringLiteral("grace");
    const auto avatar = UserAvatarViewModel::create(record);
    profile.setAvatar(avatar);
    EXPECT_EQ(profile.avatarView->avatar(), avatar);
    EXPECT_EQ(profile.avatarView->textFiled->text(), QStringLiteral("G"));

    release(profile.avatarView); // nothing set: nothing happens
    int clicks = 0;
    // The callback is set after the avatar was handed over, and the click still reaches it: the
    // profile view looks the callback up at the time of the click.
    profile.didClickAvatar = [&] { ++clicks; };
    release(profile.avatarView);
    EXPECT_EQ(clicks, 1);
}

// Runs the sign-in view without a browser or a service. Pages that would open are collected in a
// list and bus messages are recorded, so each test drives real buttons and then reads both
// records.
class SignInViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both variables belong to the process, not to the fixture, and must be in place before a
        // test builds its view. The origin supplies the host that the tests expect in the opened
        // links and in the first menu item.
        qputenv("QUORVELLA_SITE_ORIGIN", "https://site.example.invalid");
        qputenv("QUORVELLA_OAUTH_CLIENT_ID", "views-client-id");
        // Returning true reports the page as opened. The function refers to this fixture object,
        // which is why TearDown has to replace it before the object goes away.
        qv::account::setURLOpener([this](const QUrl &url) {
            opened.append(url);
            return true;
        });
        bus = std::make_shared<Bus>();
        QVMessageManager::sharedManager().addMessageListener(bus);
    }
    void TearDown() override
    {
        QVMessageManager::sharedManager().removeMessageListener(bus, Bus::names());
        qv::account::setURLOpener({});
        // The sign-in object is shared by the whole process, and a click on a provider button
        // leaves it pending. Ending it here keeps that from reaching the next test.
        BrowserSignIn::shared().end();
    }
    QStringList openedPaths() const
    {
        QStringList out;
        for (const QUrl &u : opened) {
            QUrlQuery q(u);
            q.removeAllQueryItems(QStringLiteral("state"));
            QUrl bare = u;
            bare.setQuery(q);
            out << bare.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority);
        }
        return out;
    }
    QList<QUrl> opened;
    std::shared_ptr<Bus> bus;
};

TEST_F(SignInViewTest, TextsFollowTheState)
{
    AuthenticationController view;
    EXPECT_EQ(view.state(), AuthenticationController::State::signin);
    EXPECT_EQ(view.titleLabel->text(), QStringLiteral("Sign in to Quorvella"));
    EXPECT_EQ(view.googleBtn->title(), QStringLiteral("Sign in with Google"));
    EXPECT_EQ(view.signInSignUpButton->title(), QStringLiteral("Sign Up"));
    EXPECT_EQ(view.bottombarInfoLabel->text(), QStringLiteral("Don't have an account?"));
    EXPECT_TRUE(view.signupInfo->isHidden());

    view.signInSignUpButton->click();
    // Gives the event loop a turn before the texts are read, so that updates put off by the click
    // have been carried out.
    qvtest::spin(20);
    EXPECT_EQ(view.state(), AuthenticationController::State::signup);
    EXPECT_EQ(view.titleLabel->text(), QStringLiteral("Sign up for Quorvella"));
    for (auto *b : {view.googleBtn, view.appleBtn, view.microsoftBtn, view.emailBtn})
        EXPECT_TRUE(b->title().startsWith(QLatin1String("Sign up with ")))
            << b->title().toStdString();
    EXPECT_EQ(view.signInSignUpButton->title(), QStringLiteral("Sign In"));
    EXPECT_EQ(view.bottombarInfoLabel->text(), QStringLiteral("Already have an account?"));
    EXPECT_FALSE(view.signupInfo->isHidden());
    EXPECT_TRUE(view.signInSSO->isHidden());

    // A title that is neither of the two switch texts must leave the state alone. The view is in
    // signup here, so a handler that simply toggled would be caught.
    view.switchHandler(QStringLiteral("Other"));
    qvtest::spin(20);
    EXPECT_EQ(view.state(), AuthenticationController::State::signup);
    view.signInSignUpButton->click();
    qvtest::spin(20);
    EXPECT_EQ(view.state(), AuthenticationController::State::signin);
    EXPECT_EQ(view.emailBtn->title(), QStringLiteral("Sign in with Email"));

    // As the user sees it: every text showable, every image from the catalogue.
    qv::images::clearMissingNames();
    view.resize(360, 520);
    view.show();
    EXPECT_TRUE(qvtest::unshowableTexts(&view).isEmpty())
        << qvtest::unshowableTexts(&view).join(QLatin1Char('|')).toStdString();
    // Grabbing the view paints it, so images that are looked up only while painting are also
    // counted before the list of missing names is read.
    view.grab();
    EXPECT_TRUE(qv::images::missingNames().isEmpty());
}

TEST_F(SignInViewTest, ButtonsOpenTheServicePagesAndStartASignIn)
{
    AuthenticationController view;
    for (auto *b : {view.googleBtn, view.appleBtn, view.microsoftBtn, view.emailBtn})
        b->click();
    view.ssoBtn->click();
    view.termsBtn->click();
    // Switches to signup, so the second click on the email button must lead to "/signup" where the
    // first one led to "/login".
    view.signInSignUpButton->click();
    qvtest::spin(20);
    view.emailBtn->click();
    EXPECT_EQ(openedPaths(),
              (QStringList{QStringLiteral("/auth/google"), QStringLiteral("/auth/apple"),
                           QStringLiteral("/auth/microsoft"), QStringLiteral("/login?src=mac"),
                           QStringLiteral("/login/sso/?src=mac"), QStringLiteral("/terms"),
                           QStringLiteral("/signup?src=mac")}));
    // Every sign-in page carries a state; the terms page does not.
    EXPECT_FALSE(QUrlQuery(opened.at(0)).queryItemValue(QStringLiteral("state")).isEmpty());
    // Index 5 is the terms page: the four providers and the single sign-on page come before it in
    // the order of the clicks.
    EXPECT_TRUE(QUrlQuery(opened.at(5)).queryItemValue(QStringLiteral("state")).isEmpty());
    EXPECT_TRUE(BrowserSignIn::shared().isPending());
    EXPECT_EQ(opened.first().host(), QStringLiteral("site.example.invalid"));
}

TEST_F(SignInViewTest, SettingsMenuItemsAndTheirEffects)
{
    AuthenticationController view;
    const auto actions = view.settingsMenu->actions();
    // The entry for the site, the separator, and five further items.
    ASSERT_EQ(actions.size(), 7);
    EXPECT_TRUE(actions.at(1)->isSeparator());
    EXPECT_EQ(actions.at(0)->text(), QStringLiteral("Visit site.example.invalid"));
    QStringList titles;
    for (auto *a : actions)
        if (!a->isSeparator())
            titles << a->text();
    EXPECT_EQ(titles.mid(1),
              (QStringList{QStringLiteral("Preferences"), QStringLiteral("Take the Tour"),
                           QStringLiteral("Visit Help Center"), QStringLiteral("Check for Updates"),
                           QStringLiteral("Quit Quorvella")}));
    // The button that opens the menu goes by the same word as the window it leads to.
    EXPECT_EQ(view.settingsButton->toolTip(), QStringLiteral("Preferences"));

    int updates = 0;
    // The hook and the observer below both refer to local counters, so both are taken away again
    // before the test returns.
    qv::account::setMenuHooks({[&] { ++updates; }});
    int quits = 0;
    const auto token = qv::NotificationCenter::defaultCenter().addObserver(
        QVNotificationName::quitQuorvella(), [&](const qv::Notification &) { ++quits; });
    for (auto *a : actions)
        if (!a->isSeparator())
            a->trigger();
    // A title that no item has must do nothing; a message or page of its own would upset the exact
    // counts below.
    view.menuHandler(QStringLiteral("Nothing"));
    qv::NotificationCenter::defaultCenter().removeObserver(token);
    qv::account::setMenuHooks({});

    EXPECT_EQ(updates, 1);
    EXPECT_EQ(quits, 1);
    // The first entry is the bare site address. With scheme and host removed nothing is left of
    // it, hence the empty string.
    EXPECT_EQ(openedPaths(), (QStringList{QString(), QStringLiteral("/help/mac")}));
    // Every item hides the window ("Check for Updates" once more before the check).
    ASSERT_TRUE(qvtest::waitUntil([&] { return bus->list().size() == 9; }));
    // Nine messages have arrived; this leaves time for an unwanted tenth one to show itself.
    qvtest::spin(30);
    const QStringList seen = bus->list();
    // Six items hide the window once each and the update check does so a second time, which makes
    // seven. The messages for the preferences and the tour bring the total to nine.
    EXPECT_EQ(seen.count(QStringLiteral("MSG_SHOW_WINDOW=false")), 7);
    EXPECT_TRUE(seen.contains(QStringLiteral("MSG_SHOW_CONTROL=CONTROL_PREFERENCE")));
    EXPECT_TRUE(seen.contains(QStringLiteral("MSG_SHOW_TOUR=")));
}

TEST(VerificationWindowTest, OverlayFollowsTheAppearance)
{
    // The palettes are handed in directly, so the answer depends only on their window colour and
    // not on the desktop the test happens to run on.
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    QPalette light;
    light.setColor(QPalette::Window, QColor(236, 236, 236));
    EXPECT_TRUE(QVEmailVerification::isDarkAppearance(dark));
    EXPECT_FALSE(QVEmailVerification::isDarkAppearance(light));
}

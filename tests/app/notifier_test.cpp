/*
 * Checks how QVNotifier builds a notice, shows it and answers a click on it. The fixture replaces
 * the effects that would leave the program (opening an address, revealing a file, closing the
 * list, posting a message) with recorders, so a test reads back what a call caused. The bus
 * address leads nowhere, which sends shown notices to ToastPanel. Sound choices go through the
 * shared user defaults, so a test sets them before it builds the content.
 */
#include "app/qvnotifier.h"
#include "platform/foundation/userdefaults.h"
#include "platform/notifications/desktopnotifications.h"
#include "platform/notifications/toastpanel.h"
#include "platform/workspace/workspace.h"
#include "testsupport.h"

#include <gtest/gtest.h>

namespace {

class NotifierTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Returning true reports success to the caller, though nothing is opened or revealed.
        qv::Workspace::setOpener([this](const QUrl &url) {
            opened.append(url.toString());
            return true;
        });
        qv::Workspace::setRevealer([this](const QString &path) {
            revealed.append(path);
            return true;
        });
        // The first hook counts; the second keeps name and data as one text, so a boolean true
        // sent with MSG_SHOW_WINDOW is recorded as "MSG_SHOW_WINDOW true".
        QVNotifier::setDispatcherHooks({[this] { ++orderedOut; },
                                        [this](const QVMessagePtr &m) {
                                            handled.append(m->name() + QLatin1Char(' ')
                                                           + m->data().toString());
                                        }});
        // No notification service: the program's own panel shows.
        qv::DesktopNotifications::shared().setBusAddressForTesting(
            QStringLiteral("unix:path=/nonexistent"));
    }

    // Empty at the start of each test, since GoogleTest makes a new fixture object for every one.
    QStringList opened;
    QStringList revealed;
    QStringList handled;
    int orderedOut = 0;
};

TEST_F(NotifierTest, ClickTargets)
{
    struct Case
    {
        // What the notice carries, then the records expected after its click; an empty list means
        // that effect must not happen.
        QVariantMap info;
        QStringList opened;
        QStringList revealed;
        QStringList handled;
    };
    const QList<Case> cases = {
        {{{"url", "https://share.test/v/AB"}}, {"https://share.test/v/AB"}, {}, {}},
        // Server-sent texts that are not web links never open anything.
        {{{"url", "/etc/passwd"}}, {}, {}, {}},
        {{{"url", "file:///usr/bin/xterm"}}, {}, {}, {}},
        {{{"url", "javascript:alert(1)"}}, {}, {}, {}},
        {{{"path", "/home/u/file.png"}}, {}, {"/home/u/file.png"}, {}},
        {{{"action", "open_app"}}, {}, {}, {"MSG_SHOW_WINDOW true"}},
        {{{"action", "other"}}, {}, {}, {}},
        {{}, {}, {}, {}},
    };
    for (const Case &c : cases) {
        // The rows share one fixture, so what the row before recorded has to go first.
        opened.clear();
        revealed.clear();
        handled.clear();
        QVNotifier::handleClick(c.info);
        // The records are read with no wait, so handleClick must have called the hooks by the time
        // it returns. Comparing all three also shows that a target stays in its own channel: a
        // path is revealed and not opened.
        EXPECT_EQ(opened, c.opened);
        EXPECT_EQ(revealed, c.revealed);
        EXPECT_EQ(handled, c.handled);
    }
}

TEST_F(NotifierTest, ContentCarriesOneTargetAndTheChosenSound)
{
    auto &defaults = qv::UserDefaults::standard();
    defaults.setBool(QStringLiteral("playnotificationsound"), false);
    defaults.setString(QStringLiteral("notificationselectedsound"), QStringLiteral("bell"));
    // The arguments are body, title, subtitle, target key and target value. A key with an empty
    // value gives no target, and a missing title becomes an empty one.
    auto content = QVNotifier::buildContent(QString(), std::nullopt, std::nullopt,
                                            QStringLiteral("url"), QString());
    EXPECT_TRUE(content.userInfo.isEmpty());
    EXPECT_FALSE(content.playSound);
    EXPECT_EQ(content.title, QString());

    defaults.setBool(QStringLiteral("playnotificationsound"), true);
    content
        = QVNotifier::buildContent(QStringLiteral("m"), QStringLiteral("t"), QStringLiteral("s"),
                                   QStringLiteral("path"), QStringLiteral("/a"));
    EXPECT_EQ(content.userInfo, (QVariantMap{{"path", "/a"}}));
    EXPECT_EQ(qv::DesktopNotifications::soundHint(content), "bell");
    // "Default" is translated to a sound name of the desktop, while "bell" above passed through
    // unchanged.
    defaults.setString(QStringLiteral("notificationselectedsound"), QStringLiteral("Default"));
    content = QVNotifier::buildContent({}, {}, {}, {}, {});
    EXPECT_EQ(qv::DesktopNotifications::soundHint(content), "message-new-instant");
}

// Names from a server or a file may carry line breaks and direction overrides: a notice shows
// them escaped, so "rtl\u202Egnp.exe" cannot pose as "exe.png".
TEST_F(NotifierTest, ControlAndDirectionCharactersAreShownEscaped)
{
    const auto content = QVNotifier::buildContent(QStringLiteral("line one\nline two"),
                                                  QString(QStringLiteral("'rtl")) + QChar(0x202E)
                                                      + QStringLiteral("gnp.exe' copied"),
                                                  QStringLiteral("tab\there"), {}, {});
    // The doubled backslash stands for one in the text: the notice holds the six visible
    // characters of the escape, not the character U+202E itself.
    EXPECT_EQ(content.title, QStringLiteral("'rtl\\u202Egnp.exe' copied"));
    EXPECT_EQ(content.body, QStringLiteral("line one\\u000Aline two"));
    EXPECT_EQ(content.subtitle, QStringLiteral("tab\\u0009here"));
}

TEST_F(NotifierTest, WithoutServiceThePanelShowsAndTheListClosesOnlyWhenAsked)
{
    QVNotifier::sharedManager().showMessageWithUrl(QStringLiteral("Body"), QStringLiteral("Title"),
                                                   QStringLiteral("https://x.test"),
                                                   QStringLiteral("other"), true);
    ASSERT_TRUE(qvtest::waitUntil([] { return qv::ToastPanel::current() != nullptr; }));
    EXPECT_EQ(qv::ToastPanel::current()->title(), "Title");
    EXPECT_EQ(qv::ToastPanel::current()->body(), "Body");
    EXPECT_EQ(orderedOut, 0);

    QVNotifier::sharedManager().showMessageWithUrl(QStringLiteral("B2"), QStringLiteral("T2"),
                                                   QStringLiteral("https://x.test"),
                                                   QStringLiteral("mainList"), true);
    // The first panel may still be current, so the wait looks for the new title and not just for a
    // panel.
    ASSERT_TRUE(qvtest::waitUntil(
        [] { return qv::ToastPanel::current() && qv::ToastPanel::current()->title() == "T2"; }));
    // Only "mainList" as the fourth argument closes the list; the call with "other" added nothing
    // to the count.
    EXPECT_EQ(orderedOut, 1);
}

} // namespace

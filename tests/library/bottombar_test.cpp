/*
 * Drives a BottombarView through show and hide and checks which message ends up on display. The
 * tests build messages with msg, push them in a chosen order, then read back the message list,
 * whose first entry is the one on top, or the text, icon, cursor and action now showing. Text
 * identifies a message, so a fresh object with equal text is enough to withdraw or replace an
 * earlier one.
 */
#include "library/bottombarview.h"
#include "testsupport.h"

#include <gtest/gtest.h>

namespace {

BottombarMessage msg(const QString &text, bool root = false,
                     BottombarMessage::Icon icon = BottombarMessage::Icon::none)
{
    BottombarMessage m;
    m.text = text;
    m.isRoot = root;
    m.icon = icon;
    return m;
}

QStringList texts(const BottombarView &bar)
{
    QStringList out;
    for (const auto &m : bar.messages())
        out << m.text;
    return out;
}

} // namespace

TEST(BottombarTest, TransientGoesOnTopAndRootReturns)
{
    BottombarView bar;
    bar.show(msg(QStringLiteral("Personal Library"), true));
    bar.show(msg(QStringLiteral("Fetching Items...")));
    EXPECT_EQ(bar.shownText(), QStringLiteral("Fetching Items..."));
    bar.hide(msg(QStringLiteral("Fetching Items...")));
    EXPECT_EQ(bar.shownText(), QStringLiteral("Personal Library"));
}

TEST(BottombarTest, RootPlacement)
{
    BottombarView bar;
    bar.show(msg(QStringLiteral("R1"), true));
    bar.show(msg(QStringLiteral("R2"), true));
    // A new root takes the old root's place instead of stacking on it, so R1 is gone.
    EXPECT_EQ(texts(bar), QStringList{QStringLiteral("R2")});

    BottombarView second;
    second.show(msg(QStringLiteral("R1"), true));
    second.show(msg(QStringLiteral("Searching...")));
    second.show(msg(QStringLiteral("R2"), true));
    // Replacing a root also lifts it: the list was Searching, R1 and becomes R2, Searching, so the
    // root covers a transient message.
    EXPECT_EQ(texts(second), (QStringList{QStringLiteral("R2"), QStringLiteral("Searching...")}));
    EXPECT_EQ(second.shownText(), QStringLiteral("R2"));

    BottombarView third;
    third.show(msg(QStringLiteral("No Internet Connection")));
    third.show(msg(QStringLiteral("Searching...")));
    third.show(msg(QStringLiteral("R"), true));
    // With no earlier root in the list, a root slides in underneath the waiting messages and the
    // display does not change.
    EXPECT_EQ(texts(third),
              (QStringList{QStringLiteral("Searching..."), QStringLiteral("No Internet Connection"),
                           QStringLiteral("R")}));
    EXPECT_EQ(third.shownText(), QStringLiteral("Searching..."));
}

TEST(BottombarTest, SameTextMovesToTopWithNewContent)
{
    BottombarView bar;
    bar.show(msg(QStringLiteral("A")));
    bar.show(msg(QStringLiteral("B")));
    auto again = msg(QStringLiteral("A"));
    again.actionTitle = QStringLiteral("Invite Teammates");
    bar.show(again);
    // A was at the bottom; showing it again leaves one A, now on top.
    EXPECT_EQ(texts(bar), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_TRUE(bar.isActionShown());
    EXPECT_EQ(bar.actionTitle(), QStringLiteral("Invite Teammates"));
}

TEST(BottombarTest, HidingTheOnlyMessageKeepsItsText)
{
    BottombarView bar;
    bar.show(msg(QStringLiteral("Only")));
    bar.hide(msg(QStringLiteral("Only")));
    EXPECT_TRUE(bar.messages().isEmpty());
    // An emptied list does not blank the bar, so shownText cannot tell whether a message is still
    // active.
    EXPECT_EQ(bar.shownText(), QStringLiteral("Only"));
}

TEST(BottombarTest, HandCursorAndHandlerOnlyWithAHandler)
{
    BottombarView bar;
    bar.show(msg(QStringLiteral("Plain")));
    EXPECT_FALSE(bar.hasHandCursor());
    bar.messageHandler(); // nothing happens
    int clicks = 0;
    auto clickable = msg(QStringLiteral("3 results found"));
    clickable.handler = [&clicks] { ++clicks; };
    bar.show(clickable);
    EXPECT_TRUE(bar.hasHandCursor());
    bar.messageHandler();
    EXPECT_EQ(clicks, 1);
    // A click handler alone does not bring up the action button; this message has no action title.
    EXPECT_FALSE(bar.isActionShown());
}

TEST(BottombarTest, SameIconIsNotLoadedTwice)
{
    BottombarView bar;
    bar.show(msg(QStringLiteral("a"), false, BottombarMessage::Icon::loading));
    bar.show(msg(QStringLiteral("b"), false, BottombarMessage::Icon::loading));
    // The second message reuses the loaded image, so the count stays at 1 until the icon differs.
    EXPECT_EQ(bar.iconImageLoads(), 1);
    EXPECT_EQ(bar.shownIcon(), 2);
    bar.show(msg(QStringLiteral("c"), false, BottombarMessage::Icon::warning));
    EXPECT_EQ(bar.iconImageLoads(), 2);
    EXPECT_EQ(bar.shownIcon(), 1);
}

TEST(BottombarTest, NotificationObjectCarriesTheMessage)
{
    BottombarMessage m = msg(QStringLiteral("x"));
    const QVariant v = QVariant::fromValue(m);
    ASSERT_TRUE(v.canConvert<BottombarMessage>());
    EXPECT_EQ(v.value<BottombarMessage>().text, QStringLiteral("x"));
}

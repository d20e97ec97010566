/*
 * Checks when the opener, scheme lookup and revealer installed on Workspace are called: each
 * lambda records its arguments, so the test sees what was passed on as well as what was returned.
 */
#include "platform/workspace/workspace.h"

#include <gtest/gtest.h>

TEST(Workspace, OpensOnlyValidAddressesAndAsksForOtherSchemes)
{
    QList<QUrl> opened;
    qv::Workspace::setOpener([&](const QUrl &url) {
        opened.append(url);
        return true;
    });
    QStringList asked;
    qv::Workspace::setSchemeLookup([&](const QString &scheme) {
        asked.append(scheme);
        return scheme == QLatin1String("mailto");
    });
    EXPECT_FALSE(qv::Workspace::openUrl(QUrl()));
    EXPECT_TRUE(qv::Workspace::openUrl(QUrl(QStringLiteral("https://a.test/x"))));
    EXPECT_EQ(opened.size(), 1);

    EXPECT_TRUE(qv::Workspace::canOpen(QUrl(QStringLiteral("https://a.test"))));
    EXPECT_TRUE(qv::Workspace::canOpen(QUrl(QStringLiteral("file:///tmp"))));
    EXPECT_TRUE(qv::Workspace::canOpen(QUrl(QStringLiteral("mailto:a@b.test"))));
    EXPECT_FALSE(qv::Workspace::canOpen(QUrl(QStringLiteral("nosuchscheme:x"))));
    EXPECT_FALSE(qv::Workspace::canOpen(QUrl(QStringLiteral("/relative/path"))));
    // https and file are accepted without asking the lookup, and the relative path, having no
    // scheme, is refused without asking. Only the other two schemes reach it, in call order.
    EXPECT_EQ(asked, (QStringList{"mailto", "nosuchscheme"}));

    QStringList revealed;
    qv::Workspace::setRevealer([&](const QString &path) {
        revealed.append(path);
        return true;
    });
    EXPECT_FALSE(qv::Workspace::revealFile(QString()));
    EXPECT_TRUE(qv::Workspace::revealFile(QStringLiteral("/tmp/a.png")));
    EXPECT_EQ(revealed, QStringList{"/tmp/a.png"});
}

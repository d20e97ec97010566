// The notice banner: Markdown through cmark, look by type, buttons and actions.

#include "core/datahelper.h"
#include "lookcheck.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/loader/runtimelibraries.h"
#include "shell/appnotice.h"
#include "shell/appnotificationview.h"
#include "shelltest.h"
#include "ui/fancybutton.h"
#include "ui/imagecatalogue.h"
#include "ui/textfields.h"

#include <QJsonDocument>

using namespace shelltest;

namespace {

// Checks how the notice banner picks, draws, replaces and acts on notices, with JSON records built
// in memory. Two builders shape the records, and a fake record keeper installs itself as the
// process-wide notice source, so the banner reads from it and dismisses through it. Such a list is
// created before the banner and so outlives it. Notice text is rendered asynchronously, so tests
// that check it wait for it to arrive, while buttons, icon and visibility are checked straight
// away. Tests that change a shared handler, token or environment variable put it back at their
// end.
QJsonObject noticeJson(const QString &id, const QString &type, const QString &message,
                       const QJsonArray &actions = {}, const QString &workspace = {})
{
    QJsonObject o{{QStringLiteral("id"), id},
                  {QStringLiteral("type"), type},
                  {QStringLiteral("message"), message}};
    // Empty actions and an empty workspace leave their keys out altogether, so the record reads as
    // one without buttons, or as one meant for no particular workspace.
    if (!actions.isEmpty())
        o.insert(QStringLiteral("actions"), actions);
    if (!workspace.isEmpty())
        o.insert(QStringLiteral("workspace_id"), workspace);
    return o;
}

// The type and value sit in a nested "action" object beside the title, which is the shape the
// banner's buttons are decoded from.
QJsonObject action(const QString &title, const QString &type, const QString &value)
{
    return {{QStringLiteral("title"), title},
            {QStringLiteral("action"),
             QJsonObject{{QStringLiteral("type"), type}, {QStringLiteral("value"), value}}}};
}

// A user record's list of notices behind the banner's source.
class NoticeList
{
public:
    explicit NoticeList(QJsonArray notices, std::optional<QString> workspace = std::nullopt)
        : m_notices(std::move(notices))
        , m_workspace(std::move(workspace))
    {
        // Both callbacks capture this object and work on its own array, so a dismissal is visible
        // to the next query without installing the source again.
        AppNoticeSource::setShared({[this] { return currentNotice(m_notices, m_workspace); },
                                    [this] {
                                        // Dismissal takes no id: it asks for the current notice
                                        // again and removes that one. With a and b listed and a
                                        // current, index 0 goes and the next query returns b.
                                        const auto current = currentNotice(m_notices, m_workspace);
                                        // With no current notice the condition fails at once and
                                        // the list stays as it is.
                                        for (int i = 0; current && i < m_notices.size(); ++i) {
                                            if (m_notices[i].toObject().value(QStringLiteral("id"))
                                                == current->id) {
                                                m_notices.removeAt(i);
                                                // Stops at the first match, since removal shifts the
                                                // later indices; a second record with the same id
                                                // would stay.
                                                break;
                                            }
                                        }
                                    }});
    }
    // The installed callbacks point into this object, so they must be gone before its members are
    // destroyed.
    ~NoticeList() { AppNoticeSource::setShared({}); }

private:
    QJsonArray m_notices;
    std::optional<QString> m_workspace;
};

} // namespace

TEST(NoticeRecord, PicksTheNoticeForTheWorkspace)
{
    const QJsonArray notices{
        noticeJson(QStringLiteral("a"), QStringLiteral("info"), {}, {}, QStringLiteral("ws-1")),
        noticeJson(QStringLiteral("b"), QStringLiteral("info"), {}, {}, QStringLiteral("ws-2"))};
    EXPECT_EQ(currentNotice(notices, QStringLiteral("ws-2"))->id, QStringLiteral("b"));
    EXPECT_FALSE(currentNotice(notices, QStringLiteral("ws-3")));
    QJsonArray withGlobal = notices;
    withGlobal.append(noticeJson(QStringLiteral("c"), QStringLiteral("info"), {}));
    // For ws-1 the record a matches, yet c is expected although it comes last: a notice without a
    // workspace goes ahead of one for the chosen workspace.
    EXPECT_EQ(currentNotice(withGlobal, QStringLiteral("ws-1"))->id, QStringLiteral("c"));
    // An object or malformed text decodes to no list at all, while "[]" decodes to a list of size
    // 0. The banner's chained notices depend on that difference: the first is ignored, the second
    // collapses the banner.
    EXPECT_FALSE(AppNotice::decodeList("{\"id\":1}"));
    EXPECT_FALSE(AppNotice::decodeList("not json"));
    EXPECT_EQ(AppNotice::decodeList("[]")->size(), 0);
}

TEST(NoticeBanner, RendersMarkdownWithoutRawHtmlOrScriptLinks)
{
    const auto html = QVAppNotifiacationView::renderMarkdown(QStringLiteral(
        "**bold** [site](/pricing) <script>x()</script> [bad](javascript:alert(1))"));
    ASSERT_TRUE(html);
    EXPECT_TRUE(html->contains(QStringLiteral("<strong>bold</strong>")));
    // The relative link must survive, which shows that links are filtered by scheme and not
    // dropped wholesale.
    EXPECT_TRUE(html->contains(QStringLiteral("href=\"/pricing\"")));
    EXPECT_FALSE(html->contains(QStringLiteral("<script>")));
    EXPECT_FALSE(html->contains(QStringLiteral("javascript:")));
}

TEST(NoticeBannerChild, ShowsTheNoticeAsPlainTextWithoutLibcmark)
{
    // Skipped in an ordinary run; it is meant for a child process whose library path hides the
    // real libcmark.
    if (qEnvironmentVariableIsEmpty("QV_BANNER_CHILD"))
        GTEST_SKIP() << "run by NoticeBanner.ANoticeIsShownEvenWhenMarkdownCannotBeRendered";
    NoticeList list({noticeJson(QStringLiteral("a"), QStringLiteral("info"),
                                QStringLiteral("Storage is *almost* <full>"), {})});
    QVAppNotifiacationView banner;
    banner.resize(344, 0);
    banner.show();
    ASSERT_TRUE(banner.isShown());
    // The comparison is exact: Markdown would swallow the asterisks, and text taken as HTML would
    // lose <full>.
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return banner.textView()->toPlainText() == QStringLiteral("Storage is *almost* <full>");
    })) << banner.textView()->toPlainText().toStdString();
}

// Without libcmark the notice's text is shown as it was written, not left out.
TEST(NoticeBanner, ANoticeIsShownEvenWhenMarkdownCannotBeRendered)
{
    const QString folder = qvtest::testHome() + QStringLiteral("/no-cmark");
    // The dummy bears the library's soname, so the loader finds it ahead of the system's copy and
    // fails to load it.
    qvtest::writeFile(folder + QLatin1Char('/') + QLatin1String(qv::runtime::cmark.soname),
                      "not a library");
    // A new process is needed because the loader reads LD_LIBRARY_PATH at start, and a library
    // already loaded here would stay loaded.
    qvtest::runTestInChild(QStringLiteral("NoticeBannerChild.*"), "QV_BANNER_CHILD",
                           {QStringLiteral("LD_LIBRARY_PATH=") + folder});
}

TEST(NoticeBanner, CollapsesWithoutANotice)
{
    // The only notice belongs to workspace "other" while the list has no workspace chosen, so
    // there is a record but no current notice.
    NoticeList list({noticeJson(QStringLiteral("a"), QStringLiteral("info"), QStringLiteral("x"),
                                {}, QStringLiteral("other"))});
    QVAppNotifiacationView banner;
    // Asks for a height of 100, so the 0 below can only come from the banner collapsing itself.
    banner.resize(344, 100);
    EXPECT_FALSE(banner.isShown());
    EXPECT_EQ(banner.height(), 0);
}

TEST(NoticeBanner, ShowsTheNoticeByTypeWithUpToTwoButtons)
{
    // Three actions for two buttons: the first goes to the primary, the second to the secondary,
    // and "Three" gets none.
    NoticeList list({noticeJson(
        QStringLiteral("a"), QStringLiteral("warning"), QStringLiteral("Storage is *almost* full"),
        {action(QStringLiteral("One"), QStringLiteral("done"), QStringLiteral("done")),
         action(QStringLiteral("Two"), QStringLiteral("web"), QStringLiteral("x")),
         action(QStringLiteral("Three"), QStringLiteral("web"), QStringLiteral("y"))})});
    QVAppNotifiacationView banner;
    banner.resize(344, 0);
    banner.show();
    ASSERT_TRUE(banner.isShown());
    EXPECT_EQ(banner.iconName(), QStringLiteral("notify-warning-icon"));
    EXPECT_TRUE(banner.primaryButton()->isVisibleTo(&banner));
    EXPECT_TRUE(banner.secondaryButton()->isVisibleTo(&banner));
    EXPECT_EQ(banner.primaryButton()->title(), QStringLiteral("One"));
    EXPECT_EQ(banner.secondaryButton()->title(), QStringLiteral("Two"));
    // The height follows the text, so it is measured only after the rendered text has arrived.
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return banner.textView()->toPlainText().contains(QStringLiteral("almost")); }));
    EXPECT_GT(banner.height(), 28 + 7 + 10);
    // Emptied before grab() forces a paint, so names missed by earlier tests do not count here.
    qv::images::clearMissingNames();
    EXPECT_TRUE(qvtest::unshowableTexts(&banner).isEmpty());
    banner.grab();
    EXPECT_TRUE(qv::images::missingNames().isEmpty());

    // The same banner is reused, so the second button must be hidden again and not linger from the
    // notice before.
    banner.setNotification(AppNotice::decode(noticeJson(
        QStringLiteral("b"), QStringLiteral("announcement"), QStringLiteral("hi"),
        {action(QStringLiteral("Only"), QStringLiteral("done"), QStringLiteral("done"))})));
    EXPECT_EQ(banner.iconName(), QStringLiteral("notify-announcement-icon"));
    EXPECT_TRUE(banner.primaryButton()->isVisibleTo(&banner));
    EXPECT_FALSE(banner.secondaryButton()->isVisibleTo(&banner));
}

TEST(NoticeBanner, ActionsChainDismissAndOpen)
{
    const QJsonArray next{
        noticeJson(QStringLiteral("n"), QStringLiteral("info"), QStringLiteral("next one"))};
    // A chained action carries a whole JSON list of notices, percent-encoded, in its value.
    const QString encoded = QString::fromUtf8(
        QUrl::toPercentEncoding(QString::fromUtf8(QJsonDocument(next).toJson())));
    NoticeList list(
        {noticeJson(
             QStringLiteral("a"), QStringLiteral("info"), QStringLiteral("first"),
             {action(QStringLiteral("Next"), QStringLiteral("notification"), encoded),
              action(QStringLiteral("Web"), QStringLiteral("web"), QStringLiteral("plans"))}),
         noticeJson(QStringLiteral("b"), QStringLiteral("info"), QStringLiteral("second"))});
    QStringList opened;
    QVAppNotifiacationView::setOpenSecureHandler([&](const QString &p) { opened << p; });
    QVAppNotifiacationView banner;
    banner.resize(344, 0);

    // Runs before the primary action, which replaces the notice and its buttons. The "web" value
    // reaches the handler unchanged.
    banner.secondaryHandler();
    EXPECT_EQ(opened, QStringList{QStringLiteral("plans")});

    // Not a list of notices: ignored.
    banner.perform(QStringLiteral("notification"), QStringLiteral("%7Bbroken"));
    EXPECT_EQ(banner.notification()->id, QStringLiteral("a"));

    // The notice n comes from the action's value; it is not in the list behind the source.
    banner.primaryHandler();
    EXPECT_EQ(banner.notification()->id, QStringLiteral("n"));

    // An empty list collapses the banner.
    banner.setNotification(AppNotice::decode(
        noticeJson(QStringLiteral("a"), QStringLiteral("info"), QStringLiteral("x"),
                   {action(QStringLiteral("Empty"), QStringLiteral("notification"),
                           QStringLiteral("%5B%5D"))})));
    banner.primaryHandler();
    EXPECT_FALSE(banner.isShown());

    // "done" removes the notice from the record and shows the next one at once.
    banner.setNotification(AppNotice::decode(noticeJson(
        QStringLiteral("a"), QStringLiteral("info"), QStringLiteral("x"),
        {action(QStringLiteral("OK"), QStringLiteral("done"), QStringLiteral("done"))})));
    // The chained actions above left the list untouched, so a is still current there; dismissing
    // it leaves b.
    banner.primaryHandler();
    ASSERT_TRUE(banner.notification());
    EXPECT_EQ(banner.notification()->id, QStringLiteral("b"));
    // The handler is shared by the class and refers to the local list of opened paths, so it is
    // cleared before that goes out of scope.
    QVAppNotifiacationView::setOpenSecureHandler({});
}

TEST(NoticeBanner, TheTokenGoesOnlyToTheServicesOwnApi)
{
    qputenv("QUORVELLA_SITE_ORIGIN", "https://service.example");
    DataHelper::setAccessToken(QStringLiteral("secret-token"));
    // Tests for the header's presence, not its value.
    const auto hasToken = [](const QString &url) {
        return qv::http::hasHeader(QVAppNotifiacationView::acknowledgementHeaders(QUrl(url)),
                                   "Authorization");
    };
    EXPECT_TRUE(hasToken(QStringLiteral("https://service.example/api/v3/notices/1/ack")));
    EXPECT_FALSE(hasToken(QStringLiteral("https://elsewhere.example/ack")));
    // Scheme and port count as well as the host: plain http and port 8443 are both refused on the
    // right host.
    EXPECT_FALSE(hasToken(QStringLiteral("http://service.example/api/v3/ack")));
    EXPECT_FALSE(hasToken(QStringLiteral("https://service.example:8443/ack")));
    // This address begins with the whole configured origin, so a plain prefix comparison would
    // wrongly accept it.
    EXPECT_FALSE(hasToken(QStringLiteral("https://service.example.evil.test/ack")));
    // A foreign host still gets the ordinary headers, so the refusals above are not just an empty
    // header list.
    EXPECT_TRUE(qv::http::hasHeader(
        QVAppNotifiacationView::acknowledgementHeaders(QUrl(QStringLiteral("https://x.test/"))),
        "User-Agent"));
    DataHelper::setAccessToken(std::nullopt);
    qunsetenv("QUORVELLA_SITE_ORIGIN");
}

TEST(NoticeBanner, ANoticeReplacedWhileItsTextRendersNeverComesBack)
{
    // An empty list gives the banner nothing to render at first, so the count below covers only
    // the two notices set here.
    NoticeList list(QJsonArray{});
    QVAppNotifiacationView banner;
    banner.resize(344, 0);
    int rendered = 0;
    QObject::connect(&banner, &QVAppNotifiacationView::rendered, [&] { ++rendered; });
    // Two notices in one turn of the main loop: both texts are rendered off the main thread.
    banner.setNotification(AppNotice::decode(
        noticeJson(QStringLiteral("a"), QStringLiteral("info"), QStringLiteral("*stale* notice"))));
    banner.setNotification(AppNotice::decode(
        noticeJson(QStringLiteral("b"), QStringLiteral("info"), QStringLiteral("*fresh* notice"))));
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return banner.textView()->toPlainText().contains(QStringLiteral("fresh")); }));
    // A round trip through the render queue and back: a stale result would have landed by now.
    std::atomic<bool> back{false};
    qv::DispatchQueue::global().async(
        [&back] { qv::DispatchQueue::main().async([&back] { back = true; }); });
    ASSERT_TRUE(qvtest::waitUntil([&] { return back.load(); }));
    EXPECT_TRUE(banner.textView()->toPlainText().contains(QStringLiteral("fresh")));
    // One signal for two notices: the replaced text is dropped without being announced, not shown
    // briefly and then overwritten.
    EXPECT_EQ(rendered, 1);
}

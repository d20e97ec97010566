/*
 * Feeds links to URLSchemeHandler::handle and checks which hooks it calls, with what data and in
 * what order. A Recorder stands in for the program: its flags answer the handler's questions about
 * sign-in state, and its lists and counters keep what the handler did. Messages handled directly
 * and messages posted are kept in separate lists, so a test also fails if one takes the wrong
 * route.
 */
#include "app/urlschemehandler.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// The defaults describe a user with no stored token whose browser sign-in is pending, so an auth
// link is accepted unless a test changes them before calling handle.
struct Recorder
{
    QStringList handled; // name + data text
    QStringList posted;
    bool tokenStored = false;
    bool pending = true;
    int ended = 0;
    int activated = 0;

    // QJsonObject keeps its keys sorted, so map data gives the same text whatever order the link
    // used: code, type, id_token comes out as code, id_token, type.
    static QString describe(const QVMessagePtr &m)
    {
        const QVariant d = m->data();
        QString text;
        if (d.metaType().id() == QMetaType::QVariantMap)
            text = QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(d.toMap()))
                                         .toJson(QJsonDocument::Compact));
        else
            text = d.toString();
        return m->name() + QLatin1Char(' ') + text;
    }

    // The lambdas hold this Recorder's address, so it must stay alive and in place while the hooks
    // are in use.
    URLSchemeHandler::Hooks hooks()
    {
        URLSchemeHandler::Hooks h;
        h.handleMessage = [this](const QVMessagePtr &m) { handled.append(describe(m)); };
        h.post = [this](const QVMessagePtr &m) { posted.append(describe(m)); };
        h.hasStoredToken = [this] { return tokenStored; };
        h.isBrowserSignInPending = [this] { return pending; };
        h.endBrowserSignIn = [this] { ++ended; };
        h.activateApplication = [this] { ++activated; };
        return h;
    }
};

QString token(const QByteArray &json)
{
    return QString::fromLatin1(json.toBase64());
}

TEST(URLSchemeHandler, HostsTable)
{
    const QString good = token(R"({"code":"c1","type":"google","id_token":"t"})");
    struct Case
    {
        QString url;
        QStringList handled;
        QStringList posted;
    };
    // The link with two tokens shows that the first one counts: it holds the object, the second an
    // empty list. In the undecodable case, %25%25 becomes %% once the URL is decoded.
    const QList<Case> cases = {
        {"quorvella://", {"MSG_SHOW_WINDOW true"}, {}},
        {"quorvella://somewhere/else", {"MSG_SHOW_WINDOW true"}, {}},
        {"quorvella://send-feedback", {}, {}},
        {"quorvella://annotate/ABC/more", {}, {R"(MSG_ANNOTATE_IMAGE {"code":"ABC"})"}},
        {"quorvella://annotate/", {}, {}},
        {"quorvella://annotate", {}, {}},
        {"quorvella://auth?token=" + good + "&token=" + token("[]"),
         {"MSG_SHOW_WINDOW true"},
         {R"(MSG_SOCIAL_LOG_IN {"code":"c1","id_token":"t","type":"google"})"}},
        {"quorvella://auth?token=" + token("[1,2]"), {}, {}}, // a JSON list
        {"quorvella://auth?token=%25%25notbase64", {}, {}},
        {"quorvella://auth?other=1", {}, {}},
        {"quorvella://auth", {}, {}},
    };
    for (const Case &c : cases) {
        Recorder r;
        URLSchemeHandler::handle(c.url, r.hooks());
        EXPECT_EQ(r.handled, c.handled) << c.url.toStdString();
        EXPECT_EQ(r.posted, c.posted) << c.url.toStdString();
    }
}

TEST(URLSchemeHandler, AuthLinkSignsInOnlyWhileOwnSignInIsPending)
{
    const QString url = "quorvella://auth?token=" + token(R"({"code":"c"})");
    Recorder notPending;
    notPending.pending = false;
    URLSchemeHandler::handle(url, notPending.hooks());
    EXPECT_TRUE(notPending.handled.isEmpty());
    EXPECT_TRUE(notPending.posted.isEmpty());

    Recorder signedIn;
    // With a token already stored, the login control must come up before the window; the table's
    // accepted link, without one, only shows the window.
    signedIn.tokenStored = true;
    URLSchemeHandler::handle(url, signedIn.hooks());
    EXPECT_EQ(signedIn.handled,
              (QStringList{"MSG_SHOW_CONTROL CONTROL_LOGIN", "MSG_SHOW_WINDOW true"}));
    EXPECT_EQ(signedIn.posted.size(), 1);
    EXPECT_EQ(signedIn.ended, 1); // one link answers one sign-in
}

TEST(URLSchemeHandler, AnnotateActivatesTheProgram)
{
    Recorder r;
    URLSchemeHandler::handle(QStringLiteral("quorvella://annotate/XYZ"), r.hooks());
    EXPECT_EQ(r.activated, 1);
}

// The code a link names is printed with its control characters escaped: a link cannot clear
// the terminal, ring it or send it commands (ESC, CSI as one byte, BEL, a line break).
TEST(URLSchemeHandler, AnnotateCodeReachesTheTerminalEscaped)
{
    Recorder r;
    testing::internal::CaptureStdout();
    // %C2%9B is the UTF-8 form of the single character U+009B, hence one escape in the printed
    // line.
    URLSchemeHandler::handle(QStringLiteral("quorvella://annotate/A%1B%5D0;x%07%C2%9B2J%0AB"),
                             r.hooks());
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "Annotate File Code: A\\u001B]0;x\\u0007\\u009B2J\\u000AB\n");
    // The code itself is handed on as the link gave it.
    ASSERT_EQ(r.posted.size(), 1);
    // This escape comes from the JSON text made by describe; had the handler posted its printed
    // form, the backslash would appear doubled.
    EXPECT_TRUE(r.posted.first().contains(QStringLiteral("\\u001b]0;x")))
        << r.posted.first().toStdString();
}

} // namespace

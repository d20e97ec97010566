/*
 * Turns the text of a link into actions, chosen by the link's host. Parsing and checking happen
 * here, while every effect outside goes through a hook that may be left empty and is tested before
 * it is called. An "auth" link has the longest path: the account hook may take it whole, otherwise
 * its token is decoded, the pending sign-in is checked and ended, and the decoded object is
 * posted.
 */
#include "app/urlschemehandler.h"

#include "core/displaytext.h"
#include "core/log.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>

#include <cstdio>

std::optional<QVariantMap> URLSchemeHandler::decodeAuthToken(const QString &value)
{
    // Without the abort flag, Qt skips invalid characters and decodes the rest. Empty text decodes
    // without error to no bytes, so it is refused separately.
    const auto decoded = QByteArray::fromBase64Encoding(
        value.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || value.isEmpty())
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument json = QJsonDocument::fromJson(*decoded, &error);
    // A JSON array parses without error too, but has no named values to hand on.
    if (error.error != QJsonParseError::NoError || !json.isObject())
        return std::nullopt;
    return json.object().toVariantMap();
}

void URLSchemeHandler::handle(const QString &text, const Hooks &hooks)
{
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid())
        return;
    const auto showWindow = [&] {
        if (hooks.handleMessage)
            hooks.handleMessage(makeMessage(QStringLiteral("MSG_SHOW_WINDOW"), true));
    };
    const QString host = url.host();
    // "quorvella:annotate" has a path but no host, so it lands here and not in the annotate
    // branch.
    if (host.isEmpty()) {
        showWindow();
        return;
    }
    if (host == QLatin1String("auth")) {
        // Any answer ends the handling, even false; an empty optional lets the link go on below.
        if (hooks.handleAuthLink && hooks.handleAuthLink(url).has_value())
            return;
        const QUrlQuery query(url);
        if (query.isEmpty())
            return;
        std::optional<QString> token;
        // The first "token" item wins. QUrlQuery leaves a plus sign as it is, which matters
        // because plus is a Base64 digit.
        for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
            if (key == QLatin1String("token")) {
                token = value;
                break;
            }
        }
        if (!token || token->isEmpty())
            return;
        const auto object = decodeAuthToken(*token);
        if (!object)
            return;
        // Comes after decoding, so a malformed link leaves a pending sign-in untouched. A missing
        // hook counts as nothing pending.
        if (!hooks.isBrowserSignInPending || !hooks.isBrowserSignInPending()) {
            Logger::log(QStringLiteral("Sign-in link ignored: no browser sign-in was started"),
                        LogType::General);
            return;
        }
        // Ended before the login is posted, so one started sign-in serves one link.
        if (hooks.endBrowserSignIn)
            hooks.endBrowserSignIn();
        if (hooks.hasStoredToken && hooks.hasStoredToken()) {
            if (hooks.handleMessage)
                hooks.handleMessage(makeMessage(QStringLiteral("MSG_SHOW_CONTROL"),
                                                QStringLiteral("CONTROL_LOGIN")));
            QThread::msleep(10);
        }
        showWindow();
        if (hooks.post)
            hooks.post(makeMessage(QStringLiteral("MSG_SOCIAL_LOG_IN"), *object));
        return;
    }
    if (host == QLatin1String("annotate")) {
        const QString path = url.path();
        if (path.isEmpty())
            return;
        // "/abc/def" gives the pieces "abc" and "def", and "abc" is the code. A path of slashes
        // alone gives none.
        const QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (pieces.isEmpty())
            return;
        const QString &code = pieces.first();
        // The code comes from whatever page or program made the link: its control characters
        // never reach the terminal as they are.
        std::printf("Annotate File Code: %s\n", qPrintable(DisplayText::shortened(code, 200)));
        // Output to a pipe or file is buffered, so a reader there would otherwise see the code
        // late.
        std::fflush(stdout);
        if (hooks.activateApplication)
            hooks.activateApplication();
        // The message carries the full code; the limit of 200 applies to the printed text.
        if (hooks.post)
            hooks.post(makeMessage(QStringLiteral("MSG_ANNOTATE_IMAGE"),
                                   QVariantMap{{QStringLiteral("code"), code}}));
        return;
    }
    // Returns here because falling through would show the main window.
    if (host == QLatin1String("send-feedback"))
        return;
    showWindow();
}

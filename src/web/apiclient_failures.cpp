// Failure texts and the rejected-token check of the API client.
#include "core/datahelper.h"
#include "core/log.h"
#include "core/messagebus.h"
#include "web/apiclient.h"

#include <QUrl>

using qv::http::DecodingError;
using qv::http::HttpError;

// Gives one line of text for logs and for the `reason` of a streamingRequestFailed. API errors are
// handled first; everything else is formatted by the kind of HTTP error.
QString APIClient::failureDetail(const WebError &error)
{
    if (const auto *api = error.apiError()) {
        // Its reason was already made by this kind of formatting, so it is returned bare; adding
        // the domain and code would describe the wrapper and not the cause.
        if (api->kind() == APIError::Case::streamingRequestFailed)
            return api->failure().reason;
        return api->description() + QStringLiteral(" (") + APIError::errorDomain()
            + QLatin1Char(' ') + QString::number(api->errorCode()) + QLatin1Char(')');
    }
    // Relies on a WebError holding one of the two error types: without an API error the HTTP error
    // must be present, or this dereference is invalid.
    const HttpError &http = *error.httpError();
    switch (http.kind) {
    case HttpError::Kind::ExplicitlyCancelled:
        return QStringLiteral("request cancelled");
    // Domain and code follow the text in brackets, so a failure reads like "network error: timed
    // out (Net 5)" and can be told apart even when the description is localized.
    case HttpError::Kind::SessionTaskFailed:
        return QStringLiteral("network error: ") + http.underlyingDescription + QStringLiteral(" (")
            + http.underlyingDomain + QLatin1Char(' ') + QString::number(http.underlyingCode)
            + QLatin1Char(')');
    case HttpError::Kind::ResponseSerializationFailed:
        switch (http.reason) {
        case HttpError::SerializationReason::InputDataNilOrZeroLength:
            return QStringLiteral("empty response body");
        case HttpError::SerializationReason::InvalidEmptyResponse:
            return QStringLiteral("empty response body (expected ") + http.expectedType
                + QLatin1Char(')');
        case HttpError::SerializationReason::DecodingFailed:
            // The decoding error is optional; without it the text ends after the colon.
            return QStringLiteral("response could not be decoded: ")
                + (http.decodingError ? decodingFailureDetail(*http.decodingError) : QString());
        case HttpError::SerializationReason::JSONSerializationFailed:
        case HttpError::SerializationReason::StringSerializationFailed:
        case HttpError::SerializationReason::None:
            break;
        }
        return QStringLiteral("response could not be read: ") + http.localizedDescription();
    case HttpError::Kind::FileIO:
        return QStringLiteral("response could not be read: ") + http.localizedDescription();
    case HttpError::Kind::InvalidURL:
    case HttpError::Kind::ParameterEncoding:
    case HttpError::Kind::ResponseValidationFailed:
        break;
    }
    return http.localizedDescription();
}

// Names the place in the JSON as well as the fault: a missing "code" under the path data, file
// reads "missing key 'code' at data.file".
QString APIClient::decodingFailureDetail(const DecodingError &error)
{
    const QString path = codingPathText(error.codingPath);
    switch (error.kind) {
    case DecodingError::Kind::TypeMismatch:
        return QStringLiteral("type mismatch (expected ") + error.expectedType
            + QStringLiteral(") at ") + path;
    case DecodingError::Kind::ValueNotFound:
        return QStringLiteral("null value at ") + path;
    case DecodingError::Kind::KeyNotFound:
        return QStringLiteral("missing key '") + error.key + QStringLiteral("' at ") + path;
    case DecodingError::Kind::DataCorrupted:
        return QStringLiteral("invalid JSON at ") + path + QStringLiteral(": ")
            + error.debugDescription;
    }
    return error.localizedDescription();
}

QString APIClient::codingPathText(const QStringList &codingPath)
{
    // An empty path means the fault is in the root value, and joining it would leave a blank after
    // "at".
    if (codingPath.isEmpty())
        return QStringLiteral("top level");
    return codingPath.join(QLatin1Char('.'));
}

namespace {

// Steps shared by the body summary and the envelope builder: the last title and the last
// message of an "errors" list, else the top-level "message".
void envelopeTexts(const QByteArray &body, std::optional<QString> &title,
                   std::optional<QString> &message)
{
    // Decoding failures are expected here, since a body may have either shape or neither. The
    // error is discarded and the empty result leads on to the next attempt.
    DecodingError ignored;
    if (const auto envelope = qv::http::decodeBody<Errors>(body, &Errors::decode, &ignored)) {
        // Title and message are overwritten separately, so they can come from different entries: a
        // first entry with title A and message M followed by one with only title B gives B and M.
        for (const auto &detail : envelope->errors) {
            if (detail.title)
                title = detail.title;
            if (detail.message)
                message = detail.message;
        }
    }
    // Tested on the message alone, so a list that supplied just a title still gets its message
    // from the top level.
    if (!message) {
        if (const auto plain = qv::http::decodeBody<APIErrorMessageResponse>(
                body, &APIErrorMessageResponse::decode, &ignored))
            message = plain->message;
    }
}

} // namespace

QString APIClient::responseBodySummary(const std::optional<QByteArray> &body)
{
    if (!body || body->isEmpty())
        return QStringLiteral("empty response body");
    std::optional<QString> title;
    std::optional<QString> message;
    envelopeTexts(*body, title, message);
    // One of the two texts is enough; the other is replaced by a placeholder so the shape of the
    // line stays the same.
    if (title || message)
        return QStringLiteral("server error: ") + title.value_or(QStringLiteral("no title"))
            + QStringLiteral(" :: ") + message.value_or(QStringLiteral("no message"));
    // The limit counts bytes, not characters. A 250-byte body shows its first 200 bytes and an
    // ellipsis, while one of exactly 200 bytes gets no ellipsis.
    QString head = QString::fromUtf8(body->left(200));
    for (QChar &c : head) {
        // Each kind of line break becomes a space so the summary stays on one log line; "\r\n"
        // turns into two spaces.
        const char16_t u = c.unicode();
        if (u == u'\n' || u == u'\r' || u == 0x0B || u == 0x0C || u == 0x85 || u == 0x2028
            || u == 0x2029)
            c = QLatin1Char(' ');
    }
    QString text = QStringLiteral("response body: ") + head;
    if (body->size() > 200)
        text += QChar(0x2026);
    return text;
}

// Prefers the server's own words over the transport error. The fallback is returned unchanged when
// there is no body or when it holds neither a title nor a message.
WebError APIClient::backendError(const std::optional<QByteArray> &body, int statusCode,
                                 const WebError &fallback)
{
    if (!body)
        return fallback;
    std::optional<QString> title;
    std::optional<QString> message;
    envelopeTexts(*body, title, message);
    if (title || message)
        return WebError(APIError::backendMessage(title, message, statusCode));
    return fallback;
}

// Drops the host and query, so query values such as a sign-in code stay out of log lines: a full
// URL ending in /api/item?code=1 gives /api/item. Text that does not parse strictly or has no
// scheme is returned whole.
QString APIClient::pathOf(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty())
        return url;
    return parsed.path();
}

// A missing header is reported first, even when no token is stored. The comparison is exact and
// includes the "Token " prefix, so it must stay in step with the way the Authorization header is
// written.
RequestTokenMatch APIClient::compareRequestToken(const std::optional<QString> &header,
                                                 const std::optional<QString> &currentToken)
{
    if (!header)
        return RequestTokenMatch::noHeader;
    if (!currentToken)
        return RequestTokenMatch::notCurrent;
    if (*header == QStringLiteral("Token ") + *currentToken)
        return RequestTokenMatch::current;
    return RequestTokenMatch::notCurrent;
}

bool APIClient::checkTokenOnUnauthorized(const QString &url,
                                         const std::optional<qv::http::SentRequest> &request,
                                         bool shouldLogout)
{
    std::optional<QString> header;
    if (request) {
        if (const auto value = request->header("Authorization"))
            header = QString::fromUtf8(*value);
    }
    // Compares against the token stored now, not the one stored when the request was sent. If A
    // was sent and B has been stored since, a late 401 for A gives notCurrent and does not end B's
    // session.
    const RequestTokenMatch match = compareRequestToken(header, DataHelper::accessToken());
    // Both conditions are needed, so a caller that passed shouldLogout as false keeps the session
    // even when the current token was rejected, and the log line says so.
    const bool logOut = shouldLogout && match == RequestTokenMatch::current;
    QString reason;
    switch (match) {
    case RequestTokenMatch::current:
        reason = QStringLiteral("server rejected the current session's token");
        break;
    case RequestTokenMatch::noHeader:
        reason = QStringLiteral("request had no Authorization header");
        break;
    case RequestTokenMatch::notCurrent:
        reason = QStringLiteral("request carried a token that is no longer current");
        break;
    }
    Logger::log(
        QStringLiteral("401 ") + pathOf(url) + QStringLiteral(": ") + reason + QStringLiteral(", ")
            + (logOut ? QStringLiteral("logging out") : QStringLiteral("keeping the session")),
        LogType::Error);
    if (logOut) {
        // The dispatcher's handleMessage puts "MSG_LOG_OUT" on the bus; the dispatcher's log-out
        // path picks it up from there, and tells the user why ("tokenRefused").
        QVMessageManager::sharedManager().send(QStringLiteral("MSG_LOG_OUT"),
                                               QStringLiteral("tokenRefused"));
    }
    // True means the log-out message has been sent, not that the log-out has finished.
    return logOut;
}

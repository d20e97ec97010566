/*
 * Turns a failure of the API client into what callers show and log: one line of text, an error
 * domain, a number and, for APIError, a user info map. The static makers set the case and just the
 * fields that case uses; the rest keep their defaults, and the functions below switch on the case
 * to decide which fields to read. WebError adds nothing of its own and passes each question to
 * whichever of its two error types it holds.
 */
#include "web/apierror.h"

QString StreamingRequestFailure::description() const
{
    QString text = endpoint + QStringLiteral(" failed: ")
        + (statusCode ? QStringLiteral("HTTP ") + QString::number(*statusCode)
                      : QStringLiteral("no HTTP response"))
        + QStringLiteral(" \u2014 ") + reason;
    // The flag has three states: true writes "sent", false writes "missing", and none leaves the
    // note out. So endpoint "x" with status 503, reason "busy" and a false flag gives "x failed:
    // HTTP 503 — busy [auth header missing]".
    if (authorizationSent)
        text += QStringLiteral(" [auth header ")
            + (*authorizationSent ? QStringLiteral("sent") : QStringLiteral("missing"))
            + QStringLiteral("]");
    if (requestID)
        text += QStringLiteral(" [request id ") + *requestID + QStringLiteral("]");
    return text;
}

APIError APIError::backendMessage(std::optional<QString> title, std::optional<QString> message,
                                  int code)
{
    APIError e(Case::backendMessage);
    e.m_title = std::move(title);
    e.m_message = std::move(message);
    e.m_code = code;
    return e;
}

APIError APIError::unexpected(int code)
{
    APIError e(Case::unexpected);
    e.m_code = code;
    return e;
}

APIError APIError::streamingRequestFailed(StreamingRequestFailure failure)
{
    APIError e(Case::streamingRequestFailed);
    e.m_failure = std::move(failure);
    return e;
}

QString APIError::description() const
{
    switch (m_case) {
    case Case::backendMessage:
        return QStringLiteral("Backend Notification message: Code: ") + QString::number(m_code)
            + QLatin1Char(' ') + m_title.value_or(QStringLiteral("No title"))
            + QStringLiteral(" :: ") + m_message.value_or(QStringLiteral("No message"));
    case Case::unexpected:
        return QStringLiteral("An unexpected error occurred with code ") + QString::number(m_code)
            + QLatin1Char('.');
    case Case::streamingRequestFailed:
        return m_failure.description();
    case Case::requestFailed:
        return QStringLiteral("Request failed, unsatisfied status code");
    case Case::networkError:
        return QStringLiteral("Network Error");
    case Case::parsingFailed:
        return QStringLiteral("The response was alright but unable to parse the resonse");
    }
    return {};
}

int APIError::errorCode() const
{
    // The number depends on the case alone: unexpected(500) gives 272514 here, while its 500
    // appears in description() and under "APICode".
    switch (m_case) {
    case Case::parsingFailed:
        return 272511;
    case Case::requestFailed:
        return 272512;
    case Case::backendMessage:
        return 272513;
    case Case::unexpected:
        return 272514;
    case Case::networkError:
        return 272515;
    case Case::streamingRequestFailed:
        return 272516;
    }
    return 0;
}

QVariantMap APIError::errorUserInfo() const
{
    QVariantMap info;
    info.insert(kLocalizedDescriptionKey, description());
    switch (m_case) {
    case Case::backendMessage: {
        QVariantMap backend;
        // An absent title or message is stored as an invalid QVariant, so both keys are present in
        // the map whatever the backend sent.
        backend.insert(QStringLiteral("title"), m_title ? QVariant(*m_title) : QVariant());
        backend.insert(QStringLiteral("info"), m_message ? QVariant(*m_message) : QVariant());
        info.insert(QStringLiteral("BackendMessage"), backend);
        info.insert(QStringLiteral("APICode"), m_code);
        if (m_title)
            info.insert(kLocalizedRecoverySuggestionKey, *m_title);
        break;
    }
    case Case::unexpected:
        info.insert(QStringLiteral("APICode"), m_code);
        break;
    case Case::streamingRequestFailed:
        // Without a status the key is left out, so a reader can tell "no HTTP response" from a
        // real code.
        if (m_failure.statusCode)
            info.insert(QStringLiteral("APICode"), *m_failure.statusCode);
        break;
    case Case::requestFailed:
    case Case::networkError:
    case Case::parsingFailed:
        break;
    }
    return info;
}

bool APIError::operator==(const APIError &other) const
{
    // StreamingRequestFailure declares no comparison, so its text stands in for it: two such
    // failures are equal when their descriptions match. In the other cases the text follows from
    // fields already compared.
    return m_case == other.m_case && m_title == other.m_title && m_message == other.m_message
        && m_code == other.m_code && description() == other.description();
}

QString WebError::description() const
{
    if (const auto *api = apiError())
        return api->description();
    // The variant has two alternatives, so a null apiError() means that httpError() is set. A
    // third alternative would need its own branch here and in domain() and code().
    return httpError()->localizedDescription();
}

QString WebError::domain() const
{
    if (apiError())
        return APIError::errorDomain();
    return qv::http::HttpError::errorDomain();
}

int WebError::code() const
{
    if (const auto *api = apiError())
        return api->errorCode();
    return httpError()->errorCode();
}

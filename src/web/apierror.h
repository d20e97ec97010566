#pragma once

// The failures of the API client: APIError for those that are its own, the HTTP session's
// HttpError for the rest, and WebError holding either. StreamingRequestFailure describes a failed
// streaming-upload request in one line.

#include "platform/http/httptypes.h"

#include <QString>
#include <QVariantMap>

#include <optional>
#include <variant>

struct StreamingRequestFailure
{
    QString endpoint;
    std::optional<int> statusCode;
    QString reason;
    std::optional<bool> authorizationSent;
    std::optional<QString> requestID;

    QString description() const;
};

class APIError
{
public:
    enum class Case {
        backendMessage,
        unexpected,
        streamingRequestFailed,
        requestFailed,
        networkError,
        parsingFailed,
    };

    static APIError backendMessage(std::optional<QString> title, std::optional<QString> message,
                                   int code);
    static APIError unexpected(int code);
    static APIError streamingRequestFailed(StreamingRequestFailure failure);
    static APIError requestFailed() { return APIError(Case::requestFailed); }
    static APIError networkError() { return APIError(Case::networkError); }
    static APIError parsingFailed() { return APIError(Case::parsingFailed); }

    Case kind() const { return m_case; }
    const std::optional<QString> &title() const { return m_title; }
    const std::optional<QString> &message() const { return m_message; }
    int code() const { return m_code; }
    const StreamingRequestFailure &failure() const { return m_failure; }

    QString description() const;
    static QString errorDomain() { return QStringLiteral("APIError"); }
    int errorCode() const;
    // Bridged user information: "NSLocalizedDescription" always, then "APICode",
    // "BackendMessage" and "NSLocalizedRecoverySuggestion" as the case has them.
    QVariantMap errorUserInfo() const;

    bool operator==(const APIError &other) const;

private:
    explicit APIError(Case c)
        : m_case(c)
    { }
    Case m_case;
    std::optional<QString> m_title;
    std::optional<QString> m_message;
    int m_code = 0;
    StreamingRequestFailure m_failure;
};

// The platform keys of bridged errors.
inline const QString kLocalizedDescriptionKey = QStringLiteral("NSLocalizedDescription");
inline const QString kLocalizedRecoverySuggestionKey
    = QStringLiteral("NSLocalizedRecoverySuggestion");

// Any failure a completion can receive.
class WebError
{
public:
    WebError(APIError error) // NOLINT(google-explicit-constructor)
        : m_value(std::move(error))
    { }
    WebError(qv::http::HttpError error) // NOLINT(google-explicit-constructor)
        : m_value(std::move(error))
    { }

    const APIError *apiError() const { return std::get_if<APIError>(&m_value); }
    const qv::http::HttpError *httpError() const
    {
        return std::get_if<qv::http::HttpError>(&m_value);
    }
    bool isAPIError(APIError::Case c) const { return apiError() && apiError()->kind() == c; }

    // The localized description.
    QString description() const;
    QString domain() const;
    int code() const;

private:
    std::variant<APIError, qv::http::HttpError> m_value;
};

#pragma once

// The records that travel through the HTTP session: header lists, the request as it was sent,
// the HTTP response, the session's own failures and the reply record handed to every answer
// handler.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace qv::http {

// Header fields in the order they were given; names compare without regard to case.
using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// The value of the first field of that name, or none.
std::optional<QByteArray> headerValue(const HttpHeaders &headers, const QByteArray &name);
bool hasHeader(const HttpHeaders &headers, const QByteArray &name);
// Replaces every field of that name by one field with the value (appended at the end when new).
void setHeader(HttpHeaders &headers, const QByteArray &name, const QByteArray &value);

// Where a JSON decoder failed, and why.
struct DecodingError
{
    enum class Kind { TypeMismatch, ValueNotFound, KeyNotFound, DataCorrupted };
    Kind kind = Kind::DataCorrupted;
    // The keys from the top of the document down to the failure; array positions are numbers.
    QStringList codingPath;
    QString expectedType; // TypeMismatch, ValueNotFound
    QString key; // KeyNotFound
    QString debugDescription;

    QString localizedDescription() const;
};

// A failure of the HTTP session itself (as opposed to a failure the caller derives from an
// answer it did receive).
struct HttpError
{
    enum class Kind {
        InvalidURL, // the URL text does not make a URL
        ParameterEncoding, // the parameters could not be encoded
        ExplicitlyCancelled, // cancel() was called
        SessionTaskFailed, // the transfer failed with an underlying system error
        ResponseValidationFailed, // the status is outside the accepted range
        ResponseSerializationFailed, // the body could not be turned into the wanted value
        FileIO, // the upload source or download target could not be used
    };
    enum class SerializationReason {
        None,
        InputDataNilOrZeroLength, // an empty body where none may be empty
        InvalidEmptyResponse, // an empty body may be empty, but the type has no empty value
        DecodingFailed,
        JSONSerializationFailed,
        StringSerializationFailed,
    };

    Kind kind = Kind::SessionTaskFailed;
    SerializationReason reason = SerializationReason::None;
    QString url;
    int statusCode = 0; // ResponseValidationFailed
    QString expectedType; // InvalidEmptyResponse
    std::shared_ptr<DecodingError> decodingError; // DecodingFailed
    // The underlying system error (SessionTaskFailed, FileIO, serialisation failures).
    QString underlyingDescription;
    QString underlyingDomain;
    int underlyingCode = 0;
    bool timedOut = false;

    QString localizedDescription() const;
    // The domain and code this failure has when it is bridged to a platform error object.
    static QString errorDomain() { return QStringLiteral("HttpClientError"); }
    int errorCode() const { return static_cast<int>(kind) + 1; }
};

// The request as the session sent it.
struct SentRequest
{
    QUrl url;
    QByteArray method;
    HttpHeaders headers;
    std::optional<QByteArray> body; // none when the request had no body in memory

    std::optional<QByteArray> header(const QByteArray &name) const
    {
        return headerValue(headers, name);
    }
};

struct HttpResponse
{
    int statusCode = 0;
    HttpHeaders headers;
    QUrl url;

    std::optional<QByteArray> header(const QByteArray &name) const
    {
        return headerValue(headers, name);
    }
};

// What an answer handler receives.
struct HttpReply
{
    std::optional<SentRequest> request;
    std::optional<HttpResponse> response;
    std::optional<QByteArray> data;
    std::optional<HttpError> error; // the session's failure; none when the transfer succeeded
    // Where a download request wrote the body (set on success only).
    QString downloadedFilePath;

    int statusCode() const { return response ? response->statusCode : 0; }
};

// A result of a serialiser: the value, or the session's failure.
template<typename T>
struct HttpResult
{
    std::optional<T> value;
    std::optional<HttpError> error;

    bool isSuccess() const { return value.has_value(); }
};

} // namespace qv::http

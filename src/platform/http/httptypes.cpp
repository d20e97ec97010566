/*
 * Works on header lists by linear scan with names compared regardless of case, and turns failure
 * records into readable sentences. hasHeader rests on headerValue, so both agree on what counts as
 * a match. HttpError picks its sentence by kind, then by reason for serialization failures, and
 * takes in the text of a nested DecodingError when it holds one.
 */
#include "platform/http/httptypes.h"

namespace qv::http {

std::optional<QByteArray> headerValue(const HttpHeaders &headers, const QByteArray &name)
{
    for (const auto &field : headers) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            return field.second;
    }
    return std::nullopt;
}

bool hasHeader(const HttpHeaders &headers, const QByteArray &name)
{
    return headerValue(headers, name).has_value();
}

void setHeader(HttpHeaders &headers, const QByteArray &name, const QByteArray &value)
{
    // Every match goes before the append, so one field of that name remains, however many there
    // were. It ends up last even if the old one stood earlier: setting A in the list A, B gives B,
    // A. erase returns the next position, so only the other branch advances.
    for (auto it = headers.begin(); it != headers.end();) {
        if (it->first.compare(name, Qt::CaseInsensitive) == 0)
            it = headers.erase(it);
        else
            ++it;
    }
    headers.append({name, value});
}

QString DecodingError::localizedDescription() const
{
    switch (kind) {
    case Kind::TypeMismatch:
        return QStringLiteral("The data couldn\u2019t be read because it isn\u2019t in the correct "
                              "format.");
    case Kind::ValueNotFound:
    case Kind::KeyNotFound:
        return QStringLiteral("The data couldn\u2019t be read because it is missing.");
    // Leaves the switch for the final return, which gives the same sentence as a type mismatch.
    case Kind::DataCorrupted:
        break;
    }
    return QStringLiteral("The data couldn\u2019t be read because it isn\u2019t in the correct "
                          "format.");
}

QString HttpError::localizedDescription() const
{
    switch (kind) {
    case Kind::InvalidURL:
        return QStringLiteral("URL is not valid: ") + url;
    case Kind::ParameterEncoding:
        return QStringLiteral("Parameter encoding failed: ") + underlyingDescription;
    case Kind::ExplicitlyCancelled:
        return QStringLiteral("Request explicitly cancelled.");
    case Kind::SessionTaskFailed:
        return QStringLiteral("URLSessionTask failed with error: ") + underlyingDescription;
    case Kind::ResponseValidationFailed:
        return QStringLiteral("Response status code was unacceptable: ")
            + QString::number(statusCode) + QLatin1Char('.');
    case Kind::FileIO:
        return QStringLiteral("File access failed: ") + underlyingDescription;
    case Kind::ResponseSerializationFailed:
        switch (reason) {
        case SerializationReason::InputDataNilOrZeroLength:
            return QStringLiteral("Response could not be serialized, input data was nil or zero "
                                  "length.");
        case SerializationReason::InvalidEmptyResponse:
            return QStringLiteral("Empty response could not be serialized to type: ") + expectedType
                + QStringLiteral(". Use Empty as the expected type for such "
                                 "responses.");
        case SerializationReason::DecodingFailed:
            // The pointer may be null; the text then ends after the line break.
            return QStringLiteral("Response could not be decoded because of error:\n")
                + (decodingError ? decodingError->localizedDescription() : QString());
        case SerializationReason::JSONSerializationFailed:
            return QStringLiteral("JSON could not be serialized because of error:\n")
                + underlyingDescription;
        case SerializationReason::StringSerializationFailed:
            return QStringLiteral("String could not be serialized with encoding: ")
                + underlyingDescription + QLatin1Char('.');
        case SerializationReason::None:
            // Leaves only the inner switch, so a serialization failure without a reason gets the
            // general sentence below it rather than the unknown-failure one.
            break;
        }
        return QStringLiteral("Response could not be serialized.");
    }
    return QStringLiteral("Unknown HTTP client failure.");
}

} // namespace qv::http

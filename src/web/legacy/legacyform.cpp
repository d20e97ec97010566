/*
 * Encodes a list of parameters either as a URL query or as a multipart form body, keeping the
 * order given. plainText() supplies the text form of a value for the query and for asTextFields(),
 * which prepares a query for a multipart body.
 */
#include "web/legacy/legacyform.h"

#include <QUrl>
#include <QUuid>

namespace qvlegacy {

namespace {

QString plainText(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return value.toString();
}

} // namespace

std::optional<QString> urlWithQuery(const QString &url, const Params &query)
{
    QString text = url;
    if (!query.isEmpty()) {
        QStringList pairs;
        pairs.reserve(query.size());
        for (const auto &[key, value] : query) {
            pairs.append(QString::fromLatin1(QUrl::toPercentEncoding(key)) + '='
                         + QString::fromLatin1(QUrl::toPercentEncoding(plainText(value))));
        }
        // The "?" is added without looking for one, so the given URL must not carry a query
        // already.
        text += '?' + pairs.join('&');
    }
    const QUrl parsed(text, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty()
        || (parsed.scheme() != QLatin1String("http") && parsed.scheme() != QLatin1String("https")))
        return std::nullopt;
    return text;
}

QByteArray newBoundary()
{
    return "Boundary-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
}

QByteArray multipartBody(const QByteArray &boundary, const Params &fields)
{
    QByteArray body;
    for (const auto &[key, value] : fields) {
        // Numbers and booleans are skipped here, so callers that have them run asTextFields()
        // first.
        if (value.typeId() != QMetaType::QString)
            continue;
        body += "\r\n--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + key.toUtf8() + "\"\r\n\r\n";
        body += value.toString().toUtf8();
    }
    body += "\r\n--" + boundary + "--\r\n";
    return body;
}

bool queryTooLong(const QString &url, const Params &query)
{
    const auto built = urlWithQuery(url, query);
    // An address of exactly 8000 characters still passes. One that cannot be built counts as not
    // too long, leaving the failure to whoever builds it next.
    return built && built->size() > kMaxQueryURLLength;
}

Params asTextFields(const Params &query)
{
    Params out;
    for (const auto &[key, value] : query)
        out.append({key, plainText(value)});
    return out;
}

} // namespace qvlegacy

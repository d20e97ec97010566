/*
 * Turns a value into log text with its secrets replaced. redactedForLog converts the value to
 * JSON, redact rebuilds it level by level, hiding values by their key and passing strings through
 * redactedURL, and the result is printed as compact JSON or plain text.
 */
#include "upload/uploadlogredaction.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {

bool isSecretKey(const QString &key)
{
    // Finds the words anywhere in the name and in either case, so "X-Auth-Token" and
    // "Authorization" both match.
    const QString k = key.toLower();
    return k.contains(QLatin1String("auth")) || k.contains(QLatin1String("header"))
        || k.contains(QLatin1String("signature")) || k.contains(QLatin1String("token"))
        || k == QLatin1String("upload_key");
}

QJsonValue redact(const QJsonValue &value)
{
    if (value.isObject()) {
        QJsonObject out;
        const QJsonObject in = value.toObject();
        // A matching key stays visible, but its complete value is replaced, nested objects and
        // lists included.
        for (auto it = in.begin(); it != in.end(); ++it)
            out.insert(it.key(),
                       isSecretKey(it.key()) ? QJsonValue(QStringLiteral("<redacted>"))
                                             : redact(it.value()));
        return out;
    }
    if (value.isArray()) {
        QJsonArray out;
        for (const auto &v : value.toArray())
            out.append(redact(v));
        return out;
    }
    if (value.isString())
        return redactedURL(value.toString());
    return value;
}

} // namespace

QString redactedURL(const QString &text)
{
    if (!text.startsWith(QLatin1String("http://")) && !text.startsWith(QLatin1String("https://")))
        return text;
    QUrl url(text);
    // Without valid parts there is no query to cut off, so the whole text is replaced.
    if (!url.isValid())
        return QStringLiteral("<redacted>");
    if (url.hasQuery() || url.hasFragment()) {
        url.setQuery(QString());
        url.setFragment(QString());
        // The marker shows that something was cut: "/a?b=1" and "/a#c" both end as "/a" followed
        // by it.
        return url.toString() + QStringLiteral("?<redacted>");
    }
    return url.toString();
}

QString redactedForLog(const QVariant &value)
{
    const QJsonValue json = QJsonValue::fromVariant(value);
    const QJsonValue clean = redact(json);
    // QJsonDocument holds an object or an array, so single values are printed separately below.
    if (clean.isObject())
        return QString::fromUtf8(QJsonDocument(clean.toObject()).toJson(QJsonDocument::Compact));
    if (clean.isArray())
        return QString::fromUtf8(QJsonDocument(clean.toArray()).toJson(QJsonDocument::Compact));
    if (clean.isString())
        return clean.toString();
    if (clean.isNull() || clean.isUndefined())
        return QStringLiteral("(null)");
    return clean.toVariant().toString();
}

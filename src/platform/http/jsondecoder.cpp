/*
 * Decodes JSON through readers that each pair one value with the path of keys leading to it. parse
 * makes the root reader with an empty path; lookups and elements make child readers whose path is
 * one step longer. The typed accessors check the kind before converting. A failure is thrown as a
 * DecodingError carrying the path, so a decode function can read field after field without checks,
 * and decodeBody catches the error around it.
 */
#include "platform/http/jsondecoder.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QVariant>

#include <cmath>

namespace qv::http {

namespace {
// Words for the mismatch message. typeMismatch deals with null before it asks for a name.
QString kindName(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("a dictionary");
    }
    return QStringLiteral("unknown");
}
} // namespace

JsonReader JsonReader::parse(const QByteArray &data)
{
    QJsonParseError parseError{};
    // fromJson takes only an array or object at the top, so the brackets let a bare value such as
    // 5 or "x" through as the single element.
    const QJsonDocument doc = QJsonDocument::fromJson("[" + data + "]", &parseError);
    // The parser alone is not enough: empty input becomes [] and 1,2 becomes [1,2], both valid
    // arrays. The size test refuses them, and the message then has no parser reason in
    // parentheses.
    if (data.trimmed().isEmpty() || parseError.error != QJsonParseError::NoError
        || doc.array().size() != 1) {
        DecodingError e;
        e.kind = DecodingError::Kind::DataCorrupted;
        e.debugDescription = QStringLiteral("The given data was not valid JSON.");
        if (parseError.error != QJsonParseError::NoError)
            e.debugDescription
                += QStringLiteral(" (") + parseError.errorString() + QStringLiteral(")");
        throw e;
    }
    return JsonReader(doc.array().at(0));
}

void JsonReader::typeMismatch(const QString &expected) const
{
    DecodingError e;
    e.codingPath = m_path;
    e.expectedType = expected;
    // A missing value counts as null here, so both give ValueNotFound.
    if (isNull()) {
        e.kind = DecodingError::Kind::ValueNotFound;
        e.debugDescription = QStringLiteral("Expected ") + expected
            + QStringLiteral(" value but found null instead.");
    } else {
        e.kind = DecodingError::Kind::TypeMismatch;
        e.debugDescription = QStringLiteral("Expected to decode ") + expected
            + QStringLiteral(" but found ") + kindName(m_value) + QStringLiteral(" instead.");
    }
    // The accessors convert right after calling this, so it must not return; otherwise a wrong
    // kind would pass as a default value.
    throw e;
}

QJsonObject JsonReader::object() const
{
    if (!m_value.isObject())
        typeMismatch(QStringLiteral("Dictionary"));
    return m_value.toObject();
}

QJsonArray JsonReader::array() const
{
    if (!m_value.isArray())
        typeMismatch(QStringLiteral("Array"));
    return m_value.toArray();
}

QString JsonReader::string() const
{
    if (!m_value.isString())
        typeMismatch(QStringLiteral("String"));
    return m_value.toString();
}

qint64 JsonReader::integer() const
{
    if (!m_value.isDouble())
        typeMismatch(QStringLiteral("Int"));
    const double d = m_value.toDouble();
    // 9007199254740992 is 2^53, up to which a double holds every whole number; the bound itself is
    // accepted. 3.0 passes, while 1.5 fails because its floor is 1. The limit also keeps the cast
    // within range.
    if (std::floor(d) != d || std::fabs(d) > 9.007199254740992e15)
        dataCorrupted(QStringLiteral("Parsed JSON number <") + QString::number(d)
                      + QStringLiteral("> does not fit in Int."));
    return static_cast<qint64>(d);
}

quint64 JsonReader::unsignedInteger() const
{
    if (!m_value.isDouble())
        typeMismatch(QStringLiteral("UInt"));
    // Whole numbers that fit in 64 bits are kept exactly by the JSON reader.
    const QVariant variant = m_value.toVariant();
    // Taking the whole number directly keeps its last digit: 9007199254740993 would turn into
    // 9007199254740992 as a double.
    if (variant.typeId() == QMetaType::LongLong) {
        const qint64 whole = variant.toLongLong();
        if (whole < 0)
            dataCorrupted(QStringLiteral("Number %1 does not fit an unsigned integer").arg(whole));
        return static_cast<quint64>(whole);
    }
    // Reached by fractions, for instance, and by whole numbers beyond the signed 64-bit range. The
    // checks must come before the cast, as converting a double that does not fit is undefined.
    const double d = m_value.toDouble();
    // 2^64 is the first value that does not fit.
    if (!std::isfinite(d) || d < 0 || d != std::floor(d) || d >= 18446744073709551616.0)
        dataCorrupted(QStringLiteral("Number %1 does not fit an unsigned integer").arg(d));
    return static_cast<quint64>(d);
}

void JsonReader::dataCorrupted(const QString &description) const
{
    DecodingError e;
    e.kind = DecodingError::Kind::DataCorrupted;
    e.codingPath = m_path;
    e.debugDescription = description;
    throw e;
}

double JsonReader::number() const
{
    if (!m_value.isDouble())
        typeMismatch(QStringLiteral("Double"));
    return m_value.toDouble();
}

bool JsonReader::boolean() const
{
    if (!m_value.isBool())
        typeMismatch(QStringLiteral("Bool"));
    return m_value.toBool();
}

// True for a key that holds null as well, and false rather than an error when this value is not an
// object.
bool JsonReader::contains(const QString &key) const
{
    return m_value.isObject() && m_value.toObject().contains(key);
}

JsonReader JsonReader::operator[](const QString &key) const
{
    const QJsonObject obj = object();
    // The path stops at the object searched and the key is reported apart: a missing b inside a
    // gives path a, key b. A key that holds null is not missing and yields a null reader.
    if (!obj.contains(key)) {
        DecodingError e;
        e.kind = DecodingError::Kind::KeyNotFound;
        e.codingPath = m_path;
        e.key = key;
        e.debugDescription
            = QStringLiteral("No value associated with key \"") + key + QStringLiteral("\".");
        throw e;
    }
    QStringList path = m_path;
    path.append(key);
    return JsonReader(obj.value(key), path);
}

JsonReader JsonReader::required(const QString &key) const
{
    JsonReader child = (*this)[key];
    // A missing key has already thrown KeyNotFound in the lookup, so only null is left to refuse.
    // Here the path includes the key.
    if (child.isNull()) {
        DecodingError e;
        e.kind = DecodingError::Kind::ValueNotFound;
        e.codingPath = child.m_path;
        e.key = key;
        e.debugDescription = QStringLiteral("Expected a value but found null instead.");
        throw e;
    }
    return child;
}

std::optional<JsonReader> JsonReader::optional(const QString &key) const
{
    // Only the key is optional: a value that is not an object still throws.
    const QJsonObject obj = object();
    const QJsonValue v = obj.value(key);
    // value() gives Undefined for a missing key, so one lookup covers both missing and null.
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    QStringList path = m_path;
    path.append(key);
    return JsonReader(v, path);
}

QList<JsonReader> JsonReader::elements() const
{
    const QJsonArray arr = array();
    QList<JsonReader> out;
    out.reserve(arr.size());
    for (int i = 0; i < arr.size(); ++i) {
        // Each element gets its own copy of the path with its zero-based position, so an error in
        // the third entry of items reports items, 2.
        QStringList path = m_path;
        path.append(QString::number(i));
        out.append(JsonReader(arr.at(i), path));
    }
    return out;
}

// Like its siblings below, gives none only for a missing or null key. A value of the wrong kind
// still throws, with the key in the path: optionalInteger on "5" is a TypeMismatch.
std::optional<QString> JsonReader::optionalString(const QString &key) const
{
    const auto r = optional(key);
    return r ? std::optional<QString>(r->string()) : std::nullopt;
}

std::optional<qint64> JsonReader::optionalInteger(const QString &key) const
{
    const auto r = optional(key);
    return r ? std::optional<qint64>(r->integer()) : std::nullopt;
}

std::optional<double> JsonReader::optionalNumber(const QString &key) const
{
    const auto r = optional(key);
    return r ? std::optional<double>(r->number()) : std::nullopt;
}

std::optional<bool> JsonReader::optionalBoolean(const QString &key) const
{
    const auto r = optional(key);
    return r ? std::optional<bool>(r->boolean()) : std::nullopt;
}

std::optional<quint64> JsonReader::optionalUnsigned(const QString &key) const
{
    const auto r = optional(key);
    return r ? std::optional<quint64>(r->unsignedInteger()) : std::nullopt;
}

} // namespace qv::http

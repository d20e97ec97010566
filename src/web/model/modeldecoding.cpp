/*
 * Reads JSON strictly for the records that decode through it. ModelReader::parse turns bytes into
 * a reader over the top-level value, and required, optional and elements step down from there,
 * handing each child reader the parent's path plus one key or index. The typed getters end such a
 * walk: they check the kind of the held value before converting it. Failures leave as a thrown
 * ModelDecodingError, so a decode either finishes or yields nothing.
 */
#include "web/model/modeldecoding.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace {

QString kindName(const QJsonValue &value)
{
    switch (value.type()) {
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
        return QStringLiteral("an object");
    }
    return QStringLiteral("unknown");
}

} // namespace

// Text that does not parse throws DataCorrupted with no path set, since no key has been entered
// yet.
ModelReader ModelReader::parse(const QByteArray &data)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        ModelDecodingError error;
        error.kind = ModelDecodingError::Kind::DataCorrupted;
        error.debugDescription
            = QStringLiteral("The data is not valid JSON: ") + parseError.errorString();
        throw error;
    }
    if (document.isArray())
        return ModelReader(document.array());
    return ModelReader(document.object());
}

// Does not return, which lets the getters convert straight after their check. A null value is
// reported as ValueNotFound instead of TypeMismatch, so callers can tell "nothing there" from
// "wrong kind".
void ModelReader::typeMismatch(const QString &expected) const
{
    ModelDecodingError error;
    error.kind = isNull() ? ModelDecodingError::Kind::ValueNotFound
                          : ModelDecodingError::Kind::TypeMismatch;
    error.codingPath = m_path;
    error.expectedType = expected;
    error.debugDescription
        = QStringLiteral("Expected %1 but found %2 instead").arg(expected, kindName(m_value));
    throw error;
}

void ModelReader::dataCorrupted(const QString &description) const
{
    ModelDecodingError error;
    error.kind = ModelDecodingError::Kind::DataCorrupted;
    error.codingPath = m_path;
    error.debugDescription = description;
    throw error;
}

QJsonObject ModelReader::object() const
{
    if (!m_value.isObject())
        typeMismatch(QStringLiteral("Dictionary"));
    return m_value.toObject();
}

QJsonArray ModelReader::array() const
{
    if (!m_value.isArray())
        typeMismatch(QStringLiteral("Array"));
    return m_value.toArray();
}

QString ModelReader::string() const
{
    if (!m_value.isString())
        typeMismatch(QStringLiteral("String"));
    return m_value.toString();
}

bool ModelReader::boolean() const
{
    if (!m_value.isBool())
        typeMismatch(QStringLiteral("Bool"));
    return m_value.toBool();
}

quint64 ModelReader::unsignedInteger() const
{
    if (!m_value.isDouble())
        typeMismatch(QStringLiteral("UInt"));
    // Whole numbers that fit in 64 bits are kept exactly by the JSON reader.
    const QVariant variant = m_value.toVariant();
    if (variant.typeId() == QMetaType::LongLong) {
        const qint64 whole = variant.toLongLong();
        if (whole < 0)
            dataCorrupted(QStringLiteral("Number %1 does not fit an unsigned integer").arg(whole));
        return static_cast<quint64>(whole);
    }
    // Reached by fractions and by numbers beyond the signed 64-bit range. 1.5 fails the floor
    // test, while 2^63 passes. The range test has to come before the cast, because converting a
    // double outside the target's range is undefined.
    const double d = m_value.toDouble();
    // 2^64 is the first value that does not fit.
    if (!std::isfinite(d) || d < 0 || d != std::floor(d) || d >= 18446744073709551616.0)
        dataCorrupted(QStringLiteral("Number %1 does not fit an unsigned integer").arg(d));
    return static_cast<quint64>(d);
}

double ModelReader::number() const
{
    if (!m_value.isDouble())
        typeMismatch(QStringLiteral("Double"));
    return m_value.toDouble();
}

ModelReader ModelReader::required(const QString &key) const
{
    // On a reader that holds no object this throws with the reader's own path; the failures below
    // carry the path extended by the key.
    const QJsonObject o = object();
    QStringList path = m_path;
    path << key;
    if (!o.contains(key)) {
        ModelDecodingError error;
        error.kind = ModelDecodingError::Kind::KeyNotFound;
        error.codingPath = path;
        error.key = key;
        error.debugDescription = QStringLiteral("No value associated with key \"%1\"").arg(key);
        throw error;
    }
    // A present null is kept apart from a missing key: ValueNotFound here, KeyNotFound above.
    ModelReader child(o.value(key), path);
    if (child.isNull()) {
        ModelDecodingError error;
        error.kind = ModelDecodingError::Kind::ValueNotFound;
        error.codingPath = path;
        error.debugDescription = QStringLiteral("Expected a value but found null instead");
        throw error;
    }
    return child;
}

std::optional<ModelReader> ModelReader::optional(const QString &key) const
{
    // Only the key is optional. The reader itself must still hold an object, otherwise object()
    // throws.
    const QJsonObject o = object();
    const QJsonValue v = o.value(key);
    if (v.isNull() || v.isUndefined())
        return std::nullopt;
    QStringList path = m_path;
    path << key;
    return ModelReader(v, path);
}

QList<ModelReader> ModelReader::elements() const
{
    const QJsonArray a = array();
    QList<ModelReader> out;
    out.reserve(a.size());
    for (qsizetype i = 0; i < a.size(); ++i) {
        QStringList path = m_path;
        // The index becomes a path step, so a fault in the second element of "workspaces" is
        // reported under workspaces, 1. Null elements are not dropped; they fail once a typed
        // getter is called on them.
        path << QString::number(i);
        out.append(ModelReader(a.at(i), path));
    }
    return out;
}

std::optional<QString> ModelReader::optionalString(const QString &key) const
{
    // Absent and null end in nullopt, but a present value of another kind throws from the getter;
    // the three methods below follow the same rule.
    if (const auto child = optional(key))
        return child->string();
    return std::nullopt;
}

std::optional<bool> ModelReader::optionalBoolean(const QString &key) const
{
    if (const auto child = optional(key))
        return child->boolean();
    return std::nullopt;
}

std::optional<quint64> ModelReader::optionalUnsigned(const QString &key) const
{
    if (const auto child = optional(key))
        return child->unsignedInteger();
    return std::nullopt;
}

std::optional<double> ModelReader::optionalNumber(const QString &key) const
{
    if (const auto child = optional(key))
        return child->number();
    return std::nullopt;
}

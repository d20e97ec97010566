/*
 * Decodes the service's JSON for library items and composes the full name and share path from the
 * decoded fields. ItemModel::read() does the field work for raw bytes, a single-item reply, a page
 * of items and a QVariantMap, which is first written out as JSON so that it meets the same checks.
 * Decoding errors are not caught here, so one bad value fails the whole item, reply or page.
 * Reading leaves the full name empty; fromDictionary() computes it, while users of the other
 * routes must call updateFullname() themselves.
 */
#include "web/model/itemmodel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

// The decoder does not consult this list, so a key added to read() has to be added here by hand,
// at the same place in the order.
const QStringList &ItemModel::codingKeys()
{
    static const QStringList keys = {
        QStringLiteral("analytics_url"),
        QStringLiteral("code"),
        QStringLiteral("conversion_status"),
        QStringLiteral("copy_link"),
        QStringLiteral("created_date"),
        QStringLiteral("created_time"),
        QStringLiteral("direct_url"),
        QStringLiteral("download_url"),
        QStringLiteral("favorite"),
        QStringLiteral("file_ext"),
        QStringLiteral("file_type"),
        QStringLiteral("is_owner"),
        QStringLiteral("has_edit_permission"),
        QStringLiteral("modified_date"),
        QStringLiteral("modified_time"),
        QStringLiteral("name"),
        QStringLiteral("duration"),
        QStringLiteral("parent"),
        QStringLiteral("preview_url"),
        QStringLiteral("size"),
        QStringLiteral("size_bytes"),
        QStringLiteral("stats_url"),
        QStringLiteral("status"),
        QStringLiteral("type"),
        QStringLiteral("versions_link"),
        QStringLiteral("views_count"),
        QStringLiteral("states"),
        QStringLiteral("thumbs"),
        QStringLiteral("owner"),
        QStringLiteral("embed"),
        QStringLiteral("original_file_ext"),
    };
    return keys;
}

void ItemModel::setName(const std::optional<QString> &name)
{
    m_name = name;
    updateFullname();
}

void ItemModel::setFileExtension(const std::optional<QString> &extension)
{
    m_fileExtension = extension;
    updateFullname();
}

// A name "clip" with extension "mp4" gives "clip.mp4"; with "m3u8", "mpd", an empty extension or
// none it stays "clip". The comparison is case-sensitive, so "M3U8" would be appended. Without a
// name the result is empty even when there is an extension.
void ItemModel::updateFullname()
{
    if (!m_name) {
        m_fullname.clear();
        return;
    }
    if (!m_fileExtension || m_fileExtension->isEmpty() || *m_fileExtension == QLatin1String("m3u8")
        || *m_fileExtension == QLatin1String("mpd")) {
        m_fullname = *m_name;
        return;
    }
    m_fullname = *m_name + '.' + *m_fileExtension;
}

// A missing type counts as not a folder: code "ab12" gives "/b/ab12" only when type is exactly
// "folder", otherwise "/share/ab12".
std::optional<QString> ItemModel::sharePath() const
{
    if (!code)
        return std::nullopt;
    return (isFolder() ? QStringLiteral("/b/") : QStringLiteral("/share/")) + *code;
}

ItemModel ItemModel::read(const ModelReader &r)
{
    r.object();
    ItemModel m;
    // Read in the order of codingKeys(), so the first bad key is the one reported.
    m.analyticsURL = r.optionalString(QStringLiteral("analytics_url"));
    m.code = r.optionalString(QStringLiteral("code"));
    m.conversionStatus = r.optionalString(QStringLiteral("conversion_status"));
    m.copyLink = r.optionalString(QStringLiteral("copy_link"));
    m.createdDate = r.optionalUnsigned(QStringLiteral("created_date"));
    m.createdTime = r.optionalString(QStringLiteral("created_time"));
    m.directURL = r.optionalString(QStringLiteral("direct_url"));
    m.downloadURL = r.optionalString(QStringLiteral("download_url"));
    m.isFavorite = r.optionalBoolean(QStringLiteral("favorite"));
    // Assigned directly, like m_name below, and not through the setter, which would compute the
    // full name while the record is half read.
    m.m_fileExtension = r.optionalString(QStringLiteral("file_ext"));
    m.fileType = r.optionalString(QStringLiteral("file_type"));
    m.isOwner = r.optionalBoolean(QStringLiteral("is_owner"));
    m.editPermission = r.optionalBoolean(QStringLiteral("has_edit_permission"));
    // Read as a double, unlike created_date, so a fraction of a second survives.
    m.modifiedDate = r.optionalNumber(QStringLiteral("modified_date"));
    m.modifiedTime = r.optionalString(QStringLiteral("modified_time"));
    m.m_name = r.optionalString(QStringLiteral("name"));
    m.duration = r.optionalString(QStringLiteral("duration"));
    m.parent = r.optionalString(QStringLiteral("parent"));
    m.previewURL = r.optionalString(QStringLiteral("preview_url"));
    m.fileSize = r.optionalString(QStringLiteral("size"));
    m.bytes = r.optionalUnsigned(QStringLiteral("size_bytes"));
    m.statsURL = r.optionalString(QStringLiteral("stats_url"));
    m.status = r.optionalString(QStringLiteral("status"));
    m.type = r.optionalString(QStringLiteral("type"));
    m.versionsLink = r.optionalString(QStringLiteral("versions_link"));
    m.views = r.optionalUnsigned(QStringLiteral("views_count"));
    // When there is nothing to decode the pointer stays null, which differs from a PrivacyStates
    // with both flags false; test it before use.
    if (const auto states = r.optional(QStringLiteral("states")))
        m.states = PrivacyStates::decode(*states);
    // An absent list leaves thumbs unset, while an empty array gives an engaged, empty list.
    if (const auto thumbs = r.optional(QStringLiteral("thumbs"))) {
        QList<std::shared_ptr<ThumbModel>> list;
        for (const ModelReader &element : thumbs->elements())
            list.append(ThumbModel::decode(element));
        m.thumbs = list;
    }
    if (const auto owner = r.optional(QStringLiteral("owner")))
        m.owner = UserAvatarModel::decode(*owner);
    if (const auto embed = r.optional(QStringLiteral("embed")))
        m.embed = Embed::decode(*embed);
    m.originalFileExt = r.optionalString(QStringLiteral("original_file_ext"));
    return m;
}

ItemModel ItemModel::decodeJSON(const QByteArray &json)
{
    return read(ModelReader::parse(json));
}

namespace {

// Throws the decoder's own error type, so callers of fromDictionary() have a single kind to catch.
// As it never returns, toJson() can end with a call to it.
[[noreturn]] void notSerialisable(const QString &what)
{
    ModelDecodingError error;
    error.kind = ModelDecodingError::Kind::DataCorrupted;
    error.debugDescription = QStringLiteral("Invalid value in JSON write: ") + what;
    throw error;
}

// Only the kinds JSON can hold are accepted; anything else is a serialisation failure rather
// than a silent null.
QJsonValue toJson(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QJsonValue::Null;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return value.toLongLong();
    // QJsonValue has no unsigned 64-bit form. Values up to 9223372036854775807 are kept exactly as
    // qint64; larger ones become a double and may be rounded, so 18446744073709551615 turns into
    // 18446744073709551616.
    case QMetaType::ULongLong: {
        const quint64 u = value.toULongLong();
        if (u <= static_cast<quint64>(std::numeric_limits<qint64>::max()))
            return static_cast<qint64>(u);
        return static_cast<double>(u);
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // JSON has no NaN or infinity, and QJsonDocument would write them as null, hiding the bad
        // value.
        if (!std::isfinite(d))
            notSerialisable(QStringLiteral("a number that is not finite"));
        return d;
    }
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QStringList:
        return QJsonArray::fromStringList(value.toStringList());
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant &element : value.toList())
            array.append(toJson(element));
        return array;
    }
    case QMetaType::QVariantMap: {
        QJsonObject object;
        // Kept in a local because toMap() returns by value: cbegin() and cend() must come from the
        // same live map.
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            object.insert(it.key(), toJson(it.value()));
        return object;
    }
    case QMetaType::QJsonValue:
        return value.toJsonValue();
    case QMetaType::QJsonObject:
        return value.toJsonObject();
    case QMetaType::QJsonArray:
        return value.toJsonArray();
    default:
        break;
    }
    // Reached by types outside the list, such as QByteArray or QVariantHash. One such value nested
    // deep in a list or map fails the whole dictionary.
    notSerialisable(QString::fromLatin1(value.typeName()));
}

} // namespace

ItemModel ItemModel::fromDictionary(const QVariantMap &dictionary)
{
    const QJsonObject object = toJson(QVariant(dictionary)).toObject();
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    ItemModel m = decodeJSON(bytes);
    m.updateFullname();
    return m;
}

ItemModelResponse ItemModelResponse::read(const ModelReader &reader)
{
    ItemModelResponse response;
    // Some replies carry the item under "data"; "item" wins when both are present.
    const bool underData = !reader.optional(QStringLiteral("item"))
        && reader.optional(QStringLiteral("data")).has_value();
    // With neither key present "item" is the one asked for, so that is the key treated as missing.
    response.item = ItemModel::read(
        reader.required(underData ? QStringLiteral("data") : QStringLiteral("item")));
    return response;
}

ItemsModel ItemsModel::read(const ModelReader &reader)
{
    ItemsModel page;
    for (const ModelReader &element : reader.required(QStringLiteral("items")).elements())
        page.items.append(ItemModel::read(element));
    return page;
}

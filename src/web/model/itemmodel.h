#pragma once

// One item of a user's library (file, folder or recording) as the web service describes it.
// Filled from the service's JSON only and decoded strictly: every key is optional, but a present
// value of the wrong kind fails the whole record.

#include "web/model/itemrecords.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

struct ItemModelResponse;

class ItemModel
{
public:
    using Response = ItemModelResponse;
    static constexpr const char *typeName = "ItemModel";

    // The record's 31 JSON keys, in the order they are read.
    static const QStringList &codingKeys();

    std::optional<quint64> createdDate; // "created_date"
    std::optional<bool> isOwner; // "is_owner"
    std::optional<bool> editPermission; // "has_edit_permission"
    std::optional<double> modifiedDate; // "modified_date", seconds since 1970
    std::optional<quint64> views; // "views_count"
    std::optional<Embed> embed; // "embed"
    std::optional<bool> isFavorite; // "favorite"
    std::optional<QString> analyticsURL; // "analytics_url"
    std::optional<QString> code; // "code"
    std::optional<QString> conversionStatus; // "conversion_status"
    std::optional<QString> copyLink; // "copy_link"
    std::optional<QString> createdTime; // "created_time"
    std::optional<QString> directURL; // "direct_url"
    std::optional<QString> downloadURL; // "download_url"
    std::optional<QString> originalFileExt; // "original_file_ext"
    std::optional<QString> fileType; // "file_type"
    std::optional<QString> modifiedTime; // "modified_time"
    std::optional<QString> duration; // "duration"
    std::optional<QString> parent; // "parent"
    std::optional<QString> previewURL; // "preview_url"
    std::optional<QString> fileSize; // "size"
    std::optional<quint64> bytes; // "size_bytes"
    std::optional<QString> statsURL; // "stats_url"
    std::optional<QString> status; // "status"
    std::optional<QString> type; // "type"
    std::optional<QString> versionsLink; // "versions_link"
    std::shared_ptr<PrivacyStates> states; // "states"; shared between copies
    std::optional<QList<std::shared_ptr<ThumbModel>>> thumbs; // "thumbs"; shared elements
    std::optional<UserAvatarModel> owner; // "owner"

    // "name" and "file_ext": assigning either recomputes the full name.
    const std::optional<QString> &name() const { return m_name; }
    void setName(const std::optional<QString> &name);
    const std::optional<QString> &fileExtension() const { return m_fileExtension; }
    void setFileExtension(const std::optional<QString> &extension);

    // The name with its extension; empty after decoding until updateFullname() runs or the name
    // or extension is assigned. Streaming playlists ("m3u8", "mpd") keep their bare name.
    const QString &fullname() const { return m_fullname; }
    void updateFullname();

    bool isFolder() const { return type && *type == QLatin1String("folder"); }
    // "/b/<code>" for a folder, "/share/<code>" otherwise; none without a code.
    std::optional<QString> sharePath() const;

    // Decodes from a JSON object; throws ModelDecodingError. The full name stays empty.
    static ItemModel read(const ModelReader &reader);
    static ItemModel decode(const qv::http::JsonReader &reader)
    {
        return read(ModelReader(reader));
    }
    static ItemModel decodeJSON(const QByteArray &json);
    // From the dictionary form of an item (texts, numbers, booleans, null, lists, maps): writes
    // it as JSON, decodes it and computes the full name. Throws ModelDecodingError; a value JSON
    // cannot represent is reported as DataCorrupted.
    static ItemModel fromDictionary(const QVariantMap &dictionary);

private:
    std::optional<QString> m_name;
    std::optional<QString> m_fileExtension;
    QString m_fullname;
};

// {"item": ItemModel}; the item is required ("data" is read when "item" is missing).
struct ItemModelResponse
{
    ItemModel item;
    static constexpr const char *typeName = "ItemModel.Response";
    static ItemModelResponse read(const ModelReader &reader);
    static ItemModelResponse decode(const qv::http::JsonReader &reader)
    {
        return read(ModelReader(reader));
    }
};

// A page of items. `total` is never read from the body; the list operations set it from the
// reply header "X-Total-Items".
struct ItemsModel
{
    std::optional<qint64> total;
    QList<ItemModel> items;

    static constexpr const char *typeName = "ItemsModel";
    static ItemsModel read(const ModelReader &reader);
    static ItemsModel decode(const qv::http::JsonReader &reader)
    {
        return read(ModelReader(reader));
    }
};

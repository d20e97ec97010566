#pragma once

// The signed-in user's record as "/user/details" returns it: names, e-mail address, avatar,
// settings, workspaces with role and storage, e-mail notification switches, pending notices and
// time zone. A tree of plain values, decoded strictly from JSON (a required field that is
// missing or null, or any value of the wrong kind, fails the whole record) and encoded back with
// the same keys for the stored copy of the record.
//
// The keys are the web service's own, misspellings included ("require_validaiton") and
// "notification" (singular) for a list.

#include "web/model/modeldecoding.h"

#include <QColor>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>

struct UserInfoModelResponse;

struct UserInfoModel
{
    using Response = UserInfoModelResponse;
    static constexpr const char *typeName = "UserInfoModel";

    struct Storage
    {
        std::optional<quint64> usedPercent; // "percentage_used"
        quint64 used = 0; // "storage_used", required
        quint64 total = 0; // "total_storage", required

        static Storage read(const ModelReader &reader);
        QJsonObject encode() const;
        bool operator==(const Storage &) const = default;
    };

    struct Workspace
    {
        enum class UserRole { owner, admin, member };
        static std::optional<UserRole> userRoleFromRaw(const QString &raw);
        static QString userRoleRaw(UserRole role);

        QString id; // "id", required
        quint64 members = 0; // "members", required
        QString name; // "name", required
        QString path; // "uri", required
        UserRole userRole = UserRole::member; // "user_role", required
        std::optional<bool> isDefault; // "default"
        Storage storage; // "storage", required
        std::optional<QString> desktopUpload; // "desktop_upload"
        quint64 activityCount = 0; // "unread_activities_count", required
        // The workspace's upload ceiling and rights (read by DataHelper's account questions).
        std::optional<quint64> maxUploadSize; // "max_upload_size"
        std::optional<bool> uploadAllowed; // "upload_allowed"
        std::optional<bool> downloadAllowed; // "download_allowed"

        static Workspace read(const ModelReader &reader);
        QJsonObject encode() const;
        bool operator==(const Workspace &) const = default;
    };

    struct EmailNotifications
    {
        std::optional<bool> comment; // "comment_file"
        std::optional<bool> downloaded; // "files_downloaded"
        std::optional<bool> sent; // "files_sent"
        std::optional<bool> shared; // "files_shared"
        std::optional<bool> viewed; // "files_viewed"
        std::optional<bool> mentioned; // "mention_comment"
        std::optional<bool> newFeatures; // "new_features"
        std::optional<bool> storageFull; // "storage_full"

        static EmailNotifications read(const ModelReader &reader);
        QJsonObject encode() const;
        bool operator==(const EmailNotifications &) const = default;
    };

    struct Timezone
    {
        std::optional<QString> city; // "city"
        std::optional<QString> id; // "id"
        QString location; // "location", required
        QString offset; // "offset", required

        static Timezone read(const ModelReader &reader);
        QJsonObject encode() const;
        bool operator==(const Timezone &) const = default;
    };

    struct Notification
    {
        // One button: {"title": text, "action": {"type": text, "value": text}}, all required.
        struct Action
        {
            std::optional<QString> type;
            std::optional<QString> value;
            std::optional<QString> title;

            static Action read(const ModelReader &reader);
            QJsonObject encode() const;
            bool operator==(const Action &) const = default;
        };

        QString id; // "id", required
        std::optional<QString> workspaceId; // "workspace_id"
        std::optional<QString> message; // "message"
        std::optional<bool> isPermanent; // "permanent"
        std::optional<QString> title; // "title"
        QString type; // "type", required
        std::optional<QList<Action>> actions; // "actions"

        static Notification read(const ModelReader &reader);
        QJsonObject encode() const;
        bool operator==(const Notification &) const = default;
    };

    std::optional<QUrl> avatar; // "avatar"
    std::optional<QUrl> avatarFull; // "avatar_full"
    std::optional<QString> email; // "email"
    std::optional<QString> name; // "name"
    std::optional<QString> firstName; // "first_name"
    std::optional<QString> lastName; // "last_name"
    std::optional<QColor> avatarColor; // "color_code"
    std::optional<bool> requireValidation; // "require_validaiton"
    std::optional<bool> shortUrl; // "short_url"
    std::optional<QString> theme; // "theme"
    std::optional<quint64> userActivityCount; // "unread_activities_count"
    std::optional<QMap<QString, QString>> url; // "url"
    std::optional<QList<Workspace>> workspaces; // "workspaces"
    std::optional<EmailNotifications> emailNotifications; // "email_notifications"
    std::optional<QMap<QString, QString>> logo; // "logo"
    std::optional<quint64> directUploadSize; // "direct_upload_max_size"
    std::optional<QMap<QString, quint64>> multipartUpload; // "multipart_upload"
    std::optional<Storage> storage; // "storage"
    std::optional<Timezone> timezone; // "timezone"
    std::optional<QList<Notification>> notifications; // "notification"
    // The account's largest accepted file.
    std::optional<quint64> maxUploadSize; // "max_upload_size"

    // Decodes a user object; throws ModelDecodingError.
    static UserInfoModel read(const ModelReader &reader);
    static UserInfoModel decode(const qv::http::JsonReader &reader)
    {
        return read(ModelReader(reader));
    }
    static UserInfoModel decodeJSON(const QByteArray &json);
    // The stored form: required fields always, optional ones only when present, "color_code"
    // always ("" without a colour).
    QJsonObject encode() const;

    bool operator==(const UserInfoModel &) const = default;
};

// The body of the user-details answer: the record under "data". A body that carries it under
// "info" (the older form of the answer) is read too; "info" wins when both are there.
struct UserInfoModelResponse
{
    UserInfoModel info;
    static constexpr const char *typeName = "UserInfoModel.Response";
    static UserInfoModelResponse read(const ModelReader &reader);
    static UserInfoModelResponse decode(const qv::http::JsonReader &reader)
    {
        return read(ModelReader(reader));
    }
};

// The colour of a "color_code" text: trimmed, "#" and six characters, read as hexadecimal as far
// as the characters are hexadecimal digits ("#GGGGGG" is black); none for any other text.
std::optional<QColor> colorFromCodeText(const QString &text);
// "#" and six lower-case hexadecimal digits; "" without a colour.
QString colorCodeText(const std::optional<QColor> &color);

/*
 * Decodes the user record from JSON and encodes it back under the same keys. Each nested type has
 * a read that pulls its fields through a ModelReader and an encode that mirrors it, and the user's
 * own pair calls these for its parts. The helpers at the top carry the shared rule: an absent
 * optional stays absent in both directions, while a present but wrong value throws and abandons
 * the whole record. A field added to one side therefore needs its counterpart on the other, with
 * the same key.
 */
#include "web/model/userinfomodel.h"

#include <QJsonArray>

#include <algorithm>
#include <limits>

namespace {

// Strict mode rejects malformed text that Qt's tolerant mode would try to repair. The error is
// raised on the child reader, so its path ends in the key of the bad URL.
std::optional<QUrl> optionalURL(const ModelReader &reader, const QString &key)
{
    const auto child = reader.optional(key);
    if (!child)
        return std::nullopt;
    const QUrl url(child->string(), QUrl::StrictMode);
    if (!url.isValid())
        child->dataCorrupted(QStringLiteral("Invalid URL string."));
    return url;
}

// Iterating the object bypasses required and optional, so the path is extended by hand to let an
// error name the entry. A null entry is not skipped: string() throws on it and the record fails.
// An empty object gives an empty map, which is distinct from nullopt.
std::optional<QMap<QString, QString>> optionalTextMap(const ModelReader &reader, const QString &key)
{
    const auto child = reader.optional(key);
    if (!child)
        return std::nullopt;
    const QJsonObject object = child->object();
    QMap<QString, QString> out;
    for (auto it = object.begin(); it != object.end(); ++it) {
        QStringList path = child->path();
        path << it.key();
        out.insert(it.key(), ModelReader(it.value(), path).string());
    }
    return out;
}

std::optional<QMap<QString, quint64>> optionalNumberMap(const ModelReader &reader,
                                                        const QString &key)
{
    const auto child = reader.optional(key);
    if (!child)
        return std::nullopt;
    const QJsonObject object = child->object();
    QMap<QString, quint64> out;
    for (auto it = object.begin(); it != object.end(); ++it) {
        QStringList path = child->path();
        path << it.key();
        out.insert(it.key(), ModelReader(it.value(), path).unsignedInteger());
    }
    return out;
}

// T must offer a static read that takes a reader. One bad or null element throws and discards the
// whole list. An empty array gives an empty list, while a missing key gives nullopt.
template<typename T>
std::optional<QList<T>> optionalList(const ModelReader &reader, const QString &key)
{
    const auto child = reader.optional(key);
    if (!child)
        return std::nullopt;
    QList<T> out;
    for (const auto &element : child->elements())
        out.append(T::read(element));
    return out;
}

// JSON integers are held as signed 64-bit values, so anything up to 2^63-1 is stored exactly.
// Casting a larger value to qint64 would make it negative, so it goes out as a double and may be
// rounded: 2^63+1 is written as 2^63.
QJsonValue unsignedValue(quint64 value)
{
    if (value <= quint64(std::numeric_limits<qint64>::max()))
        return QJsonValue(qint64(value));
    return QJsonValue(double(value));
}

// The put overloads write a key only when the optional holds a value, so false, 0 and empty text
// are still written. The overload is picked by the field's type, and a new field type needs an
// overload of its own.
void put(QJsonObject &o, const char *key, const std::optional<QString> &v)
{
    if (v)
        o.insert(QLatin1String(key), *v);
}

void put(QJsonObject &o, const char *key, const std::optional<bool> &v)
{
    if (v)
        o.insert(QLatin1String(key), *v);
}

void put(QJsonObject &o, const char *key, const std::optional<quint64> &v)
{
    if (v)
        o.insert(QLatin1String(key), unsignedValue(*v));
}

// The fully encoded form percent-encodes special characters, which suits the strict parse in
// optionalURL when the stored record is read again.
void put(QJsonObject &o, const char *key, const std::optional<QUrl> &v)
{
    if (v)
        o.insert(QLatin1String(key), v->toString(QUrl::FullyEncoded));
}

// A present but empty map is written as an empty object, so it reads back as present.
void put(QJsonObject &o, const char *key, const std::optional<QMap<QString, QString>> &v)
{
    if (!v)
        return;
    QJsonObject map;
    for (auto it = v->begin(); it != v->end(); ++it)
        map.insert(it.key(), it.value());
    o.insert(QLatin1String(key), map);
}

void put(QJsonObject &o, const char *key, const std::optional<QMap<QString, quint64>> &v)
{
    if (!v)
        return;
    QJsonObject map;
    for (auto it = v->begin(); it != v->end(); ++it)
        map.insert(it.key(), unsignedValue(it.value()));
    o.insert(QLatin1String(key), map);
}

// Counterpart of optionalList: T must offer encode, and the element order is kept.
template<typename T>
void putList(QJsonObject &o, const char *key, const std::optional<QList<T>> &v)
{
    if (!v)
        return;
    QJsonArray array;
    for (const auto &element : *v)
        array.append(element.encode());
    o.insert(QLatin1String(key), array);
}

// Keeps the key in the output with an explicit null, where put would leave the key out.
QJsonValue textOrNull(const std::optional<QString> &v)
{
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

} // namespace

std::optional<QColor> colorFromCodeText(const QString &text)
{
    const QString s = text.trimmed();
    if (s.size() != 7 || !s.startsWith(QLatin1Char('#')))
        return std::nullopt;
    quint32 value = 0;
    // Starts after the "#". Six digits fill at most 24 bits, so value cannot overflow. "#FF8000"
    // gives 0xFF8000, which splits into 255, 128 and 0.
    for (qsizetype i = 1; i < s.size(); ++i) {
        const char16_t c = s.at(i).unicode();
        int digit = -1;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        // Stopping keeps the digits gathered so far without shifting them into place: "#12G456"
        // ends with value 0x12, which is red 0, green 0, blue 18.
        if (digit < 0)
            break;
        value = value * 16 + quint32(digit);
    }
    return QColor(int((value >> 16) & 0xFF), int((value >> 8) & 0xFF), int(value & 0xFF));
}

QString colorCodeText(const std::optional<QColor> &color)
{
    if (!color || !color->isValid())
        return QString();
    // Converting first makes the channels readable for colours held in another model, such as HSV.
    const QColor rgb = color->toRgb();
    auto channel = [](float f) {
        // The clamp bounds the result to 0..255 and so to two digits. The cast cuts off the
        // fraction: 0.5 gives 127.5, then 127, written "7f". A small value is padded, so 10
        // becomes "0a".
        const int v = int(std::clamp(f, 0.0F, 1.0F) * 255.0F);
        return QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0'));
    };
    return QLatin1Char('#') + channel(rgb.redF()) + channel(rgb.greenF()) + channel(rgb.blueF());
}

// ---- Storage ----------------------------------------------------------------------------------

UserInfoModel::Storage UserInfoModel::Storage::read(const ModelReader &reader)
{
    // The returned object is dropped; the call is made for its check, so that a value of another
    // kind fails here before any key is read. The other read methods open the same way.
    reader.object();
    Storage s;
    s.usedPercent = reader.optionalUnsigned(QStringLiteral("percentage_used"));
    s.used = reader.required(QStringLiteral("storage_used")).unsignedInteger();
    s.total = reader.required(QStringLiteral("total_storage")).unsignedInteger();
    return s;
}

QJsonObject UserInfoModel::Storage::encode() const
{
    QJsonObject o;
    put(o, "percentage_used", usedPercent);
    o.insert(QStringLiteral("storage_used"), unsignedValue(used));
    o.insert(QStringLiteral("total_storage"), unsignedValue(total));
    return o;
}

// ---- Workspace --------------------------------------------------------------------------------

std::optional<UserInfoModel::Workspace::UserRole>
UserInfoModel::Workspace::userRoleFromRaw(const QString &raw)
{
    // The comparison is exact, so "Owner" is not a role. The caller decides what nullopt means;
    // Workspace::read treats it as a failure.
    if (raw == QLatin1String("owner"))
        return UserRole::owner;
    if (raw == QLatin1String("admin"))
        return UserRole::admin;
    if (raw == QLatin1String("member"))
        return UserRole::member;
    return std::nullopt;
}

QString UserInfoModel::Workspace::userRoleRaw(UserRole role)
{
    switch (role) {
    case UserRole::owner:
        return QStringLiteral("owner");
    case UserRole::admin:
        return QStringLiteral("admin");
    case UserRole::member:
        break;
    }
    return QStringLiteral("member");
}

UserInfoModel::Workspace UserInfoModel::Workspace::read(const ModelReader &reader)
{
    reader.object();
    Workspace w;
    w.id = reader.required(QStringLiteral("id")).string();
    w.members = reader.required(QStringLiteral("members")).unsignedInteger();
    w.name = reader.required(QStringLiteral("name")).string();
    w.path = reader.required(QStringLiteral("uri")).string();
    // The reader is kept, not just its text, so that an unknown role is reported with the path
    // down to "user_role".
    const ModelReader role = reader.required(QStringLiteral("user_role"));
    const auto parsed = userRoleFromRaw(role.string());
    // dataCorrupted throws, so the dereference below runs only when a role was found. One unknown
    // role fails the workspace and, through optionalList, the whole user record.
    if (!parsed)
        role.dataCorrupted(QStringLiteral("Cannot initialize UserRole from invalid String value %1")
                               .arg(role.string()));
    w.userRole = *parsed;
    w.isDefault = reader.optionalBoolean(QStringLiteral("default"));
    w.storage = Storage::read(reader.required(QStringLiteral("storage")));
    w.desktopUpload = reader.optionalString(QStringLiteral("desktop_upload"));
    w.activityCount = reader.required(QStringLiteral("unread_activities_count")).unsignedInteger();
    w.maxUploadSize = reader.optionalUnsigned(QStringLiteral("max_upload_size"));
    w.uploadAllowed = reader.optionalBoolean(QStringLiteral("upload_allowed"));
    w.downloadAllowed = reader.optionalBoolean(QStringLiteral("download_allowed"));
    return w;
}

QJsonObject UserInfoModel::Workspace::encode() const
{
    // The fields that read requires are inserted unconditionally and the rest go through put.
    // Making a field optional or required means changing both methods together.
    QJsonObject o;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("members"), unsignedValue(members));
    o.insert(QStringLiteral("name"), name);
    o.insert(QStringLiteral("uri"), path);
    o.insert(QStringLiteral("user_role"), userRoleRaw(userRole));
    put(o, "default", isDefault);
    o.insert(QStringLiteral("storage"), storage.encode());
    put(o, "desktop_upload", desktopUpload);
    o.insert(QStringLiteral("unread_activities_count"), unsignedValue(activityCount));
    put(o, "max_upload_size", maxUploadSize);
    put(o, "upload_allowed", uploadAllowed);
    put(o, "download_allowed", downloadAllowed);
    return o;
}

// ---- E-mail notification switches ------------------------------------------------------------

namespace {
// Ties a JSON key to the member it fills, as a pointer to member, so one loop can serve every
// switch.
struct SwitchKey
{
    const char *key;
    std::optional<bool> UserInfoModel::EmailNotifications::*field;
};
// Both read and encode walk this table. A new switch needs its field in the header and a row here;
// without the row it would be neither read nor stored.
const SwitchKey kSwitches[] = {
    {"comment_file", &UserInfoModel::EmailNotifications::comment},
    {"files_downloaded", &UserInfoModel::EmailNotifications::downloaded},
    {"files_sent", &UserInfoModel::EmailNotifications::sent},
    {"files_shared", &UserInfoModel::EmailNotifications::shared},
    {"files_viewed", &UserInfoModel::EmailNotifications::viewed},
    {"mention_comment", &UserInfoModel::EmailNotifications::mentioned},
    {"new_features", &UserInfoModel::EmailNotifications::newFeatures},
    {"storage_full", &UserInfoModel::EmailNotifications::storageFull},
};
} // namespace

UserInfoModel::EmailNotifications UserInfoModel::EmailNotifications::read(const ModelReader &reader)
{
    reader.object();
    EmailNotifications n;
    // A switch missing from the JSON stays nullopt, which keeps "not told" apart from a switch
    // that is off.
    for (const auto &s : kSwitches)
        n.*(s.field) = reader.optionalBoolean(QLatin1String(s.key));
    return n;
}

QJsonObject UserInfoModel::EmailNotifications::encode() const
{
    QJsonObject o;
    for (const auto &s : kSwitches)
        put(o, s.key, this->*(s.field));
    return o;
}

// ---- Time zone --------------------------------------------------------------------------------

UserInfoModel::Timezone UserInfoModel::Timezone::read(const ModelReader &reader)
{
    reader.object();
    Timezone t;
    t.city = reader.optionalString(QStringLiteral("city"));
    t.id = reader.optionalString(QStringLiteral("id"));
    // Location and offset are kept as the text received. The offset is not parsed, so a number in
    // its place fails the record.
    t.location = reader.required(QStringLiteral("location")).string();
    t.offset = reader.required(QStringLiteral("offset")).string();
    return t;
}

QJsonObject UserInfoModel::Timezone::encode() const
{
    QJsonObject o;
    put(o, "city", city);
    put(o, "id", id);
    o.insert(QStringLiteral("location"), location);
    o.insert(QStringLiteral("offset"), offset);
    return o;
}

// ---- Notices ----------------------------------------------------------------------------------

UserInfoModel::Notification::Action
UserInfoModel::Notification::Action::read(const ModelReader &reader)
{
    reader.object();
    Action a;
    a.title = reader.required(QStringLiteral("title")).string();
    // The JSON nests type and value one level down, while the struct holds them beside the title.
    // Going through a reader for "action" keeps that level in the error path.
    const ModelReader action = reader.required(QStringLiteral("action"));
    action.object();
    a.type = action.required(QStringLiteral("type")).string();
    a.value = action.required(QStringLiteral("value")).string();
    return a;
}

QJsonObject UserInfoModel::Notification::Action::encode() const
{
    // Restores the nesting that read flattened. All three keys are written even when a field is
    // absent, with null as the value.
    return QJsonObject{{QStringLiteral("title"), textOrNull(title)},
                       {QStringLiteral("action"),
                        QJsonObject{{QStringLiteral("type"), textOrNull(type)},
                                    {QStringLiteral("value"), textOrNull(value)}}}};
}

UserInfoModel::Notification UserInfoModel::Notification::read(const ModelReader &reader)
{
    reader.object();
    Notification n;
    n.id = reader.required(QStringLiteral("id")).string();
    n.workspaceId = reader.optionalString(QStringLiteral("workspace_id"));
    n.message = reader.optionalString(QStringLiteral("message"));
    n.isPermanent = reader.optionalBoolean(QStringLiteral("permanent"));
    n.title = reader.optionalString(QStringLiteral("title"));
    n.type = reader.required(QStringLiteral("type")).string();
    // A notice without "actions" keeps nullopt and one with an empty array keeps an empty list;
    // putList preserves that difference when encoding.
    n.actions = optionalList<Action>(reader, QStringLiteral("actions"));
    return n;
}

QJsonObject UserInfoModel::Notification::encode() const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), id);
    put(o, "workspace_id", workspaceId);
    put(o, "message", message);
    put(o, "permanent", isPermanent);
    put(o, "title", title);
    o.insert(QStringLiteral("type"), type);
    putList(o, "actions", actions);
    return o;
}

// ---- The user ---------------------------------------------------------------------------------

UserInfoModel UserInfoModel::read(const ModelReader &reader)
{
    // No key is required at this level, so an empty object decodes to a user with every field
    // absent. Nested records are stricter: a "storage" that is present must carry both of its
    // required numbers, or the whole user fails.
    reader.object();
    UserInfoModel u;
    u.avatar = optionalURL(reader, QStringLiteral("avatar"));
    u.avatarFull = optionalURL(reader, QStringLiteral("avatar_full"));
    u.email = reader.optionalString(QStringLiteral("email"));
    u.name = reader.optionalString(QStringLiteral("name"));
    u.firstName = reader.optionalString(QStringLiteral("first_name"));
    u.lastName = reader.optionalString(QStringLiteral("last_name"));
    // Two outcomes for a bad colour: a value that is not a string throws, while a string that is
    // no colour code just leaves avatarColor absent.
    if (const auto code = reader.optional(QStringLiteral("color_code")))
        u.avatarColor = colorFromCodeText(code->string());
    u.requireValidation = reader.optionalBoolean(QStringLiteral("require_validaiton"));
    u.shortUrl = reader.optionalBoolean(QStringLiteral("short_url"));
    u.theme = reader.optionalString(QStringLiteral("theme"));
    u.userActivityCount = reader.optionalUnsigned(QStringLiteral("unread_activities_count"));
    u.url = optionalTextMap(reader, QStringLiteral("url"));
    u.workspaces = optionalList<Workspace>(reader, QStringLiteral("workspaces"));
    // Nested records are read through the child reader, so their errors carry the outer key as
    // well.
    if (const auto n = reader.optional(QStringLiteral("email_notifications")))
        u.emailNotifications = EmailNotifications::read(*n);
    u.logo = optionalTextMap(reader, QStringLiteral("logo"));
    u.directUploadSize = reader.optionalUnsigned(QStringLiteral("direct_upload_max_size"));
    u.multipartUpload = optionalNumberMap(reader, QStringLiteral("multipart_upload"));
    if (const auto s = reader.optional(QStringLiteral("storage")))
        u.storage = Storage::read(*s);
    if (const auto t = reader.optional(QStringLiteral("timezone")))
        u.timezone = Timezone::read(*t);
    u.notifications = optionalList<Notification>(reader, QStringLiteral("notification"));
    u.maxUploadSize = reader.optionalUnsigned(QStringLiteral("max_upload_size"));
    return u;
}

// Throws both for text that is not JSON and for valid JSON whose top level is an array, the latter
// from the object check in read.
UserInfoModel UserInfoModel::decodeJSON(const QByteArray &json)
{
    return read(ModelReader::parse(json));
}

QJsonObject UserInfoModel::encode() const
{
    QJsonObject o;
    put(o, "avatar", avatar);
    put(o, "avatar_full", avatarFull);
    put(o, "email", email);
    put(o, "name", name);
    put(o, "first_name", firstName);
    put(o, "last_name", lastName);
    // Without a colour this writes empty text, which colorFromCodeText turns back into no colour
    // because its length is not 7.
    o.insert(QStringLiteral("color_code"), colorCodeText(avatarColor));
    put(o, "require_validaiton", requireValidation);
    put(o, "short_url", shortUrl);
    put(o, "theme", theme);
    put(o, "unread_activities_count", userActivityCount);
    put(o, "url", url);
    putList(o, "workspaces", workspaces);
    // The put overloads do not cover nested records, so presence is tested here before encode is
    // called on the value.
    if (emailNotifications)
        o.insert(QStringLiteral("email_notifications"), emailNotifications->encode());
    put(o, "logo", logo);
    put(o, "direct_upload_max_size", directUploadSize);
    put(o, "multipart_upload", multipartUpload);
    if (storage)
        o.insert(QStringLiteral("storage"), storage->encode());
    if (timezone)
        o.insert(QStringLiteral("timezone"), timezone->encode());
    putList(o, "notification", notifications);
    put(o, "max_upload_size", maxUploadSize);
    return o;
}

UserInfoModelResponse UserInfoModelResponse::read(const ModelReader &reader)
{
    reader.object();
    UserInfoModelResponse r;
    // A null "info" counts as absent and falls through to "data". A present but faulty "info"
    // throws and "data" is not tried. With neither key, the error names "data".
    if (const auto info = reader.optional(QStringLiteral("info")))
        r.info = UserInfoModel::read(*info);
    else
        r.info = UserInfoModel::read(reader.required(QStringLiteral("data")));
    return r;
}

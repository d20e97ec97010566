/*
 * Supplies the notification names as shared strings and converts an item's kind to and from text
 * and JSON. The JSON functions build on the text ones, so both forms agree.
 */
#include "core/notificationnames.h"

// The static is made on the first call, so a name can be used even while other files' statics are
// being set up. The text must be a literal, as QStringLiteral requires.
#define QV_NOTIFICATION_NAME(function, text)                                                       \
    const QString &function()                                                                      \
    {                                                                                              \
        static const QString name = QStringLiteral(text);                                          \
        return name;                                                                               \
    }

namespace QVNotificationName {
QV_NOTIFICATION_NAME(userInfoUpdated, "userInfoUpdated")
QV_NOTIFICATION_NAME(screencastRecording, "screencastRecording")
QV_NOTIFICATION_NAME(workspaceSwitched, "workspaceSwitched")
QV_NOTIFICATION_NAME(bottombarMessageUpdate, "bottombarMessageUpdate")
QV_NOTIFICATION_NAME(userAvatarImageUpdated, "userAvatarImageUpdated")
QV_NOTIFICATION_NAME(quitQuorvella, "QuitQuorvella")
} // namespace QVNotificationName

#undef QV_NOTIFICATION_NAME

ItemType itemTypeFromRaw(const QString &raw)
{
    // The comparison is exact: "Folder" and an empty text both give file.
    return raw == QLatin1String("folder") ? ItemType::folder : ItemType::file;
}

QString itemTypeRaw(ItemType type)
{
    return type == ItemType::folder ? QStringLiteral("folder") : QStringLiteral("file");
}

QJsonValue itemTypeToJson(ItemType type)
{
    return itemTypeRaw(type);
}

std::optional<ItemType> itemTypeFromJson(const QJsonValue &value)
{
    // Without this check a number or null would turn into an empty text and pass as a file.
    if (!value.isString())
        return std::nullopt;
    return itemTypeFromRaw(value.toString());
}

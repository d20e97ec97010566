#pragma once

// The names of the state-change notifications posted through qv::NotificationCenter, and the
// kind of a library item.

#include <QJsonValue>
#include <QString>

#include <optional>

namespace QVNotificationName {
const QString &userInfoUpdated(); // "userInfoUpdated"
const QString &screencastRecording(); // "screencastRecording"
const QString &workspaceSwitched(); // "workspaceSwitched"
const QString &bottombarMessageUpdate(); // "bottombarMessageUpdate"
const QString &userAvatarImageUpdated(); // "userAvatarImageUpdated"
const QString &quitQuorvella(); // "QuitQuorvella"
} // namespace QVNotificationName

// The kind of an item in the user's library; also the "type" value of item requests.
enum class ItemType { file, folder };

// "folder" for exactly "folder", "file" for every other text.
ItemType itemTypeFromRaw(const QString &raw);
QString itemTypeRaw(ItemType type);
// Encoded as its raw text; any text decodes (to file when not "folder"), a non-text does not.
QJsonValue itemTypeToJson(ItemType type);
std::optional<ItemType> itemTypeFromJson(const QJsonValue &value);

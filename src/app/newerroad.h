#pragma once

// The newer upload road as the dispatcher sees it: its item record (ListItem) read through
// UploadItemAccess, and the factory that turns an upload request's fields into a queued
// ListItem. The item is then handed to the newer UploadManager by the main list.

#include <QVariant>
#include <QVariantMap>

namespace NewerRoad {

// Makes ListItem records readable by the dispatcher (once per process; repeated calls do no
// harm).
void registerItemAccess();

// A queued ListItem (state 16, progress 0) for the fields the dispatcher fills in ("files",
// "uploadaction", "isRecording", "replaceitemcode", "parent", "uploadtype", "uploadRole",
// "postUploadMsgs"), carried in a QVariant; invalid without files.
QVariant makeListItem(const QVariantMap &fields);

} // namespace NewerRoad

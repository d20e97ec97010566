#pragma once

// The older request layer's three calls that the older upload road makes: folder creation, the
// duplicate check and the refresh of an item. Each runs on the API client's queue and answers
// exactly once (a refused token included, so no caller waits for ever).

#include "upload/qvlistitem.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace QVUploadLegacyAPI {

// status: the HTTP status (0 without an answer); json: the decoded body when it is an object
// (also for error statuses), else empty; ok: whether the request reached the service and got a
// 2xx answer.
using Reply = std::function<void(bool ok, int status, const QVariantMap &json)>;

// GET items/create with "item_name", "file_extensions" (when not empty), "workspace_id" (when
// set), "files_count" and "folders_count" (each only above zero), and "role" when a role is given,
// else "id" = the parent. A form that would make the address longer than 8000 characters (a
// folder of thousands of files) goes as a POST body with the same fields.
void createNewFolder(const QString &name, const QString &fileExts,
                     const std::optional<QString> &parent, const std::optional<QString> &role,
                     int files, int folders, Reply reply);

// POST items/match_items_for_replace as a multipart form (30 s limit) with "items" = the JSON
// text of the names, "workspace_id" when set, and "parent" when the folder is given, else "role"
// when given.
void checkDuplicateFiles(const QString &namesJSON, const std::optional<QString> &folder,
                         const std::optional<QString> &role, Reply reply);

// GET items/item for the item's code and type; fills the item again from the answer (main
// queue). The completion (optional) runs after that.
void updateItemFor(const QVListItemPtr &item, std::function<void(bool ok)> completion = {});

} // namespace QVUploadLegacyAPI

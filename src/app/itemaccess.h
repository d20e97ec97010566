#pragma once

// The upload-item records of both upload roads as the dispatcher reads them: an item travels in
// a QVariant (QVListItemPtr for the older road; the newer road registers its own accessor).

#include "core/messagebus.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

struct UploadItemAccess
{
    std::function<bool(const QVariant &)> accepts;
    std::function<QString(const QVariant &)> code;
    std::function<QString(const QVariant &)> parent;
    std::function<int(const QVariant &)> type; // 1 file, 2 folder
    std::function<qint64(const QVariant &)> uploadAction;
    std::function<qint64(const QVariant &)> uploadType;
    std::function<QString(const QVariant &)> uploadRole;
    std::function<QString(const QVariant &)> fullName;
    std::function<QString(const QVariant &)> name;
    std::function<QString(const QVariant &)> fileExt;
    std::function<QString(const QVariant &)> shareURL;
    std::function<QString(const QVariant &)> directURL;
    std::function<QStringList(const QVariant &)> files;
    std::function<bool(const QVariant &)> didUploadFail;
    std::function<void(const QVariant &, int)> setProgress;
    std::function<QList<QVMessagePtr>(const QVariant &)> postUploadMsgs;
    std::function<void(const QVariant &, const QVMessagePtr &)> removePostUploadMsg;
    bool isNewerRoad = false;

    // The accessor of the item's road, or none for an unknown payload.
    static const UploadItemAccess *forItem(const QVariant &item);
    static void registerNewerRoad(UploadItemAccess access);
};

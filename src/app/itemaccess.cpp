/*
 * Lets callers read an upload item without knowing which record type its QVariant holds. Each road
 * is a table of functions, and a lookup returns the table whose accepts function recognises the
 * item. The older road's table is built here on first use and tried first; the other is supplied
 * once through registration and shared under a mutex.
 */
#include "app/itemaccess.h"

#include "upload/qvlistitem.h"

#include <mutex>

namespace {

QVListItemPtr older(const QVariant &v)
{
    return v.value<QVListItemPtr>();
}

UploadItemAccess makeOlderRoad()
{
    UploadItemAccess a;
    a.accepts = [](const QVariant &v) {
        // The type must match exactly and the pointer must be set. The other functions dereference
        // without checking, so call them only on an item this one accepted.
        return v.metaType() == QMetaType::fromType<QVListItemPtr>() && older(v) != nullptr;
    };
    a.code = [](const QVariant &v) { return older(v)->code(); };
    a.parent = [](const QVariant &v) { return older(v)->parent(); };
    a.type = [](const QVariant &v) { return int(older(v)->type()); };
    a.uploadAction = [](const QVariant &v) { return older(v)->uploadAction(); };
    a.uploadType = [](const QVariant &v) { return older(v)->uploadType(); };
    // A missing role reads as an empty text, so callers cannot tell the two apart.
    a.uploadRole = [](const QVariant &v) { return older(v)->uploadRole().value_or(QString()); };
    a.fullName = [](const QVariant &v) { return older(v)->fullName(); };
    a.name = [](const QVariant &v) { return older(v)->name(); };
    a.fileExt = [](const QVariant &v) { return older(v)->fileExt().value_or(QString()); };
    a.shareURL = [](const QVariant &v) { return older(v)->shareURL(); };
    a.directURL = [](const QVariant &v) { return older(v)->directURL(); };
    a.files = [](const QVariant &v) { return older(v)->files().value_or(QStringList()); };
    a.didUploadFail = [](const QVariant &v) { return older(v)->didUploadFail(); };
    a.setProgress = [](const QVariant &v, int p) { older(v)->setProgress(p); };
    a.postUploadMsgs = [](const QVariant &v) { return older(v)->postUploadMsgs(); };
    a.removePostUploadMsg
        = [](const QVariant &v, const QVMessagePtr &m) { older(v)->removePostUploadMsg(m); };
    return a;
}

// Neither table is ever destroyed: bus threads may still ask for an item's access while the
// process exits, and a caller keeps the pointer it was given.
std::mutex g_mutex;
const UploadItemAccess *g_newer = nullptr;

} // namespace

const UploadItemAccess *UploadItemAccess::forItem(const QVariant &item)
{
    static const auto *olderRoad = new UploadItemAccess(makeOlderRoad());
    if (olderRoad->accepts(item))
        return olderRoad;
    std::lock_guard lock(g_mutex);
    // accepts runs with g_mutex held, so it must not register a road or look up an item that the
    // older road declines: either would deadlock.
    if (g_newer && g_newer->accepts && g_newer->accepts(item))
        return g_newer;
    return nullptr;
}

void UploadItemAccess::registerNewerRoad(UploadItemAccess access)
{
    std::lock_guard lock(g_mutex);
    if (g_newer)
        return; // the first registration stands: callers may hold its pointer
    // The flag is set before the table is published, since callers read it through a const pointer
    // without the lock.
    access.isNewerRoad = true;
    g_newer = new UploadItemAccess(std::move(access));
}

/*
 * Joins ListItem to code that handles upload items as opaque QVariants. One half registers a table
 * of accessors that unwrap the shared pointer and forward to the record; the other builds a new
 * record from a map of request fields. Both sides carry the item as a ListItemPtr inside the
 * QVariant, so what the factory makes can be read through the table.
 */
#include "app/newerroad.h"

#include "app/itemaccess.h"
#include "app/queueditem.h"
#include "upload/newer/listitem.h"

namespace {

ListItemPtr newer(const QVariant &v)
{
    return v.value<ListItemPtr>();
}

} // namespace

namespace NewerRoad {

void registerItemAccess()
{
    UploadItemAccess a;
    // The accessors below dereference without a check, so a variant has to pass this test first:
    // the exact metatype and a non-null pointer.
    a.accepts = [](const QVariant &v) {
        return v.metaType() == QMetaType::fromType<ListItemPtr>() && newer(v) != nullptr;
    };
    a.code = [](const QVariant &v) { return newer(v)->code(); };
    a.parent = [](const QVariant &v) { return newer(v)->parent(); };
    a.type = [](const QVariant &v) { return newer(v)->type(); };
    a.uploadAction = [](const QVariant &v) { return newer(v)->uploadAction(); };
    a.uploadType = [](const QVariant &v) { return newer(v)->uploadType(); };
    // An absent optional comes out as an empty string, so a reader can't tell absent from empty.
    a.uploadRole = [](const QVariant &v) { return newer(v)->uploadRole().value_or(QString()); };
    a.fullName = [](const QVariant &v) { return newer(v)->fullName(); };
    a.name = [](const QVariant &v) { return newer(v)->name(); };
    a.fileExt = [](const QVariant &v) { return newer(v)->fileExt().value_or(QString()); };
    a.shareURL = [](const QVariant &v) { return newer(v)->shareURL().value_or(QString()); };
    a.directURL = [](const QVariant &v) { return newer(v)->directURL().value_or(QString()); };
    a.files = [](const QVariant &v) { return newer(v)->files().value_or(QStringList()); };
    a.didUploadFail = [](const QVariant &v) { return newer(v)->didUploadFail(); };
    a.setProgress = [](const QVariant &v, int p) { newer(v)->setProgress(p); };
    a.postUploadMsgs = [](const QVariant &v) { return newer(v)->postUploadMsgs(); };
    a.removePostUploadMsg
        = [](const QVariant &v, const QVMessagePtr &m) { newer(v)->removePostUploadMsg(m); };
    UploadItemAccess::registerNewerRoad(std::move(a));
}

QVariant makeListItem(const QVariantMap &fields)
{
    const QStringList files = fields.value(QStringLiteral("files")).toStringList();
    if (files.isEmpty())
        return {};
    auto item = ListItem::create();
    const UploadItemPtr tree
        = fillQueuedItem(*item, files, fields.value(QStringLiteral("uploadaction")).toLongLong(),
                         fields.value(QStringLiteral("replaceitemcode")).toString(),
                         fields.value(QStringLiteral("parent")).toString());
    // The flag goes on both the upload tree and the list item, which have to agree; a missing key
    // reads as false.
    const bool recording = fields.value(QStringLiteral("isRecording")).toBool();
    tree->isRecording = recording;
    item->setIsRecording(recording);
    // Without the key the item keeps the type it already has, whereas reading the missing field
    // would have set it to 0.
    if (fields.contains(QStringLiteral("uploadtype")))
        item->setUploadType(fields.value(QStringLiteral("uploadtype")).toLongLong());
    if (fields.contains(QStringLiteral("uploadRole")))
        item->setUploadRole(fields.value(QStringLiteral("uploadRole")).toString());
    // Entries that don't hold a QVMessagePtr, or hold a null one, are skipped.
    for (const QVariant &message : fields.value(QStringLiteral("postUploadMsgs")).toList()) {
        if (const auto m = message.value<QVMessagePtr>())
            item->addPostUploadMsg(m);
    }
    return QVariant::fromValue(item);
}

} // namespace NewerRoad

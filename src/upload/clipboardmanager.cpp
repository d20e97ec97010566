/*
 * Turns an upload-from-clipboard message into files through ClipboardHelper and sends their paths
 * on as a files-received message.
 */
#include "upload/clipboardmanager.h"

#include "upload/clipboardhelper.h"

const QString ClipboardManager::uploadFromClipboardMessage
    = QStringLiteral("MSG_UPLOAD_FROM_CLIPBOARD");
const QString ClipboardManager::filesReceivedMessage = QStringLiteral("MSG_FILES_RECEIVED");

std::shared_ptr<ClipboardManager> ClipboardManager::sharedManager()
{
    static const std::shared_ptr<ClipboardManager> instance = std::make_shared<ClipboardManager>();
    return instance;
}

ClipboardManager::ClipboardManager()
{
    setListenTo({uploadFromClipboardMessage});
}

void ClipboardManager::receiveMessage(const QVMessagePtr &message)
{
    if (!message || message->name().isNull() || message->name() != uploadFromClipboardMessage)
        return;
    const QVariant data = message->data();
    // The exact type id is required, since canConvert alone also accepts types that merely
    // convert.
    if (!data.canConvert<PasteboardPtr>() || data.typeId() != qMetaTypeId<PasteboardPtr>())
        return;
    const PasteboardPtr pboard = data.value<PasteboardPtr>();
    if (!pboard)
        return;
    // The callback captures nothing, so it does not depend on this listener still being alive when
    // the files are ready.
    ClipboardHelper::createFileWithPboard(pboard, [](const QVariantMap &result) {
        QVMessageManager::sharedManager().send(filesReceivedMessage, result);
    });
}

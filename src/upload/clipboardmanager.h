#pragma once

// Turns a request to upload what is on a pasteboard into an ordinary file upload: the content is
// written to files and posted as "MSG_FILES_RECEIVED", which the dispatcher turns into an upload.
// Keeps no state.

#include "core/messagebus.h"

#include <memory>

class ClipboardManager : public QVMessageListener
{
public:
    static const QString uploadFromClipboardMessage; // "MSG_UPLOAD_FROM_CLIPBOARD"
    static const QString filesReceivedMessage; // "MSG_FILES_RECEIVED"

    static std::shared_ptr<ClipboardManager> sharedManager();

    ClipboardManager();
    void receiveMessage(const QVMessagePtr &message) override;
};

#pragma once

// Reads a pasteboard (a snapshot of clipboard content) into files that can be uploaded: local
// file references as they are, an image as a PNG file and text as a text file in the program's
// temporary folder. Only file URLs become paths: a web address never names a local file.

#include <QMetaType>
#include <QMimeData>
#include <QVariantMap>

#include <functional>
#include <memory>

using PasteboardPtr = std::shared_ptr<QMimeData>;
Q_DECLARE_METATYPE(PasteboardPtr)

class ClipboardHelper
{
public:
    ClipboardHelper() = delete;

    // A copy of the system clipboard's content that any thread may read. GUI thread only.
    static PasteboardPtr generalPasteboard();
    // A copy of any mime data (GUI thread for data owned by the clipboard).
    static PasteboardPtr copyOf(const QMimeData *data);

    // Writes the content to files and calls the completion with {"files": list of paths,
    // "uploadaction": the link action}. Nothing usable: the completion is not called.
    static void createFileWithPboard(const PasteboardPtr &pboard,
                                     const std::function<void(const QVariantMap &)> &completed);

    // The link action for clipboard uploads: the "secondaryaction" setting, limited to the link
    // actions 0, 1, 2 and 4 (a stored deletion bit never deletes the user's files).
    static qint64 clipboardUploadAction();
};

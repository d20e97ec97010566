#pragma once

// Reads a pasteboard (a snapshot of clipboard or drop content) into files that can be uploaded:
// local file references as they are, an image as a PNG file in the program's temporary folder,
// a text as a text file in its cache folder, and a web address without a text as a link (a text
// file holding the address). Only file URLs become paths: a web address never names a local
// file. The delete-after-upload bit is set only when every file of the request is one this
// reader wrote itself, so a user's own file is never deleted after its upload.

#include <QImage>
#include <QMetaType>
#include <QMimeData>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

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

    // Writes the content to files and calls the completion later, once, on the main queue with
    // {"files": list of paths, "uploadaction": the action}. Nothing usable: the completion is
    // not called.
    static void createFileWithPboard(const PasteboardPtr &pboard,
                                     const std::function<void(const QVariantMap &)> &completed);
    // The same work, answered at once on the caller's thread (none when nothing was produced).
    static std::optional<QVariantMap> readFilesFromPboard(const PasteboardPtr &pboard);

    // The image of a pasteboard, or none.
    static std::optional<QImage> imageFromPboard(const PasteboardPtr &pboard);

    // Whether the secondary-action modifier (Alt) is held; tests replace the source.
    static void setSecondaryModifierSource(std::function<bool()> source);
    static bool isSecondaryModifierDown();

    // The delete-after-upload bit of an upload action.
    static constexpr qint64 deleteFileAfterUpload = 8;

    // The link action for clipboard uploads: the "secondaryaction" setting, limited to the link
    // actions 0, 1, 2 and 4 (a stored deletion bit never deletes the user's files).
    static qint64 clipboardUploadAction();
};

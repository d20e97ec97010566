/*
 * Maps an upload state to its fixed English status text; a value outside the four enumerators
 * gives an empty string.
 */
#include "upload/uploadstate.h"

QString uploadStateText(UploadState state)
{
    switch (state) {
    case UploadState::normal:
        return QStringLiteral("Normal");
    case UploadState::failed:
        return QStringLiteral("Upload failed. Please try again.");
    case UploadState::queued:
        return QStringLiteral("Queued");
    case UploadState::uploading:
        return QStringLiteral("Uploading");
    }
    return {};
}

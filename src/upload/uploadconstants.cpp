/*
 * Checks raw numbers before they become the two upload enums, so that a number without an
 * enumerator comes back as none and not as an invalid enum value; it also gives a file status its
 * fixed name.
 */
#include "upload/uploadconstants.h"

std::optional<UploadItemNewState> uploadItemNewStateFromRaw(qint64 raw)
{
    // The accepted values have gaps, so a range check would not do: 3 and 24 lie between 0 and 32
    // and still give none.
    switch (raw) {
    case 0:
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 32:
        return static_cast<UploadItemNewState>(raw);
    default:
        return std::nullopt;
    }
}

std::optional<UploadFileStatus> uploadFileStatusFromRaw(qint64 raw)
{
    if (raw < 1 || raw > 8)
        return std::nullopt;
    return static_cast<UploadFileStatus>(raw);
}

QString uploadFileStatusName(UploadFileStatus status)
{
    switch (status) {
    case UploadFileStatus::unprocessed:
        return QStringLiteral("unprocessed");
    case UploadFileStatus::waiting:
        return QStringLiteral("waiting");
    case UploadFileStatus::uploading:
        return QStringLiteral("uploading");
    case UploadFileStatus::partsComplete:
        return QStringLiteral("partsComplete");
    case UploadFileStatus::awaitingCompletion:
        return QStringLiteral("awaitingCompletion");
    case UploadFileStatus::completed:
        return QStringLiteral("completed");
    case UploadFileStatus::cancelled:
        return QStringLiteral("cancelled");
    case UploadFileStatus::scheduled:
        return QStringLiteral("scheduled");
    }
    // Reached only by a status cast from a number outside the eight enumerators.
    return {};
}

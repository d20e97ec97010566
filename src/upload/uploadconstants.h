#pragma once

// The vocabulary shared by both upload roads: the state of an upload job, the state of one file
// or part, and the fixed words and numbers of the managers, the upload list and the socket.

#include <QString>

#include <optional>

// The state of an upload job as its item record carries it. The values are used as exclusive
// states, never combined.
enum class UploadItemNewState : int {
    initial = 0,
    done = 1,
    uploading = 2,
    reserved4 = 4,
    reserved8 = 8,
    queued = 16,
    failed = 32,
};

// Exactly 0, 1, 2, 4, 8, 16 and 32; none for any other number.
std::optional<UploadItemNewState> uploadItemNewStateFromRaw(qint64 raw);

// The state of one file and of one part of a file.
enum class UploadFileStatus : int {
    unprocessed = 1,
    waiting = 2,
    uploading = 3,
    partsComplete = 4,
    awaitingCompletion = 5,
    completed = 6,
    cancelled = 7,
    scheduled = 8,
};

// 1 to 8; none otherwise.
std::optional<UploadFileStatus> uploadFileStatusFromRaw(qint64 raw);
// The status's fixed name ("awaitingCompletion"), as log lines show it.
QString uploadFileStatusName(UploadFileStatus status);

namespace UploadConstants {

namespace QueueLimits {
inline constexpr int createFolder = 2;
inline constexpr int multipartInfo = 2;
inline constexpr int streamingInfo = 2;
inline constexpr int createDirectUpload = 1;
inline constexpr int completeDirectUpload = 8;
inline constexpr int signAndUploadPart = 2;
inline constexpr int streamingUploadPart = 2;
inline constexpr int completeFile = 2;
inline constexpr int completeStreamingFile = 2;
inline constexpr qint64 maxPartCount = 999;
} // namespace QueueLimits

namespace Messages {
inline const QString deleteUploadItem = QStringLiteral("MSG_DELETE_UPLOAD_ITEM");
inline const QString failedUploadItem = QStringLiteral("MSG_FAILED_UPLOAD_ITEM");
inline const QString replaceDuplicateAction = QStringLiteral("MSG_REPLACE_DUPLICATE_ACTION");
inline const QString listItemReadyForUpload = QStringLiteral("MSG_LIST_ITEM_READY_FOR_UPLOAD");
inline const QString uploadCompleted = QStringLiteral("MSG_UPLOAD_COMPLETED");
inline const QString sendSocketNotification = QStringLiteral("MSG_SEND_SOCKET_NOTIFICATION");
inline const QString showNotification = QStringLiteral("MSG_SHOW_NOTIFICATION");
inline const QString showReplaceDuplicateDialog
    = QStringLiteral("MSG_SHOW_REPLACE_DUPLICATE_DIALOG");
} // namespace Messages

namespace SocketStates {
inline const QString pending = QStringLiteral("pending");
inline const QString uploading = QStringLiteral("uploading");
inline const QString created = QStringLiteral("created");
inline const QString cancelled = QStringLiteral("cancelled");
inline const QString deleted = QStringLiteral("deleted");
} // namespace SocketStates

namespace DuplicateActions {
inline const QString alwaysAsk = QStringLiteral("Always Ask");
inline const QString replace = QStringLiteral("Replace");
inline const QString duplicate = QStringLiteral("Duplicate");
inline const QString cancel = QStringLiteral("cancel");
} // namespace DuplicateActions

} // namespace UploadConstants

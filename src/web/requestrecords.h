/*
 * Plain value records that a caller fills and then turns into a request body through a const
 * encode() or toJSON(). A std::optional member may be left out of a form body, while a plain
 * member reaches it with whatever it holds, including the defaults given here. Nothing checks that
 * the needed fields were set, so that is up to the caller before encoding. Three records can also
 * be built from a destination or a draft, which spares the caller the mapping to wire values.
 */
#pragma once

// The parameter records of the API client. Each encodes itself into form pairs under its wire
// keys; a field without a value leaves no pair. The form encoding then sorts the pairs by key.

#include "core/notificationnames.h"
#include "platform/http/formencoding.h"
#include "web/filerequesttypes.h"
#include "web/model/uploadtype.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

using qv::http::FormParameters;

// Offers the same encode() as the other form records, so a call without parameters can be written
// like the rest; the list it returns is empty.
struct EmptyParams
{
    FormParameters encode() const { return {}; }
};

struct CreateUploadParams
{
    QString name;
    QString type;
    // Written even when left at 0, so set it before encoding.
    quint64 size = 0;
    QString method; // "direct" or "multipart"
    UploadType uploadType = UploadType::other;
    std::optional<QString> role;
    std::optional<QString> parent;
    std::optional<QString> workspace;
    std::optional<QString> replaceCode;
    std::optional<QString> uploadSource;

    FormParameters encode() const;
};

// The members are spelled like their wire keys, unlike those of most records here.
struct SignUploadPartParams
{
    QString upload_id;
    QString upload_key;
    qint64 part_number = 0;
    quint64 part_size = 0;

    FormParameters encode() const;
};

struct CompleteUploadParams
{
    QString uploadId;
    // Optional here, though SignUploadPartParams sends its upload key unconditionally.
    std::optional<QString> uploadKey;
    std::optional<QString> workspace;

    FormParameters encode() const;
};

struct ShortUrlParams
{
    // The default is sent as "0", not left out.
    bool value = false;
    std::optional<QString> workspace;

    FormParameters encode() const;
};

struct ItemParams
{
    QString id;
    ItemType type = ItemType::file;

    FormParameters encode() const;
};

struct ItemsListParams
{
    std::optional<QString> id;
    QString role;
    QString sort_by;
    QString sort_order;
    std::optional<qint64> limit;
    std::optional<qint64> offset;
    std::optional<QString> workspace;

    FormParameters encode() const;
};

// The destination constructor sets at most one of role and id. Code that fills the members by hand
// has to keep to that itself, since encode() writes both if both are set.
struct RequestFolderListParams
{
    QString listType;
    QString sortBy;
    std::optional<QString> workspaceID;
    std::optional<QString> role;
    std::optional<QString> id;

    // Leaves listType and sortBy empty; only the other constructor gives them their fixed values.
    RequestFolderListParams() = default;
    RequestFolderListParams(const RequestDestination &destination,
                            const std::optional<QString> &workspaceID);
    FormParameters encode() const;
};

struct CreateFolderAPIParams
{
    QString itemName;
    std::optional<QString> workspaceID;
    std::optional<QString> role;
    std::optional<QString> id;

    // Applies no destination and no workspace filtering, so an empty workspace id stored by hand
    // is encoded as an empty value.
    CreateFolderAPIParams() = default;
    CreateFolderAPIParams(const QString &name, const RequestDestination &destination,
                          const std::optional<QString> &workspaceID);
    FormParameters encode() const;
};

struct SearchItemsParams
{
    QString query;
    std::optional<qint64> limit;
    std::optional<QString> workspaceId;

    FormParameters encode() const;
};

struct SignInParams
{
    std::optional<QString> firstName;
    std::optional<QString> lastName;
    std::optional<QString> email;
    std::optional<QString> password;
    QString clientId;
    std::optional<QString> clientSecret;

    FormParameters encode() const;
};

struct SSOParams
{
    QString token;
    QString type;
    QString clientId;
    std::optional<QString> code;

    FormParameters encode() const;
};

struct FeedbackParams
{
    QString app;
    QString os;
    QString resolution;
    QString message;
    std::optional<QString> logs;

    FormParameters encode() const;
};

struct ItemsStateParams
{
    std::optional<QString> code;
    std::optional<ItemType> type;
    // Unset means the request says nothing about the state, which differs from false.
    std::optional<bool> favorite;
    std::optional<QString> destructDuration;
    std::optional<QString> newName;

    FormParameters encode() const;
};

// The two lists are independent, so one request can carry files, folders or both.
struct ItemsDeleteParams
{
    std::optional<QStringList> files;
    std::optional<QStringList> folders;

    FormParameters encode() const;
};

// Holds finished name and value pairs in the order they were added, so it has no encode() of its
// own.
struct RequestCreateFormData
{
    struct Field
    {
        QString name;
        QString value;
    };
    QList<Field> fields;

    RequestCreateFormData() = default;
    RequestCreateFormData(const RequestDraft &draft, const std::optional<QString> &workspaceID);
};

// ---- JSON bodies of the streaming upload --------------------------------------------------

struct StreamingUploadRequest
{
    struct FileInfo
    {
        QString fileName;
        QString fileType;
    };
    FileInfo fileInfo;
    QString bucketId;
    QString workSpaceId;
    // A 64-bit count that goes into the JSON body as a number, not as text as in the form records.
    qint64 count = 0;

    QJsonObject toJSON() const;
};

struct GetNextChunkURLsRequest
{
    QString bucketFileCode;
    QString chunkType; // "fileInfo" {"chunk_type"}
    qint64 offset = 0;
    qint64 count = 0;

    QJsonObject toJSON() const;
};

struct ReportSingleSegmentRequest
{
    // Each measure is optional by itself, and a segment with none of them set still takes a place
    // in the array as an empty object.
    struct VideoChunk
    {
        std::optional<qint64> range;
        std::optional<qint64> size;
        std::optional<double> duration;
    };
    // Sent in every report, so it has to be set to true explicitly where that is meant.
    bool end = false;
    QString bucketFileCode;
    QString actualFileType; // "fileInfo" {"actual_file_type"}
    QList<VideoChunk> video; // "chunkInfo" {"video"}

    QJsonObject toJSON() const;
};

struct CompleteStreamingUploadRequest
{
    // Not the same shape as the FileInfo of StreamingUploadRequest: this one has no file name and
    // adds the MIME type and codec.
    struct FileInfo
    {
        QString actualFileType;
        QString mimeType;
        QString codec;
    };
    QString bucketFileCode;
    FileInfo fileInfo;
    QString workSpaceId;

    QJsonObject toJSON() const;
};

// Both ids are written even when empty.
struct CancelStreamingUploadRequest
{
    QString bucketFileCode;
    QString workSpaceId;

    QJsonObject toJSON() const;
};

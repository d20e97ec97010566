#pragma once

// The answer records of the API client. Each has `static T decode(const JsonReader &)`, which
// throws a qv::http::DecodingError when a required key is missing or of another kind, and a
// `typeName` used in failure texts.

#include "platform/http/jsondecoder.h"
#include "web/model/itemmodel.h"
#include "web/model/userinfomodel.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>
#include <variant>

using qv::http::JsonReader;

// {"data": {"success": ...}}; the flag is read leniently (text, else integer, else boolean).
struct APISuccessResponseModel
{
    struct SuccessBoolKey
    {
        bool result = false;
        static SuccessBoolKey decode(const JsonReader &reader);
    };
    SuccessBoolKey data;

    static constexpr const char *typeName = "APISuccessResponseModel";
    static APISuccessResponseModel decode(const JsonReader &reader);
};

// {"data": {text: text, ...}}
struct APIMessageResponseModel
{
    QMap<QString, QString> data;

    static constexpr const char *typeName = "APIMessageResponseModel";
    static APIMessageResponseModel decode(const JsonReader &reader);
};

// {"data": {"link": ...}}
struct AuthAPIResp
{
    struct DataClass
    {
        std::optional<QString> link;
    };
    DataClass data;

    static constexpr const char *typeName = "AuthAPIResp";
    static AuthAPIResp decode(const JsonReader &reader);
};

struct MessageError
{
    std::optional<QString> message;
};

// {"data": {"code", "access_token"}, "errors": [{"message"}]}
struct APIAuthRequestResponse
{
    struct APIAuthRequestSuccess
    {
        std::optional<QString> code;
        std::optional<QString> token;
    };
    std::optional<APIAuthRequestSuccess> data;
    std::optional<QList<MessageError>> errors;

    static constexpr const char *typeName = "APIAuthRequestResponse";
    static APIAuthRequestResponse decode(const JsonReader &reader);
};

// The web service's error envelope.
struct Errors
{
    struct ErrorDetail
    {
        std::optional<QString> message;
        std::optional<QString> title;
    };
    QList<ErrorDetail> errors;

    static constexpr const char *typeName = "Errors";
    static Errors decode(const JsonReader &reader);
};

// {"message": text or null}
struct APIErrorMessageResponse
{
    std::optional<QString> message;

    static constexpr const char *typeName = "APIErrorMessageResponse";
    static APIErrorMessageResponse decode(const JsonReader &reader);
};

struct CreateRequestAPIResponse
{
    struct Payload
    {
        std::optional<QString> requestURL;
        std::optional<QString> friendlyName;
        std::optional<QString> requestCode;
    };
    std::optional<Payload> data;

    static constexpr const char *typeName = "CreateRequestAPIResponse";
    static CreateRequestAPIResponse decode(const JsonReader &reader);
};

// The item records (Thumb, Embed, PrivacyStates, ItemModel, ItemModel.Response, ItemsModel)
// live in web/model, decoded strictly.

// The signed-in user's record (UserInfoModel, UserInfoModel::Response) lives in web/model.

// ---- Streaming upload answers ----------------------------------------------------------

struct ChunkURL
{
    qint64 chunkNumber = 0;
    std::optional<QString> audioUrl;
    std::optional<QString> videoUrl;

    static ChunkURL decode(const JsonReader &reader);
};

// The item of a new streaming upload; required: name, status, file_type, item_link, copy_link,
// is_owner, has_edit_permission. `json` keeps the whole object.
struct StreamingUploadItem
{
    std::optional<QString> code;
    QString name;
    QString status;
    QString fileType;
    QString itemLink;
    QString copyLink;
    std::optional<QString> parent;
    bool isOwner = false;
    bool hasEditPermission = false;
    std::optional<QString> type;
    QJsonObject json;

    static StreamingUploadItem decode(const JsonReader &reader);
};

struct StreamingUploadResponse
{
    struct StreamingUploadData
    {
        std::optional<StreamingUploadItem> item;
        std::optional<qint64> nextOffset;
        std::optional<QList<ChunkURL>> chunks; // "urls" {"chunks"}
        bool hasUrls = false;
    };
    std::optional<StreamingUploadData> data;

    static constexpr const char *typeName = "StreamingUploadResponse";
    static StreamingUploadResponse decode(const JsonReader &reader);
};

struct GetNextChunkURLsResponse
{
    struct ChunkURLsData
    {
        std::optional<qint64> nextOffset;
        std::optional<QList<ChunkURL>> chunks;
        std::optional<QString> bucketFileCode;
    };
    std::optional<ChunkURLsData> data;

    static constexpr const char *typeName = "GetNextChunkURLsResponse";
    static GetNextChunkURLsResponse decode(const JsonReader &reader);
};

// Reads no key: every well-formed JSON body decodes to it.
struct EmptyResponse
{
    static constexpr const char *typeName = "EmptyResponse";
    static EmptyResponse decode(const JsonReader &) { return {}; }
};

struct DownloadQueuedResponse
{
    QString status;
    QString message;
    QString downloadClaim;
};

struct DownloadReadyResponse
{
    QString message;
    qint64 downloadReady = 0;
};

// Ready when the body has "message" and "download_ready" at the top level, else queued when it
// has "data" with "status", "message" and "download_claim"; else "Unknown response format".
struct StreamingDownloadResponse
{
    std::variant<DownloadQueuedResponse, DownloadReadyResponse> value;

    bool isReady() const { return std::holds_alternative<DownloadReadyResponse>(value); }

    static constexpr const char *typeName = "StreamingDownloadResponse";
    static StreamingDownloadResponse decode(const JsonReader &reader);
};

/*
 * Reads the service's JSON answers into records by walking a JsonReader from key to key.
 * Subscripting steps into a required key, while the optional calls give an empty result when there
 * is nothing to read. Errors from nested decoders pass straight up to the caller, so one bad
 * element fails the whole answer. StreamingDownloadResponse is the exception: it catches a failed
 * attempt in order to try a second shape.
 */
#include "web/responserecords.h"

#include <QJsonArray>

#include <cmath>

using qv::http::DecodingError;

namespace {

// Keeps absent and empty apart: no value under the key gives nullopt, an empty array gives an
// empty list. Chunks stay in the order of the array and are not sorted by number.
std::optional<QList<ChunkURL>> optionalChunks(const JsonReader &reader, const QString &key)
{
    const auto r = reader.optional(key);
    if (!r)
        return std::nullopt;
    QList<ChunkURL> out;
    for (const auto &element : r->elements())
        out.append(ChunkURL::decode(element));
    return out;
}

} // namespace

// Tries text, then whole numbers, then a real boolean. Text is compared in lower case against a
// short list of false words, so "No" gives false, while text outside the list, such as "done",
// gives true.
APISuccessResponseModel::SuccessBoolKey
APISuccessResponseModel::SuccessBoolKey::decode(const JsonReader &reader)
{
    const JsonReader success = reader[QStringLiteral("success")];
    const QJsonValue &v = success.value();
    SuccessBoolKey key;
    if (v.isString()) {
        static const QStringList falseTexts
            = {QStringLiteral("false"), QStringLiteral("no"), QStringLiteral("0"),
               QStringLiteral("n"), QStringLiteral("f")};
        key.result = !falseTexts.contains(v.toString().toLower());
        return key;
    }
    if (v.isDouble()) {
        const double d = v.toDouble();
        // Accepts whole numbers only, within the range where a double holds each integer exactly.
        // So 0 gives false, 1 and -3 give true, and 0.5 falls through to the boolean read below.
        if (std::floor(d) == d && std::fabs(d) <= 9.007199254740992e15) {
            key.result = d != 0;
            return key;
        }
    }
    // Whatever was neither text nor a whole number ends here, and boolean() decides whether it is
    // acceptable.
    key.result = success.boolean();
    return key;
}

APISuccessResponseModel APISuccessResponseModel::decode(const JsonReader &reader)
{
    APISuccessResponseModel model;
    model.data = SuccessBoolKey::decode(reader[QStringLiteral("data")]);
    return model;
}

// The keys are not known beforehand, so each one present is copied. Every value must be text; a
// single number or nested object fails the whole answer.
APIMessageResponseModel APIMessageResponseModel::decode(const JsonReader &reader)
{
    APIMessageResponseModel model;
    const JsonReader data = reader[QStringLiteral("data")];
    // Kept in a local so that begin() and end() in the loop refer to the same object.
    const QJsonObject obj = data.object();
    for (auto it = obj.begin(); it != obj.end(); ++it)
        model.data.insert(it.key(), data[it.key()].string());
    return model;
}

// The "data" key is required, but the link inside it may be missing.
AuthAPIResp AuthAPIResp::decode(const JsonReader &reader)
{
    AuthAPIResp resp;
    resp.data.link = reader[QStringLiteral("data")].optionalString(QStringLiteral("link"));
    return resp;
}

// Data and errors are read independently, so an answer may fill both, one or neither, and the
// caller has to check each before use.
APIAuthRequestResponse APIAuthRequestResponse::decode(const JsonReader &reader)
{
    APIAuthRequestResponse resp;
    if (const auto data = reader.optional(QStringLiteral("data"))) {
        APIAuthRequestSuccess success;
        success.code = data->optionalString(QStringLiteral("code"));
        // The token is sent as "access_token"; an answer that names it "token" is read too.
        success.token = data->optionalString(QStringLiteral("access_token"));
        // The second name is tried only when the first gave nothing, so "access_token" wins if
        // both are present.
        if (!success.token)
            success.token = data->optionalString(QStringLiteral("token"));
        resp.data = success;
    }
    if (const auto errors = reader.optional(QStringLiteral("errors"))) {
        QList<MessageError> list;
        for (const auto &element : errors->elements())
            list.append({element.optionalString(QStringLiteral("message"))});
        resp.errors = list;
    }
    return resp;
}

// The "errors" key is required here, unlike in APIAuthRequestResponse, so a body without it throws
// instead of giving an empty list. Message and title may each be missing from an entry.
Errors Errors::decode(const JsonReader &reader)
{
    Errors out;
    for (const auto &element : reader[QStringLiteral("errors")].elements()) {
        ErrorDetail detail;
        detail.message = element.optionalString(QStringLiteral("message"));
        detail.title = element.optionalString(QStringLiteral("title"));
        out.errors.append(detail);
    }
    return out;
}

APIErrorMessageResponse APIErrorMessageResponse::decode(const JsonReader &reader)
{
    APIErrorMessageResponse out;
    out.message = reader.optionalString(QStringLiteral("message"));
    return out;
}

CreateRequestAPIResponse CreateRequestAPIResponse::decode(const JsonReader &reader)
{
    CreateRequestAPIResponse out;
    // The result is dropped; the call is there for its check that the top level is an object,
    // since all the later reads are optional.
    reader.object();
    if (const auto data = reader.optional(QStringLiteral("data"))) {
        Payload payload;
        payload.requestURL = data->optionalString(QStringLiteral("request_url"));
        payload.friendlyName = data->optionalString(QStringLiteral("friendly_name"));
        payload.requestCode = data->optionalString(QStringLiteral("request_code"));
        out.data = payload;
    }
    return out;
}

// Only the number is required. Either address may be absent, so a chunk can carry audio, video,
// both or neither.
ChunkURL ChunkURL::decode(const JsonReader &reader)
{
    ChunkURL c;
    c.chunkNumber = reader[QStringLiteral("chunk_number")].integer();
    c.audioUrl = reader.optionalString(QStringLiteral("audio_url"));
    c.videoUrl = reader.optionalString(QStringLiteral("video_url"));
    return c;
}

StreamingUploadItem StreamingUploadItem::decode(const JsonReader &reader)
{
    StreamingUploadItem item;
    // Keeps the full object beside the typed fields, so keys that are not read below remain
    // available.
    item.json = reader.object();
    item.code = reader.optionalString(QStringLiteral("code"));
    item.name = reader[QStringLiteral("name")].string();
    item.status = reader[QStringLiteral("status")].string();
    item.fileType = reader[QStringLiteral("file_type")].string();
    item.itemLink = reader[QStringLiteral("item_link")].string();
    item.copyLink = reader[QStringLiteral("copy_link")].string();
    item.parent = reader.optionalString(QStringLiteral("parent"));
    item.isOwner = reader[QStringLiteral("is_owner")].boolean();
    item.hasEditPermission = reader[QStringLiteral("has_edit_permission")].boolean();
    item.type = reader.optionalString(QStringLiteral("type"));
    return item;
}

// Every level is optional, but an item that is present must be complete: a missing required field
// in it fails the whole answer.
StreamingUploadResponse StreamingUploadResponse::decode(const JsonReader &reader)
{
    StreamingUploadResponse resp;
    if (const auto data = reader.optional(QStringLiteral("data"))) {
        StreamingUploadData d;
        if (const auto item = data->optional(QStringLiteral("item")))
            d.item = StreamingUploadItem::decode(*item);
        d.nextOffset = data->optionalInteger(QStringLiteral("next_offset"));
        if (const auto urls = data->optional(QStringLiteral("urls"))) {
            // Records that "urls" was present even if it held no chunks. An empty "urls" object
            // gives hasUrls true with chunks unset, which chunks alone could not tell from a
            // missing "urls".
            d.hasUrls = true;
            d.chunks = optionalChunks(*urls, QStringLiteral("chunks"));
        }
        resp.data = d;
    } else {
        // Without data there is nothing left to read, but the body must still be an object to pass
        // as an empty answer.
        reader.object();
    }
    return resp;
}

// Reads like StreamingUploadResponse, but keeps no flag for "urls": a missing "urls" and one
// without chunks both leave chunks unset.
GetNextChunkURLsResponse GetNextChunkURLsResponse::decode(const JsonReader &reader)
{
    GetNextChunkURLsResponse resp;
    if (const auto data = reader.optional(QStringLiteral("data"))) {
        ChunkURLsData d;
        d.nextOffset = data->optionalInteger(QStringLiteral("next_offset"));
        if (const auto urls = data->optional(QStringLiteral("urls")))
            d.chunks = optionalChunks(*urls, QStringLiteral("chunks"));
        d.bucketFileCode = data->optionalString(QStringLiteral("bucket_file_code"));
        resp.data = d;
    } else {
        reader.object();
    }
    return resp;
}

// The order of the attempts matters: a body that fits both shapes counts as ready. Each attempt
// fills its own local record, so a half-read one is discarded on failure. Only DecodingError is
// caught; other exceptions pass through.
StreamingDownloadResponse StreamingDownloadResponse::decode(const JsonReader &reader)
{
    try {
        DownloadReadyResponse ready;
        ready.message = reader[QStringLiteral("message")].string();
        // Being ready depends on this key holding an integer, not on which one, so 0 also selects
        // the ready form.
        ready.downloadReady = reader[QStringLiteral("download_ready")].integer();
        return {ready};
    } catch (const DecodingError &) { }
    try {
        const JsonReader data = reader[QStringLiteral("data")];
        DownloadQueuedResponse queued;
        queued.status = data[QStringLiteral("status")].string();
        queued.message = data[QStringLiteral("message")].string();
        queued.downloadClaim = data[QStringLiteral("download_claim")].string();
        return {queued};
    } catch (const DecodingError &) { }
    // The errors of both attempts are gone by now, so the caller gets one general error placed at
    // the reader's own path, not at the key that failed.
    DecodingError e;
    e.kind = DecodingError::Kind::DataCorrupted;
    e.codingPath = reader.path();
    e.debugDescription = QStringLiteral("Unknown response format");
    throw e;
}

/*
 * Turns the parameter records into request bodies: each encode() appends key and text pairs to a
 * fresh list, and each toJSON() builds a JSON object. Both only read the record's own fields, so
 * encoding twice gives the same result. In the form bodies put() writes a plain field even when it
 * is empty, while putOptional() writes a field only when it holds a value. Records built from a
 * destination settle role, id and workspace in their constructor, and encode() later writes what
 * was stored there.
 */
#include "web/requestrecords.h"

#include <QJsonArray>

namespace {

// Appends without looking at the value, so an empty string still produces a pair.
void put(FormParameters &out, const QString &key, const QString &value)
{
    out.append({key, value});
}

// Tests presence, not content: an optional that holds an empty string still adds a pair, and only
// nullopt leaves the key out.
void putOptional(FormParameters &out, const QString &key, const std::optional<QString> &value)
{
    if (value)
        out.append({key, *value});
}

// Zero counts as a value here: an offset of 0 is written as "0", while nullopt writes nothing.
void putOptional(FormParameters &out, const QString &key, const std::optional<qint64> &value)
{
    if (value)
        out.append({key, QString::number(*value)});
}

// The workspace id counts as absent when it is absent or empty.
std::optional<QString> presentWorkspace(const std::optional<QString> &workspaceID)
{
    if (workspaceID && !workspaceID->isEmpty())
        return workspaceID;
    return std::nullopt;
}

} // namespace

// The workspace does not pass through presentWorkspace() here, so an optional holding an empty id
// is written as an empty value. A caller who wants the key left out has to store nullopt.
FormParameters CreateUploadParams::encode() const
{
    FormParameters out;
    put(out, QStringLiteral("file_name"), name);
    put(out, QStringLiteral("file_type"), type);
    // Plain decimal digits without grouping, so 1048576 is written as "1048576".
    put(out, QStringLiteral("file_size"), QString::number(size));
    put(out, QStringLiteral("upload_type"), method);
    put(out, QStringLiteral("upload_file_type"), uploadTypeText(uploadType));
    putOptional(out, QStringLiteral("role"), role);
    // The field is named parent, but its wire key is "bucket_code".
    putOptional(out, QStringLiteral("bucket_code"), parent);
    putOptional(out, QStringLiteral("workspace_id"), workspace);
    putOptional(out, QStringLiteral("replace_code"), replaceCode);
    putOptional(out, QStringLiteral("upload_source"), uploadSource);
    return out;
}

// All four fields are plain, so all four pairs are written; a record left at its defaults sends
// "0" for both the part number and the part size.
FormParameters SignUploadPartParams::encode() const
{
    FormParameters out;
    put(out, QStringLiteral("upload_id"), upload_id);
    put(out, QStringLiteral("upload_key"), upload_key);
    put(out, QStringLiteral("part_number"), QString::number(part_number));
    put(out, QStringLiteral("part_size"), QString::number(part_size));
    return out;
}

// Only the upload id is certain to be written; the key and the workspace follow when they hold a
// value.
FormParameters CompleteUploadParams::encode() const
{
    FormParameters out;
    put(out, QStringLiteral("upload_id"), uploadId);
    putOptional(out, QStringLiteral("upload_key"), uploadKey);
    putOptional(out, QStringLiteral("workspace_id"), workspace);
    return out;
}

FormParameters ShortUrlParams::encode() const
{
    FormParameters out;
    // This flag travels as "1" or "0", whereas ItemsStateParams writes its flag as "true" or
    // "false". The two spellings belong to different requests and are not interchangeable.
    put(out, QStringLiteral("value"), value ? QStringLiteral("1") : QStringLiteral("0"));
    putOptional(out, QStringLiteral("workspace_id"), workspace);
    return out;
}

FormParameters ItemParams::encode() const
{
    FormParameters out;
    put(out, QStringLiteral("id"), id);
    put(out, QStringLiteral("type"), itemTypeRaw(type));
    return out;
}

// Role and both sort fields are written even when empty, so the caller has to fill them. Paging is
// optional: a limit of 50 with an offset of 0 gives "50" and "0", and with both unset neither key
// appears.
FormParameters ItemsListParams::encode() const
{
    FormParameters out;
    putOptional(out, QStringLiteral("id"), id);
    put(out, QStringLiteral("role"), role);
    put(out, QStringLiteral("sort_by"), sort_by);
    put(out, QStringLiteral("sort_order"), sort_order);
    putOptional(out, QStringLiteral("limit"), limit);
    putOptional(out, QStringLiteral("offset"), offset);
    putOptional(out, QStringLiteral("workspace_id"), workspace);
    return out;
}

// The list type and sort key are fixed here. The destination kind then sets at most one of role
// and id: a team root sets the role, a folder sets the id to its code, and any other kind leaves
// both absent. An empty workspace id becomes nullopt, so encode() omits it.
RequestFolderListParams::RequestFolderListParams(const RequestDestination &destination,
                                                 const std::optional<QString> &workspace)
    : listType(QStringLiteral("folders"))
    , sortBy(QStringLiteral("modified"))
    , workspaceID(presentWorkspace(workspace))
{
    if (destination.kind == RequestDestination::Kind::teamRoot)
        role = QStringLiteral("team_uploads");
    else if (destination.kind == RequestDestination::Kind::folder)
        id = destination.code;
}

FormParameters RequestFolderListParams::encode() const
{
    FormParameters out;
    put(out, QStringLiteral("list_type"), listType);
    put(out, QStringLiteral("sort_by"), sortBy);
    putOptional(out, QStringLiteral("workspace_id"), workspaceID);
    putOptional(out, QStringLiteral("role"), role);
    putOptional(out, QStringLiteral("id"), id);
    return out;
}

// Maps the destination to role or id just as RequestFolderListParams does. Keep the two in step,
// or a folder could be created in another place than the one being listed.
CreateFolderAPIParams::CreateFolderAPIParams(const QString &name,
                                             const RequestDestination &destination,
                                             const std::optional<QString> &workspace)
    : itemName(name)
    , workspaceID(presentWorkspace(workspace))
{
    if (destination.kind == RequestDestination::Kind::teamRoot)
        role = QStringLiteral("team_uploads");
    else if (destination.kind == RequestDestination::Kind::folder)
        id = destination.code;
}

FormParameters CreateFolderAPIParams::encode() const
{
    FormParameters out;
    put(out, QStringLiteral("item_name"), itemName);
    putOptional(out, QStringLiteral("workspace_id"), workspaceID);
    putOptional(out, QStringLiteral("role"), role);
    putOptional(out, QStringLiteral("id"), id);
    return out;
}

FormParameters SearchItemsParams::encode() const
{
    FormParameters out;
    put(out, QStringLiteral("query"), query);
    putOptional(out, QStringLiteral("limit"), limit);
    putOptional(out, QStringLiteral("workspace_id"), workspaceId);
    return out;
}

// The client id is the one pair that is written every time; email, password, names and secret
// appear only when set, so one record can serve requests with different sets of fields.
FormParameters SignInParams::encode() const
{
    FormParameters out;
    putOptional(out, QStringLiteral("email"), email);
    putOptional(out, QStringLiteral("password"), password);
    put(out, QStringLiteral("client_id"), clientId);
    putOptional(out, QStringLiteral("first_name"), firstName);
    putOptional(out, QStringLiteral("last_name"), lastName);
    putOptional(out, QStringLiteral("client_secret"), clientSecret);
    return out;
}

FormParameters SSOParams::encode() const
{
    FormParameters out;
    // The token field goes out as "id_token", not under its own name.
    put(out, QStringLiteral("id_token"), token);
    put(out, QStringLiteral("type"), type);
    put(out, QStringLiteral("client_id"), clientId);
    putOptional(out, QStringLiteral("code"), code);
    return out;
}

FormParameters FeedbackParams::encode() const
{
    FormParameters out;
    put(out, QStringLiteral("app_info"), app);
    put(out, QStringLiteral("operating_system"), os);
    put(out, QStringLiteral("screen_resolution"), resolution);
    put(out, QStringLiteral("message"), message);
    putOptional(out, QStringLiteral("logs"), logs);
    return out;
}

// Each property is tested separately, so a request carries just the properties that were set and a
// record with none set encodes to an empty list.
FormParameters ItemsStateParams::encode() const
{
    FormParameters out;
    // A missing code reaches the encoder as a null, which the form leaves out.
    putOptional(out, QStringLiteral("id"), code);
    putOptional(out, QStringLiteral("time_duration"), destructDuration);
    if (type)
        put(out, QStringLiteral("type"), itemTypeRaw(*type));
    // Three states matter here: true and false both write "state", and only an unset optional
    // leaves it out. Testing the flag's value instead would make it impossible to clear a
    // favorite.
    if (favorite)
        put(out, QStringLiteral("state"),
            *favorite ? QStringLiteral("true") : QStringLiteral("false"));
    putOptional(out, QStringLiteral("new_name"), newName);
    return out;
}

// Codes are joined by commas without escaping, so {"a1", "b2"} becomes "a1,b2" and a code must not
// contain a comma itself. A list that is set but empty still writes its key with an empty value;
// only an unset list is left out.
FormParameters ItemsDeleteParams::encode() const
{
    FormParameters out;
    if (files)
        put(out, QStringLiteral("files"), files->join(QLatin1Char(',')));
    if (folders)
        put(out, QStringLiteral("folders"), folders->join(QLatin1Char(',')));
    return out;
}

// Fills the fields at once instead of in a later encode(), so changes to the draft afterwards have
// no effect. Any type other than files is submitted as "video". Unlike the folder records, which
// split role and id, this one uses the single key "destination" for either the team root text or
// the folder code, and adds no such field for other kinds.
RequestCreateFormData::RequestCreateFormData(const RequestDraft &draft,
                                             const std::optional<QString> &workspaceID)
{
    fields.append({QStringLiteral("name"), draft.name});
    fields.append(
        {QStringLiteral("submit_type"),
         draft.type == RequestType::files ? QStringLiteral("files") : QStringLiteral("video")});
    if (const auto ws = presentWorkspace(workspaceID))
        fields.append({QStringLiteral("workspace_id"), *ws});
    if (draft.destination.kind == RequestDestination::Kind::teamRoot)
        fields.append({QStringLiteral("destination"), QStringLiteral("team_uploads")});
    else if (draft.destination.kind == RequestDestination::Kind::folder)
        fields.append({QStringLiteral("destination"), draft.destination.code});
}

// There is no rule for absence in this body: every key is written, with an empty text or 0 when
// the field was not set. The file fields sit in a nested object, while the bucket and workspace
// ids stay at the top level.
QJsonObject StreamingUploadRequest::toJSON() const
{
    return QJsonObject{
        {QStringLiteral("fileInfo"),
         QJsonObject{{QStringLiteral("file_name"), fileInfo.fileName},
                     {QStringLiteral("file_type"), fileInfo.fileType}}},
        {QStringLiteral("bucket_id"), bucketId},
        {QStringLiteral("workspace_id"), workSpaceId},
        {QStringLiteral("count"), count},
    };
}

QJsonObject GetNextChunkURLsRequest::toJSON() const
{
    return QJsonObject{
        {QStringLiteral("bucket_file_code"), bucketFileCode},
        {QStringLiteral("fileInfo"), QJsonObject{{QStringLiteral("chunk_type"), chunkType}}},
        {QStringLiteral("offset"), offset},
        {QStringLiteral("count"), count},
    };
}

// Builds the segment list first and nests it under "chunkInfo" and "video". With no segments the
// array is still sent, only empty.
QJsonObject ReportSingleSegmentRequest::toJSON() const
{
    QJsonArray chunks;
    for (const auto &chunk : video) {
        QJsonObject o;
        // A measure that is not known leaves no key instead of a null or 0. A segment with range 0
        // and size 2048 but no duration becomes an object with just those two keys, the 0
        // included.
        if (chunk.range)
            o.insert(QStringLiteral("range"), *chunk.range);
        if (chunk.size)
            o.insert(QStringLiteral("size"), *chunk.size);
        if (chunk.duration)
            o.insert(QStringLiteral("duration"), *chunk.duration);
        chunks.append(o);
    }
    return QJsonObject{
        {QStringLiteral("end"), end},
        {QStringLiteral("bucket_file_code"), bucketFileCode},
        {QStringLiteral("fileInfo"),
         QJsonObject{{QStringLiteral("actual_file_type"), actualFileType}}},
        {QStringLiteral("chunkInfo"), QJsonObject{{QStringLiteral("video"), chunks}}},
    };
}

// The type, MIME type and codec are grouped under "fileInfo", and the ids stay outside it. Fields
// that were not set go out as empty text.
QJsonObject CompleteStreamingUploadRequest::toJSON() const
{
    return QJsonObject{
        {QStringLiteral("bucket_file_code"), bucketFileCode},
        {QStringLiteral("fileInfo"),
         QJsonObject{{QStringLiteral("actual_file_type"), fileInfo.actualFileType},
                     {QStringLiteral("mime_type"), fileInfo.mimeType},
                     {QStringLiteral("codec"), fileInfo.codec}}},
        {QStringLiteral("workspace_id"), workSpaceId},
    };
}

QJsonObject CancelStreamingUploadRequest::toJSON() const
{
    return QJsonObject{
        {QStringLiteral("bucket_file_code"), bucketFileCode},
        {QStringLiteral("workspace_id"), workSpaceId},
    };
}

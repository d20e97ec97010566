/*
 * Translates the older upload classes' argument lists into the API client's parameter records and
 * starts the matching APIClient call. The two record builders hold the field mapping and the
 * workspace lookup, and the request methods pass their result on with the handler moved along. The
 * short URL call is the one that reshapes its reply, turning the typed model back into a nested
 * map.
 */
#include "web/legacy/apiclientwrapper.h"

#include "core/datahelper.h"

// Argument and field names cross over: mime goes to the record's type, type to its method, bucket
// to its parent and code to its replaceCode. Swapping mime and type would still compile, as both
// are strings.
CreateUploadParams APIClientWrapper::createUploadParams(const QString &name, const QString &mime,
                                                        quint64 size, const QString &type,
                                                        UploadType uploadType,
                                                        const std::optional<QString> &role,
                                                        const std::optional<QString> &bucket,
                                                        const std::optional<QString> &code)
{
    CreateUploadParams params;
    params.name = name;
    params.type = mime;
    params.size = size;
    params.method = type;
    params.uploadType = uploadType;
    params.role = role;
    params.parent = bucket;
    // Here a missing workspace stays none, whereas completeUploadParams() turns it into an empty
    // string.
    params.workspace = DataHelper::workspaceId();
    params.replaceCode = code;
    params.uploadSource = uploadSource(uploadType);
    return params;
}

CompleteUploadParams APIClientWrapper::completeUploadParams(const QString &uploadId,
                                                            const std::optional<QString> &key)
{
    CompleteUploadParams params;
    params.uploadId = uploadId;
    // The record takes plain text, so an absent key and an empty key look the same from here on.
    params.uploadKey = key.value_or(QString());
    params.workspace = DataHelper::workspaceId().value_or(QString());
    return params;
}

void APIClientWrapper::createUploadWithName(const QString &name, const QString &mime, quint64 size,
                                            const QString &type, UploadType uploadType,
                                            const std::optional<QString> &role,
                                            const std::optional<QString> &bucket,
                                            const std::optional<QString> &code, Handler handler)
{
    APIClient::createUpload(
        createUploadParams(name, mime, size, type, uploadType, role, bucket, code),
        std::move(handler));
}

void APIClientWrapper::signUploadWithId(const QString &uploadId, const QString &key, int partNumber,
                                        quint64 partSize, Handler handler)
{
    SignUploadPartParams params;
    params.upload_id = uploadId;
    params.upload_key = key;
    params.part_number = partNumber;
    params.part_size = partSize;
    APIClient::signUpload(params, std::move(handler));
}

void APIClientWrapper::completeUploadWithId(const QString &uploadId,
                                            const std::optional<QString> &key, Handler handler)
{
    APIClient::completeUpload(completeUploadParams(uploadId, key), std::move(handler));
}

void APIClientWrapper::cancelUploadWithId(const QString &uploadId,
                                          const std::optional<QString> &key, Handler handler)
{
    // Cancelling names an upload by the same id, key and workspace as completing it, hence the
    // shared record; a change to the builder affects both requests.
    APIClient::cancelUpload(completeUploadParams(uploadId, key), std::move(handler));
}

void APIClientWrapper::resendVerificationEmailWithHandler(Handler handler)
{
    APIClient::resendVerificationEmail(std::move(handler));
}

void APIClientWrapper::shortUrl(bool value, ShortUrlHandler handler)
{
    DecodableCompletion<APISuccessResponseModel> completion;
    // Wrapping an empty handler would throw std::bad_function_call when the reply came, so the
    // completion then stays empty and the request goes out all the same.
    if (handler) {
        completion = [handler](std::optional<APISuccessResponseModel> model,
                               std::optional<WebError> error, std::optional<Headers>, int) {
            // Stays none when no model arrived, leaving the error to tell the handler why. The
            // response headers and status are dropped.
            std::optional<QVariantMap> result;
            if (model) {
                result
                    = QVariantMap{{QStringLiteral("data"),
                                   QVariantMap{{QStringLiteral("success"), model->data.result}}}};
            }
            handler(result, error);
        };
    }
    APIClient::updateShortUrl(value, DataHelper::workspaceId(), std::move(completion));
}

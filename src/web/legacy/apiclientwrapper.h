#pragma once

// How the older upload classes reach the API client: each operation copies its arguments into
// the API client's parameter record, adds the current workspace where the record has one and
// hands the result back unchanged. Handlers run on the API client's queue ("com.quorvella.api").

#include "web/apiclient.h"
#include "web/model/uploadtype.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

class APIClientWrapper
{
public:
    APIClientWrapper() = delete;

    // (the reply's JSON value or the failure, the HTTP status or 0 without a response)
    using Handler = JSONCompletion;
    // (the reply as {"data": {"success": flag}} or none, the failure or none)
    using ShortUrlHandler = std::function<void(const std::optional<QVariantMap> &result,
                                               const std::optional<WebError> &error)>;

    static void createUploadWithName(const QString &name, const QString &mime, quint64 size,
                                     const QString &type, UploadType uploadType,
                                     const std::optional<QString> &role,
                                     const std::optional<QString> &bucket,
                                     const std::optional<QString> &code, Handler handler);
    static void signUploadWithId(const QString &uploadId, const QString &key, int partNumber,
                                 quint64 partSize, Handler handler);
    static void completeUploadWithId(const QString &uploadId, const std::optional<QString> &key,
                                     Handler handler);
    static void cancelUploadWithId(const QString &uploadId, const std::optional<QString> &key,
                                   Handler handler);
    static void resendVerificationEmailWithHandler(Handler handler);
    // Without a handler the request is still sent.
    static void shortUrl(bool value, ShortUrlHandler handler = {});

    // The records as they are built (tests).
    static CreateUploadParams
    createUploadParams(const QString &name, const QString &mime, quint64 size, const QString &type,
                       UploadType uploadType, const std::optional<QString> &role,
                       const std::optional<QString> &bucket, const std::optional<QString> &code);
    static CompleteUploadParams completeUploadParams(const QString &uploadId,
                                                     const std::optional<QString> &key);
};

// Any bytes as an answer body of the web service, read as each record the program asks for.
// A reader may only refuse with a DecodingError; a user record that reads must write and read
// back to the same record (it is stored in that form).
#include "web/model/itemmodel.h"
#include "web/model/userinfomodel.h"
#include "web/responserecords.h"

#include <QJsonDocument>

#include <cstdlib>

namespace {

template<typename T>
std::optional<T> read(const QByteArray &body)
{
    return qv::http::decodeBody<T>(body, &T::decode, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));

    if (const auto user = read<UserInfoModel>(body)) {
        const QByteArray stored = QJsonDocument(user->encode()).toJson(QJsonDocument::Compact);
        const auto again = read<UserInfoModel>(stored);
        if (!again || !(*again == *user))
            std::abort();
    }
    read<UserInfoModelResponse>(body);

    if (auto item = read<ItemModel>(body)) {
        item->updateFullname();
        (void)item->sharePath();
    }
    read<ItemModelResponse>(body);
    if (const auto page = read<ItemsModel>(body)) {
        for (auto item : page->items)
            item.updateFullname();
    }

    read<APISuccessResponseModel>(body);
    read<APIMessageResponseModel>(body);
    read<AuthAPIResp>(body);
    read<APIAuthRequestResponse>(body);
    read<Errors>(body);
    read<APIErrorMessageResponse>(body);
    read<CreateRequestAPIResponse>(body);
    read<StreamingUploadResponse>(body);
    read<GetNextChunkURLsResponse>(body);
    read<StreamingDownloadResponse>(body);
    return 0;
}

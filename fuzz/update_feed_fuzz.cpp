// Any bytes as the update feed: read, every item's manifest read, and the versions ordered the
// same whichever way round they are compared.
#include "platform/update/updatefeed.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QUrl feed(QStringLiteral("https://127.0.0.1/updates/linux/feed.json"));
    const auto items = qv::update::parseUpdateFeed(bytes, feed);
    if (!items)
        return 0;
    QString previous = QStringLiteral("1.0.0");
    for (const qv::update::UpdateItem &item : *items) {
        if (item.versionString.isEmpty())
            std::abort();
        if (qv::update::compareVersions(item.versionString, previous)
            != -qv::update::compareVersions(previous, item.versionString))
            std::abort();
        if (qv::update::compareVersions(item.versionString, item.versionString) != 0)
            std::abort();
        previous = item.versionString;
        (void)qv::update::parseUpdateManifest(item.manifest);
    }
    return 0;
}

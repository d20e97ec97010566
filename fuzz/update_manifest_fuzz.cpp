// Any bytes as an update's signed manifest: what is read back holds a size the engine may
// download, a whole SHA-256 and a plain file name.
#include "platform/update/updatefeed.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QString why;
    const auto manifest = qv::update::parseUpdateManifest(bytes, &why);
    if (!manifest) {
        if (why.isEmpty())
            std::abort();
        return 0;
    }
    if (manifest->version.isEmpty() || manifest->length < 1
        || manifest->length > qv::update::kMaxArchiveBytes || manifest->sha256.size() != 32
        || manifest->archiveName.isEmpty() || manifest->archiveName.contains(QLatin1Char('/'))
        || manifest->archiveName == QLatin1String(".."))
        std::abort();
    return 0;
}

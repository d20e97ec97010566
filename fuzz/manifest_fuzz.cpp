// Any bytes as "manifest.json": read, and what reads back must write and read the same.
#include "upload/streaming/pendingrecording.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto manifest = decodePendingManifest(bytes)) {
        const auto again = decodePendingManifest(encodePendingManifest(*manifest));
        if (!again || again->id != manifest->id || again->state != manifest->state)
            std::abort();
    }
    return 0;
}

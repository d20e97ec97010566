// Any bytes as the bundled default-settings property list: a list that reads has no error.
#include "platform/foundation/userdefaults.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const QVariant root = qv::parsePropertyList(bytes, &error);
    if (root.isValid() && !error.isEmpty())
        std::abort();
    return 0;
}

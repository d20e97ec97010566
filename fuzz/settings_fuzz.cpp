// Any bytes as the settings file: every key that reads writes back to the same value, and a
// file that is not read whole says it is damaged.
#include "platform/foundation/userdefaults.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    bool damaged = false;
    QString reason;
    int dropped = 0;
    const QVariantMap values = qv::UserDefaults::decodeFile(bytes, &damaged, &reason, &dropped);
    if (damaged == reason.isEmpty() || dropped < 0 || (dropped > 0 && !damaged))
        std::abort();
    QJsonObject written;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const QJsonValue encoded = qv::UserDefaults::encodeValue(it.value());
        if (qv::UserDefaults::decodeValue(encoded) != it.value())
            std::abort();
        written.insert(it.key(), encoded);
    }
    bool again = true;
    const QVariantMap reread = qv::UserDefaults::decodeFile(
        QJsonDocument(written).toJson(QJsonDocument::Compact), &again);
    if (again || reread != values)
        std::abort();
    return 0;
}

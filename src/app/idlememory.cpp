/*
 * Asks the platform layer to give back idle memory and logs the resident size before and after.
 */
#include "app/idlememory.h"

#include "core/log.h"
#include "platform/foundation/idlememory.h"

namespace IdleMemory {

void giveBackAfter(double seconds, const QString &after)
{
    // The text is captured by value because the report runs later, when the caller's string may be
    // gone.
    qv::giveBackIdleMemoryAfter(seconds, [after](const qv::GivenBackMemory &given) {
        // Bytes to MiB with one decimal: 1572864 becomes "1.5".
        const auto mib
            = [](qint64 bytes) { return QString::number(double(bytes) / 1048576, 'f', 1); };
        Logger::log(QStringLiteral("Idle after %1: resident memory %2 MiB, was %3 MiB (pages of "
                                   "%4 read-only file mappings, %5 MiB, given back)")
                        .arg(after, mib(given.residentAfter), mib(given.residentBefore))
                        .arg(given.mappings)
                        .arg(mib(given.fileBytes)),
                    LogType::General);
    });
}

} // namespace IdleMemory

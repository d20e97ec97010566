// Any bytes as "segments.jsonl": parsed, and the chunks it yields come out sorted by index.
#include "upload/streaming/pendingrecording.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const PendingJournal journal = parsePendingJournal(bytes);
    for (size_t i = 1; i < journal.chunks.size(); ++i) {
        if (journal.chunks[i - 1].index > journal.chunks[i].index)
            std::abort();
    }
    // Whatever a journal names stays inside the record folder.
    for (const auto &chunk : journal.chunks) {
        const auto path = pendingResolvedPath(QStringLiteral("/r/ID"), chunk.file);
        if (path && !path->startsWith(QStringLiteral("/r/ID/")))
            std::abort();
    }
    return 0;
}

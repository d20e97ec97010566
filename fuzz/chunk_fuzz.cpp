// Any bytes as one journal line: a line that reads writes back to the same chunk.
#include "upload/streaming/pendingrecording.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto chunk = decodePendingChunk(bytes)) {
        const auto again = decodePendingChunk(encodePendingChunkLine(*chunk));
        if (!again || again->index != chunk->index || again->file != chunk->file
            || again->isLast != chunk->isLast)
            std::abort();
    }
    return 0;
}

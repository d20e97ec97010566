// Any bytes as the text-reading helper's answer (its first byte: how many pictures were asked
// for, each 4096 pixels square): an answer read back is written again byte for byte, and every
// line has one box per unit of its text.
#include "platform/vision/readtextframes.h"

#include <QSize>

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const std::vector<QSize> pages(data[0] % 8, QSize(4096, 4096));
    const QByteArray payload(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const auto readings = qv::vision::frames::parseAnswer(payload, pages);
    if (!readings)
        return 0;
    if (readings->size() != pages.size())
        std::abort();
    for (const auto &lines : *readings) {
        if (!lines)
            continue;
        for (const auto &line : *lines) {
            if (line.characterBoxes.size() != size_t(line.text.size()))
                std::abort();
        }
    }
    if (qv::vision::frames::answerPayload(*readings) != payload)
        std::abort();
    return 0;
}

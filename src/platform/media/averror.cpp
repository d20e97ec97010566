/*
 * Turns FFmpeg error codes into readable text for the messages shown elsewhere.
 */
#include "platform/media/averror.h"

extern "C" {
#include <libavutil/error.h>
}

namespace qv {

QString avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

} // namespace qv

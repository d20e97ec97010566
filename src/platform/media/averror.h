#pragma once

#include <QString>

namespace qv {

// FFmpeg's text for one of its error codes (a negative AVERROR value).
QString avError(int code);

} // namespace qv

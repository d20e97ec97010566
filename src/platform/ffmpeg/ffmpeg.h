#pragma once

// FFmpeg's libraries are opened by the first recording, export or camera, not at start
// (lazyffmpeg.cpp). Each of those asks first whether they can be: without them the feature is
// off and says why, naming the library, and nothing ends the program.

#include <QString>

#include <optional>

namespace qv::ffmpeg {

// Opens FFmpeg's libraries on the first call (once, from any thread); none when every library
// and every function the program calls is there, else why not, naming the library
// ("libavcodec.so.59 cannot be loaded (...)"). A failure is also written to the log once.
std::optional<QString> unavailable();

// As unavailable(), for a camera: also opens the devices' library (libavdevice), which nothing
// else uses and which the others do not open.
std::optional<QString> devicesUnavailable();

} // namespace qv::ffmpeg

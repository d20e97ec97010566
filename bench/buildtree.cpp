// Benchmarks run in the build. The program looks for its modules and its text-reading helper only
// beside itself, so a benchmark names the build's, unless its caller named others; this runs
// while the benchmark's statics are made, before anything is opened.

#include <cstdlib>

namespace {

[[maybe_unused]] const bool g_buildFolderNamed = [] {
    setenv("QUORVELLA_MODULE_DIR", QV_BUILD_BIN_DIR, 0);
    setenv("QV_READ_TEXT_HELPER", QV_BUILD_BIN_DIR "/quorvella-read-text", 0);
    return true;
}();

} // namespace

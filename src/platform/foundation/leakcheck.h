// What the program tells the leak checker of its sanitizer builds (LeakSanitizer): nothing
// in other builds.
#pragma once

// QV_LEAK_CHECKED comes from the build when it links AddressSanitizer's runtime, also into the
// test code it compiles without instrumentation.

#ifdef QV_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace qv {

// An object deliberately left to the end of the process: the leak check counts it as kept.
inline void leftForTheProcessEnd([[maybe_unused]] const void *object)
{
#ifdef QV_LEAK_CHECKED
    __lsan_ignore_object(object);
#endif
}

} // namespace qv

// Linked into every program of the leak-checked builds (the top CMakeLists.txt), ahead of the
// sanitizer's own dlclose: no library a process opens is unloaded before the process ends.
//
// The leak check runs as the process exits, and a library closed before then takes its globals
// with it: what it made once for the process and kept there (a GL driver's state, which its EGL
// or GLX library closes when it is done, as Qt's Wayland plugin ends; whatever driver the
// machine has) then shows as a leak, in frames of a library no longer there, which no
// suppression can name. Kept loaded, its globals are scanned as the program's are: what they
// still point to is reached, and a block nothing points to is a leak as before, the program's
// own included. A library's destructors run at the process's end instead, as for every library
// never closed.

#include <dlfcn.h>

extern "C" int dlclose(void * /*handle*/) noexcept
{
    return 0;
}

// What the program tells the leak checker of its sanitizer builds (LeakSanitizer): nothing
// in other builds.
#pragma once

// QV_LEAK_CHECKED comes from the build when it links AddressSanitizer's runtime, also into the
// test code it compiles without instrumentation.

#ifdef QV_LEAK_CHECKED
#include <QDBusConnection>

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

// Makes QtDBus's manager of bus connections, which keeps a thread for the whole process, with the
// leak check told to keep what that takes; to be called before anything of the process uses the
// bus. Now and then, as the process ends, what that thread was made with is left behind, a fault
// of the library's out of the program's reach, in frames of Qt's that the leak check's fast
// unwinder (the tests') cannot name. Nothing in other builds. (Whoever calls it links QtDBus.)
inline void keepBusThreadForTheProcess()
{
#ifdef QV_LEAK_CHECKED
    // What this thread allocates while the manager is made is kept (a connection asked for by a
    // name that none has makes only the manager and its thread); what the new thread allocates
    // later is reached through that.
    const __lsan::ScopedDisabler kept;
    const QDBusConnection none(QStringLiteral("qv-leak-check"));
#endif
}

} // namespace qv

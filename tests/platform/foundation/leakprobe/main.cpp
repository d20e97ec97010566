// The program the leak check's test runs (leakcheck_test.cpp), in one of two ways:
//   qv_leak_probe kept LIBRARY   opens LIBRARY, which keeps a block for the process in its
//                                globals, as a GL driver does, and closes it again
//   qv_leak_probe lost           loses a block of its own, 4321 bytes, that nothing points to
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "kept") == 0) {
        void *library = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            std::fprintf(stderr, "%s\n", dlerror());
            return 2;
        }
        auto *keep = reinterpret_cast<void (*)()>(dlsym(library, "qvKeepStateForTheProcess"));
        if (keep == nullptr) {
            return 2;
        }
        keep();
        dlclose(library);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "lost") == 0) {
        // On a thread of its own, whose stack is gone when the check runs: no stale copy of the
        // pointer is left where the check looks.
        std::thread([] {
            void *volatile block = std::malloc(4321);
            std::memset(block, 1, 4321);
        }).join();
        return 0;
    }
    return 2;
}

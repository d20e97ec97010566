// A library that keeps a block for the whole process in its globals, made at its first call, as
// a GL driver keeps its state (leakcheck_test.cpp).
#include <cstdlib>

extern "C" {

__attribute__((visibility("default"))) void *qvStateForTheProcess = nullptr;

__attribute__((visibility("default"))) void qvKeepStateForTheProcess()
{
    if (qvStateForTheProcess == nullptr) {
        qvStateForTheProcess = std::malloc(1234);
    }
}
}

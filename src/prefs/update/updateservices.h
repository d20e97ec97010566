#pragma once

// What the update windows need of the rest of the program, handed in by the program's wiring.
// An empty function falls back to the plain behaviour named beside it.

#include "core/messagebus.h"

#include <functional>

struct UpdateServices
{
    // Hands a message to the dispatcher (none: posted on the bus).
    std::function<void(const QVMessagePtr &)> handleMessage;
    // The application delegate's terminate flag (none: nothing is kept).
    std::function<void(bool)> setShouldTerminate;
    // Whether an annotation editor window is open (none: no).
    std::function<bool()> isAnnotationOpen;
    // Whether a screenshot overlay, a scrolling capture or a recording is active (none: no).
    std::function<bool()> isCaptureInProgress;

    static UpdateServices &shared();
    void send(const QVMessagePtr &message) const;
};

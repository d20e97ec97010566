#pragma once

// Memory an idle program gives back to the system. A library's code and read-only data stay
// resident in the process once they were used (at start-up, in a recording's encoder), and the
// allocator keeps the pages it freed for later: neither is needed while the program waits.
//
// The pages given back are only those of the loaded objects' (the program's and its libraries')
// code and read-only data, in mappings that hold nothing but the file's own content: no page
// copied on write (a library's relocated data, made read-only after
// the loader wrote it, whose content would revert to the file's), none swapped out, none locked,
// no device mapping. They stay in the page cache, so a later use maps them again without reading
// the disk.

#include <QtGlobal>

#include <functional>

namespace qv {

struct GivenBackMemory
{
    int mappings = 0; // file mappings whose resident pages were given back
    qint64 fileBytes = 0; // the resident bytes they held
    // The process's resident memory before and after (giveBackIdleMemory); -1 when unknown.
    qint64 residentBefore = -1;
    qint64 residentAfter = -1;
};

// Gives back the resident pages of the loaded objects' read-only segments that hold no page of
// their own (see above). Reads /proc/self/smaps; each mapping's pages are checked once more in
// /proc/self/pagemap just before they go, with the loader's lock held, so a mapping that changed
// since is left alone and none can be unloaded meanwhile.
GivenBackMemory giveBackFilePages();

// The allocator's free pages (malloc_trim) and then the file pages above.
GivenBackMemory giveBackIdleMemory();

// giveBackIdleMemory on the main queue once `seconds` have passed without another call; `done`
// hears what it gave back. Call it where the program has just let go of what a piece of work
// used; several calls close together give back once.
void giveBackIdleMemoryAfter(double seconds,
                             std::function<void(const GivenBackMemory &)> done = {});

} // namespace qv

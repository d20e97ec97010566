#pragma once

// The program gives back the memory it no longer uses once it goes idle: after its start, and
// after a take (platform/foundation/idlememory.h), and its log says how much went.

#include <QString>

namespace IdleMemory {

// Gives back what is idle once `seconds` have passed without another request; `after` names
// what the program has just finished, for the log.
void giveBackAfter(double seconds, const QString &after);

} // namespace IdleMemory

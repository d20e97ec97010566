#pragma once

#include <string>

namespace qv {

// Sends one line to the program listening on the local socket at `socketPath` and waits up to
// `timeoutMs` for its answer. True once it has answered "ok"; false when nobody listens, the
// line cannot be sent or no answer comes in time. Needs nothing but the C library, so the small
// `quorvella` command can use it without the interface libraries.
bool handOverLine(const std::string &socketPath, const std::string &line, int timeoutMs);

} // namespace qv

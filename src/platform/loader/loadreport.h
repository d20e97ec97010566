#pragma once

// How the loader says that something it was asked to open cannot be: one line
// "<what is unavailable>: <why>", for a system library (lazylibrary.h) and a module
// (loadablemodule.h) alike. The line goes to the sink, which the program's log sets to itself
// (core/log.cpp) so that it lands in "message.log"; without a log it goes to standard error.

#include <QString>

namespace qv::loader {

using ReportSink = void (*)(const QString &line);

// Where reports go from now on (null: standard error). Any thread.
void setReportSink(ReportSink sink);

// Reports "<unavailable>: <why>".
void reportUnavailable(const QString &unavailable, const QString &why);

} // namespace qv::loader

#include "platform/loader/loadreport.h"

#include <QDebug>

#include <atomic>

namespace qv::loader {

namespace {

// Constant-initialised: a sink set while other files' statics are being made is kept.
std::atomic<ReportSink> g_sink{nullptr};

} // namespace

void setReportSink(ReportSink sink)
{
    g_sink.store(sink);
}

void reportUnavailable(const QString &unavailable, const QString &why)
{
    const QString line = unavailable + QStringLiteral(": ") + why;
    if (const ReportSink sink = g_sink.load())
        sink(line);
    else
        qWarning().noquote() << line;
}

} // namespace qv::loader

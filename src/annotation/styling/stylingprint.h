#pragma once

// Lines the styling code writes to standard output (diagnostics that are not log entries).

#include <QString>

#include <cstdio>

namespace StylingPrint {

inline void line(const QString &text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace StylingPrint

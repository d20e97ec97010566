#pragma once

#include "core/log.h"

#include <QString>

// The recording window's log lines, shared by the sources its members are defined in.
namespace ScreencastWindowLog {

inline void log(const QString &line)
{
    Logger::log(QStringLiteral("ScreencastWindow: ") + line, LogType::Recording);
}

} // namespace ScreencastWindowLog

#pragma once

// What the screencast controller's sources share: its log lines, the upload action of a take,
// the text of an area, the lock of the streaming list item and the test of a usable area.

#include "core/datahelper.h"
#include "core/log.h"

#include <QRectF>
#include <QString>

#include <mutex>

namespace screencastshared {

inline void logRecording(const QString &text)
{
    Logger::log(text, LogType::Recording);
}

inline void logUploading(const QString &text)
{
    Logger::log(text, LogType::Uploading);
}

inline int uploadAction()
{
    return DataHelper::getUploadActionWithSecondary(false);
}

inline QString rectText(const QRectF &r)
{
    return QStringLiteral("(%1, %2, %3, %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The streaming list item is handed in on the bus thread and read on the segment thread.
inline std::mutex &itemMutex()
{
    static std::mutex mutex;
    return mutex;
}

inline bool isValidArea(const QRectF &r)
{
    return !r.isNull() && r.isValid() && r.width() * r.height() >= 1;
}

} // namespace screencastshared

#pragma once

// Receives logind's PrepareForSleep signal; QtDBus delivers signals to a slot.

#include <QObject>

namespace qv {

class LogindSleepReceiver : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    void onPrepareForSleep(bool start);
};

} // namespace qv

/*
 * Hands the bundled WAV's resource URL to the multimedia module on each call.
 */
#include "capture/capturesound.h"

#include "platform/multimedia/multimediamodule.h"

#include <QUrl>

namespace CaptureSound {

void play()
{
    qv::multimedia::playSound(QUrl(QStringLiteral("qrc:/sounds/ScreenCapture.wav")), 0.6F);
}

} // namespace CaptureSound
